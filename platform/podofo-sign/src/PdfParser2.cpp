/*
 * Checks that whatever follows a byte range in a file is a run of appended updates, each naming a
 * cross-reference offset within itself, and after them only white space.
 */
#include "PdfParser2.h"

#include "PdfParser3.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace PoDoFo {

PdfParser2::PdfParser2(PdfVecObjects* objects) : m_pObjects(objects), m_start(0), m_end(0) {}

void PdfParser2::SetByteRange(pdf_int64 start, pdf_int64 end) {
    m_start = start;
    m_end = end;
}

bool PdfParser2::CheckFile(const char* data, size_t size) {
    // These cases are settled without the revision ends, so the scan is spared: an end equal to
    // size passes, one beyond it fails.
    if (!data || m_start < 0 || m_end < m_start || static_cast<unsigned long long>(m_end) >= size)
        return CheckFile(data, size, std::vector<size_t>());
    return CheckFile(data, size, PdfParser3::RevisionEnds(data, size));
}

bool PdfParser2::CheckFile(const char* data, size_t size, const std::vector<size_t>& ends) {
    if (!data || m_start < 0 || m_end < m_start) return false;
    if (static_cast<unsigned long long>(m_end) > size) return false;
    size_t from = static_cast<size_t>(m_end);
    if (from == size) return true;
    for (size_t end : ends) {
        if (end <= from) continue;
        const long long xref = PdfParser3::StartXref(data, from, end);
        // With from 600 and end 1000 the offset must lie in 600 to 999; the -1 for no offset found
        // fails here too.
        if (xref < static_cast<long long>(from) || xref >= static_cast<long long>(end)) return false;
        from = end;
    }
    // Only white space may follow the last update.
    for (size_t i = from; i < size; ++i)
        if (!std::strchr(" \t\r\n\f", data[i]) || data[i] == '\0') return false;
    return true;
}

}  // namespace PoDoFo
