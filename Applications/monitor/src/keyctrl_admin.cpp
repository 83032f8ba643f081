// KeyCtrl: PIN, token, key files, certificate requests and installation.
#include "keyctrl.h"

#include <QFile>

#include "TBuffer.h"
#include "TFile.h"
#include "monitorlog.h"

using namespace TIRVO_CRYPTO;

namespace {


// Qt skips characters outside the Base64 alphabet, so line breaks in a reply do no harm; an empty
// text gives an empty array.
QByteArray FromBase64(const std::string& text)
{
    return QByteArray::fromBase64(QByteArray::fromStdString(text));
}

} // namespace

// Passes on the result of Login, or gives 1 without a key, in which case retries is not written.
int KeyCtrl::VerifyUserPin(const QString& pin, unsigned int* retries)
{
    IKeyObject* key = CurrentKeyObject();
    if (!key) {
        WriteLocalLog("VerifyUserPin GetUKey failed...");
        return 1;
    }
    // The caller sees this 10 if Login does not set the count.
    unsigned int left = 10;
    const SecretText secret(pin);
    const int rc = key->Login(secret.c_str(), &left);
    if (retries)
        *retries = left;
    if (rc != 0)
        WriteLocalLog("VerifyUserPin Login failed,err:" + HexCode(rc));
    return rc;
}

int KeyCtrl::ModifyUserPin(const QString& oldPin, const QString& newPin, unsigned int* retries)
{
    IKeyObject* key = CurrentKeyObject();
    if (!key) {
        WriteLocalLog("ModifyUserPin GetUKey failed...");
        return 1;
    }
    unsigned int left = 10;
    const SecretText oldSecret(oldPin), newSecret(newPin);
    const int rc = key->ModifyUserPin(oldSecret.c_str(), newSecret.c_str(), &left);
    if (retries)
        *retries = left;
    if (rc != 0)
        WriteLocalLog("ModifyUserPin failed,err:" + HexCode(rc));
    return rc;
}

int KeyCtrl::InitToken(const QString& tokenName, const QString& soPin, const QString& userPin)
{
    IKeyObject* key = CurrentKeyObject();
    if (!key) {
        WriteLocalLog("InitToken GetUKey failed...");
        return 1;
    }
    const SecretText so(soPin), user(userPin);
    const int rc = key->InitToken(tokenName.toUtf8().constData(), so.c_str(), user.c_str());
    if (rc != 0)
        WriteLocalLog("InitToken failed,err:" + HexCode(rc));
    return rc;
}

// Reads the files again into the key's list entry, then copies the whole entry to m_curKeyData, so
// the certificates of the last listing come along. The result is that of GetFileCount.
int KeyCtrl::GetKeyFiles()
{
    IKeyObject* key = CurrentKeyObject();
    const int p = CurrentListPosition();
    if (!key || p < 0) {
        WriteLocalLog("GetKeyFiles GetUKey failed...");
        return 1;
    }
    KeyData& entry = m_vecKeyData[p];
    entry.vecFileData.clear();
    // Key and position were looked up before this, because both searches compare with the serial
    // held in m_curKeyData.
    m_curKeyData.Clear();
    unsigned int count = 0;
    const int rc = key->GetFileCount(&count);
    ReadFiles(key, entry.vecFileData);
    m_curKeyData = entry;
    return rc;
}

int KeyCtrl::WriteFileToKey(const QString& name, const QByteArray& data, bool base64)
{
    if (!CurrentKeyObject()) {
        WriteLocalLog("WriteFileToKey GetUKey failed...");
        return 1;
    }
    // With base64 set the key stores the encoded text, "abc" becoming "YWJj", and ReadFiles
    // encodes that text once more when it lists the file.
    return WriteFileToKey(m_curKeyData.strKeySN, name, base64 ? data.toBase64() : data);
}

// Leaves the key list and the current key alone. A failing GetFileCount is passed on, so the
// caller can tell an unreadable key from one without files.
int KeyCtrl::ReadKeyFiles(const std::string& serial, std::vector<KeyFileData>& files)
{
    files.clear();
    IKeyObject* key = KeyObject(serial);
    if (!key)
        return 1;
    unsigned int count = 0;
    const int rc = key->GetFileCount(&count);
    if (rc != 0)
        return rc;
    ReadFiles(key, files);
    return 0;
}

// The count is 0 also when the key is not plugged, so it means something only with a result of 0.
int KeyCtrl::CertificateCount(const std::string& serial, unsigned int& count)
{
    count = 0;
    IKeyObject* key = KeyObject(serial);
    return key ? key->GetCertificateCount(&count) : 1;
}

// Certificates that cannot be read or parsed are passed over and the result is still 0, so the
// list can be shorter than the count CertificateCount gives.
int KeyCtrl::CertificateSerials(const std::string& serial, std::vector<std::string>& serials)
{
    serials.clear();
    IKeyObject* key = KeyObject(serial);
    unsigned int count = 0;
    if (!key || key->GetCertificateCount(&count) != 0)
        return 1;
    for (unsigned int i = 0; i < count; ++i) {
        TCommon::TBuffer der;
        if (key->GetCertificate(i, &der) != 0 || der.GetLength() == 0)
            continue;
        X509Reader* reader = X509ReaderCreate();
        const char* sn = reader && reader->Load(der.GetData(), der.GetLength()) ? reader->GetSerialNumber() : nullptr;
        // The serial is copied before the reader that returned it is released.
        if (sn)
            serials.push_back(sn);
        if (reader)
            X509ReaderRelease(reader);
    }
    return 0;
}

// Stores the bytes as they are; the length goes along, so data with NUL bytes is passed whole. The
// key list is not updated: GetKeyFiles or GetKeyCerts has to read the key again.
int KeyCtrl::WriteFileToKey(const std::string& serial, const QString& name, const QByteArray& data)
{
    IKeyObject* key = KeyObject(serial);
    if (!key) {
        WriteLocalLog("WriteFileToKey GetUKey failed...");
        return 1;
    }
    const int rc = key->WriteFile(name.toUtf8().constData(), reinterpret_cast<const unsigned char*>(data.constData()),
                                  static_cast<unsigned int>(data.size()));
    if (rc != 0)
        WriteLocalLog("WriteFile failed,err:" + HexCode(rc));
    return rc;
}

// Turns a successful write into 0 and a failed one into 1, the way the key methods report. Mode
// 0600 lets only the owner read and write the file.
int KeyCtrl::WriteFileToLocal(const QString& path, const QByteArray& data)
{
    // Written beside the target and renamed over it only when every byte is on disk.
    return TCommon::TWriteFileAtomic(QFile::encodeName(path).constData(), data.constData(),
                                     static_cast<size_t>(data.size()), 0600)
               ? 0
               : 1;
}

int KeyCtrl::DeleteFile(const QString& name)
{
    IKeyObject* key = CurrentKeyObject();
    if (!key) {
        WriteLocalLog("DeleteFile GetUKey failed...");
        return 1;
    }
    const int rc = key->DeleteFile(name.toUtf8().constData());
    if (rc != 0)
        WriteLocalLog("DeleteFile failed,err:" + HexCode(rc));
    return rc;
}

// Gives 0 when the certificates were deleted or there were none, 1 when the deletion failed and -1
// (all bits set) without a key.
int KeyCtrl::DeleteCerts()
{
    IKeyObject* key = CurrentKeyObject();
    if (!key) {
        WriteLocalLog("DeleteCerts GetUKey failed...");
        return static_cast<int>(0xFFFFFFFF);
    }
    // A key left without certificates by an interrupted renewal has
    // nothing to delete; the next renewal goes on from there.
    unsigned int count = 0;
    // When the count itself cannot be read, the deletion is tried all the same.
    if (key->GetCertificateCount(&count) == 0 && count == 0)
        return 0;
    const int rc = key->DeleteExistCertificate();
    if (rc != 0) {
        WriteLocalLog("DeleteExistCertificate failed,err:" + HexCode(rc));
        return 1;
    }
    return 0;
}

// Makes two requests for the same subject, first for signing, then for encryption. signP10 and
// encP10 are written only when both exist, so a caller does not get one without the other.
int KeyCtrl::CreateP10(const std::string& subject, bool sm2, unsigned int keyBits, std::string& signP10,
                       std::string& encP10)
{
    IKeyObject* key = CurrentKeyObject();
    if (!key)
        return -1;
    const unsigned int alg = sm2 ? P10_ALG_SM2 : P10_ALG_RSA;
    // SM2 has a fixed length of 256 bits: a keyBits of 2048 with sm2 set still gives 256.
    const unsigned int bits = sm2 ? 256 : keyBits;
    const QString prefix = sm2 ? "SM2" : "RSA";
    TCommon::TBuffer signReq, encReq;
    int rc = key->GenerateP10(alg, subject.c_str(), 1, bits, &signReq);
    if (rc != 0) {
        WriteLocalLog(prefix + " Sign GenerateP10 failed,err:" + HexCode(rc));
        return 1;
    }
    rc = key->GenerateP10(alg, subject.c_str(), 2, bits, &encReq);
    if (rc != 0) {
        WriteLocalLog(prefix + " Kmc GenerateP10 failed,err:" + HexCode(rc));
        return 1;
    }
    if (signReq.GetLength() > 1 && encReq.GetLength() > 1) {
        signP10 = signReq.Base64EncodeA();
        encP10 = encReq.Base64EncodeA();
        return 0;
    }
    WriteLocalLog("GenerateP10 failed,SignP10 or KmcP10 is null...");
    return 1;
}

int KeyCtrl::InstallCert(const ResponseCertDownLoad& reply)
{
    const int p = CurrentListPosition();
    if (m_vecKeyData.empty() || p < 0)
        return -1;
    IKeyObject* key = CurrentKeyObject();
    if (!key) {
        WriteLocalLog("InstallCert GetUKey failed...");
        return -1;
    }
    // The key length in the reply picks the algorithm: 256 means SM2, another value such as 2048
    // means RSA.
    const bool sm2 = reply.nKeyLength == 256;
    const unsigned int alg = sm2 ? P10_ALG_SM2 : P10_ALG_RSA;
    const unsigned int symm = sm2 ? 1 : 2;
    const QByteArray signCert = FromBase64(reply.strSignP7b);
    const QByteArray encCert = FromBase64(reply.strKmcP7b);
    // Not const like the certificates, because both are overwritten after the call.
    QByteArray sessionKey = FromBase64(reply.strSessionKey);
    QByteArray privateKey = FromBase64(reply.strPrivateKey);
    auto bytes = [](const QByteArray& b) { return reinterpret_cast<const unsigned char*>(b.constData()); };
    auto size = [](const QByteArray& b) { return static_cast<unsigned int>(b.size()); };
    const int rc = key->InstallCertificate(alg, reply.strCertDN.c_str(), bytes(signCert), size(signCert),
                                           reply.strSignCertSN.c_str(), bytes(encCert), size(encCert),
                                           bytes(sessionKey), size(sessionKey), bytes(privateKey),
                                           size(privateKey), reply.strKmcCertSN.c_str(), symm);
    // Wiped before rc is looked at, so the decoded key material goes on failure as well as on
    // success.
    WipeBytes(sessionKey);
    WipeBytes(privateKey);
    if (rc != 0) {
        WriteLocalLog("InstallCertificate failed,err:" + HexCode(rc));
        return 1;
    }
    return 0;
}
