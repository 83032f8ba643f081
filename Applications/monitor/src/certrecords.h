// Records of the certificate authority exchanges and of the key backup.
// Those that may carry secrets (session key, protected private key, SO
// PINs, key files) wipe their texts when they go.
#pragma once

#include <string>
#include <vector>

#include "keydata.h"

// Overwrites the bytes of a text before it is emptied.
void WipeText(std::string& text);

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

    void Clear();
    ~KeyInfoSave() { Clear(); }
};
