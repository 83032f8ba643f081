#include "VRWindow.h"

#include "DesktopResources.h"
#include "DialogButtons.h"
#include "VerifyResult.h"
#include "tirvo_crypto.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>


namespace {

const char kCaptionStyle[] = "QLabel{font-size:12px; color:rgb(100,100,100);}";
const char kValueStyle[] = "QLabel{font-size:12px; color:rgb(0,0,0);}";

// Certificate fields shown in the signer and time-stamp blocks.
struct CertText
{
    QString serial, issuer, notBefore, notAfter, subject;
};

CertText ReadCert(TIRVO_CRYPTO::X509Reader* reader, const char* base64)
{
    CertText text;
    if (!reader || !base64 || !*base64 || !reader->LoadBase64(base64))
        return text;
    text.serial = QString::fromUtf8(reader->GetSerialNumber());
    text.issuer = QString::fromUtf8(reader->GetIssuer(TIRVO_CRYPTO::X509_PART_CN));
    text.notBefore = VRWindow::FormatTimeToLocal(reader->GetNotBefore());
    text.notAfter = VRWindow::FormatTimeToLocal(reader->GetNotAfter());
    text.subject = QString::fromUtf8(reader->GetSubject(TIRVO_CRYPTO::X509_PART_CN));
    return text;
}

}  // namespace

VRWindow::VRWindow(VerifyResult* result)
    : m_pResult(result)
{
    InitDesktopResources();
    InitFrame();
    InitStatus();
    InitSigner();
    InitTimestamp();
}

QString VRWindow::FormatTimeToLocal(time_t t)
{
    tzset();
    char zone[32];
    snprintf(zone, sizeof(zone), "%+03ld", -static_cast<long>(timezone) / 3600);
    zone[3] = '\0';
    struct tm local;
    char when[64] = "";
    if (localtime_r(&t, &local))
        strftime(when, sizeof(when), "%Y/%m/%d %H:%M:%S", &local);
    return QString("%1 %2'00'").arg(QString::fromLatin1(when), QString::fromLatin1(zone));
}

QLabel* VRWindow::AddLabel(const QRect& rect, const QString& text, const QString& style)
{
    QLabel* label = new QLabel(text, this);
    label->setGeometry(rect);
    label->setStyleSheet(style);
    return label;
}

void VRWindow::AddRow(int captionX, int captionW, int valueX, int y, const QString& caption, const QString& value)
{
    AddLabel(QRect(captionX, y, captionW, 20), caption, kCaptionStyle)->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    QLabel* label = AddLabel(QRect(valueX, y, 200, 20), value, kValueStyle);
    // A long serial number or issuer is cut with "…"; the tool tip holds it whole.
    label->ensurePolished();
    const QString shown = label->fontMetrics().elidedText(value, Qt::ElideRight, label->width());
    if (shown != value) {
        label->setText(shown);
        label->setToolTip(value);
    }
}

void VRWindow::InitFrame()
{
    setFixedSize(640, 480);
    setWindowFlags(windowFlags() | Qt::Dialog | Qt::FramelessWindowHint);
    setWindowTitle(QString::fromUtf8("签名验证"));
    setStyleSheet("QDialog{background-color: white;border-radius:5px;border:1px solid rgb(200,200,200);}");
    AddLabel(QRect(0, 0, 640, 40), QString::fromUtf8("签名验证"),
             "QLabel{font-size:18px;color:rgb(51,51,51);background-color: rgb(231,239,249);padding-left: "
             "10px;border-radius:5px;}");

    QPushButton* close = new QPushButton(this);
    close->setGeometry(610, 10, 20, 20);
    close->setStyleSheet(
        "QPushButton{image:url(:/images/msgbox/close_n.png);background: transparent;border:none;font-family:Microsoft "
        "YaHei;font-size:18px;}QPushButton:hover{image:url(:/images/msgbox/close_h.png);background: "
        "transparent;border:none;}QPushButton:pressed{image:url(:/images/msgbox/close_p.png);background: "
        "transparent;border:none;}");
    KeepOffReturn(close);
    connect(close, &QPushButton::clicked, this, &VRWindow::closeBtn_press);

    QPushButton* ok = new QPushButton(QString::fromUtf8("确 定"), this);
    ok->setGeometry(540, 420, 80, 40);
    ok->setStyleSheet(QString::fromUtf8(
        "QPushButton{background-color: rgb(41,136,235);border:none;font-family:微软雅黑;font-size:16px;color:rgb(255,"
        "255,255);border-radius:6px;}QPushButton:hover{background-color: rgb(92,164,240);}QPushButton:pressed{"
        "background-color: rgb(35,115,198);}"));
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &VRWindow::okBtn_press);
}

void VRWindow::InitStatus()
{
    const bool valid = m_pResult && m_pResult->IsValid() != 0;
    QString title = QString::fromUtf8(valid ? "签名有效！" : "签名无效！");
    QString text;
    if (valid && m_pResult->GetDocChange() == VerifyResult::CHANGE_UPDATES_PASS) {
        // What it signed is intact and only further seals followed: "not
        // modified" would still be untrue.
        text = QString::fromUtf8("本签名所签版本未被修改，签名后文档另有更新。");
    } else if (valid) {
        text = QString::fromUtf8("自应用本签名以来，文档未被修改过。");
    } else if (m_pResult && m_pResult->CouldNotVerify()) {
        title = QString::fromUtf8("签名未验证！");
        text = QString::fromUtf8("无法验证本签名：%1。")
                   .arg(QString::fromUtf8(VerifyResult::CheckErrorText(m_pResult->GetCheckError())));
    } else if (m_pResult && m_pResult->GetDocChange() == VerifyResult::CHANGE_MODIFIED) {
        text = QString::fromUtf8("应用本签章之后，文档内容已被更改。");
    } else {
        text = QString::fromUtf8("自应用本签名以来，文档已被更改或损坏。");
    }
    m_pStatusIcon = AddLabel(QRect(20, 50, 72, 72), QString(),
                             valid ? "QLabel{image:url(:/images/verify/verify_pass.bmp);border:none;}"
                                   : "QLabel{image:url(:/images/verify/verify_error.bmp);border:none;}");
    m_pStatusTitle = AddLabel(QRect(100, 56, 200, 30), title,
                              valid ? "font-size: 20px;font-weight:bold;color:rgb(0,150,0);"
                                    : "font-size: 20px;font-weight:bold;color:rgb(255,50,50);");
    m_pStatusText = AddLabel(QRect(100, 86, 520, 20), text, "font-size: 14px;color:rgb(160,160,160);");
}

void VRWindow::InitSigner()
{
    AddLabel(QRect(20, 150, 20, 20), QString(), "QLabel{image:url(:/images/verify/signer_info.bmp);border:none;}");
    AddLabel(QRect(45, 150, 100, 20), QString::fromUtf8("签章信息"), "QLabel{font-size:16px; color:rgb(0,113,185);}");

    TIRVO_CRYPTO::X509Reader* reader = TIRVO_CRYPTO::X509ReaderCreate();
    const CertText cert = ReadCert(reader, m_pResult ? m_pResult->GetSignedCert(0) : nullptr);
    TIRVO_CRYPTO::X509ReaderRelease(reader);

    AddRow(35, 90, 120, 175, QString::fromUtf8("证书序列号："), cert.serial);
    AddRow(35, 90, 120, 200, QString::fromUtf8("证书颁发者："), cert.issuer);
    AddRow(25, 100, 120, 225, QString::fromUtf8("证书有效期起："), cert.notBefore);
    AddRow(25, 100, 120, 250, QString::fromUtf8("证书有效期止："), cert.notAfter);
    AddRow(35, 90, 120, 275, QString::fromUtf8("签章时间："),
           m_pResult ? FormatTimeToLocal(m_pResult->GetSignedTime(0)) : QString());
    AddLabel(QRect(35, 300, 90, 20), QString::fromUtf8("签章人："), kCaptionStyle)
        ->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    QLabel* signer = AddLabel(QRect(120, 300, 200, 80), cert.subject, kValueStyle);
    signer->setWordWrap(true);
    signer->setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

void VRWindow::InitTimestamp()
{
    AddLabel(QRect(340, 150, 20, 20), QString(), "QLabel{image:url(:/images/verify/time_info.bmp);border:none;}");
    AddLabel(QRect(365, 150, 100, 20), QString::fromUtf8("时间戳"),
             "QLabel{font-family:Microsoft YaHei;font-size:16px; color:rgb(0,113,185);}");
    if (!m_pResult || !m_pResult->HasTimestamp(0)) {
        AddLabel(QRect(365, 175, 90, 20), QString::fromUtf8("未使用时间戳"),
                 "QLabel{font-size:14px; color:rgb(255,100,100);}");
        return;
    }
    TIRVO_CRYPTO::X509Reader* reader = TIRVO_CRYPTO::X509ReaderCreate();
    const CertText cert = ReadCert(reader, m_pResult->GetTimestampCert(0));
    TIRVO_CRYPTO::X509ReaderRelease(reader);
    AddRow(355, 90, 440, 175, QString::fromUtf8("证书序列号："), cert.serial);
    AddRow(355, 90, 440, 200, QString::fromUtf8("证书颁发者："), cert.issuer);
    AddRow(345, 100, 440, 225, QString::fromUtf8("证书有效期起："), cert.notBefore);
    AddRow(345, 100, 440, 250, QString::fromUtf8("证书有效期止："), cert.notAfter);
    AddRow(355, 90, 440, 275, QString::fromUtf8("签章时间："), FormatTimeToLocal(m_pResult->GetTimestampTime(0)));
}

void VRWindow::okBtn_press()
{
    accept();
}

void VRWindow::closeBtn_press()
{
    close();
}

void VRWindow::mousePressEvent(QMouseEvent* event)
{
    m_drag.Press(event);
    QDialog::mousePressEvent(event);
}

void VRWindow::mouseMoveEvent(QMouseEvent* event)
{
    m_drag.Move(this, event);
    QDialog::mouseMoveEvent(event);
}

void VRWindow::mouseReleaseEvent(QMouseEvent* event)
{
    m_drag.Release();
    QDialog::mouseReleaseEvent(event);
}
