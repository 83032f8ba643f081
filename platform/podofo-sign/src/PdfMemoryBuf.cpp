/*
 * Reads a caller's block of bytes through the standard stream interface without copying it, so the
 * block must outlive the stream; Rebase moves the reader to another block.
 */
#include "PdfMemoryBuf.h"

namespace PoDoFo {

PdfMemoryBuf::PdfMemoryBuf(const char* data, size_t len) {
    char* p = const_cast<char*>(data);  // never written: no put area
    setg(p, p, p + len);
}

void PdfMemoryBuf::Rebase(const char* data, size_t len) {
    // Taken before setg replaces the pointers; position 120 carried into a new block of 100 bytes
    // becomes 100, its end.
    const size_t at = static_cast<size_t>(gptr() - eback());
    char* p = const_cast<char*>(data);
    setg(p, p + (at < len ? at : len), p + len);
}

std::streambuf::pos_type PdfMemoryBuf::seekoff(off_type off, std::ios_base::seekdir dir,
                                               std::ios_base::openmode which) {
    if (!(which & std::ios_base::in)) return pos_type(off_type(-1));
    off_type base = 0;
    if (dir == std::ios_base::cur)
        base = gptr() - eback();
    else if (dir == std::ios_base::end)
        base = egptr() - eback();
    const off_type target = base + off;
    if (target < 0 || target > egptr() - eback()) return pos_type(off_type(-1));
    setg(eback(), eback() + target, egptr());
    return pos_type(target);
}

std::streambuf::pos_type PdfMemoryBuf::seekpos(pos_type pos, std::ios_base::openmode which) {
    return seekoff(off_type(pos), std::ios_base::beg, which);
}

PdfMemoryStream::PdfMemoryStream(const char* data, size_t len) : std::istream(nullptr), m_buf(data, len) {
    // The base is built before m_buf exists, so it starts with a null buffer; rdbuf attaches the
    // real one and clears the bad state the null had set.
    rdbuf(&m_buf);
}

}  // namespace PoDoFo
