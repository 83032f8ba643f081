#include "PdfSigIncOutputDevice.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace PoDoFo {

namespace {
const char kPlaceholder[] = "[0 9999999999 9999999999 9999999999]";
// How far before the beacon the placeholder may stand (the keys that sort
// before "Contents" with their values).
const size_t kMaxPlaceholderDistance = 1024 * 1024;
}  // namespace

const char* PdfSigIncOutputDevice::ByteRangePlaceholder() { return kPlaceholder; }

PdfSigIncOutputDevice::PdfSigIncOutputDevice(PdfOutputDevice* owned)
    : PdfSignOutputDevice(owned), m_pOwned(owned), m_beaconPos(0), m_bFound(false) {}

PdfSigIncOutputDevice::PdfSigIncOutputDevice(PdfRefCountedBuffer* buffer)
    : PdfSigIncOutputDevice(new PdfOutputDevice(buffer)) {}

PdfSigIncOutputDevice::PdfSigIncOutputDevice(const char* path)
    : PdfSigIncOutputDevice(new PdfOutputDevice(path, true)) {}

PdfSigIncOutputDevice::~PdfSigIncOutputDevice() {
    // The base class does not own the real device and never touches it again.
    delete m_pOwned;
}

void PdfSigIncOutputDevice::Write(const char* data, size_t len) {
    const size_t start = Tell();
    m_pOwned->Write(data, len);
    const PdfData* beaconData = GetSignatureBeacon();
    if (!beaconData || beaconData->data().empty()) return;
    const std::string& beacon = beaconData->data();
    const char* end = data + len;
    const char* hit = std::find_end(data, end, beacon.begin(), beacon.end());
    if (hit != end) {
        m_beaconPos = start + static_cast<size_t>(hit - data);
        m_bFound = true;
    }
}

PdfArray PdfSigIncOutputDevice::AdjustByteRange() {
    if (!HasSignaturePosition() || !GetSignatureBeacon())
        PODOFO_RAISE_ERROR_INFO(ePdfError_InternalLogic, "no signature beacon written");
    const size_t beaconLen = GetSignatureBeacon()->data().size();
    const size_t fileEnd = GetLength();
    // The gap runs from '<' to '>' inclusive.
    const size_t gapStart = m_beaconPos - 1;
    const size_t afterBeacon = m_beaconPos + beaconLen + 1;
    if (m_beaconPos == 0 || afterBeacon > fileEnd) PODOFO_RAISE_ERROR(ePdfError_InternalLogic);

    const size_t from = gapStart > kMaxPlaceholderDistance ? gapStart - kMaxPlaceholderDistance : 0;
    std::vector<char> window(gapStart - from);
    Seek(from);
    size_t got = 0;
    while (got < window.size()) {
        size_t n = Read(window.data() + got, window.size() - got);
        if (n == 0) break;
        got += n;
    }
    const size_t phLen = std::strlen(kPlaceholder);
    auto it = std::find_end(window.begin(), window.begin() + got, kPlaceholder, kPlaceholder + phLen);
    if (it == window.begin() + got)
        PODOFO_RAISE_ERROR_INFO(ePdfError_InternalLogic, "byte range placeholder not found");
    const size_t phPos = from + static_cast<size_t>(it - window.begin());

    PdfArray range;
    range.push_back(PdfVariant(static_cast<pdf_int64>(0)));
    range.push_back(PdfVariant(static_cast<pdf_int64>(gapStart)));
    range.push_back(PdfVariant(static_cast<pdf_int64>(afterBeacon)));
    range.push_back(PdfVariant(static_cast<pdf_int64>(fileEnd - afterBeacon)));
    std::string text = "[0 " + std::to_string(gapStart) + " " + std::to_string(afterBeacon) + " " +
                       std::to_string(fileEnd - afterBeacon) + "]";
    if (text.size() > phLen) PODOFO_RAISE_ERROR(ePdfError_ValueOutOfRange);
    text.resize(phLen, ' ');
    Seek(phPos);
    m_pOwned->Write(text.data(), text.size());
    Seek(fileEnd);
    return range;
}

size_t PdfSigIncOutputDevice::ReadForSignature(char* buf, size_t len) {
    if (!HasSignaturePosition() || !GetSignatureBeacon()) PODOFO_RAISE_ERROR(ePdfError_InternalLogic);
    const size_t gapStart = m_beaconPos - 1;
    const size_t gapEnd = m_beaconPos + GetSignatureBeacon()->data().size() + 1;
    const size_t fileEnd = GetLength();
    size_t done = 0;
    while (done < len) {
        size_t pos = Tell();
        if (pos >= gapStart && pos < gapEnd) {
            Seek(gapEnd);
            pos = gapEnd;
        }
        if (pos >= fileEnd) break;
        const size_t limit = pos < gapStart ? gapStart : fileEnd;
        const size_t want = std::min(len - done, limit - pos);
        const size_t n = Read(buf + done, want);
        if (n == 0) break;
        done += n;
    }
    return done;
}

void PdfSigIncOutputDevice::SetSignature(const PdfData& sig) {
    if (!HasSignaturePosition() || !GetSignatureBeacon()) PODOFO_RAISE_ERROR(ePdfError_InternalLogic);
    const std::string& bytes = sig.data();
    const size_t room = GetSignatureBeacon()->data().size();
    if (bytes.size() > room / 2) PODOFO_RAISE_ERROR(ePdfError_ValueOutOfRange);
    static const char kHex[] = "0123456789ABCDEF";
    std::string hex(room, '0');
    for (size_t i = 0; i < bytes.size(); ++i) {
        const unsigned char b = static_cast<unsigned char>(bytes[i]);
        hex[2 * i] = kHex[b >> 4];
        hex[2 * i + 1] = kHex[b & 0x0F];
    }
    const size_t end = GetLength();
    Seek(m_beaconPos);
    m_pOwned->Write(hex.data(), hex.size());
    Seek(end);
}

}  // namespace PoDoFo
