/*
 * Fills the dialog while it is being constructed: the status first, then the certificate and
 * signing time of signer 0, then that signer's time stamp. A null result is accepted and shown as
 * an invalid signature without certificate or times.
 */
#include "VRWindow.h"

#include "VerifyResult.h"

VRWindow::VRWindow(VerifyResult* result)
    : m_pResult(result)
{
    InitStatus();
    ShowSigner(m_pResult ? m_pResult->GetSignedCert(0) : nullptr,
               m_pResult ? FormatTimeToLocal(m_pResult->GetSignedTime(0)) : QString());
    ShowTimestamp(m_pResult && m_pResult->HasTimestamp(0), m_pResult ? m_pResult->GetTimestampCert(0) : nullptr,
                  m_pResult ? m_pResult->GetTimestampTime(0) : 0);
}

void VRWindow::InitStatus()
{
    const bool valid = m_pResult && m_pResult->IsValid() != 0;
    QString title = QString::fromUtf8(valid ? "签名有效！" : "签名无效！");
    Mark mark = valid ? MARK_VALID : MARK_INVALID;
    QString text;
    // The order of the branches matters: a check that could not run is tested before the change
    // states, because it says nothing about whether the document was changed.
    if (valid && m_pResult->GetDocChange() == VerifyResult::CHANGE_UPDATES_PASS) {
        // What it signed is intact and only further seals followed: "not
        // modified" would still be untrue.
        text = QString::fromUtf8("本签名所签版本未被修改，签名后文档另有更新。");
    } else if (valid) {
        text = QString::fromUtf8("自应用本签名以来，文档未被修改过。");
    } else if (m_pResult && m_pResult->CouldNotVerify()) {
        title = QString::fromUtf8("签名未验证！");
        mark = MARK_WARNING;
        text = QString::fromUtf8("无法验证本签名：%1。")
                   .arg(QString::fromUtf8(VerifyResult::CheckErrorText(m_pResult->GetCheckError())));
    } else if (m_pResult && m_pResult->GetDocChange() == VerifyResult::CHANGE_MODIFIED) {
        text = QString::fromUtf8("应用本签章之后，文档内容已被更改。");
    } else {
        // Also reached when the signature does not match its bytes or the later updates failed the
        // structure check, provided no other check error is set.
        text = QString::fromUtf8("自应用本签名以来，文档已被更改或损坏。");
    }
    ShowStatus(mark, title, text);
}
