/*
 * Takes off the block padding that decrypted strings of AES-256 documents may still carry.
 * IsPadded decides from the holder's origin and the document's algorithm, and its answer serves as
 * the flag of Unpadded, which still checks the bytes before it cuts.
 */
#include "KXPaddedText.h"

#include "PdfObjectPlace.h"

#include <string>

using namespace PoDoFo;

namespace KXPaddedText {

namespace {
const size_t kAesBlock = 16;
}

bool IsPadded(const PdfObject* holder) {
    // Objects of object streams are plain objects, their strings never padded.
    if (!holder || !PdfObjectPlace::FromFile(holder)) return false;
    const PdfVecObjects* owner = holder->GetOwner();
    const PdfMemDocument* doc = owner ? dynamic_cast<const PdfMemDocument*>(owner->GetParentDocument()) : nullptr;
    const PdfEncrypt* encrypt = doc ? doc->GetEncrypt() : nullptr;
    if (!encrypt) return false;
    const PdfEncrypt::EPdfEncryptAlgorithm algorithm = encrypt->GetEncryptAlgorithm();
    return algorithm == PdfEncrypt::ePdfEncryptAlgorithm_AESV3 || algorithm == PdfEncrypt::ePdfEncryptAlgorithm_AESV3R6;
}

PdfString Unpadded(const PdfString& text, bool padded) {
    if (!padded || !text.IsValid() || !text.GetString()) return text;
    // The decrypted bytes as they were: a Unicode string lost its byte-order mark.
    std::string raw = text.IsUnicode() ? std::string("\xFE\xFF") : std::string();
    raw.append(text.GetString(), static_cast<size_t>(text.GetLength()));
    if (raw.empty() || raw.size() % kAesBlock != 0) return text;
    const size_t pad = static_cast<unsigned char>(raw.back());
    // Text that fills its last block is followed by a full block of padding, so 16 is valid and 0
    // is not.
    if (pad == 0 || pad > kAesBlock) return text;
    // For "Hello" in one block, pad is 11 and bytes 5 to 15 must each hold 11; five bytes then
    // remain.
    for (size_t i = raw.size() - pad; i < raw.size(); ++i)
        if (static_cast<unsigned char>(raw[i]) != pad) return text;
    raw.resize(raw.size() - pad);
    return PdfString(raw.data(), static_cast<pdf_long>(raw.size()), text.IsHex());
}

}  // namespace KXPaddedText
