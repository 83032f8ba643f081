// The monitor's key layer: owns the cryptography engines and the key box,
// follows key insertion and removal, and keeps for the panels the plugged
// keys, the current key and the current key's seal pictures. Everything but
// DeviceEventCallBack runs on the main thread.
//
// A key is always found again by its serial number in the key box, never by
// a list position, so an operation can only act on the current key.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <string>
#include <vector>

#include "certrecords.h"
#include "keydata.h"
#include "tirvo_crypto.h"

class KeyCtrl : public QObject, public TIRVO_CRYPTO::IKeyEvent
{
    Q_OBJECT
public:
    static KeyCtrl* GetInstance();
    static void FreeInstance();

    // Keys, certificates, seals (the lists are read by the panels).
    int GetKeyCerts();
    int SetCurrentKey(int index);
    int SetCurrentKey(const KeyData& key);
    int GetCurrentKey(KeyData& out);
    int GetCertData(TIRVO_CRYPTO::EncryptType& type, std::string& cert);
    int GetKeySeals(int index, int& count);
    int GetSealData(QByteArray& out, int index);
    int ClearCurKeySealList();

    // PIN, files, requests, installation (current key).
    int VerifyUserPin(const QString& pin, unsigned int* retries);
    int ModifyUserPin(const QString& oldPin, const QString& newPin, unsigned int* retries);
    int InitToken(const QString& tokenName, const QString& soPin, const QString& userPin);
    int GetKeyFiles();
    int WriteFileToKey(const QString& name, const QByteArray& data, bool base64);
    static int WriteFileToLocal(const QString& path, const QByteArray& data);
    int DeleteFile(const QString& name);
    int DeleteCerts();
    int CreateP10(const std::string& subject, bool sm2, unsigned int keyBits, std::string& signP10,
                  std::string& encP10);
    int InstallCert(const ResponseCertDownLoad& reply);
    // Ends the current key's session (each task logs out when it ends).
    void Logout();
    // True when a key with that serial is plugged in.
    bool IsKeyPlugged(const std::string& serial);
    // True when that key is the current key and is plugged in.
    bool IsCurrentKey(const std::string& serial);

    // The key of that serial, read afresh (not from the last listing).
    int ReadKeyFiles(const std::string& serial, std::vector<KeyFileData>& files);
    int CertificateCount(const std::string& serial, unsigned int& count);
    // The serials of its certificates; non-zero when it is not plugged.
    int CertificateSerials(const std::string& serial, std::vector<std::string>& serials);
    int WriteFileToKey(const std::string& serial, const QString& name, const QByteArray& data);

    // Tests of the key and file cryptography (current key).
    int TestCertSign(const QString& data, QString& signature);
    int TestCertSignVerify(const QString& data, const QString& signature);
    int TestCertEncrypt(const QString& data, QString& cipher);
    int TestCertDecrypt(const QString& data, const QString& cipher);
    int FileSign(const QString& srcPath, const QString& pin, const QString& outPath);
    int FileSignedVerify(const QString& srcPath, const QString& pin, const QString& sigPath);
    int FileEnvelop(const QString& srcPath, const QString& pin, const QString& envPath, const QString& encPath);
    int FileDecryptEnvelop(const QString& envPath, const QString& encPath, const QString& pin,
                           const QString& outPath);

    void DeviceEventCallBack(unsigned int event, TIRVO_CRYPTO::IKeyObject* key) override;

    std::vector<KeyData> m_vecKeyData;
    KeyData m_curKeyData;
    std::vector<TIRVO_CRYPTO::IKXSealInfo*> m_vecSealInfo;
    // The key whose files a renewal is replacing right now: backups of it
    // are left alone by the restores at key insertion.
    std::string m_strRenewingSN;

signals:
    void KeyInsertRemoveSignal(bool bIsInsert);

private:
    KeyCtrl();
    ~KeyCtrl() override;

    // The key-box key whose serial number is the current key's, or null.
    TIRVO_CRYPTO::IKeyObject* CurrentKeyObject();
    // The key-box key of that serial number, or null.
    TIRVO_CRYPTO::IKeyObject* KeyObject(const std::string& serial);
    // Its position in the key list, -1 when the list has no such entry.
    int CurrentListPosition() const;
    void OnDeviceEvent(unsigned int event);
    static void ReadFiles(TIRVO_CRYPTO::IKeyObject* key, std::vector<KeyFileData>& files);

    static KeyCtrl* m_pInstance;
    void* m_pKeyBox = nullptr;
};
