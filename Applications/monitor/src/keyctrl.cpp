/*
 * Lists the plugged keys, keeps a copy of one as the current key and loads its seal pictures. A
 * key event from the library is queued to the main thread, where the list is read anew before the
 * panels get the signal. List and current key are copies: a new listing does not change the
 * current key, which stays until it is set or read again. CurrentKeyObject turns that copy back
 * into a live key of the key box by its serial. GetKeyCerts has to run before SetCurrentKey, which
 * accepts only keys of the list.
 */
#include "keyctrl.h"

#include <QMetaObject>

#include "TBuffer.h"
#include "TString.h"
#include "configctrl.h"
#include "keybackup.h"
#include "monitorlog.h"

using namespace TIRVO_CRYPTO;

KeyCtrl* KeyCtrl::m_pInstance = nullptr;

namespace {

// A null from the library becomes an empty string, since building a std::string from a null
// pointer is undefined.
std::string Text(const char* s)
{
    return s ? std::string(s) : std::string();
}

std::string Base64(TCommon::TBuffer& buffer)
{
    return Text(buffer.Base64EncodeA());
}

} // namespace

KeyCtrl* KeyCtrl::GetInstance()
{
    if (!m_pInstance)
        m_pInstance = new KeyCtrl();
    return m_pInstance;
}

void KeyCtrl::FreeInstance()
{
    if (!m_pInstance)
        return;
    m_pInstance->m_vecKeyData.clear();
    m_pInstance->m_curKeyData.Clear();
    delete m_pInstance;
    m_pInstance = nullptr;
}

// When a step fails, m_pKeyBox stays null; GetKeyCerts then lists nothing and KeyObject finds no
// key. The event handler is set last, once the key box exists.
KeyCtrl::KeyCtrl()
{
    if (InitEngines() != 0) {
        WriteLocalLog("InitEngines failed...");
        return;
    }
    m_pKeyBox = CreateKeyBox();
    if (!m_pKeyBox) {
        WriteLocalLog("CreateKeyBox failed...");
        return;
    }
    SetEventHandler(m_pKeyBox, this);
}

KeyCtrl::~KeyCtrl()
{
    ClearCurKeySealList();
    if (m_pKeyBox) {
        // No callback may run into a half-destroyed object.
        SetEventHandler(m_pKeyBox, nullptr);
        DestroyKeyBox(m_pKeyBox);
        m_pKeyBox = nullptr;
    }
    UnintEngines();
}

// Appends without clearing, so callers pass an empty list. Files without a name or with fewer than
// two bytes are left out; the result can be shorter than GetFileCount says.
void KeyCtrl::ReadFiles(IKeyObject* key, std::vector<KeyFileData>& files)
{
    unsigned int count = 0;
    key->GetFileCount(&count);
    for (unsigned int k = 0; k < count; ++k) {
        TCommon::TString name;
        key->GetFileName(k, &name);
        const std::string fileName = Text(name.GetAnsi());
        if (fileName.empty())
            continue;
        TCommon::TBuffer content;
        key->ReadFile(fileName.c_str(), &content);
        if (content.GetLength() > 1) {
            KeyFileData file;
            file.strFileName = fileName;
            file.strFileData = Base64(content);
            // The length counts the Base64 text, not the file: 30 bytes on the key give 40
            // characters here.
            file.nFileLen = static_cast<int>(file.strFileData.size());
            files.push_back(file);
        }
    }
}

// Rebuilds the list from nothing, so after a failed enumeration (-1) it is empty and not stale.
// Without a key box it is empty too, but the result is 0.
int KeyCtrl::GetKeyCerts()
{
    m_vecKeyData.clear();
    if (!m_pKeyBox)
        return 0;
    const int rc = EnumUKeys(m_pKeyBox);
    if (rc != 0) {
        WriteLocalLog("EnumUKeys failed,err:" + HexCode(rc));
        return -1;
    }
    unsigned int n = 0;
    GetUKeyCount(m_pKeyBox, &n);
    for (unsigned int i = 0; i < n; ++i) {
        IKeyObject* key = GetUKey(m_pKeyBox, i);
        if (!key)
            continue;
        KeyData entry;
        entry.strKeyName = Text(key->GetKeyName());
        entry.strKeySN = Text(key->GetKeySerialNumber());
        entry.strKeyDesc = Text(key->GetKeyName());
        unsigned int certs = 0;
        // A key whose count cannot be read is left out; one with a count of 0 is listed without
        // certificates.
        if (key->GetCertificateCount(&certs) != 0)
            continue;
        for (unsigned int j = 0; j < certs; ++j) {
            TCommon::TBuffer der;
            key->GetCertificate(j, &der);
            KeyCertData cert;
            cert.strCertB64 = Base64(der);
            X509Reader* reader = X509ReaderCreate();
            if (reader) {
                // A certificate that does not parse is still added with its Base64 text, so the
                // entry has one element for each certificate counted.
                if (der.GetLength() > 0 && reader->Load(der.GetData(), der.GetLength())) {
                    cert.strCertDN = Text(reader->GetSubject(X509_PART_ALL));
                    cert.strCertCN = Text(reader->GetSubject(X509_PART_CN));
                    cert.strCertSN = Text(reader->GetSerialNumber());
                    cert.strIssuerCN = Text(reader->GetIssuer(X509_PART_CN));
                    cert.bSignCert = reader->GetKeyUsage() == X509_USAGE_SIGN;
                    cert.bRSA = reader->GetKeyAlgorithm() != KEY_ALG_SM2;
                    cert.strNotBefore = time_t2QString(reader->GetNotBefore()).toStdString();
                    cert.strNotAfter = time_t2QString(reader->GetNotAfter()).toStdString();
                }
                X509ReaderRelease(reader);
            }
            entry.vecCertData.push_back(cert);
        }
        ReadFiles(key, entry.vecFileData);
        m_vecKeyData.push_back(entry);
    }
    return 0;
}

int KeyCtrl::SetCurrentKey(int index)
{
    m_curKeyData.Clear();
    if (index < 0 || m_vecKeyData.empty() || index >= static_cast<int>(m_vecKeyData.size()))
        return 0;
    m_curKeyData = m_vecKeyData[index];
    int count = 0;
    GetKeySeals(index, count);
    return 1;
}

// Stores the data given, not the list's entry; the list only shows that the serial is known and
// gives the position for the seals. Without a match the result is still 1 and the current key
// stays cleared.
int KeyCtrl::SetCurrentKey(const KeyData& key)
{
    const KeyData wanted = key; // key may be m_curKeyData itself
    m_curKeyData.Clear();
    if (wanted.strKeySN.size() < 2 || m_vecKeyData.empty())
        return 0;
    for (size_t i = 0; i < m_vecKeyData.size(); ++i) {
        if (m_vecKeyData[i].strKeySN == wanted.strKeySN) {
            m_curKeyData = wanted;
            int count = 0;
            GetKeySeals(static_cast<int>(i), count);
            break;
        }
    }
    return 1;
}

int KeyCtrl::GetCurrentKey(KeyData& out)
{
    if (m_curKeyData.vecCertData.empty())
        return 0;
    out = m_curKeyData;
    return 1;
}

// Gives the certificate to encrypt to, the first one not marked for signing. The type comes from
// the key's first certificate: RSA gives ENC_DEFAULT, otherwise it is ENC_SM2_ENVELOPE.
int KeyCtrl::GetCertData(EncryptType& type, std::string& cert)
{
    if (m_curKeyData.vecCertData.empty()) {
        WriteLocalLog("GetCertData GetUKey CurKeyData is null...");
        return -1;
    }
    type = m_curKeyData.vecCertData.front().bRSA ? ENC_DEFAULT : ENC_SM2_ENVELOPE;
    for (const KeyCertData& c : m_curKeyData.vecCertData) {
        if (!c.bSignCert) {
            cert = c.strCertB64;
            return cert.size() >= 2 ? 0 : -1;
        }
    }
    return -1;
}

// Replaces the seal list and reports through count; the result is always 0. A bad index or a key
// that is gone leaves the list empty.
int KeyCtrl::GetKeySeals(int index, int& count)
{
    ClearCurKeySealList();
    // The list position names a key of the list; the key box is searched by
    // that key's serial number.
    IKeyObject* key = nullptr;
    if (index >= 0 && index < static_cast<int>(m_vecKeyData.size()) && m_pKeyBox) {
        unsigned int n = 0;
        GetUKeyCount(m_pKeyBox, &n);
        for (unsigned int i = 0; i < n && !key; ++i) {
            IKeyObject* k = GetUKey(m_pKeyBox, i);
            if (k && Text(k->GetKeySerialNumber()) == m_vecKeyData[index].strKeySN)
                key = k;
        }
    }
    if (key) {
        void* seals = nullptr;
        const int rc = KXReadSeals(0, key, &seals);
        if (rc != 0 || !seals) {
            WriteLocalLog("KXReadSeals failed,err:" + HexCode(rc));
        } else {
            unsigned int n = 0;
            KXGetSealCount(seals, &n);
            for (unsigned int i = 0; i < n; ++i) {
                // Position 0 is asked for each time because a detached seal leaves the collection
                // and the next one moves to the front: three seals take three rounds at 0.
                IKXSealInfo* seal = nullptr;
                if (KXGetSealObject(seals, 0, &seal) != 0 || !seal)
                    continue;
                // Once detached, a seal belongs to m_vecSealInfo and outlives KXReleasesSeals; one
                // without a picture is freed at once.
                if (KXSealObjectDetach(seals, seal) == 0) {
                    unsigned int length = 0;
                    seal->GetPicture(&length);
                    if (length != 0)
                        m_vecSealInfo.push_back(seal);
                    else
                        KXFreeSealInfo(seal);
                }
            }
            KXReleasesSeals(seals);
        }
    }
    count = static_cast<int>(m_vecSealInfo.size());
    return 0;
}

// Appends to out. With a bad index or no picture nothing is added and the result is still 0.
int KeyCtrl::GetSealData(QByteArray& out, int index)
{
    if (index < 0 || index >= static_cast<int>(m_vecSealInfo.size()))
        return 0;
    unsigned int length = 0;
    const unsigned char* picture = m_vecSealInfo[index]->GetPicture(&length);
    if (picture && length != 0)
        out.append(reinterpret_cast<const char*>(picture), static_cast<int>(length));
    return 0;
}

int KeyCtrl::ClearCurKeySealList()
{
    for (IKXSealInfo* seal : m_vecSealInfo)
        KXFreeSealInfo(seal);
    m_vecSealInfo.clear();
    return 0;
}

// The event number is copied into the queued call and the key pointer is not passed on. Qt drops
// the call if this object is destroyed first.
void KeyCtrl::DeviceEventCallBack(unsigned int event, IKeyObject* /*key*/)
{
    // Library thread: hand the event to the main thread only.
    QMetaObject::invokeMethod(this, [this, event]() { OnDeviceEvent(event); }, Qt::QueuedConnection);
}

void KeyCtrl::OnDeviceEvent(unsigned int event)
{
    if (event == TOKEN_INSERTED) {
        WriteLocalLog("DeviceEventCallBack TOKEN_INSERTED...");
        GetKeyCerts();
        // RestoreAll runs on a fresh listing. When it wrote files back, the keys are listed again
        // so that the panels see those files.
        if (KeyBackup::RestoreAll() > 0)
            GetKeyCerts();
        emit KeyInsertRemoveSignal(true);
    } else if (event == TOKEN_REMOVED) {
        WriteLocalLog("DeviceEventCallBack TOKEN_REMOVED...");
        GetKeyCerts();
        emit KeyInsertRemoveSignal(false);
    }
}

// The key must be both in the list of the last GetKeyCerts and in the key box; callers get null
// when either lacks it.
IKeyObject* KeyCtrl::CurrentKeyObject()
{
    if (m_curKeyData.strKeySN.empty() || CurrentListPosition() < 0)
        return nullptr;
    return KeyObject(m_curKeyData.strKeySN);
}

IKeyObject* KeyCtrl::KeyObject(const std::string& serial)
{
    if (!m_pKeyBox || serial.empty())
        return nullptr;
    unsigned int n = 0;
    GetUKeyCount(m_pKeyBox, &n);
    for (unsigned int i = 0; i < n; ++i) {
        IKeyObject* key = GetUKey(m_pKeyBox, i);
        if (key && Text(key->GetKeySerialNumber()) == serial)
            return key;
    }
    return nullptr;
}

int KeyCtrl::CurrentListPosition() const
{
    for (size_t i = 0; i < m_vecKeyData.size(); ++i) {
        if (m_vecKeyData[i].strKeySN == m_curKeyData.strKeySN)
            return static_cast<int>(i);
    }
    return -1;
}

bool KeyCtrl::IsKeyPlugged(const std::string& serial)
{
    return KeyObject(serial) != nullptr;
}

bool KeyCtrl::IsCurrentKey(const std::string& serial)
{
    return !serial.empty() && m_curKeyData.strKeySN == serial && IsKeyPlugged(serial);
}

void KeyCtrl::Logout()
{
    if (IKeyObject* key = CurrentKeyObject())
        key->Logout();
}
