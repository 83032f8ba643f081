// What a seal leaves behind: the time it shows in another zone than UTC,
// and nothing at all when it failed.
#include "RoadFixture.h"
#include "UnseenSignatureLine.h"

#include <QDateTime>
#include <QRegularExpression>

#include <csignal>
#include <cstdlib>
#include <sys/resource.h>

namespace road {
namespace {

// Sets TZ for the life of the object; the old value comes back after.
class ZoneFor
{
public:
    explicit ZoneFor(const char* zone) : m_had(qEnvironmentVariableIsSet("TZ")), m_old(qgetenv("TZ"))
    {
        qputenv("TZ", zone);
        tzset();
    }
    ~ZoneFor()
    {
        if (m_had)
            qputenv("TZ", m_old);
        else
            qunsetenv("TZ");
        tzset();
    }

private:
    bool m_had;
    QByteArray m_old;
};

// Files of this process may grow to `bytes` and no further while the object
// lives, as on a full disk (the write fails, with EFBIG); no privilege needed.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &m_old);
        m_oldHandler = signal(SIGXFSZ, SIG_IGN);
        struct rlimit small = m_old;
        small.rlim_cur = bytes;
        m_set = setrlimit(RLIMIT_FSIZE, &small) == 0;
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &m_old);
        signal(SIGXFSZ, m_oldHandler);
    }
    bool IsSet() const { return m_set; }

private:
    struct rlimit m_old = {};
    void (*m_oldHandler)(int) = nullptr;
    bool m_set = false;
};

class RoadSealStateTest : public RoadTest
{
protected:
    // Right-clicks `click` and reads the verification dialog's signing time.
    QString SignTimeAt(QPoint click)
    {
        QString when;
        driver.Expect("seal menu", RoadDriver::ChooseMenuAction(QString::fromUtf8("验证签章")));
        driver.Expect("verification dialog", [&when](QWidget* w) {
            VRWindow* dialog = qobject_cast<VRWindow*>(w);
            if (!dialog)
                return false;
            // The value beside the caption "签章时间：" of the signer's column.
            for (QLabel* label : dialog->findChildren<QLabel*>())
                if (label->geometry().topLeft() == QPoint(120, 275))
                    when = label->text();
            QTimer::singleShot(0, dialog, [dialog] { dialog->accept(); });
            return true;
        });
        ClickPage(0, click, Qt::RightButton);
        EXPECT_TRUE(driver.WaitAnswered());
        return when;
    }

    // Seals page 0 at click, answering the message box that follows when
    // message is given.
    void SealAt(QPoint click, QString* message = nullptr)
    {
        if (message)
            driver.Expect("error", RoadDriver::ConfirmMessage(message));
        ClickPage(0, click, Qt::LeftButton);
        if (message) {
            ASSERT_TRUE(driver.WaitAnswered());
        }
    }

    static int SignatureCount(const QString& pdf)
    {
        int code = -1;
        const QString out = RunTool("pdfsig", {pdf}, &code);
        EXPECT_EQ(code, 0) << out.toStdString();
        return out.count(QRegularExpression("^Signature #\\d+:", QRegularExpression::MultilineOption));
    }
};

// The file holds local time with its offset ("+08'00'"); the window shows
// that same instant, in the zone the user is in.
TEST_F(RoadSealStateTest, SigningTimeIsTheTrueInstantInLocalTime)
{
    const ZoneFor zone("Asia/Shanghai");
    const QString in = Path("zone.pdf"), out = Path("out/zone-signed.pdf");
    ASSERT_TRUE(TestPdf::Write(in, TestPdf::MakeA4(1)));
    const QPoint seal(300, 400);
    const qint64 before = QDateTime::currentSecsSinceEpoch();
    SignAndSave(in, seal, out);
    const qint64 after = QDateTime::currentSecsSinceEpoch();
    ASSERT_TRUE(QFile::exists(out));
    Open(out);
    const QString shown = SignTimeAt(seal);
    const auto local = [](qint64 t) {
        return QDateTime::fromSecsSinceEpoch(t, Qt::OffsetFromUTC, 8 * 3600).toString("yyyy/MM/dd HH:mm:ss") + " +08'00'";
    };
    // Same format throughout: text order is time order.
    EXPECT_TRUE(shown >= local(before) && shown <= local(after))
        << shown.toStdString() << " not between " << local(before).toStdString() << " and "
        << local(after).toStdString();
}

// A seal whose document cannot be written (the working folder is full)
// says why and leaves nothing: the next seal and the saved file hold only
// the seals the user was told about. A save on a full disk says why too.
TEST_F(RoadSealStateTest, FailedSealLeavesNothingBehind)
{
    const QString in = Path("full.pdf"), out = Path("out/full-signed.pdf");
    ASSERT_TRUE(TestPdf::Write(in, TestPdf::MakeA4(1)));
    Open(in);
    const qint64 size = QFileInfo(in).size();
    UnseenSignatureLine* line = window->findChild<UnseenSignatureLine*>();
    ASSERT_NE(line, nullptr);

    ChooseKeyAndSeal();
    QString message;
    {
        const FileSizeLimit full{rlim_t(size + 64)};
        ASSERT_TRUE(full.IsSet());
        SealAt(QPoint(200, 300), &message);
    }
    EXPECT_EQ(message, QString::fromUtf8("签章后的文档无法写入：文件超出系统允许的大小"));
    EXPECT_FALSE(line->isVisibleTo(window.get()));
    ClickPage(0, QPoint(200, 300), Qt::RightButton);  // no seal there: no menu
    QTest::qWait(100);
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);

    ChooseKeyAndSeal();
    SealAt(QPoint(400, 600));
    // A save that cannot write names the cause and keeps the old file.
    ASSERT_TRUE(TestPdf::Write(out, "the old file"));
    {
        const FileSizeLimit full{rlim_t(size)};
        ASSERT_TRUE(full.IsSet());
        driver.Expect("save dialog", RoadDriver::ChooseFile(out));
        driver.Expect("replace question", RoadDriver::ConfirmQuestion());
        driver.Expect("error", RoadDriver::ConfirmMessage(&message));
        QTest::mouseClick(Button(window.get(), "保 存"), Qt::LeftButton);
        ASSERT_TRUE(driver.WaitAnswered());
    }
    EXPECT_EQ(message, QString::fromUtf8("保存文件失败：文件超出系统允许的大小"));
    QFile old(out);
    ASSERT_TRUE(old.open(QIODevice::ReadOnly));
    EXPECT_EQ(old.readAll(), QByteArray("the old file"));
    old.close();

    driver.Expect("save dialog", RoadDriver::ChooseFile(out));
    driver.Expect("replace question", RoadDriver::ConfirmQuestion());
    QTest::mouseClick(Button(window.get(), "保 存"), Qt::LeftButton);
    ASSERT_TRUE(driver.WaitAnswered());
    EXPECT_EQ(SignatureCount(out), 1);
}

}  // namespace
}  // namespace road
