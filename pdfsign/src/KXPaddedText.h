// Strings of AES-256 documents as the object library decrypts them: those
// read from an object of the file itself (not from an object stream) keep
// the cipher's block padding, which is taken off here.
#ifndef KX_PADDED_TEXT_H
#define KX_PADDED_TEXT_H

#include <podofo/podofo.h>

namespace KXPaddedText {

// True when strings held directly by `holder` (an indirect object, or the
// object a direct value sits in) carry the padding: the holder was parsed
// from the file of a document encrypted with AES-256.
bool IsPadded(const PoDoFo::PdfObject* holder);
// `text` without a well-formed block padding when `padded`; otherwise, or
// when the padding is not well-formed, `text` itself.
PoDoFo::PdfString Unpadded(const PoDoFo::PdfString& text, bool padded);

}  // namespace KXPaddedText

#endif
