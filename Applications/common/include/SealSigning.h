// Steps of the signing road shared by the desktop programs.
#pragma once

#include <QCursor>

namespace TIRVO_CRYPTO {
class IKXSealInfo;
}

namespace SealSigning {

// Enumerates the keys of the box; false (after an error box) when that
// fails or no key is plugged.
bool HasKeys(void* keyBox);

// The seal picture at its size in millimetres times pixelsPerMm, hot spot
// in its centre; a picture without alpha gets opaque white made
// transparent. A cross when the picture cannot be shown.
QCursor SealCursor(TIRVO_CRYPTO::IKXSealInfo* seal, double pixelsPerMm);

// Whether the signer certificate may be used: by the validity service when
// Service/CertVerify names one, else by its dates (both ends included).
// A refusal is shown in an error box.
bool CheckSignCert(const unsigned char* der, unsigned int len);

}  // namespace SealSigning
