#ifndef PDF_SIG_INC_OUTPUT_DEVICE_H
#define PDF_SIG_INC_OUTPUT_DEVICE_H

#include <podofo/podofo.h>

#include <cstddef>

namespace PoDoFo {

// Signature output device over a reference-counted buffer or a file that it
// owns. Unlike the stock device it finds the byte-range placeholder wherever
// the signature dictionary puts it, so extra keys sorting between
// "ByteRange" and "Contents" cannot break the signing.
class PdfSigIncOutputDevice : public PdfSignOutputDevice {
public:
    // Writes into the buffer from offset 0; the buffer grows as needed and
    // must outlive the device.
    explicit PdfSigIncOutputDevice(PdfRefCountedBuffer* buffer);
    // Creates or truncates the file; throws PdfError when it cannot be opened.
    explicit PdfSigIncOutputDevice(const char* path);
    ~PdfSigIncOutputDevice() override;

    // The beacon counts where it was written last: the document copied in
    // front of the update may contain the same bytes.
    void Write(const char* data, size_t len) override;
    bool HasSignaturePosition() const override { return m_bFound; }
    // Writes "[0 a b c]" over the placeholder and returns the four numbers;
    // the gap is the contents string with its angle brackets.
    PdfArray AdjustByteRange() override;
    // Reads the bytes outside the gap from the current position on.
    size_t ReadForSignature(char* buf, size_t len) override;
    // Writes the signature as hexadecimal into the gap, padded with '0';
    // throws ePdfError_ValueOutOfRange when it does not fit.
    void SetSignature(const PdfData& sig) override;

    // Offset of the beacon: the first hexadecimal digit of the contents.
    size_t GetBeaconOffset() const { return m_beaconPos; }

    // Placeholder written as the value of "ByteRange" before adjustment.
    static const char* ByteRangePlaceholder();

private:
    PdfSigIncOutputDevice(PdfOutputDevice* owned);
    PdfOutputDevice* m_pOwned;
    size_t m_beaconPos;
    bool m_bFound;
};

}  // namespace PoDoFo

#endif
