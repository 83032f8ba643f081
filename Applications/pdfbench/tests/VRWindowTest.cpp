// The verification dialog over results with and without validity, signer
// certificate and time stamp; certificates are made with the openssl command.
#include "VRWindow.h"
#include "VerifyResult.h"
#include "tirvo_crypto_errors.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "ScopedEnv.h"

namespace {

// Base64 DER of a new self-signed certificate with that common name.
QByteArray MakeCert(const QTemporaryDir& dir, const QString& cn, const QString& serial = QString())
{
    // Hashing the name keeps spaces out of the file names. Two certificates with the same common
    // name would share, and overwrite, the same files.
    const QString der = dir.filePath(QString::number(qHash(cn)) + ".der");
    // The arguments go to openssl as a list without a shell, so a common name with spaces needs no
    // quoting.
    QStringList args = {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", dir.filePath(QString::number(qHash(cn)) + ".key"),
                        "-subj", "/O=Tirvo Test/CN=" + cn, "-days", "30", "-outform", "DER", "-out", der};
    if (!serial.isEmpty())
        args << "-set_serial" << serial;
    QProcess p;
    p.start("openssl", args);
    // Making an RSA key can take a while on a busy machine, hence the minute. Every failure ends
    // in an empty array, which the tests assert against.
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        return QByteArray();
    QFile file(der);
    return file.open(QIODevice::ReadOnly) ? file.readAll().toBase64() : QByteArray();
}

// A PKCS#7 check result as the cryptography library hands it out.
class FakeCheck : public TIRVO_CRYPTO::IKXVOS
{
public:
    // Answers for exactly one signature and ignores the index passed in. The signer and tsa
    // arguments are Base64 certificates, and an empty one stands for a certificate that is absent.
    FakeCheck(int valid, QByteArray signer, QByteArray tsa, time_t tsaTime)
        : m_valid(valid), m_signer(std::move(signer)), m_tsa(std::move(tsa)), m_tsaTime(tsaTime)
    {
    }
    int IsValid() override { return m_valid; }
    int GetSignedCertCount() override { return 1; }
    int IsSignedValid(long) override { return m_valid; }
    // The pointer leads into m_signer, so it lasts only as long as this object.
    const char* GetSignedCert(long) override { return m_signer.isEmpty() ? nullptr : m_signer.constData(); }
    time_t GetSignedTime(long) override { return 0; }
    // The time stamp has no flag of its own: a non-empty m_tsa makes it both present and valid.
    int HasTimestamp(long) override { return m_tsa.isEmpty() ? 0 : 1; }
    int IsTimestampValid(long) override { return m_tsa.isEmpty() ? 0 : 1; }
    const char* GetTimestampCert(long) override { return m_tsa.isEmpty() ? nullptr : m_tsa.constData(); }
    time_t GetTimestampTime(long) override { return m_tsaTime; }

private:
    int m_valid;
    QByteArray m_signer, m_tsa;
    time_t m_tsaTime;
};

// Text of the label at that place of the dialog ("" when there is none).
QString LabelAt(VRWindow& dialog, int x, int y)
{
    // Labels are identified by the exact position of their top-left corner, so moving one in the
    // dialog's layout means changing the coordinates in these tests.
    for (QLabel* label : dialog.findChildren<QLabel*>()) {
        if (label->geometry().topLeft() == QPoint(x, y))
            return label->text();
    }
    // A label that exists but has no text gives an empty string instead, and the tests tell the
    // two apart.
    return QString("<none>");
}

// The picture of the verdict's mark (the name in the label's style).
QString MarkOf(VRWindow& dialog)
{
    for (QLabel* label : dialog.findChildren<QLabel*>()) {
        // From a style holding "/verify/verify_pass.bmp", the first section call keeps what
        // follows "/verify/" and the second what precedes ".bmp", leaving "verify_pass".
        if (label->geometry().topLeft() == QPoint(20, 50))
            return label->styleSheet().section("/verify/", 1).section(".bmp", 0, 0);
    }
    return QString("<none>");
}

// The two certificates are made once for the suite, because generating RSA keys is slow, and are
// only read afterwards. The time zone is set and undone for each test.
class VRWindowTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_dir = new QTemporaryDir();
        s_signer = MakeCert(*s_dir, "Signer Zhang");
        s_tsa = MakeCert(*s_dir, "Test TSA");
    }
    static void TearDownTestSuite() { delete s_dir; }
    void SetUp() override
    {
        // Checked here rather than where they are made, so that each test reports a missing
        // certificate itself.
        ASSERT_FALSE(s_signer.isEmpty());
        ASSERT_FALSE(s_tsa.isEmpty());
        // A fixed zone makes the expected time texts the same on every machine.
        SetZone("UTC0");
    }
    void TearDown() override
    {
        // tzset reads TZ as it stands at the moment of the call, so it has to come after the
        // reset.
        m_zone.reset();
        tzset();
    }
    // May be called repeatedly in one test: the first call creates the ScopedEnv and later ones
    // reuse it. Without tzset the C library could go on using the previous zone.
    void SetZone(const char* tz)
    {
        if (!m_zone)
            m_zone = std::make_unique<ScopedEnv>();
        m_zone->Set("TZ", tz);
        tzset();
    }

    std::unique_ptr<ScopedEnv> m_zone;
    static QTemporaryDir* s_dir;
    static QByteArray s_signer, s_tsa;
};

QTemporaryDir* VRWindowTest::s_dir = nullptr;
QByteArray VRWindowTest::s_signer;
QByteArray VRWindowTest::s_tsa;

TEST_F(VRWindowTest, ShowsStatusSignerAndTimeStamp)
{
    // The last two fields have defaults, so only the row for a check that could not run fills them
    // in.
    struct Case
    {
        const char* name;
        int valid;
        VerifyResult::DocChange change;
        bool signerCert;
        bool timestamp;
        const char* title;
        const char* status;
        unsigned int checkError = 0;  // the check could not run
        const char* mark = nullptr;   // "verify_pass" for valid, "verify_error" for invalid results when null
    } const cases[] = {
        {"valid, no time stamp", 1, VerifyResult::CHANGE_NONE, true, false, "签名有效！",
         "自应用本签名以来，文档未被修改过。"},
        {"valid with time stamp", 1, VerifyResult::CHANGE_NONE, true, true, "签名有效！",
         "自应用本签名以来，文档未被修改过。"},
        {"valid, later updates follow", 1, VerifyResult::CHANGE_UPDATES_PASS, true, false, "签名有效！",
         "本签名所签版本未被修改，签名后文档另有更新。"},
        {"signature check failed", 0, VerifyResult::CHANGE_NONE, true, false, "签名无效！",
         "自应用本签名以来，文档已被更改或损坏。"},
        {"document changed after signing", 1, VerifyResult::CHANGE_UPDATES_FAIL, true, true, "签名无效！",
         "自应用本签名以来，文档已被更改或损坏。"},
        {"no signer certificate", 0, VerifyResult::CHANGE_NONE, false, false, "签名无效！",
         "自应用本签名以来，文档已被更改或损坏。"},
        {"algorithms refused", 0, VerifyResult::CHANGE_NONE, true, false, "签名未验证！",
         "无法验证本签名：不支持的签名算法或格式。", TC_ERR_UNKNOWN_ALGORITHM, "verify_unverified"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VerifyResult result;
        // The time stamp's 1714555800 is 600 seconds after the signing time below, so the dialog
        // must show 09:30 for one and 09:20 for the other. Mixing them up would fail.
        result.SetPkcs7SignVerifyResult(new FakeCheck(c.valid, c.signerCert ? s_signer : QByteArray(),
                                                      c.timestamp ? s_tsa : QByteArray(), 1714555800));
        result.SetDocChange(c.change);
        result.SetCheckError(c.checkError);
        result.SetSignTime(1714555200);  // 2024-05-01 09:20:00 UTC
        // The dialog gets a pointer to the result, which is declared first and so outlives it.
        VRWindow dialog(&result);
        // An explicit mark wins. Otherwise both the signature and the later updates must be good:
        // the row with valid 1 and CHANGE_UPDATES_FAIL still expects "verify_error".
        EXPECT_EQ(MarkOf(dialog), QString(c.mark ? c.mark : c.valid && c.change != VerifyResult::CHANGE_UPDATES_FAIL
                                                              ? "verify_pass"
                                                              : "verify_error"));
        EXPECT_EQ(dialog.size(), QSize(640, 480));
        EXPECT_EQ(LabelAt(dialog, 100, 56), QString::fromUtf8(c.title));
        EXPECT_EQ(LabelAt(dialog, 100, 86), QString::fromUtf8(c.status));
        EXPECT_EQ(LabelAt(dialog, 0, 0), QString::fromUtf8("签名验证"));
        // The certificate is self-signed, so issuer and subject carry the same name and both rows
        // expect it. Without a certificate the labels remain, with empty text.
        EXPECT_EQ(LabelAt(dialog, 120, 200), c.signerCert ? QString("Signer Zhang") : QString());
        EXPECT_EQ(LabelAt(dialog, 120, 300), c.signerCert ? QString("Signer Zhang") : QString());
        // openssl picks the serial number here, so only its presence can be checked.
        EXPECT_EQ(LabelAt(dialog, 120, 175).isEmpty(), !c.signerCert);
        // FakeCheck reports 0 as its signing time, so this text can only come from SetSignTime. It
        // is expected without a signer certificate too.
        EXPECT_EQ(LabelAt(dialog, 120, 275), QString("2024/05/01 09:20:00 +00'00'"));
        if (c.timestamp) {
            EXPECT_EQ(LabelAt(dialog, 365, 175), "<none>");
            EXPECT_EQ(LabelAt(dialog, 355, 175), QString::fromUtf8("证书序列号："));
            EXPECT_EQ(LabelAt(dialog, 440, 200), QString("Test TSA"));
            EXPECT_EQ(LabelAt(dialog, 345, 250), QString::fromUtf8("证书有效期止："));
            EXPECT_EQ(LabelAt(dialog, 440, 275), QString("2024/05/01 09:30:00 +00'00'"));
        } else {
            EXPECT_EQ(LabelAt(dialog, 365, 175), QString::fromUtf8("未使用时间戳"));
            EXPECT_EQ(LabelAt(dialog, 355, 175), "<none>");
        }
    }
}

// Values wider than their 200 pixels are cut with "…"; the tool tip holds
// them whole. Short values have no tool tip.
TEST_F(VRWindowTest, LongValuesAreElidedWithTheWholeTextInATip)
{
    // At 61 characters the name stays within the 64 that openssl allows for a common name, yet it
    // is too wide for its label.
    const QString issuer = "Tirvo Test Certification Authority for Very Long Issuer Names";
    // The serial's 40 hex digits make 20 bytes, the longest that X.509 certificates should carry.
    const QByteArray cert = MakeCert(*s_dir, issuer, "0x7A3F19C0DE55AA0123456789ABCDEF0123456789");
    ASSERT_FALSE(cert.isEmpty());
    VerifyResult result;
    result.SetPkcs7SignVerifyResult(new FakeCheck(1, cert, s_tsa, 1714555800));
    result.SetDocChange(VerifyResult::CHANGE_NONE);
    VRWindow dialog(&result);
    EXPECT_EQ(dialog.windowTitle(), QString::fromUtf8("签名验证"));
    QLabel* serial = nullptr;
    QLabel* issuerLabel = nullptr;
    QLabel* notAfter = nullptr;
    for (QLabel* label : dialog.findChildren<QLabel*>()) {
        const QPoint at = label->geometry().topLeft();
        if (at == QPoint(120, 175))
            serial = label;
        else if (at == QPoint(120, 200))
            issuerLabel = label;
        else if (at == QPoint(120, 250))
            notAfter = label;
    }
    // Stops here if a position no longer matches, since the checks below dereference all three
    // pointers.
    ASSERT_TRUE(serial && issuerLabel && notAfter);
    // Accepts either letter case and any text around the number.
    EXPECT_TRUE(serial->toolTip().contains("7A3F19C0DE55AA0123456789ABCDEF0123456789", Qt::CaseInsensitive))
        << serial->toolTip().toStdString();
    EXPECT_TRUE(serial->text().endsWith(QChar(0x2026))) << serial->text().toStdString();
    EXPECT_EQ(issuerLabel->toolTip(), issuer);
    EXPECT_TRUE(issuerLabel->text().endsWith(QChar(0x2026)));
    // Measured with each label's own font and with the ellipsis included, so the shortened text as
    // a whole has to fit.
    for (QLabel* label : {serial, issuerLabel})
        EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), 200);
    // The expiry date is the counterexample: it fits, so it must be neither cut nor given a tool
    // tip.
    EXPECT_TRUE(notAfter->toolTip().isEmpty());
    EXPECT_FALSE(notAfter->text().endsWith(QChar(0x2026)));
    // Saving an image does not create directories, so this one is made first. The picture is for
    // people to look at; no check depends on it.
    QDir().mkpath(TIRVO_BINARY_DIR "/screenshots");
    dialog.grab().save(TIRVO_BINARY_DIR "/screenshots/vrwindow-long-serial.png");
}

// Return presses OK (the close button is never the default button).
TEST_F(VRWindowTest, ReturnPressesOk)
{
    // Nothing is set on this result, so the dialog must also open without any signature data.
    VerifyResult result;
    VRWindow dialog(&result);
    QPushButton* ok = nullptr;
    // Buttons in a QDialog are autoDefault unless told otherwise, and one with the focus would
    // then take Return away from OK. Hence all three properties are checked on every other button.
    for (QPushButton* b : dialog.findChildren<QPushButton*>()) {
        if (b->text() == QString::fromUtf8("确 定"))
            ok = b;
        else
            EXPECT_TRUE(b->focusPolicy() == Qt::NoFocus && !b->autoDefault() && !b->isDefault());
    }
    ASSERT_NE(ok, nullptr);
    EXPECT_TRUE(ok->isDefault());
    // exec blocks, so the key press is queued beforehand and delivered once the dialog's event
    // loop runs. Without a focus widget, as when the window is not active, the dialog itself
    // receives the key.
    QTimer::singleShot(0, [&dialog] {
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : &dialog;
        QTest::keyClick(target, Qt::Key_Return);
    });
    EXPECT_EQ(dialog.exec(), int(QDialog::Accepted));
}

TEST_F(VRWindowTest, TimesShowTheInstantWithItsOffset)
{
    // POSIX zone strings count westwards, so "CST-8" lies east of Greenwich and shows +08'00':
    // 09:30 becomes 17:30. New York is on daylight saving time in May, giving -04'00' and 05:30,
    // whereas "EST5" has no such rule and stays at 04:30. "IST-5:30" covers an offset that is not
    // a whole number of hours.
    struct Case
    {
        const char* tz;
        const char* text;
    } const cases[] = {
        {"UTC0", "2024/05/01 09:30:00 +00'00'"},
        {"CST-8", "2024/05/01 17:30:00 +08'00'"},
        {"Asia/Shanghai", "2024/05/01 17:30:00 +08'00'"},
        {"EST5", "2024/05/01 04:30:00 -05'00'"},
        {"America/New_York", "2024/05/01 05:30:00 -04'00'"},
        {"IST-5:30", "2024/05/01 15:00:00 +05'30'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tz);
        SetZone(c.tz);
        EXPECT_EQ(VRWindow::FormatTimeToLocal(1714555800), QString(c.text));
    }
}

TEST_F(VRWindowTest, LeftDragMovesTheDialog)
{
    VerifyResult result;
    VRWindow dialog(&result);
    dialog.move(100, 100);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog, 60000));
    // The right button goes first and must leave the dialog in place. The start position is read
    // again each round, so the rounds do not depend on each other.
    for (Qt::MouseButton button : {Qt::RightButton, Qt::LeftButton}) {
        SCOPED_TRACE(button);
        const QPoint start = dialog.pos();
        QTest::mousePress(&dialog, button, Qt::NoModifier, QPoint(300, 400));
        // Built by hand so that the held button appears in buttons() while button() is NoButton,
        // as Qt reports a move during a drag.
        QMouseEvent move(QEvent::MouseMove, QPointF(350, 420), dialog.mapToGlobal(QPoint(350, 420)), Qt::NoButton,
                         button, Qt::NoModifier);
        QApplication::sendEvent(&dialog, &move);
        QTest::mouseRelease(&dialog, button, Qt::NoModifier, QPoint(350, 420));
        // The pointer goes from (300, 400) to (350, 420), so a left drag must shift the dialog by
        // exactly (50, 20).
        EXPECT_EQ(dialog.pos() - start, button == Qt::LeftButton ? QPoint(50, 20) : QPoint(0, 0));
    }
}

}  // namespace
