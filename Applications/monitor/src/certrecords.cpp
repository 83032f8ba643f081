/*
 * Empties records that may hold secrets without leaving their bytes in freed memory. The Clear
 * methods pass such texts to WipeText, and the record destructors call Clear, so it must cope with
 * a record already emptied.
 */
#include "certrecords.h"

#include <string.h>

void WipeText(std::string& text)
{
    // explicit_bzero is used because a plain memset before the text is dropped could be optimized
    // away.
    if (!text.empty())
        explicit_bzero(&text[0], text.size());
    text.clear();
}

void WipeBytes(QByteArray& bytes)
{
    if (!bytes.isEmpty())
        explicit_bzero(bytes.data(), static_cast<size_t>(bytes.size()));
    bytes.clear();
}

void RequestCertDownLoad::Clear()
{
    // A text field added to the record must be listed here too, or it is not wiped.
    for (std::string* s : {&strKeySN, &strApplyId, &strOldSignCertSN, &strOldKmcCertSN, &strCertDN,
                           &strSignP10, &strKmcP10, &strStatus})
        WipeText(*s);
}

void ResponseCertDownLoad::Clear()
{
    for (std::string* s : {&strKeySN, &strResultCode, &strResultDesc, &strCertDN, &strApplyId, &strSoPin,
                           &strOldSoPin, &strApplyType, &strRegularPwd, &strRegularPwdMsg, &strSignP7b,
                           &strKmcP7b, &strSessionKey, &strPrivateKey, &strSessionKeyType, &strSignCertSN,
                           &strKmcCertSN})
        WipeText(*s);
    nKeyLength = 0;
    nStatus = 0;
}

void KeyInfoSave::Clear()
{
    WipeText(strKeySN);
    WipeText(strSignCertSN);
    WipeText(strEncCertSN);
    strOldSignCert.clear();
    strCallbackApplyId.clear();
    strCallbackSignCertSN.clear();
    // The entries are wiped first, since clearing the vector alone would free their memory
    // unwiped.
    for (KeyFileData& f : vecSaveFiles) {
        WipeText(f.strFileName);
        WipeText(f.strFileData);
    }
    vecSaveFiles.clear();
}
