#include "PdfParser3.h"

#include <cstring>

namespace PoDoFo {

namespace {

// Largest file scanned (as the documents this layer loads).
const size_t kMaxScanBytes = 0xFFFFFFFFu;

std::vector<char> ReadAll(const PdfRefCountedInputDevice& device) {
    std::vector<char> bytes;
    PdfInputDevice* in = device.Device();
    if (!in) return bytes;
    in->Seek(0);
    char chunk[65536];
    std::streamoff n;
    while ((n = in->Read(chunk, sizeof(chunk))) > 0) {
        if (bytes.size() + static_cast<size_t>(n) > kMaxScanBytes) break;
        bytes.insert(bytes.end(), chunk, chunk + n);
    }
    in->Clear();
    return bytes;
}

}  // namespace

PdfParser3::PdfParser3() {}

std::vector<size_t> PdfParser3::RevisionEnds(const char* data, size_t len) {
    static const char kEof[] = "%%EOF";
    const size_t eofLen = sizeof(kEof) - 1;
    std::vector<size_t> ends;
    for (size_t i = 0; i + eofLen <= len; ++i) {
        if (std::memcmp(data + i, kEof, eofLen) != 0) continue;
        size_t end = i + eofLen;
        if (end < len && data[end] == '\r') ++end;
        if (end < len && data[end] == '\n') ++end;
        ends.push_back(end);
        i = end - 1;
    }
    return ends;
}

size_t PdfParser3::PreviousEOFPos(const PdfRefCountedInputDevice& device) {
    const std::vector<char> bytes = ReadAll(device);
    const std::vector<size_t> ends = RevisionEnds(bytes.data(), bytes.size());
    if (ends.size() < 2) return 0;
    return ends[ends.size() - 2];
}

}  // namespace PoDoFo
