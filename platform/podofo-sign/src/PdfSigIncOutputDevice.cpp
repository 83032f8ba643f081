/*
 * Passes writes on to a real output device and notes where two random texts land: a byte range
 * placeholder and a run of hex digits that reserves room for the signature. SetSignatureSize makes
 * both texts, so it must run before the document is written. Afterwards AdjustByteRange overwrites
 * the placeholder with the true offsets, ReadForSignature returns the file without the reserved
 * gap, and SetSignature fills that gap. AdjustByteRange has to come before ReadForSignature,
 * because the range text lies in the bytes that are read.
 */
#include "PdfSigIncOutputDevice.h"

#include <algorithm>
#include <random>
#include <cstring>
#include <string>
#include <vector>

namespace PoDoFo {

namespace {

// Ten digits per number: any offset below 4 GiB fits in its place.
const int kPlaceholderDigits = 10;

std::string RandomText(size_t len, const char* alphabet, size_t alphabetLen) {
    std::random_device source;
    std::string out(len, '0');
    for (char& c : out) c = alphabet[source() % alphabetLen];
    return out;
}

}  // namespace

// Takes ownership of the device. The two constructors below allocate one and delegate here.
PdfSigIncOutputDevice::PdfSigIncOutputDevice(PdfOutputDevice* owned)
    : PdfSignOutputDevice(owned),
      m_pOwned(owned),
      m_beacon(""),
      m_beaconPos(0),
      m_rangePos(0),
      m_bFound(false),
      m_bRangeFound(false) {}

// The size counts signature bytes, and each takes two hex digits: size 4 gives a beacon of 8
// digits. The placeholder is 36 characters long, "[0", three times a blank and ten digits, then
// "]". Calling this again forgets the positions found so far.
void PdfSigIncOutputDevice::SetSignatureSize(size_t size) {
    PdfSignOutputDevice::SetSignatureSize(size);
    static const char kDigits[] = "0123456789";
    static const char kHexDigits[] = "0123456789ABCDEF";
    m_placeholder = "[0";
    for (int i = 0; i < 3; ++i) m_placeholder += " " + RandomText(kPlaceholderDigits, kDigits, 10);
    m_placeholder += "]";
    m_beacon = PdfData(RandomText(2 * size, kHexDigits, 16).c_str());
    m_bFound = m_bRangeFound = false;
}

PdfSigIncOutputDevice::PdfSigIncOutputDevice(PdfRefCountedBuffer* buffer)
    : PdfSigIncOutputDevice(new PdfOutputDevice(buffer)) {}

PdfSigIncOutputDevice::PdfSigIncOutputDevice(const char* path)
    : PdfSigIncOutputDevice(new PdfOutputDevice(path, true)) {}

PdfSigIncOutputDevice::~PdfSigIncOutputDevice() {
    // The base class does not own the real device and never touches it again.
    delete m_pOwned;
}

void PdfSigIncOutputDevice::Write(const char* data, size_t len) {
    // Taken before the write, which moves the position.
    const size_t start = Tell();
    m_pOwned->Write(data, len);
    const std::string& beacon = m_beacon.data();
    // A token is recognised only when it arrives whole in a single call. One split over two
    // writes, or written with other text around it, is not found.
    if (!m_placeholder.empty() && len == m_placeholder.size() && std::memcmp(data, m_placeholder.data(), len) == 0) {
        m_rangePos = start;
        m_bRangeFound = true;
    }
    if (!beacon.empty() && len == beacon.size() + 2 && data[0] == '<' && data[len - 1] == '>' &&
        std::memcmp(data + 1, beacon.data(), beacon.size()) == 0) {
        // Points at the first digit, one past the '<'.
        m_beaconPos = start + 1;
        m_bFound = true;
    }
}

PdfArray PdfSigIncOutputDevice::AdjustByteRange() {
    if (!HasSignaturePosition()) PODOFO_RAISE_ERROR_INFO(ePdfError_InternalLogic, "no signature beacon written");
    const size_t beaconLen = m_beacon.data().size();
    const size_t fileEnd = GetLength();
    // The gap runs from '<' to '>' inclusive.
    const size_t gapStart = m_beaconPos - 1;
    // With 8 digits at 101 and a file of 150 bytes, the gap starts at 100, the text after it at
    // 110, and the range is [0 100 110 40].
    const size_t afterBeacon = m_beaconPos + beaconLen + 1;
    if (m_beaconPos == 0 || afterBeacon > fileEnd) PODOFO_RAISE_ERROR(ePdfError_InternalLogic);

    PdfArray range;
    range.push_back(PdfVariant(static_cast<pdf_int64>(0)));
    range.push_back(PdfVariant(static_cast<pdf_int64>(gapStart)));
    range.push_back(PdfVariant(static_cast<pdf_int64>(afterBeacon)));
    range.push_back(PdfVariant(static_cast<pdf_int64>(fileEnd - afterBeacon)));
    std::string text = "[0 " + std::to_string(gapStart) + " " + std::to_string(afterBeacon) + " " +
                       std::to_string(fileEnd - afterBeacon) + "]";
    if (text.size() > m_placeholder.size()) PODOFO_RAISE_ERROR(ePdfError_ValueOutOfRange);
    // Blanks after the "]" cover the rest of the placeholder's digits and keep the file length and
    // the later offsets unchanged.
    text.resize(m_placeholder.size(), ' ');
    Seek(m_rangePos);
    m_pOwned->Write(text.data(), text.size());
    Seek(fileEnd);
    return range;
}

// Reads on from the current position, so the caller must first seek to the start. A short count,
// finally 0, marks the end of the file.
size_t PdfSigIncOutputDevice::ReadForSignature(char* buf, size_t len) {
    if (!HasSignaturePosition()) PODOFO_RAISE_ERROR(ePdfError_InternalLogic);
    const size_t gapStart = m_beaconPos - 1;
    const size_t gapEnd = m_beaconPos + m_beacon.data().size() + 1;
    const size_t fileEnd = GetLength();
    size_t done = 0;
    while (done < len) {
        size_t pos = Tell();
        if (pos >= gapStart && pos < gapEnd) {
            Seek(gapEnd);
            pos = gapEnd;
        }
        if (pos >= fileEnd) break;
        // Stops a read at the gap, so that the next round can jump over it.
        const size_t limit = pos < gapStart ? gapStart : fileEnd;
        const size_t want = std::min(len - done, limit - pos);
        const size_t n = Read(buf + done, want);
        if (n == 0) break;
        done += n;
    }
    return done;
}

void PdfSigIncOutputDevice::SetSignature(const PdfData& sig) {
    if (!HasSignaturePosition()) PODOFO_RAISE_ERROR(ePdfError_InternalLogic);
    const std::string& bytes = sig.data();
    const size_t room = m_beacon.data().size();
    if (bytes.size() > room / 2) PODOFO_RAISE_ERROR(ePdfError_ValueOutOfRange);
    static const char kHex[] = "0123456789ABCDEF";
    // Unused room stays '0': with room for 8 digits, the bytes 3A F0 become "3AF00000".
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
