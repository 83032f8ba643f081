// Calls of this library that this build does not carry yet: symmetric and
// public-key encryption, envelopes, certificate checks and OFD electronic
// signatures. Each answers TC_ERR_NOT_SUPPORTED (Init calls leave the
// context null; creators return null).
#include "tirvo_crypto.h"

namespace TIRVO_CRYPTO {

namespace {
int NoContext(void** context)
{
    if (context)
        *context = nullptr;
    return TC_ERR_NOT_SUPPORTED;
}
} // namespace

int GenerateSymmKey(EncryptType, TBuffer*) { return TC_ERR_NOT_SUPPORTED; }
int EncryptSymm(EncryptType, const unsigned char*, unsigned int, const unsigned char*, unsigned int, TBuffer*)
{
    return TC_ERR_NOT_SUPPORTED;
}
int DecryptSymm(EncryptType, const unsigned char*, unsigned int, const unsigned char*, unsigned int, TBuffer*)
{
    return TC_ERR_NOT_SUPPORTED;
}
int EncryptSymmInit(EncryptType, const char*, const unsigned char*, const unsigned char*, unsigned int, void** c)
{
    return NoContext(c);
}
int EncryptSymmUpdate(void*, const unsigned char*, unsigned int) { return TC_ERR_NOT_SUPPORTED; }
int EncryptSymmFinal(void*) { return TC_ERR_NOT_SUPPORTED; }
int DecryptSymmInit(EncryptType, const char*, const unsigned char*, const unsigned char*, unsigned int, void** c)
{
    return NoContext(c);
}
int DecryptSymmUpdate(void*, const unsigned char*, unsigned int) { return TC_ERR_NOT_SUPPORTED; }
int DecryptSymmFinal(void*) { return TC_ERR_NOT_SUPPORTED; }

int Encrypt(const unsigned char*, unsigned int, const unsigned char*, unsigned int, TBuffer*)
{
    return TC_ERR_NOT_SUPPORTED;
}
int EncryptInitFile(const unsigned char*, unsigned int, const char*, void** c) { return NoContext(c); }
int EncryptUpdate(void*, const unsigned char*, unsigned int) { return TC_ERR_NOT_SUPPORTED; }
int EncryptFinal(void*) { return TC_ERR_NOT_SUPPORTED; }

int Envelope(EncryptType, const unsigned char*, unsigned int, const unsigned char*, unsigned int, TBuffer*, TBuffer*)
{
    return TC_ERR_NOT_SUPPORTED;
}
int EnvelopeInitFile(EncryptType, const unsigned char*, unsigned int, const char*, const char*, void** c)
{
    return NoContext(c);
}
int EnvelopeUpdate(void*, const unsigned char*, unsigned int) { return TC_ERR_NOT_SUPPORTED; }
int EnvelopeFinal(void*) { return TC_ERR_NOT_SUPPORTED; }

int CheckCertificateWithRoot(const unsigned char*, unsigned int, const unsigned char*, unsigned int)
{
    return TC_ERR_NOT_SUPPORTED;
}
int CheckCertificateWithCRL(const unsigned char*, unsigned int, const unsigned char*, unsigned int)
{
    return TC_ERR_NOT_SUPPORTED;
}
int CheckCertificateWithOCSP(const unsigned char*, unsigned int, const unsigned char*, unsigned int, const char*)
{
    return TC_ERR_NOT_SUPPORTED;
}

IKXESignature* IKXESignature::Create(ISignatureEvent*) { return nullptr; }
void IKXESignature::Destroy(IKXESignature*) {}

int KXVerifyESignature(const unsigned char*, unsigned int, const unsigned char*, unsigned int, IKXVOESEAL** result)
{
    if (result)
        *result = nullptr;
    return TC_ERR_NOT_SUPPORTED;
}
void KXFreeVOESeal(IKXVOESEAL* result) { delete result; }

} // namespace TIRVO_CRYPTO
