#include "PdfParser2.h"

#include "PdfParser3.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace PoDoFo {

namespace {

const size_t kMaxCheckBytes = 0xFFFFFFFFu;

}  // namespace

PdfParser2::PdfParser2(PdfVecObjects* objects) : m_pObjects(objects), m_start(0), m_end(0) {}

void PdfParser2::SetByteRange(pdf_int64 start, pdf_int64 end) {
    m_start = start;
    m_end = end;
}

bool PdfParser2::CheckFile(const PdfRefCountedInputDevice& device) {
    PdfInputDevice* in = device.Device();
    if (!in || m_start < 0 || m_end < m_start) return false;
    std::vector<char> bytes;
    in->Seek(0);
    char chunk[65536];
    std::streamoff n;
    while ((n = in->Read(chunk, sizeof(chunk))) > 0) {
        if (bytes.size() + static_cast<size_t>(n) > kMaxCheckBytes) {
            in->Clear();
            return false;
        }
        bytes.insert(bytes.end(), chunk, chunk + n);
    }
    in->Clear();
    const size_t size = bytes.size();
    if (static_cast<unsigned long long>(m_end) > size) return false;
    size_t from = static_cast<size_t>(m_end);
    if (from == size) return true;
    const std::vector<size_t> ends = PdfParser3::RevisionEnds(bytes.data(), size);
    for (size_t end : ends) {
        if (end <= from) continue;
        const long long xref = PdfParser3::StartXref(bytes.data(), from, end);
        if (xref < static_cast<long long>(from) || xref >= static_cast<long long>(end)) return false;
        from = end;
    }
    // Only white space may follow the last update.
    for (size_t i = from; i < size; ++i)
        if (!std::strchr(" \t\r\n\f", bytes[i]) || bytes[i] == '\0') return false;
    return true;
}

}  // namespace PoDoFo
