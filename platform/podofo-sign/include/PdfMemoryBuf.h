#ifndef PDF_MEMORY_BUF_H
#define PDF_MEMORY_BUF_H

#include <cstddef>
#include <istream>
#include <streambuf>

namespace PoDoFo {

// A seekable read-only stream buffer over bytes it does not own, so that
// PoDoFo can parse a block of memory without a copy of it.
class PdfMemoryBuf : public std::streambuf {
public:
    PdfMemoryBuf(const char* data, size_t len);
    // The same bytes at a new address (the block moved): the position stays.
    void Rebase(const char* data, size_t len);

protected:
    pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode which) override;
    pos_type seekpos(pos_type pos, std::ios_base::openmode which) override;
};

// An input stream reading a PdfMemoryBuf of its own.
class PdfMemoryStream : public std::istream {
public:
    PdfMemoryStream(const char* data, size_t len);

private:
    PdfMemoryBuf m_buf;
};

}  // namespace PoDoFo

#endif
