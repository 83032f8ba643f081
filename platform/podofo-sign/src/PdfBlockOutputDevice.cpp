/*
 * Appends output to a document already held in a growable memory block: the first start bytes can
 * be sought and read but not written, while bytes added after them can also be overwritten.
 */
#include "PdfBlockOutputDevice.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

namespace PoDoFo {

PdfBlockOutputDevice::PdfBlockOutputDevice(PdfByteBlock* block, size_t start, std::function<void()> moved)
    : m_block(block), m_start(start), m_length(start), m_pos(start), m_moved(std::move(moved)) {
    if (!block || start > block->Capacity()) PODOFO_RAISE_ERROR(ePdfError_InvalidHandle);
}

void PdfBlockOutputDevice::PrintV(const char* format, long bytes, va_list args) {
    if (bytes <= 0) return;
    // The extra byte holds the terminator: with bytes 5, a 7-character result is cut to 5.
    std::string text(static_cast<size_t>(bytes) + 1, '\0');
    const int n = std::vsnprintf(&text[0], text.size(), format, args);
    if (n < 0) PODOFO_RAISE_ERROR(ePdfError_InvalidDeviceOperation);
    Write(text.data(), std::min(static_cast<size_t>(n), static_cast<size_t>(bytes)));
}

void PdfBlockOutputDevice::Write(const char* data, size_t len) {
    if (m_pos < m_start) PODOFO_RAISE_ERROR_INFO(ePdfError_InvalidDeviceOperation, "write inside the document");
    if (len == 0) return;
    const size_t end = m_pos + len;
    if (end > m_block->Capacity()) {
        const char* before = m_block->Data();
        m_block->Reserve(end);
        // Growth can relocate the block, leaving earlier pointers into it stale; the old contents
        // are already at the new address when this runs.
        if (m_block->Data() != before && m_moved) m_moved();
    }
    std::memcpy(m_block->Data() + m_pos, data, len);
    m_pos = end;
    if (end > m_length) m_length = end;
}

size_t PdfBlockOutputDevice::Read(char* data, size_t len) {
    // Seek and Write keep m_pos within m_length, so the subtraction cannot wrap.
    const size_t n = std::min(len, m_length - m_pos);
    if (n) std::memcpy(data, m_block->Data() + m_pos, n);
    m_pos += n;
    return n;
}

void PdfBlockOutputDevice::Seek(size_t offset) {
    if (offset > m_length) PODOFO_RAISE_ERROR(ePdfError_ValueOutOfRange);
    m_pos = offset;
}

}  // namespace PoDoFo
