// Records of the certificate authority exchanges and of the key backup.
// Those that may carry secrets (session key, protected private key, SO
// PINs, key files) wipe their texts when they go.
#pragma once

#include <QByteArray>
#include <QString>

#include <string>
#include <vector>

#include "keydata.h"

// Overwrites the bytes of a text before it is emptied.
void WipeText(std::string& text);
void WipeBytes(QByteArray& bytes);

// A PIN or other secret as UTF-8 for the cryptography library; its bytes
// are wiped when it goes.
class SecretText
{
public:
    explicit SecretText(const QString& text) : m_bytes(text.toUtf8()) {}
    ~SecretText() { WipeBytes(m_bytes); }
    SecretText(const SecretText&) = delete;
    SecretText& operator=(const SecretText&) = delete;
    const char* c_str() const { return m_bytes.constData(); }

private:
    QByteArray m_bytes;
};

struct RequestCertDownLoad {
    std::string strKeySN;
    std::string strApplyId;
    std::string strOldSignCertSN;
    std::string strOldKmcCertSN;
    std::string strCertDN;
    std::string strSignP10;
    std::string strKmcP10;
    std::string strStatus;

    void Clear();
    ~RequestCertDownLoad() { Clear(); }
};

struct ResponseCertDownLoad {
    std::string strKeySN;
    std::string strResultCode;
    std::string strResultDesc;
    std::string strCertDN;
    std::string strApplyId;
    int nKeyLength = 0;
    int nStatus = 0;
    std::string strSoPin;
    std::string strOldSoPin;
    std::string strApplyType;
    std::string strRegularPwd;
    std::string strRegularPwdMsg;
    std::string strSignP7b;
    std::string strKmcP7b;
    std::string strSessionKey;
    std::string strPrivateKey;
    std::string strSessionKeyType;
    std::string strSignCertSN;
    std::string strKmcCertSN;

    void Clear();
    ~ResponseCertDownLoad() { Clear(); }
};

struct ResponseVersionCheck {
    int nErrCode = 0;
    std::string strErrInfo;
    std::string strExeFileUrl;
    std::string strVersion;
    bool bMustUpdate = false;
};

struct KeyInfoSave {
    std::string strKeySN;
    std::string strSignCertSN;
    std::string strEncCertSN;
    std::vector<KeyFileData> vecSaveFiles;
    // The signing certificate the key held before the renewal (Base64 DER):
    // its issuer is the one a new certificate must come from.
    std::string strOldSignCert;
    // A call-back the authority has not had yet: the order and the new
    // signing certificate's serial, whose presence on the key decides the
    // status sent.
    std::string strCallbackApplyId;
    std::string strCallbackSignCertSN;

    void Clear();
    ~KeyInfoSave() { Clear(); }
};
