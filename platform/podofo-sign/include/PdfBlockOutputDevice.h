#ifndef PDF_BLOCK_OUTPUT_DEVICE_H
#define PDF_BLOCK_OUTPUT_DEVICE_H

#include <podofo/podofo.h>

#include <cstdarg>
#include <functional>

#include "PdfByteBlock.h"

namespace PoDoFo {

// Writes into a PdfByteBlock after its first `start` bytes, which stay as
// they are: positions and length count from the block's start, so an
// incremental update written here gets the offsets it has after the
// document. `moved` runs whenever growing moved the block.
class PdfBlockOutputDevice : public PdfOutputDevice {
public:
    PdfBlockOutputDevice(PdfByteBlock* block, size_t start, std::function<void()> moved);

    size_t GetLength() const override { return m_length; }
    void PrintV(const char* format, long bytes, va_list args) override;
    // Throws ePdfError_InvalidDeviceOperation below `start`.
    void Write(const char* data, size_t len) override;
    size_t Read(char* data, size_t len) override;
    // Throws ePdfError_ValueOutOfRange beyond the length.
    void Seek(size_t offset) override;
    size_t Tell() const override { return m_pos; }
    void Flush() override {}

private:
    PdfByteBlock* m_block;
    size_t m_start;
    size_t m_length;
    size_t m_pos;
    std::function<void()> m_moved;
};

}  // namespace PoDoFo

#endif
