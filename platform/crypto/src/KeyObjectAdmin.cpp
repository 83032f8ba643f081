// Key administration, files, random numbers and decryption of a software key.
// PIN change and unlock work; the rest answers TC_ERR_NOT_SUPPORTED in this
// build.
#include "KeyObject.h"
#include "PinStore.h"

namespace tc {

int KeyObject::ModifyUserPin(const char* oldPin, const char* newPin, unsigned int* retries)
{
    TC_HOOK("ModifyUserPin");
    if (!oldPin || !newPin)
        return TC_ERR_INVALID_PARAM;
    int rc = CheckPresent();
    if (rc != TC_OK)
        return rc;
    PinStore store(m_folder, m_manifest);
    return store.ChangeUser(oldPin, newPin, retries);
}

int KeyObject::UnlockUserPin(const char* soPin, const char* newUserPin)
{
    TC_HOOK("UnlockUserPin");
    if (!soPin || !newUserPin)
        return TC_ERR_INVALID_PARAM;
    int rc = CheckPresent();
    if (rc != TC_OK)
        return rc;
    PinStore store(m_folder, m_manifest);
    return store.UnlockWithSo(soPin, newUserPin);
}

int KeyObject::InitToken(const char*, const char*, const char*) { return TC_ERR_NOT_SUPPORTED; }
int KeyObject::DeleteExistCertificate() { return TC_ERR_NOT_SUPPORTED; }
int KeyObject::GenerateP10(unsigned int, const char*, unsigned int, unsigned int, TCommon::TBuffer*)
{
    return TC_ERR_NOT_SUPPORTED;
}
int KeyObject::InstallCertificate(unsigned int, const char*, const unsigned char*, unsigned int, const char*,
                                  const unsigned char*, unsigned int, const unsigned char*, unsigned int,
                                  const unsigned char*, unsigned int, const char*, unsigned int)
{
    return TC_ERR_NOT_SUPPORTED;
}
int KeyObject::GetFileCount(unsigned int*) { return TC_ERR_NOT_SUPPORTED; }
int KeyObject::GetFileName(unsigned int, TCommon::TString*) { return TC_ERR_NOT_SUPPORTED; }
int KeyObject::ReadFile(const char*, TCommon::TBuffer*) { return TC_ERR_NOT_SUPPORTED; }
int KeyObject::WriteFile(const char*, const unsigned char*, unsigned int) { return TC_ERR_NOT_SUPPORTED; }
int KeyObject::DeleteFile(const char*) { return TC_ERR_NOT_SUPPORTED; }
int KeyObject::GenerateRandom(unsigned int, TCommon::TBuffer*) { return TC_ERR_NOT_SUPPORTED; }
int KeyObject::GenerateSymmKey(unsigned int, TCommon::TBuffer*) { return TC_ERR_NOT_SUPPORTED; }
int KeyObject::Decrypt(const unsigned char*, unsigned int, TCommon::TBuffer*) { return TC_ERR_NOT_SUPPORTED; }
int KeyObject::DecryptEnvelope(const unsigned char*, unsigned int, const unsigned char*, unsigned int,
                               TCommon::TBuffer*)
{
    return TC_ERR_NOT_SUPPORTED;
}
int KeyObject::DecryptEnvelopeInitFile(const unsigned char*, unsigned int, const char*, void** context)
{
    if (context)
        *context = nullptr;
    return TC_ERR_NOT_SUPPORTED;
}
int KeyObject::DecryptEnvelopeUpdate(void*, const unsigned char*, unsigned int) { return TC_ERR_NOT_SUPPORTED; }
int KeyObject::DecryptEnvelopeFinal(void*) { return TC_ERR_NOT_SUPPORTED; }

} // namespace tc
