/*
 * Holds one output in one of three places and hands it out through the same calls: a buffer this
 * object owns, the leading bytes of a document's block, or a file on disk. The constructor fixes
 * the place, and later calls pick their branch by which pointer is set, a file being the case with
 * neither. ReadStream without a buffer gives the size to allocate for a second call with one;
 * SaveFile writes to a stream that the caller opened and still has to close.
 */
#include "KXSignOut.h"

#include <cstring>

#include "tirvo_pdf_sign.h"

using namespace PoDoFo;

namespace {
const size_t kChunk = 4096;
}

CKXSignOut::CKXSignOut(unsigned int size) : m_pOutBuffer(new PdfRefCountedBuffer(size)), m_pDoc(nullptr), m_nLength(0) {}

CKXSignOut::CKXSignOut(const char* path) : m_pOutBuffer(nullptr), m_pDoc(nullptr), m_nLength(0) {
    m_strOutPath = path ? path : "";
}

CKXSignOut::CKXSignOut(PdfSigIncMemDocument* doc) : m_pOutBuffer(nullptr), m_pDoc(doc), m_nLength(0) {}

char* CKXSignOut::Data() const {
    if (m_pDoc) return m_pDoc->GetFileBytes();
    return m_pOutBuffer ? m_pOutBuffer->GetBuffer() : nullptr;
}

// Document mode counts 0 until SetLength is called; file mode counts 0 as well, since only
// ReadStream and SaveFile look at the file.
size_t CKXSignOut::Size() const {
    if (m_pDoc) return m_nLength;
    return m_pOutBuffer && m_pOutBuffer->GetBuffer() ? m_pOutBuffer->GetSize() : 0;
}

void CKXSignOut::SetLength(size_t length) {
    if (m_pOutBuffer) m_pOutBuffer->Resize(length);
    m_nLength = length;
}

CKXSignOut::~CKXSignOut() { delete m_pOutBuffer; }

void CKXSignOut::RenameFile(const char* path) { m_strOutPath = path ? path : ""; }

unsigned int CKXSignOut::ReadStream(unsigned char* buf, unsigned int* len) {
    if (!len) return KXPDF_ERR_NULL_LENGTH;
    if (m_pOutBuffer || m_pDoc) {
        const size_t size = Size();
        if (!buf) {
            *len = static_cast<unsigned int>(size);
            return 0;
        }
        // With 5000 bytes held and *len at 4096, nothing is copied and *len stays 4096.
        if (*len < size) return KXPDF_ERR_BUFFER_TOO_SMALL;
        if (size > 0) std::memcpy(buf, Data(), size);
        *len = static_cast<unsigned int>(size);
        return 0;
    }
    FILE* in = std::fopen(GetFilePath(), "rb");
    if (!in) return ePdfError_FileNotFound;
    unsigned int result = 0;
    if (std::fseek(in, 0, SEEK_END) != 0) result = ePdfError_InvalidDeviceOperation;
    // A failed seek gives -1 here, which leads into the error branch below.
    const long size = result ? -1 : std::ftell(in);
    if (size < 0 || static_cast<unsigned long>(size) > 0xFFFFFFFFul) {
        result = ePdfError_InvalidDeviceOperation;
    } else if (!buf) {
        *len = static_cast<unsigned int>(size);
    } else if (*len < static_cast<unsigned long>(size)) {
        result = KXPDF_ERR_BUFFER_TOO_SMALL;
    } else {
        std::rewind(in);
        if (std::fread(buf, 1, static_cast<size_t>(size), in) != static_cast<size_t>(size))
            result = ePdfError_UnexpectedEOF;
        else
            *len = static_cast<unsigned int>(size);
    }
    std::fclose(in);
    return result;
}

int CKXSignOut::SaveFile(FILE* file) {
    if (!file) return 0;
    if (m_pOutBuffer || m_pDoc) {
        const char* data = Data();
        const size_t size = Size();
        // One call: the C library hands a large block to the system as it is.
        return size == 0 || std::fwrite(data, 1, size, file) == size ? 1 : 0;
    }
    FILE* in = std::fopen(GetFilePath(), "rb");
    if (!in) return 0;
    char chunk[kChunk];
    size_t n;
    int ok = 1;
    while ((n = std::fread(chunk, 1, sizeof(chunk), in)) > 0) {
        if (std::fwrite(chunk, 1, n, file) != n) {
            ok = 0;
            break;
        }
    }
    // fread returns 0 at the end of the file and on an error alike; only this test keeps a
    // half-read file from counting as complete.
    if (std::ferror(in)) ok = 0;
    std::fclose(in);
    return ok;
}
