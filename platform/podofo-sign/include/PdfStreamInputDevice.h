#ifndef PDF_STREAM_INPUT_DEVICE_H
#define PDF_STREAM_INPUT_DEVICE_H

#include <podofo/podofo.h>

#include <istream>

namespace PoDoFo {

// An input device over a stream that takes each character straight from
// the stream's buffer while the stream is good: the object library reads
// most of a file one character at a time, and the stream's own get() and
// peek() cost several times more per character. At the end of the bytes,
// or once the stream is not good, the stream's own calls run, so that its
// state is what it would be without the shortcut.
class PdfStreamInputDevice : public PdfInputDevice {
public:
    // `stream` must outlive the device.
    explicit PdfStreamInputDevice(std::istream* stream) : PdfInputDevice(stream), m_in(stream) {}

    int GetChar() const override;
    int Look() const override;

private:
    std::istream* m_in;
};

}  // namespace PoDoFo

#endif
