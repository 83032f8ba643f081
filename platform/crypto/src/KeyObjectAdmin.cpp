// Key administration of a software key: PIN change and unlock, formatting
// and deleting the certificates. Requests and installation are in
// KeyObjectCerts.cpp, files in KeyObjectFiles.cpp, decryption in
// KeyObjectDecrypt.cpp.
#include <unistd.h>

#include "FileUtil.h"
#include "KeyObject.h"
#include "PinStore.h"

namespace tc {

int KeyObject::ModifyUserPin(const char* oldPin, const char* newPin, unsigned int* retries)
{
    TC_HOOK("ModifyUserPin");
    int rc = CheckCall(!oldPin || !newPin);
    if (rc != TC_OK)
        return rc;
    PinStore store(m_folder, m_manifest);
    return store.ChangeUser(oldPin, newPin, retries);
}

int KeyObject::UnlockUserPin(const char* soPin, const char* newUserPin)
{
    TC_HOOK("UnlockUserPin");
    int rc = CheckCall(!soPin || !newUserPin);
    if (rc != TC_OK)
        return rc;
    PinStore store(m_folder, m_manifest);
    return store.UnlockWithSo(soPin, newUserPin);
}

// Proves the SO PIN, then wipes containers, seals and files and seals the
// PINs over a new master key, so nothing of before can be opened again; all
// or nothing.
int KeyObject::InitToken(const char* tokenName, const char* soPin, const char* userPin)
{
    TC_HOOK("InitToken");
    int rc = CheckCall(!tokenName || !soPin || !userPin);
    if (rc != TC_OK)
        return rc;
    PinStore store(m_folder, m_manifest);
    rc = store.Format(soPin, userPin, tokenName);
    if (rc != TC_OK)
        return rc;
    Logout();
    if (*tokenName)
        Rename(tokenName);
    std::lock_guard<std::mutex> sessionLock(m_session->m);
    m_session->container.clear();
    return TC_OK;
}

int KeyObject::DeleteExistCertificate()
{
    TC_HOOK("DeleteExistCertificate");
    int rc = CheckLoggedIn();
    if (rc != TC_OK)
        return rc;
    FolderLock lock(m_folder);
    if (!lock.Ok())
        return lock.Result();
    std::vector<CertSlot> slots = ListCertSlots(m_folder);
    if (slots.empty())
        return TC_ERR_CERT_NOT_FOUND;
    DropSigner();
    for (const CertSlot& s : slots)
        if (!m_folder.RemoveFile(KeyFolder::CertName(s.container, s.usage)))
            return lock.Failure(TC_ERR_IO);
    return TC_OK;
}

} // namespace tc
