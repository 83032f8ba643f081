/*
 * Holds one PDF document in memory and takes it through loading, incremental update, output and
 * reload. PrepareUpdateOut opens an update after the loaded bytes; FinishDevice closes it and
 * passes its length to UpdataOutData, which also writes the target path if one is set. The
 * finished output then waits in m_pSignOut until IsLoaded finds it without a device and has
 * ReloadFile turn it into the current document. A non-null m_pSignDevice therefore marks an update
 * still being written, and reading or saving is refused meanwhile. Guarded turns exceptions into
 * m_nLastError and a failure result.
 */
#include "KXSigner.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "KXFileIO.h"
#include "PdfSigIncOutputDevice.h"

using namespace PoDoFo;

namespace {
const size_t kCopyChunk = 4096;
// Below this the object library keeps a buffer inside itself, not on the heap.
const size_t kAdoptFrom = 64;
}

// The event pointer is only stored; neither Close nor the destructor deletes it, so it stays the
// caller's.
CKXSigner::CKXSigner(IPdfEvent* event)
    : m_nLastError(0),
      m_pPdfDoc(nullptr),
      m_pPdfEvent(event),
      m_nSealPrintable(1),
      m_nSealAlpha(192),
      m_nSignatureSize(4096),
      m_nSignMode(0),
      m_nSignFieldMode(0),
      m_pSignDevice(nullptr),
      m_nLastSignatureID(0),
      m_pSignOut(nullptr) {}

CKXSigner::~CKXSigner() { Close(); }

// An exception carrying code 0 is mapped to an internal error, so a failure can't be stored as "no
// error".
unsigned int CKXSigner::CodeOf(const PdfError& e) {
    const unsigned int code = static_cast<unsigned int>(e.GetError());
    return code ? code : static_cast<unsigned int>(ePdfError_InternalLogic);
}

void CKXSigner::DropSignOut() {
    // A device still present means the output file is unfinished: remove it.
    const bool unfinished = m_pSignDevice != nullptr;
    delete m_pSignDevice;
    m_pSignDevice = nullptr;
    if (m_pSignOut && unfinished && m_pSignOut->IsFile()) std::remove(m_pSignOut->GetFilePath());
    delete m_pSignOut;
    m_pSignOut = nullptr;
}

// Drops everything tied to the current bytes. Seal, signature texts, sizes, modes, target path and
// last error survive, so they carry over to the next document. The parse is stopped first because
// it may be running on another thread over the document deleted below.
void CKXSigner::Close() {
    m_signParser.ExitParse();
    m_signParser.Clear();
    m_listing.reset();
    m_useCache = CKXFileCache();
    delete m_pPdfDoc;
    m_pPdfDoc = nullptr;
    DropSignOut();
}

int CKXSigner::LoadPDF(const char* path) {
    // Checked before Close, so a missing file leaves the current document open. A file that exists
    // but can't be parsed leaves nothing loaded.
    if (KXFileIO::FileSize(path) < 0) {
        m_nLastError = KXPDF_ERR_FILE_NOT_FOUND;
        return 0;
    }
    Close();
    return Guarded<int>(0, [&] {
        try {
            m_pPdfDoc = new PdfSigIncMemDocument(path);
        } catch (...) {
            Close();
            throw;
        }
        return 1;
    });
}

int CKXSigner::LoadPDFSteam(unsigned char* data, unsigned int len) {
    Close();
    return Guarded<int>(0, [&] {
        try {
            m_pPdfDoc = new PdfSigIncMemDocument(reinterpret_cast<const char*>(data), len);
        } catch (...) {
            Close();
            throw;
        }
        return 1;
    });
}

// Finished output is turned into the document only here, on the next need of it. While a device is
// open the old document stays current.
int CKXSigner::IsLoaded() {
    if (m_pSignOut && !m_pSignDevice) return ReloadFile();
    return m_pPdfDoc ? 1 : 0;
}

int CKXSigner::ReloadFile() {
    delete m_pSignDevice;
    m_pSignDevice = nullptr;
    if (!m_pSignOut) return 0;
    // The second test keeps two null pointers from counting as a match when no document is loaded.
    if (m_pSignOut->GetDocument() == m_pPdfDoc && m_pPdfDoc) {
        // The output already is the document's block: it only becomes the document.
        const size_t size = m_pSignOut->Size();
        const int ok = Guarded<int>(0, [&] {
            m_pPdfDoc->Reopen(size);
            return 1;
        });
        if (!ok) {
            // The bytes outlive the document that could not hold them: not
            // yet read signed output is not lost.
            KeepOutputOf(m_pPdfDoc, size);
            // KeepOutputOf has just replaced m_pSignOut with an independent copy, so the next call
            // takes the general path below. If that copy failed too, document and output are both
            // gone.
            delete m_pPdfDoc;
            m_pPdfDoc = nullptr;
            return 0;
        }
        delete m_pSignOut;
        m_pSignOut = nullptr;
        // The parsed records describe the bytes before the update, so they must be parsed again.
        m_signParser.Clear();
        return 1;
    }
    delete m_pPdfDoc;
    m_pPdfDoc = nullptr;
    PdfRefCountedBuffer* buffer = m_pSignOut->GetBuffer();
    bool adopted = false;
    const int ok = Guarded<int>(0, [&] {
        const size_t size = buffer && buffer->GetBuffer() ? buffer->GetSize() : 0;
        // At 64 bytes or fewer the data sits inside the buffer object and would go with it, so it
        // is copied; from 65 bytes on the heap block itself is taken over.
        if (size > kAdoptFrom) {
            // The output becomes the document's bytes as they are (handed
            // back when they cannot be parsed).
            buffer->SetTakePossesion(false);
            adopted = true;
            m_pPdfDoc = new PdfSigIncMemDocument(buffer->GetBuffer(), size, PdfSigIncMemDocument::AdoptBytes());
        } else if (buffer) {
            m_pPdfDoc = new PdfSigIncMemDocument(buffer->GetBuffer(), size);
        } else
            m_pPdfDoc = new PdfSigIncMemDocument(m_pSignOut->GetFilePath());
        return 1;
    });
    if (!ok) {
        // The pending output stays; every later need of the document retries.
        if (adopted) buffer->SetTakePossesion(true);
        return 0;
    }
    delete m_pSignOut;
    m_pSignOut = nullptr;
    m_signParser.Clear();
    return 1;
}

// Must run before `doc` is deleted, since it copies from its bytes. No exception leaves it: when
// the copy can't be made, m_pSignOut ends up null.
void CKXSigner::KeepOutputOf(PdfSigIncMemDocument* doc, size_t size) {
    CKXSignOut* kept = nullptr;
    try {
        kept = new CKXSignOut(static_cast<unsigned int>(size));
        if (size) std::memcpy(kept->Data(), doc->GetFileData(), size);
        kept->SetLength(size);
    } catch (...) {
        delete kept;
        kept = nullptr;
    }
    delete m_pSignOut;
    m_pSignOut = kept;
}

PdfSigIncOutputDevice* CKXSigner::PrepareUpdateOut(unsigned int estimate) {
    DropSignOut();
    // Made in memory in every case, after the loaded bytes in their own
    // block: the document is held once, the finished output goes to the
    // target in one write and becomes the document, never read back.
    const size_t loaded = m_pPdfDoc->GetFileSize();
    // The test keeps the unsigned subtraction from wrapping when the estimate is below the loaded
    // size. With an estimate of 50000, 40000 bytes loaded and a signature size of 4096, the room
    // is 10000 + 8192 + 2 = 18194 bytes.
    const size_t room = (estimate > loaded ? estimate - loaded : 0) + 2 * static_cast<size_t>(m_nSignatureSize) + 2;
    m_pSignOut = new CKXSignOut(m_pPdfDoc);
    m_pSignDevice = new PdfSigIncOutputDevice(m_pPdfDoc->UpdateDevice(room));
    return m_pSignDevice;
}

unsigned int CKXSigner::UpdataOutData(unsigned int length) {
    if (!m_pSignOut) return 0;
    m_pSignOut->SetLength(length);
    // Without a target path the output just stays in memory, for GetPDFSteam, SavePDF or the next
    // reload.
    if (m_strOutTarget.IsEmpty()) return 0;
    // The target is replaced only by a complete output, in one rename.
    const bool saved = KXFileIO::SaveThroughTemp(m_strOutTarget.GetUTF8(),
                                                 [&](FILE* out) { return m_pSignOut->SaveFile(out) == 1; });
    if (!saved) {
        // With the output dropped, IsLoaded has nothing to reload and the previous document stays
        // current.
        delete m_pSignOut;
        m_pSignOut = nullptr;
        return KXPDF_ERR_OUTPUT_FAILED;
    }
    return 0;
}

// Needs an open device. The length is read before the device is deleted, and setting the pointer
// to null is what marks the output as finished. If Flush throws, the device remains and
// DropSignOut still treats the output as unfinished.
unsigned int CKXSigner::FinishDevice() {
    m_pSignDevice->Flush();
    const size_t length = m_pSignDevice->GetLength();
    delete m_pSignDevice;
    m_pSignDevice = nullptr;
    return UpdataOutData(static_cast<unsigned int>(length));
}

void CKXSigner::SetTargetPath(const char* path) { m_strOutTarget = path ? path : ""; }

int CKXSigner::GetPDFSteam(unsigned char* buf, unsigned int* len) {
    if (!len) {
        m_nLastError = KXPDF_ERR_NULL_LENGTH;
        return 0;
    }
    if (m_pSignDevice) {
        // The contents are not filled yet: never hand out such a document.
        m_nLastError = KXPDF_ERR_SIGNING_OPEN;
        return 0;
    }
    // Finished output is newer than the loaded document, so it is served first, without forcing a
    // reload.
    if (m_pSignOut) {
        m_nLastError = m_pSignOut->ReadStream(buf, len);
        return m_nLastError == 0 ? 1 : 0;
    }
    if (!m_pPdfDoc) {
        m_nLastError = KXPDF_ERR_NO_DOCUMENT;
        return 0;
    }
    const size_t size = m_pPdfDoc->GetFileSize();
    // A null buffer asks only for the size, so callers can call once to learn it and again to
    // fetch the bytes.
    if (!buf) {
        *len = static_cast<unsigned int>(size);
        return 1;
    }
    // On input *len is the capacity of the buffer. A 5000-byte document with *len at 4096 fails
    // here and leaves *len unchanged.
    if (size > *len) {
        m_nLastError = KXPDF_ERR_BUFFER_TOO_SMALL;
        return 0;
    }
    if (!m_pPdfDoc->ReadFileContent(buf, len)) {
        m_nLastError = KXPDF_ERR_READ;
        return 0;
    }
    return 1;
}

int CKXSigner::SavePDF(const char* path) {
    if (!m_pPdfDoc) {
        m_nLastError = KXPDF_ERR_NO_DOCUMENT;
        return 0;
    }
    if (m_pSignDevice) {
        m_nLastError = KXPDF_ERR_SIGNING_OPEN;
        return 0;
    }
    if (!path || !*path) return 0;
    return Guarded<int>(0, [&] {
        const char* slash = std::strrchr(path, '/');
        // Only the part before the last slash is created: "/out/x/a.pdf" needs "/out/x", while
        // "/a.pdf" and a bare "a.pdf" need nothing.
        if (slash && slash != path) EnsureDirectory(std::string(path, slash).c_str());
        // Written beside the target and renamed over it when complete, so the
        // file the document was read from is never truncated first.
        const bool saved = KXFileIO::SaveThroughTemp(path, [&](FILE* out) {
            if (m_pSignOut) return m_pSignOut->SaveFile(out) == 1;
            const char* data = m_pPdfDoc->GetFileData();
            const size_t size = m_pPdfDoc->GetFileSize();
            for (size_t done = 0; done < size; done += kCopyChunk) {
                // The last chunk is cut to what remains: 10000 bytes go out as 4096, 4096 and
                // 1808.
                const size_t n = size - done < kCopyChunk ? size - done : kCopyChunk;
                if (std::fwrite(data + done, 1, n, out) != n) return false;
            }
            return true;
        });
        return saved ? 1 : 0;
    });
}

int CKXSigner::CheckPage(int page) {
    if (!CheckLoaded()) return 0;
    // Pages count from zero, so a three-page document accepts 0 to 2.
    if (page < 0 || page >= m_pPdfDoc->GetPageCount()) {
        m_nLastError = KXPDF_ERR_PAGE_RANGE;
        return 0;
    }
    return 1;
}

int CKXSigner::GetPageCount() {
    if (!CheckLoaded()) return 0;
    return m_pPdfDoc->GetPageCount();
}

// Width of the media box, not the crop box, with the fraction cut off (595.28 gives 595). The
// page's rotation is not applied.
int CKXSigner::GetPageWidth(int page) {
    if (!CheckPage(page)) return 0;
    return Guarded<int>(0, [&] {
        PdfPage* p = m_pPdfDoc->GetPage(page);
        if (!p) PODOFO_RAISE_ERROR(ePdfError_PageNotFound);
        m_nLastError = 0;
        return static_cast<int>(p->GetMediaBox().GetWidth());
    });
}

int CKXSigner::GetPageHeight(int page) {
    if (!CheckPage(page)) return 0;
    return Guarded<int>(0, [&] {
        PdfPage* p = m_pPdfDoc->GetPage(page);
        if (!p) PODOFO_RAISE_ERROR(ePdfError_PageNotFound);
        m_nLastError = 0;
        return static_cast<int>(p->GetMediaBox().GetHeight());
    });
}

int CKXSigner::GetPageRotation(int page) {
    if (!CheckPage(page)) return 0;
    return Guarded<int>(0, [&] {
        PdfPage* p = m_pPdfDoc->GetPage(page);
        if (!p) PODOFO_RAISE_ERROR(ePdfError_PageNotFound);
        // 0 is both a valid rotation and the failure result, so the last error is cleared here to
        // let callers tell them apart.
        m_nLastError = 0;
        const PdfObject* rotate = p->GetInheritedKey(PdfName("Rotate"));
        // The entry may come from a parent node of the page tree. Its value is returned as stored,
        // so -90 or 450 is not normalized; a missing or non-numeric entry gives 0.
        return rotate && rotate->IsNumber() ? static_cast<int>(rotate->GetNumber()) : 0;
    });
}

// The caller owns the result and must release it with free(). `count` may be null and is 0 on
// failure.
unsigned char* CKXSigner::LoadFileContent(const char* path, unsigned int* count) {
    if (count) *count = 0;
    const long long size = KXFileIO::FileSize(path);
    // The upper limit keeps the size within `count` and leaves room for the extra byte without
    // wrapping a 32-bit size_t.
    if (size < 0 || size >= 0xFFFFFFFFll) return nullptr;
    FILE* in = std::fopen(path, "rb");
    if (!in) return nullptr;
    unsigned char* buf = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(size) + 1));
    if (!buf) {
        std::fclose(in);
        return nullptr;
    }
    const size_t got = std::fread(buf, 1, static_cast<size_t>(size), in);
    std::fclose(in);
    // The terminating zero lets the content be used as a C string; it isn't included in `count`.
    // After a short read it follows the bytes actually read.
    buf[got] = 0;
    if (count) *count = static_cast<unsigned int>(got);
    return buf;
}

int CKXSigner::EnsureDirectory(const char* path) { return KXFileIO::EnsureDirectory(path); }
