// The key layer's records: one plugged key, its certificates and data files.
// Texts hold the bytes the cryptography library gives, unchanged.
#pragma once

#include <string>
#include <vector>

struct KeyCertData {
    std::string strCertCN;
    std::string strIssuerCN;
    std::string strCertSN;
    std::string strCertDN;
    std::string strCertB64;
    std::string strNotBefore;
    std::string strNotAfter;
    bool bRSA = false;
    bool bSignCert = false;
    unsigned int nKeyBits = 256;
    int nCertStatus = 0;
};

struct KeyFileData {
    std::string strFileName;
    std::string strFileData; // Base64 of the content
    int nFileLen = 0;        // length of strFileData
};

struct KeyData {
    int nReserved = 0;
    std::string strKeySN;
    std::string strKeyName;
    std::string strKeyDesc;
    std::vector<KeyCertData> vecCertData;
    std::vector<KeyFileData> vecFileData;

    void Clear()
    {
        nReserved = 0;
        strKeySN.clear();
        strKeyName.clear();
        strKeyDesc.clear();
        vecCertData.clear();
        vecFileData.clear();
    }
};
