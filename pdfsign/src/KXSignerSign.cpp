/*
 * Holds the seal picture and signature settings and carries out a signing as an incremental
 * update. RunSigning prepares the output, lets a callback place the widgets, and writes the update
 * with a gap reserved for the signature. SignFinal then either hands the bytes to the event object
 * and fills the gap at once, or leaves the output open. In that second mode the caller fetches the
 * bytes with ReadForSignature and passes the signature to the other SignFinal. The checks before a
 * signing report their reason through m_nLastError.
 */
#include "KXSigner.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "KXFileIO.h"
#include "KXPdfValue.h"

using namespace PoDoFo;

namespace {

// The signature dictionary names its format with this text. A mode without its own case is written
// as a detached PKCS#7 signature.
const char* SubFilterOf(unsigned int mode) {
    switch (mode) {
        case KXPDF_SIGN_PKCS7_SHA1: return "adbe.pkcs7.sha1";
        case KXPDF_SIGN_X509_RSA_SHA1: return "adbe.x509.rsa.sha1";
        case KXPDF_SIGN_PKCS7_SM3: return "adbe.pkcs7.sm3";
        default: return "adbe.pkcs7.detached";
    }
}

// The print bit of a PDF annotation's flags; without it a viewer shows the seal on screen but
// leaves it off paper.
const int kPrintFlag = 4;
const unsigned int kBmpFileHeader = 14;
const unsigned int kDibInfoHeader = 40;
// The two resolution offsets count from the start of the info header, so in a complete bitmap file
// the horizontal one is at byte 14 + 24 = 38.
const unsigned int kDibXPelsPerMeter = 24;
const unsigned int kDibYPelsPerMeter = 28;

// Reads a little-endian number byte by byte, so neither alignment nor the host's byte order
// matters. The bytes 28 00 00 00 in hex give 40. Each byte is widened to unsigned first, because
// shifting a set top bit in an int would overflow.
int32_t Le32(const unsigned char* p) {
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                                static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}

// A bitmap whose header states no resolution would be given a default one by
// the image library and placed at a size nobody asked for: refuse it.
bool BitmapStatesNoResolution(const unsigned char* data, unsigned int len, unsigned int type) {
    if (type != 1 || !data) return false;
    unsigned int at = 0;
    // The data may start with the file header or directly with the info header, so the offset is
    // adjusted only when the BM mark is present.
    if (len >= 2 && data[0] == 'B' && data[1] == 'M') at = kBmpFileHeader;
    // A short or older header has no resolution fields to judge. The answer is then false, which
    // leaves the decision to the image library and SealPoints.
    if (len < at + kDibInfoHeader || Le32(data + at) < static_cast<int32_t>(kDibInfoHeader)) return false;
    return Le32(data + at + kDibXPelsPerMeter) <= 0 || Le32(data + at + kDibYPelsPerMeter) <= 0;
}
const unsigned int kSingleSealExtra = 15360;

// Thrown inside RunSigning so that an empty request takes the same cleanup path as a real failure
// while keeping its own error code.
struct NothingPlaced {};

}  // namespace

// Sets how many signature bytes the output reserves; a size above the limit keeps the old value.
// Do not change it while a signing is open, because ReadForSignature and SignFinal compute the gap
// from it again.
void CKXSigner::SetSignatureSize(unsigned int bytes) {
    if (bytes > kMaxSignatureSize) {
        m_nLastError = KXPDF_ERR_SIGNATURE_SIZE;
        return;
    }
    m_nSignatureSize = bytes;
}

int CKXSigner::SetSealFile(const char* path) {
    if (KXFileIO::FileSize(path) < 0) {
        m_nLastError = KXPDF_ERR_FILE_NOT_FOUND;
        return 0;
    }
    // The 54 bytes of both headers are enough for the resolution check. If the file cannot be
    // opened, headLen stays 0, the check is skipped and LoadImage decides.
    unsigned char head[kBmpFileHeader + kDibInfoHeader] = {0};
    size_t headLen = 0;
    if (FILE* in = std::fopen(path, "rb")) {
        headLen = std::fread(head, 1, sizeof(head), in);
        std::fclose(in);
    }
    const bool bitmap = headLen >= 2 && head[0] == 'B' && head[1] == 'M';
    if ((bitmap && BitmapStatesNoResolution(head, static_cast<unsigned int>(headLen), 1)) ||
        !m_sealImage.LoadImage(path) || !SealPoints(true) || !SealPoints(false)) {
        // The picture is freed on refusal, so a seal set earlier is gone too and signing is
        // blocked until a new one is accepted.
        m_sealImage.FreeImage();
        m_nLastError = KXPDF_ERR_PICTURE;
        return 0;
    }
    m_nLastError = 0;
    return 1;
}

int CKXSigner::SetSealStream(const unsigned char* data, unsigned int len, unsigned int type) {
    // A picture without resolution or size cannot be placed: refuse it here
    // rather than divide by zero or sign an empty seal later.
    if (!data || len == 0 || BitmapStatesNoResolution(data, len, type) || !m_sealImage.Decode(const_cast<unsigned char*>(data), len, type) ||
        !SealPoints(true) || !SealPoints(false)) {
        m_sealImage.FreeImage();
        m_nLastError = KXPDF_ERR_PICTURE;
        return 0;
    }
    m_nLastError = 0;
    return 1;
}

// Converts one side of the seal from pixels to whole points: 300 pixels at 150 dpi give 144. Zero
// means unusable. It sets no error itself, so its callers can choose the one that suits them.
int CKXSigner::SealPoints(bool width) {
    if (!m_sealImage.IsValid()) return 0;
    const int dpi = width ? m_sealImage.GetXDPI() : m_sealImage.GetYDPI();
    const unsigned int pixels = width ? m_sealImage.GetWidth() : m_sealImage.GetHeight();
    if (dpi <= 0 || pixels == 0) return 0;
    const float points = static_cast<float>(pixels) * 72.0f / static_cast<float>(dpi);
    // Less than a point would be cut to 0. The negated comparison also rejects a value that is not
    // a number, and the upper bound keeps the cast to int in range.
    if (!(points >= 1.0f) || points > 1.0e6f) return 0;
    return static_cast<int>(points);
}

int CKXSigner::GetSealWidth() {
    const int points = SealPoints(true);
    if (!points) m_nLastError = KXPDF_ERR_NO_SEAL;
    return points;
}

int CKXSigner::GetSealHeight() {
    const int points = SealPoints(false);
    if (!points) m_nLastError = KXPDF_ERR_NO_SEAL;
    return points;
}

// Null is stored as empty text, since assigning a null pointer to the string is not an option.
void CKXSigner::SetSignatureReason(const char* text) { m_strSignReason = text ? text : ""; }
void CKXSigner::SetSignatureLocation(const char* text) { m_strSignLocation = text ? text : ""; }
void CKXSigner::SetSignatureContact(const char* text) { m_strSignContact = text ? text : ""; }

void CKXSigner::SetSignatureExtension(const char* key, const char* value) {
    Guarded<int>(0, [&] {
        StoreExtension(key, value);
        return 1;
    });
}

// One call covers adding, replacing and removing: a null or empty value deletes the key, and
// deleting an unknown key does nothing. The same key given twice keeps the later value.
void CKXSigner::StoreExtension(const char* key, const char* value) {
    const PdfName name(key ? key : "");
    auto it = m_mapSignExtension.find(name);
    const bool hasValue = value && *value;
    if (it != m_mapSignExtension.end()) {
        if (hasValue)
            it->second = PdfString(value);
        else
            m_mapSignExtension.erase(it);
    } else if (hasValue) {
        m_mapSignExtension.emplace(name, PdfString(value));
    }
}

int CKXSigner::CheckLoaded() {
    if (IsLoaded()) return 1;
    m_nLastError = KXPDF_ERR_NO_DOCUMENT;
    return 0;
}

// The common gate for changing the document. Each refusal sets its own error, while success leaves
// the old error in place, so IsSignable and the operations clear it themselves.
int CKXSigner::IsUpdatable() {
    if (!CheckLoaded()) return 0;
    // An encrypted document cannot take an incremental update that readers accept.
    if (!m_pPdfDoc->m_pMemDoc || m_pPdfDoc->m_pMemDoc->GetEncrypted()) {
        m_nLastError = KXPDF_ERR_NOT_SIGNABLE;
        return 0;
    }
    // The update would make a file this library cannot load again.
    if (!m_pPdfDoc->TakesAnotherUpdate()) {
        m_nLastError = KXPDF_ERR_UPDATES_FULL;
        return 0;
    }
    // Its certification allows no change: readers would call it broken.
    if (Guarded<int>(0, [&] { return CKXPdfValue::CertificationLevel(*m_pPdfDoc->m_pMemDoc); }) == 1) {
        m_nLastError = KXPDF_ERR_CERTIFIED;
        return 0;
    }
    return 1;
}

int CKXSigner::IsSignable() {
    if (!IsUpdatable()) return 0;
    m_nLastError = 0;
    return 1;
}

// Adds the seal to the conditions, since both of its sides must have a usable size before a widget
// can be placed.
int CKXSigner::IsCanSign() {
    if (!IsUpdatable()) return 0;
    if (!SealPoints(true) || !SealPoints(false)) {
        m_nLastError = KXPDF_ERR_NO_SEAL;
        return 0;
    }
    return 1;
}

// Copies the settings into the field object at signing time, so later setter calls affect only the
// next signing. The date is the moment of this call.
void CKXSigner::InitSignProperty(PdfSigIncSignatureField* field) {
    field->SetSignatureDate(PdfDate());
    field->SetSignatureImageAlpha(m_nSealAlpha);
    field->SetSignatureMode(SubFilterOf(m_nSignMode));
    // The size is passed in points, not pixels, so the stated resolution decides how large the
    // seal appears.
    field->SetSignatureImage(m_sealImage.GetDIB(), m_sealImage.GetSize(), 0, 0, SealPoints(true), SealPoints(false));
    field->SetImageChromaKeyMask(255, 255, 255, 0);
    field->SetSignaturePrintable(m_nSealPrintable ? kPrintFlag : 0);
    // Cleared first, so that an extension removed from the map since an earlier signing does not
    // return.
    field->ClearSignatureExtensions();
    for (const auto& entry : m_mapSignExtension) field->SetSignatureExtension(entry.first, entry.second);
}

unsigned int CKXSigner::EstimateSingle() {
    return static_cast<unsigned int>(m_pPdfDoc->GetFileSize()) + m_sealImage.GetSize() + kSingleSealExtra;
}

// Shared by the signing operations, which differ only in the widgets callback. A result of 1
// without an event object means that the output is ready for ReadForSignature, not that it is
// signed.
int CKXSigner::RunSigning(unsigned int estimate, const std::function<void(PdfSigIncMemDocument*)>& widgets) {
    m_nLastError = 0;
    PdfSigIncMemDocument* doc = m_pPdfDoc;
    bool updating = false;
    bool failed = false;
    try {
        if (!PrepareUpdateOut(estimate)) return 0;
        // The size has to reach the device before Write, because the room for the signature is
        // laid out while writing.
        m_pSignDevice->SetSignatureSize(m_nSignatureSize);
        updating = true;
        doc->Initialize();
        doc->SetSignatureFieldForSM2(m_nSignFieldMode == 1);
        InitSignProperty(doc->m_pSignatureField);
        // The document writes the device's own beacon and placeholder, which lets the device find
        // the places to fill in later. The check after Write confirms that this worked.
        doc->SetSignatureBeacon(m_pSignDevice->GetSignatureBeacon());
        doc->SetByteRangePlaceholder(m_pSignDevice->GetByteRangePlaceholder());
        widgets(doc);
        m_nLastSignatureID = doc->GetSignObjectID();
        // Nothing placed (no page of the request could be read): no update
        // without a signature is written, and success is not reported.
        if (!m_nLastSignatureID) throw NothingPlaced();
        doc->Write(m_pSignDevice);
        if (m_nLastSignatureID && !m_pSignDevice->HasSignaturePosition())
            PODOFO_RAISE_ERROR_INFO(ePdfError_InternalLogic, "signature placeholder not written");
        updating = false;
        if (m_pPdfEvent) {
            // The signed output replaces this parse at the next query: do not
            // parse the unsigned bytes again, unless the signing fails.
            doc->DropParse();
            m_nLastError = SignFinal();
            if (m_nLastError != 0) {
                // A signing still open (failed callback, 2013, 2019) waits
                // for ReadForSignature and SignFinal; an output that could
                // not reach its target is gone.
                if (!m_pSignDevice) DropSignOut();
                // The signing failed, so the document goes back to its normal state although its
                // parse was dropped. In the branch without an event object this happens before
                // SignFinal, which then only prepares the open output.
                doc->Unintialize();
            }
        } else {
            doc->Unintialize();
            m_nLastError = SignFinal();
        }
    } catch (const PdfError& e) {
        m_nLastError = CodeOf(e);
        failed = true;
    } catch (const std::bad_alloc&) {
        m_nLastError = KXPDF_ERR_NO_MEMORY;
        failed = true;
    } catch (const NothingPlaced&) {
        m_nLastError = KXPDF_ERR_PAGE_RANGE;
        failed = true;
    } catch (...) {
        m_nLastError = ePdfError_InternalLogic;
        failed = true;
    }
    if (failed) {
        // Discard the partial output; restore the document if the update was half-made.
        DropSignOut();
        // If preparing the output failed, the document was not yet initialized and needs no
        // restoring.
        if (updating) {
            try {
                doc->Unintialize();
            } catch (...) {
                // A document that cannot be restored is deleted and the pointer set to null, so
                // later calls report that no document is loaded.
                delete m_pPdfDoc;
                m_pPdfDoc = nullptr;
            }
        }
    }
    return m_nLastError == 0 ? 1 : 0;
}

// Returns an error code, so 0 is success, unlike the overload that takes a signature. An output
// without a signature position, such as a deletion, is simply finished.
unsigned int CKXSigner::SignFinal() {
    if (!m_pSignDevice) return 0;
    if (!m_pSignDevice->HasSignaturePosition()) return FinishDevice();
    m_pSignDevice->AdjustByteRange();
    m_pSignDevice->Seek(0);
    if (!m_pPdfEvent) return 0;  // left open for ReadForSignature and SignFinal

    const unsigned int capacity = m_nSignatureSize;
    const size_t total = m_pSignDevice->GetLength();
    // The signature is stored as hex, two digits per byte, between angle brackets. A capacity of
    // 1000 gives a gap of 2002 bytes.
    const size_t gap = 2 * static_cast<size_t>(capacity) + 2;
    // The callback takes its length as an unsigned int, so a larger output cannot be handed over.
    if (total < gap || total - gap > 0xFFFFFFFFu) return KXPDF_ERR_NO_MEMORY;
    const size_t dataLen = total - gap;
    // The beacon follows the opening bracket, so the gap starts one byte earlier.
    const size_t gapStart = m_pSignDevice->GetBeaconOffset() - 1;
    char* bytes = m_pSignOut ? m_pSignOut->Data() : nullptr;
    if (!bytes || gapStart + gap > total) PODOFO_RAISE_ERROR(ePdfError_InternalLogic);

    std::unique_ptr<unsigned char[]> sig(new (std::nothrow) unsigned char[capacity ? capacity : 1]());
    if (!sig) return KXPDF_ERR_NO_MEMORY;
    unsigned int sigLen = capacity;
    // The signed bytes are handed out in place: the (short) rest of the update
    // is moved over the gap for the call and back after it.
    std::memmove(bytes + gapStart, bytes + gapStart + gap, total - gapStart - gap);
    const unsigned int rc = m_pPdfEvent->OnSign(m_nSignMode, reinterpret_cast<unsigned char*>(bytes),
                                                static_cast<unsigned int>(dataLen), sig.get(), &sigLen, 1);
    std::memmove(bytes + gapStart + gap, bytes + gapStart, total - gapStart - gap);
    // The moved bytes may have overwritten the brackets, so both are put back. The hex digits
    // between them come from SetSignature.
    bytes[gapStart] = '<';
    bytes[gapStart + gap - 1] = '>';
    // The callback's own code is passed on unchanged. The device stays open here and for an
    // oversized signature, so the caller can still finish with the other SignFinal.
    if (rc != 0) return rc;
    if (sigLen > capacity) return KXPDF_ERR_SIGNATURE_TOO_LARGE;
    m_pSignDevice->SetSignature(PdfData(reinterpret_cast<const char*>(sig.get()), sigLen));
    return FinishDevice();
}

// Places one seal on a zero-based page, using the whole picture as part 0 of 1.
int CKXSigner::SignSeal(int page, int x, int y) {
    return Guarded<int>(0, [&] {
        if (!IsCanSign()) return 0;
        if (page < 0 || page >= m_pPdfDoc->GetPageCount()) {
            m_nLastError = KXPDF_ERR_PAGE_RANGE;
            return 0;
        }
        return RunSigning(EstimateSingle(), [&](PdfSigIncMemDocument* doc) {
            PdfPage* target = doc->GetPage(page);
            if (!target) PODOFO_RAISE_ERROR(ePdfError_PageNotFound);
            const int appearance = doc->CreateAppearanceImg(target, 0, 1);
            doc->CreateSignField(target, doc->GetAppearanceObject(appearance), x, y);
        });
    });
}

// Meant to be called twice: with a null buffer it only stores the needed length, then it copies
// that many bytes. A buffer that is too small fails without updating the length.
int CKXSigner::ReadForSignature(unsigned char* buf, unsigned int* len) {
    if (!m_pSignDevice || !m_pSignDevice->HasSignaturePosition()) {
        m_nLastError = KXPDF_ERR_NO_SIGNING;
        return 0;
    }
    if (!len) {
        m_nLastError = KXPDF_ERR_NULL_LENGTH;
        return 0;
    }
    return Guarded<int>(0, [&] {
        const size_t total = m_pSignDevice->GetLength();
        const size_t gap = 2 * static_cast<size_t>(m_nSignatureSize) + 2;
        if (total < gap) PODOFO_RAISE_ERROR(ePdfError_InternalLogic);
        const size_t dataLen = total - gap;
        if (buf) {
            if (*len < dataLen) {
                m_nLastError = KXPDF_ERR_BUFFER_TOO_SMALL;
                return 0;
            }
            m_pSignDevice->Seek(0);
            size_t got = 0;
            // One read may return less than asked for, as when it stops at the gap, so reading
            // goes on until the data is complete or nothing more comes.
            while (got < dataLen) {
                const size_t n = m_pSignDevice->ReadForSignature(reinterpret_cast<char*>(buf) + got, dataLen - got);
                if (n == 0) break;
                got += n;
            }
            // Rewound so that a repeated read or the final step starts from the beginning.
            m_pSignDevice->Seek(0);
            if (got != dataLen) PODOFO_RAISE_ERROR(ePdfError_UnexpectedEOF);
        }
        *len = static_cast<unsigned int>(dataLen);
        return 1;
    });
}

// Completes a signing left open by RunSigning. Returns 1 on success, and a refused signature
// leaves the signing open for another try.
int CKXSigner::SignFinal(const unsigned char* sig, unsigned int len) {
    if (!m_pSignDevice || !m_pSignDevice->HasSignaturePosition()) {
        m_nLastError = KXPDF_ERR_NO_SIGNING;
        return 0;
    }
    // A null pointer is accepted only with length 0, which stores a signature of zero bytes only.
    if (len > m_nSignatureSize || (!sig && len > 0)) {
        m_nLastError = KXPDF_ERR_SIGNATURE_TOO_LARGE;
        return 0;
    }
    return Guarded<int>(0, [&] {
        // The signature is padded with zeros to the reserved size, so the whole gap is filled.
        // With 4096 bytes reserved, a signature of 1500 is followed by 2596 zeros.
        std::vector<char> padded(m_nSignatureSize, 0);
        if (len) std::copy(sig, sig + len, padded.begin());
        m_pSignDevice->SetSignature(PdfData(padded.data(), padded.size()));
        const unsigned int rc = FinishDevice();
        if (rc) {
            m_nLastError = rc;
            return 0;
        }
        return 1;
    });
}
