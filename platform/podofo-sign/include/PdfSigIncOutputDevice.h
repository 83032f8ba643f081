#ifndef PDF_SIG_INC_OUTPUT_DEVICE_H
#define PDF_SIG_INC_OUTPUT_DEVICE_H

#include <podofo/podofo.h>

#include <cstddef>
#include <string>

namespace PoDoFo {

// Signature output device over a reference-counted buffer or a file that it
// owns. The byte-range placeholder and the contents beacon are random texts
// made for each signing, and their offsets are recorded by the write that
// emits them, never searched for afterwards: no other value of the
// document (a signature extension, the original file) can take their place.
class PdfSigIncOutputDevice : public PdfSignOutputDevice {
public:
    // Writes into the buffer from offset 0; the buffer grows as needed and
    // must outlive the device.
    explicit PdfSigIncOutputDevice(PdfRefCountedBuffer* buffer);
    // Creates or truncates the file; throws PdfError when it cannot be opened.
    explicit PdfSigIncOutputDevice(const char* path);
    // Writes through `owned`, which it deletes.
    explicit PdfSigIncOutputDevice(PdfOutputDevice* owned);
    ~PdfSigIncOutputDevice() override;

    // Makes new random texts for a signature of `size` bytes.
    void SetSignatureSize(size_t size);
    // The contents beacon: 2 * size hexadecimal digits.
    const PdfData* GetSignatureBeacon() const { return &m_beacon; }
    // Placeholder to write as the value of "ByteRange" before adjustment.
    const std::string& GetByteRangePlaceholder() const { return m_placeholder; }

    // Records the offset of a write that emits exactly the placeholder or
    // the beacon in angle brackets (the last one counts).
    void Write(const char* data, size_t len) override;
    bool HasSignaturePosition() const override { return m_bFound && m_bRangeFound; }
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

private:
    PdfOutputDevice* m_pOwned;
    PdfData m_beacon;
    std::string m_placeholder;
    size_t m_beaconPos;
    size_t m_rangePos;
    bool m_bFound;
    bool m_bRangeFound;
};

}  // namespace PoDoFo

#endif
