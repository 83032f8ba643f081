/*
 * Turns one signature's verification result into the dialog's status, signer and timestamp parts,
 * all within the constructor. The first matching branch sets the verdict, so their order matters:
 * a wholly valid result comes first, split by whether files are left uncovered, then a check that
 * could not run, then intact files whose value fails. The last branch takes everything else, a
 * null result included, so a missing result reads as invalid.
 */
#include "VRWindow.h"

#include "VerifyResultManager.h"

#include <QLabel>

VRWindow::VRWindow(VerifyResult* result)
    : m_pResult(result)
{
    const bool valid = result && result->IsWhollyValid();
    if (valid && !result->GetUncovered().isEmpty()) {
        // Never "unchanged": part of what is shown is not signed.
        ShowStatus(MARK_WARNING, QString::fromUtf8("签名不覆盖全部内容！"), UncoveredText(result->GetUncovered()));
        // The joined file names can run past one line, so in this case the text wraps from the top
        // left in a box of 520 by 60.
        m_pStatusText->setWordWrap(true);
        m_pStatusText->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        m_pStatusText->resize(520, 60);
    } else if (valid) {
        ShowStatus(MARK_VALID, QString::fromUtf8("签名有效！"),
                   QString::fromUtf8(result->HasLaterSignatures() ? "本签名所签版本未被修改，签名后文档另有更新。"
                                                                   : "自应用本签名以来，文档未被修改过。"));
    } else if (result && result->CouldNotVerify()) {
        ShowStatus(MARK_WARNING, QString::fromUtf8("签名未验证！"),
                   QString::fromUtf8("无法验证本签名：%1。").arg(VerifyResult::CheckErrorText(result->GetCheckError())));
    } else if (result && result->IsOfdValid()) {
        // The signed files are unchanged; the value itself does not verify.
        ShowStatus(MARK_INVALID, QString::fromUtf8("签名无效！"), QString::fromUtf8("签名值未通过验证。"));
    } else {
        ShowStatus(MARK_INVALID, QString::fromUtf8("签名无效！"), QString::fromUtf8("自应用本签名以来，文档已被更改或损坏。"));
    }
    // A time the file writes in a form nobody reads is shown as written.
    QString signTime;
    if (result)
        signTime = result->GetSignedTime() != 0 ? FormatTimeToLocal(result->GetSignedTime())
                                                : result->GetSignTimeText();
    // A null result still reaches both calls, as no certificate, an empty time and no timestamp.
    ShowSigner(result ? result->GetSignedCert() : nullptr, signTime);
    ShowTimestamp(result && result->HasTimestamp(), result ? result->GetTimestampCert() : nullptr,
                  result ? result->GetTimestampTime() : 0);
}

QString VRWindow::UncoveredText(const QStringList& files)
{
    return QString::fromUtf8("签名值有效，但文档含有本签名未覆盖的内容：%1").arg(files.join(QString::fromUtf8("、")));
}
