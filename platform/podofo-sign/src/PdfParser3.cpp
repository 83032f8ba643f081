/*
 * Finds where the revisions of a file end and which cross-reference offset a span of its bytes
 * names last. PreviousEOFPos copies the device into memory and then relies on RevisionEnds, which
 * works on plain bytes and keeps no state.
 */
#include "PdfParser3.h"

#include <cstring>

#include "PdfRevisionScan.h"

namespace PoDoFo {

namespace {

// Largest file scanned (as the documents this layer loads).
const size_t kMaxScanBytes = 0xFFFFFFFFu;
const size_t kMaxDigits = 19;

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
    // Reading up to the end leaves the stream in its end state; Clear resets that for the next
    // user, who must still seek, as the old position is not restored.
    in->Clear();
    return bytes;
}

}  // namespace

PdfParser3::PdfParser3() {}

long long PdfParser3::StartXref(const char* data, size_t from, size_t to) {
    static const char kKey[] = "startxref";
    const size_t keyLen = sizeof(kKey) - 1;
    if (to < from + keyLen) return -1;
    // Backwards, so that the last keyword in the span decides. The check above keeps the
    // subtraction from wrapping; with from 0 and to 20, i runs from 11 down to 0.
    for (size_t i = to - keyLen + 1; i-- > from;) {
        if (std::memcmp(data + i, kKey, keyLen) != 0) continue;
        size_t p = i + keyLen;
        while (p < to && (data[p] == ' ' || data[p] == '\r' || data[p] == '\n' || data[p] == '\t')) ++p;
        long long value = 0;
        size_t digits = 0;
        while (p < to && data[p] >= '0' && data[p] <= '9' && digits < kMaxDigits) {
            value = value * 10 + (data[p] - '0');
            ++p;
            ++digits;
        }
        // A last keyword without digits gives -1; earlier ones are not tried.
        return digits ? value : -1;
    }
    return -1;
}

std::vector<size_t> PdfParser3::RevisionEnds(const char* data, size_t len) {
    // Along the cross-reference chain: "%%EOF" inside a string or a stream
    // of an update ends nothing.
    std::vector<size_t> ends;
    for (const PdfRevisionScan::Section& section : PdfRevisionScan(data, len).Chain()) ends.push_back(section.end);
    return ends;
}

size_t PdfParser3::PreviousEOFPos(const PdfRefCountedInputDevice& device) {
    const std::vector<char> bytes = ReadAll(device);
    const std::vector<size_t> ends = RevisionEnds(bytes.data(), bytes.size());
    if (ends.size() < 2) return 0;
    // Ends of 500 and 900 give 500; with fewer than two revisions the answer was 0 above.
    return ends[ends.size() - 2];
}

}  // namespace PoDoFo
