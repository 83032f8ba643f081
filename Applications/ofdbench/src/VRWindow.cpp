#include "VRWindow.h"

#include "VerifyResultManager.h"

VRWindow::VRWindow(VerifyResult* result)
    : m_pResult(result)
{
    const bool valid = result && result->IsWhollyValid();
    ShowStatus(valid, QString::fromUtf8(valid ? "签名有效！" : "签名无效！"),
               QString::fromUtf8(valid ? "自应用本签名以来，文档未被修改过。" : "自应用本签名以来，文档已被更改或损坏。"));
    // A time the file writes in a form nobody reads is shown as written.
    QString signTime;
    if (result)
        signTime = result->GetSignedTime() != 0 ? FormatTimeToLocal(result->GetSignedTime())
                                                : result->GetSignTimeText();
    ShowSigner(result ? result->GetSignedCert() : nullptr, signTime);
    ShowTimestamp(result && result->HasTimestamp(), result ? result->GetTimestampCert() : nullptr,
                  result ? result->GetTimestampTime() : 0);
}
