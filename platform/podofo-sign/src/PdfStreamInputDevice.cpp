/*
 * Takes characters straight from the stream's buffer for speed, and falls back to get and peek
 * when that yields nothing, so that the stream sets its own end flags.
 */
#include "PdfStreamInputDevice.h"

#include <streambuf>
#include <string>

namespace PoDoFo {

int PdfStreamInputDevice::GetChar() const {
    std::streambuf* buf = m_in->rdbuf();
    if (buf && m_in->good()) {
        const int c = buf->sbumpc();
        if (c != std::char_traits<char>::eof()) return c;
    }
    return m_in->get();
}

int PdfStreamInputDevice::Look() const {
    std::streambuf* buf = m_in->rdbuf();
    if (buf && m_in->good()) {
        const int c = buf->sgetc();
        if (c != std::char_traits<char>::eof()) return c;
    }
    return m_in->peek();
}

}  // namespace PoDoFo
