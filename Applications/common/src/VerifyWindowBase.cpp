/*
 * Base of a fixed-size, frameless dialog that shows the result of a signature check. The
 * constructor draws the heading and buttons; ShowStatus, ShowSigner and ShowTimestamp then each
 * fill their own area with labels placed at fixed coordinates through AddLabel and AddRow. Each
 * call adds new labels and removes none, so an area should be filled once, before the window is
 * shown, since Qt does not show children added later by itself. Certificates are read by ReadCert,
 * and times are formatted by FormatTimeToLocal.
 */
#include "VerifyWindowBase.h"

#include "DesktopResources.h"
#include "DialogButtons.h"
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

// Gives empty fields for null, empty or unreadable input, so the rows still appear, with captions
// but no values. The strings are copied into CertText before the reader is released.
CertText ReadCert(const char* base64)
{
    CertText text;
    if (!base64 || !*base64)
        return text;
    TIRVO_CRYPTO::X509Reader* reader = TIRVO_CRYPTO::X509ReaderCreate();
    if (reader && reader->LoadBase64(base64)) {
        text.serial = QString::fromUtf8(reader->GetSerialNumber());
        text.issuer = QString::fromUtf8(reader->GetIssuer(TIRVO_CRYPTO::X509_PART_CN));
        text.notBefore = VerifyWindowBase::FormatTimeToLocal(reader->GetNotBefore());
        text.notAfter = VerifyWindowBase::FormatTimeToLocal(reader->GetNotAfter());
        text.subject = QString::fromUtf8(reader->GetSubject(TIRVO_CRYPTO::X509_PART_CN));
    }
    TIRVO_CRYPTO::X509ReaderRelease(reader);
    return text;
}

}  // namespace

VerifyWindowBase::VerifyWindowBase()
{
    InitDesktopResources();
    setFixedSize(640, 480);
    // Without a frame there is no system title bar, hence the drawn heading, the close button and
    // the dragging in the mouse handlers.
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
    connect(close, &QPushButton::clicked, this, &VerifyWindowBase::closeBtn_press);

    QPushButton* ok = new QPushButton(QString::fromUtf8("确 定"), this);
    ok->setGeometry(540, 420, 80, 40);
    ok->setStyleSheet(QString::fromUtf8(
        "QPushButton{background-color: rgb(41,136,235);border:none;font-family:微软雅黑;font-size:16px;color:rgb(255,"
        "255,255);border-radius:6px;}QPushButton:hover{background-color: rgb(92,164,240);}QPushButton:pressed{"
        "background-color: rgb(35,115,198);}"));
    // The Return key presses this button.
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &VerifyWindowBase::okBtn_press);
}

// Writes local time followed by its UTC offset, for example "2024/05/01 12:00:00 +08'00'". Gives
// an empty string when the time is unknown or cannot be converted.
QString VerifyWindowBase::FormatTimeToLocal(time_t t)
{
    if (t <= 0)
        return QString();  // no time known: never shown as 1970/01/01
    // localtime_r is not required to read the time zone setting itself.
    tzset();
    struct tm local;
    if (!localtime_r(&t, &local))
        return QString();
    char when[64] = "";
    strftime(when, sizeof(when), "%Y/%m/%d %H:%M:%S", &local);
    // The offset in force at that instant (summer time included), to the minute.
    const long offset = local.tm_gmtoff;
    // The sign is written separately and the minutes are kept positive, or offsets under an hour
    // would lose it: -1800 seconds is 30 minutes, giving "-00'30'". Likewise 19800 is 330 minutes,
    // giving "+05'30'".
    const long minutes = (offset < 0 ? -offset : offset) / 60;
    return QString("%1 %2%3'%4'")
        .arg(QString::fromLatin1(when), QString(offset < 0 ? '-' : '+'))
        .arg(minutes / 60, 2, 10, QChar('0'))
        .arg(minutes % 60, 2, 10, QChar('0'));
}

void VerifyWindowBase::ShowStatus(Mark mark, const QString& title, const QString& text)
{
    // The starting values are those of an invalid signature, so a mark the switch does not know is
    // shown as an error and never as a pass.
    const char* icon = "verify_error";
    const char* colour = "255,50,50";
    switch (mark) {
    case MARK_VALID: icon = "verify_pass"; colour = "0,150,0"; break;
    case MARK_INVALID: break;
    case MARK_WARNING: icon = "verify_unverified"; colour = "230,120,0"; break;
    }
    m_pStatusIcon = AddLabel(QRect(20, 50, 72, 72), QString(),
                             QString("QLabel{image:url(:/images/verify/%1.bmp);border:none;}").arg(icon));
    m_pStatusTitle = AddLabel(QRect(100, 56, 200, 30), title,
                              QString("font-size: 20px;font-weight:bold;color:rgb(%1);").arg(colour));
    m_pStatusText = AddLabel(QRect(100, 86, 520, 20), text, "font-size: 14px;color:rgb(160,160,160);");
}

// The signing time comes as finished text and is shown as it stands, unlike the time in
// ShowTimestamp, which is formatted there.
void VerifyWindowBase::ShowSigner(const char* certBase64, const QString& signTime)
{
    AddLabel(QRect(20, 150, 20, 20), QString(), "QLabel{image:url(:/images/verify/signer_info.bmp);border:none;}");
    AddLabel(QRect(45, 150, 100, 20), QString::fromUtf8("签章信息"), "QLabel{font-size:16px; color:rgb(0,113,185);}");
    const CertText cert = ReadCert(certBase64);
    AddRow(35, 90, 120, 175, QString::fromUtf8("证书序列号："), cert.serial);
    AddRow(35, 90, 120, 200, QString::fromUtf8("证书颁发者："), cert.issuer);
    // The longer captions start further left but end at the same place: 25 + 100 and 35 + 90 are
    // both 125, so the right-aligned colons line up.
    AddRow(25, 100, 120, 225, QString::fromUtf8("证书有效期起："), cert.notBefore);
    AddRow(25, 100, 120, 250, QString::fromUtf8("证书有效期止："), cert.notAfter);
    AddRow(35, 90, 120, 275, QString::fromUtf8("签章时间："), signTime);
    AddLabel(QRect(35, 300, 90, 20), QString::fromUtf8("签章人："), kCaptionStyle)
        ->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // The signer's name may be long, so it wraps in a taller label instead of being cut as AddRow
    // does.
    QLabel* signer = AddLabel(QRect(120, 300, 200, 80), cert.subject, kValueStyle);
    signer->setWordWrap(true);
    signer->setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

void VerifyWindowBase::ShowTimestamp(bool present, const char* certBase64, time_t when)
{
    AddLabel(QRect(340, 150, 20, 20), QString(), "QLabel{image:url(:/images/verify/time_info.bmp);border:none;}");
    AddLabel(QRect(365, 150, 100, 20), QString::fromUtf8("时间戳"),
             "QLabel{font-family:Microsoft YaHei;font-size:16px; color:rgb(0,113,185);}");
    // Returns before the certificate and time are looked at, so they do not matter when no time
    // stamp is present.
    if (!present) {
        AddLabel(QRect(365, 175, 90, 20), QString::fromUtf8("未使用时间戳"),
                 "QLabel{font-size:14px; color:rgb(255,100,100);}");
        return;
    }
    const CertText cert = ReadCert(certBase64);
    AddRow(355, 90, 440, 175, QString::fromUtf8("证书序列号："), cert.serial);
    AddRow(355, 90, 440, 200, QString::fromUtf8("证书颁发者："), cert.issuer);
    AddRow(345, 100, 440, 225, QString::fromUtf8("证书有效期起："), cert.notBefore);
    AddRow(345, 100, 440, 250, QString::fromUtf8("证书有效期止："), cert.notAfter);
    AddRow(355, 90, 440, 275, QString::fromUtf8("签章时间："), FormatTimeToLocal(when));
}

// The label belongs to the window, which deletes it; callers may use the pointer to adjust it.
QLabel* VerifyWindowBase::AddLabel(const QRect& rect, const QString& text, const QString& style)
{
    QLabel* label = new QLabel(this);
    // Set before the text, so that names from a certificate which look like HTML are shown
    // literally.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setGeometry(rect);
    label->setStyleSheet(style);
    return label;
}

void VerifyWindowBase::AddRow(int captionX, int captionW, int valueX, int y, const QString& caption, const QString& value)
{
    AddLabel(QRect(captionX, y, captionW, 20), caption, kCaptionStyle)->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    QLabel* label = AddLabel(QRect(valueX, y, 200, 20), value, kValueStyle);
    // A long serial number or issuer is cut with "…"; the tool tip holds it whole.
    label->ensurePolished();
    // Measuring needs the font from the style sheet, which the label has only once it is polished.
    // A value that fits in the 200 pixels comes back unchanged and gets no tool tip.
    const QString shown = label->fontMetrics().elidedText(value, Qt::ElideRight, label->width());
    if (shown != value) {
        label->setText(shown);
        label->setToolTip(value);
    }
}

// Ends the dialog with the result Accepted, while closeBtn_press goes through close(), which
// QDialog turns into a rejection.
void VerifyWindowBase::okBtn_press()
{
    accept();
}

void VerifyWindowBase::closeBtn_press()
{
    close();
}

// Plain labels pass mouse events on to their parent, so a drag can also start on the heading. The
// press is noted here, mouseMoveEvent moves the window, and mouseReleaseEvent ends the drag.
void VerifyWindowBase::mousePressEvent(QMouseEvent* event)
{
    m_drag.Press(event);
    QDialog::mousePressEvent(event);
}

void VerifyWindowBase::mouseMoveEvent(QMouseEvent* event)
{
    m_drag.Move(this, event);
    QDialog::mouseMoveEvent(event);
}

void VerifyWindowBase::mouseReleaseEvent(QMouseEvent* event)
{
    m_drag.Release();
    QDialog::mouseReleaseEvent(event);
}
