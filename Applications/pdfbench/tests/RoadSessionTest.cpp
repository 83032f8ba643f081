// The program as a user meets it between documents and dialogs: Return on
// its questions, a silent certificate validity service, seal mode across
// documents and zoom, leftovers of a crashed run, Qt's dialogs in Chinese.
#include "RoadFixture.h"

#include "MsgBox.h"
#include "StubProcess.h"
#include "SysConfig.h"
#include "WorkFolder.h"

#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QTreeView>

#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace road;

// Watches the window while the program is busy (busy cursor shown): asks
// for a repaint every tick and counts the paints that happen, and tries a
// second action (the sign and open buttons) once.
class BusyProbe : public QObject
{
public:
    BusyProbe(MainWindow* window, PdfView* view) : m_view(view)
    {
        view->viewport()->installEventFilter(this);
        m_timer.setInterval(20);
        QObject::connect(&m_timer, &QTimer::timeout, [this, window] {
            if (!QApplication::overrideCursor())
                return;
            // The wait watched is the program's own, once the key dialog has
            // gone (its PIN check is busy for a moment too).
            if (!m_clock.isValid() && QApplication::activeModalWidget())
                return;
            if (!m_clock.isValid()) {
                m_clock.start();
                QTest::mouseClick(Button(window, "打 开"), Qt::LeftButton);
                QTest::mouseClick(Button(window, "签 章"), Qt::LeftButton);
                secondAction = QApplication::activeModalWidget() != nullptr;
            }
            cursor = QApplication::overrideCursor()->shape();
            busyMs = m_clock.elapsed();
            m_view->viewport()->update();
        });
        m_timer.start();
    }
    ~BusyProbe() override { m_view->viewport()->removeEventFilter(this); }

    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::Paint && QApplication::overrideCursor())
            ++paints;
        return false;
    }

    qint64 busyMs = 0;
    int paints = 0;
    bool secondAction = false;
    Qt::CursorShape cursor = Qt::ArrowCursor;

private:
    PdfView* m_view;
    QTimer m_timer;
    QElapsedTimer m_clock;
};

class RoadSessionTest : public RoadTest
{
protected:
    static void SetUpTestSuite()
    {
        RoadTest::SetUpTestSuite();
        InstallQtTranslations(*qApp);
    }

    // Settings of default.ini for this window only (the next window reads
    // the program's own file again).
    void UseSettings(const QString& text)
    {
        const QString ini = Path("settings.ini");
        ASSERT_TRUE(TestPdf::Write(ini, text.toUtf8()));
        SysConfig::Instance()->Load(ini);
    }

    // Presses Return (or another key) where the focus of the message box is.
    static RoadDriver::Answer ReturnOnMessage(QString* text, Qt::Key key = Qt::Key_Return)
    {
        return [text, key](QWidget* w) {
            MsgBox* box = qobject_cast<MsgBox*>(w);
            if (!box)
                return false;
            *text = box->findChild<QLabel*>("textLabel")->text();
            QTimer::singleShot(0, box, [box, key] {
                box->activateWindow();
                QTest::qWaitForWindowActive(box, 60000);
                QWidget* focus = QApplication::focusWidget();
                QTest::keyClick(focus ? focus : box, key);
            });
            return true;
        };
    }
};

// "当前文档尚未保存，是否现在保存？" answered with Return saves (it used to
// mean "don't save", and the window then closed throwing the seal away).
TEST_F(RoadSessionTest, ReturnOnTheSaveQuestionSaves)
{
    const QString in = Path("return.pdf");
    ASSERT_TRUE(TestPdf::Write(in, TestPdf::MakeA4(1)));
    Open(in);
    ChooseKeyAndSeal();
    ClickPage(0, QPoint(400, 400), Qt::LeftButton);
    QString question;
    const QString out = Path("out/saved-with-return.pdf");
    driver.Expect("save question", ReturnOnMessage(&question));
    driver.Expect("save dialog", RoadDriver::ChooseFile(out));
    EXPECT_TRUE(window->close());
    EXPECT_TRUE(driver.WaitAnswered());
    EXPECT_EQ(question, QString::fromUtf8("当前文档尚未保存，是否现在保存？"));
    EXPECT_TRUE(RunTool("pdfsig", {out}).contains("Signature is Valid."));
}

// Escape on the save question stays with the sealed document; after
// "不保存" a file that fails to open leaves it as it was, seals and all.
TEST_F(RoadSessionTest, EscapeOnTheSaveQuestionAndAFailedOpenKeepTheSeals)
{
    const QString in = Path("keep-seals.pdf");
    const QString broken = Path("keep-seals-broken.pdf");
    ASSERT_TRUE(TestPdf::Write(in, TestPdf::MakeA4(2)));
    ASSERT_TRUE(TestPdf::Write(broken, "%PDF-1.4\nthis is not a document\n"));
    Open(in);
    ChooseKeyAndSeal();
    ClickPage(0, QPoint(400, 400), Qt::LeftButton);

    QString question;
    driver.Expect("save question", ReturnOnMessage(&question, Qt::Key_Escape));
    QTest::mouseClick(Button(window.get(), "打 开"), Qt::LeftButton);
    ASSERT_TRUE(driver.WaitAnswered());
    QTest::qWait(200);
    EXPECT_EQ(question, QString::fromUtf8("当前文档尚未保存，是否现在保存？"));
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);  // no open dialog followed

    QString message;
    driver.Expect("save question", [](QWidget* w) {
        MsgBox* box = qobject_cast<MsgBox*>(w);
        if (!box)
            return false;
        QPushButton* discard = box->findChild<QPushButton*>("cancelBtn");
        EXPECT_EQ(discard->text(), QString::fromUtf8("不保存"));
        QTimer::singleShot(0, discard, [discard] { discard->click(); });
        return true;
    });
    driver.Expect("open dialog", RoadDriver::ChooseFile(broken));
    driver.Expect("error", RoadDriver::ConfirmMessage(&message));
    QTest::mouseClick(Button(window.get(), "打 开"), Qt::LeftButton);
    ASSERT_TRUE(driver.WaitAnswered());
    EXPECT_EQ(message, QString::fromUtf8("打开文件失败"));
    EXPECT_EQ(view->pageCount(), 2);
    EXPECT_TRUE(Button(window.get(), "保 存")->isEnabled());

    // The seal is still there to save.
    const QString out = Path("out/kept-seal.pdf");
    Save(out);
    EXPECT_TRUE(RunTool("pdfsig", {out}).contains("Signature is Valid.")) << RunTool("pdfsig", {out}).toStdString();
}

// Names typed with double quotes: Qt would read them as quoting several
// names and save to one of them elsewhere. Saving refuses them with a
// message; opening takes one whole name in quotes as that name.
TEST_F(RoadSessionTest, QuotedNamesAreRefusedOrTakenWhole)
{
    const QString in = Path("quoted-in.pdf");
    const QString other = Path("quoted other.pdf");
    ASSERT_TRUE(TestPdf::Write(in, TestPdf::MakeA4(1)));
    ASSERT_TRUE(TestPdf::Write(other, TestPdf::MakeA4(3)));
    Open(in);
    ASSERT_TRUE(QDir(Path("")).mkpath("out-quoted"));
    QString message;
    driver.Expect("save dialog", RoadDriver::ChooseFile(Path("out-quoted/a \"b\" c.pdf")));
    driver.Expect("refusal", RoadDriver::ConfirmMessage(&message));
    driver.Expect("save dialog left open", [](QWidget* w) {
        QFileDialog* dialog = qobject_cast<QFileDialog*>(w);
        if (!dialog)
            return false;
        QTimer::singleShot(0, dialog, [dialog] { dialog->reject(); });
        return true;
    });
    QTest::mouseClick(Button(window.get(), "保 存"), Qt::LeftButton);
    ASSERT_TRUE(driver.WaitAnswered());
    QTRY_VERIFY(QApplication::activeModalWidget() == nullptr);
    EXPECT_EQ(message, QString::fromUtf8("文件名不能含有双引号（\"），请重新输入。"));
    EXPECT_TRUE(QDir(Path("out-quoted")).entryList(QDir::Files).isEmpty());
    EXPECT_FALSE(QFile::exists(QDir::current().filePath("b.pdf")));

    Open("\"" + other + "\"");
    EXPECT_EQ(view->pageCount(), 3);
}

// Qt's file list shows a file's size whole ("739 bytes", not "739...tes").
TEST_F(RoadSessionTest, FileListShowsSizesWhole)
{
    ASSERT_TRUE(QDir(Path("")).mkpath("sizes"));
    ASSERT_TRUE(TestPdf::Write(Path("sizes/small.pdf"), QByteArray(739, 'x')));
    SysConfig::Instance()->SetLastFilePath(Path("sizes"));
    QString shown;
    int width = 0;
    int needed = 0;
    driver.Expect("open dialog", [&](QWidget* w) {
        QFileDialog* dialog = qobject_cast<QFileDialog*>(w);
        if (!dialog)
            return false;
        QTreeView* details = dialog->findChild<QTreeView*>("treeView");
        const QModelIndex name = details && details->model()
                                     ? details->model()->index(0, 0, details->rootIndex()) : QModelIndex();
        if (!name.isValid() || name.data().toString() != "small.pdf")
            return false;  // the folder is read a moment after the dialog opens
        const QModelIndex size = name.sibling(name.row(), 1);
        shown = size.data().toString();
        QApplication::processEvents();
        width = details->columnWidth(1);
        needed = details->sizeHintForIndex(size).width();  // the text with the cell's margins
        QTimer::singleShot(0, dialog, [dialog] { dialog->reject(); });
        return true;
    });
    QTest::mouseClick(Button(window.get(), "打 开"), Qt::LeftButton);
    ASSERT_TRUE(driver.WaitAnswered());
    EXPECT_TRUE(shown.startsWith("739")) << shown.toStdString();
    EXPECT_GE(width, needed) << shown.toStdString();
}

// A validity service that never answers: while the program waits, the
// window repaints under the busy cursor and clicks start nothing; the wait
// ends within the client's limit, the certificate is refused and the key is
// logged out (the user did not ask to keep the login).
TEST_F(RoadSessionTest, SilentValidityServiceKeepsTheWindowAlive)
{
    StubProcess stub("certvalidity_stub.py", {"--record", Path("validity.tsv").toStdString()});
    ASSERT_GT(stub.port(), 0);
    UseSettings(QString("[Service]\nCertVerify=%1\n").arg(QString::fromStdString(stub.url("/stall"))));
    const QString in = Path("silent.pdf");
    ASSERT_TRUE(TestPdf::Write(in, TestPdf::MakeA4(2)));
    Open(in);

    BusyProbe probe(window.get(), view);
    QString message;
    driver.Expect("key dialog", RoadDriver::SignWithKey(kPin));
    driver.Expect("refusal", RoadDriver::ConfirmMessage(&message));
    QTest::mouseClick(Button(window.get(), "签 章"), Qt::LeftButton);
    EXPECT_TRUE(driver.WaitAnswered(60000));

    EXPECT_TRUE(message.startsWith(QString::fromUtf8("证书有效性验证不通过: "))) << message.toStdString();
    EXPECT_GE(probe.busyMs, 10000);  // the stub stayed silent
    EXPECT_LE(probe.busyMs, 31000);  // the client's own limit ended the wait
    EXPECT_GE(probe.paints, probe.busyMs / 20 / 4) << probe.busyMs;
    EXPECT_EQ(probe.cursor, Qt::WaitCursor);
    EXPECT_FALSE(probe.secondAction);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_FALSE(KeyLoggedIn());
    EXPECT_EQ(window->cursor().shape(), Qt::ArrowCursor);  // no seal mode
}

// A time-stamp server that answers only after seconds: the signing runs
// busy like the certificate check (repaints, nothing else starts) and the
// window comes back when the server gives up.
TEST_F(RoadSessionTest, SlowTimeStampServerKeepsTheWindowAliveWhileSigning)
{
    const QString in = Path("slow-tsa.pdf");
    ASSERT_TRUE(TestPdf::Write(in, TestPdf::MakeA4(1)));
    Open(in);
    ChooseKeyAndSeal();
    // Started only now, so that its lifetime (the time it holds the
    // signing) is not spent on a loaded machine before the click.
    StubProcess stub("http_stub.py", {"--lifetime", "8"});
    ASSERT_GT(stub.port(), 0);
    UseSettings(QString("[TimeStamp]\nRSAUrl=%1\n").arg(QString::fromStdString(stub.url("/slow"))));

    BusyProbe probe(window.get(), view);
    QString message;
    driver.Expect("signing result", RoadDriver::ConfirmMessage(&message));
    ClickPage(0, QPoint(400, 400), Qt::LeftButton);
    EXPECT_TRUE(driver.WaitAnswered(60000));
    EXPECT_GE(probe.busyMs, 1000);  // the server held the signing until it stopped
    EXPECT_LE(probe.busyMs, 35000);
    EXPECT_GE(probe.paints, probe.busyMs / 20 / 4) << probe.busyMs;
    EXPECT_EQ(probe.cursor, Qt::WaitCursor);
    EXPECT_FALSE(probe.secondAction);
    EXPECT_TRUE(message.startsWith(QString::fromUtf8("签章失败"))) << message.toStdString();
    EXPECT_FALSE(KeyLoggedIn());
}

// Loading a long document into the signer runs busy too: the first page is
// painted while the signer still reads the document.
TEST_F(RoadSessionTest, LongDocumentPaintsWhileTheSignerLoads)
{
    const QString in = Path("long.pdf");
    ASSERT_TRUE(TestPdf::Write(in, TestPdf::MakeA4(3000)));
    BusyProbe probe(window.get(), view);
    Open(in);
    EXPECT_EQ(view->pageCount(), 3000);
    EXPECT_GT(probe.paints, 0) << probe.busyMs;  // the probe saw the busy load and paints in it
    EXPECT_EQ(probe.cursor, Qt::WaitCursor);
    EXPECT_FALSE(probe.secondAction);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

// Seal mode belongs to its document: opening another one ends it (cursor,
// held seal, login). While it lasts, zooming redraws the seal cursor at the
// seal's real size.
TEST_F(RoadSessionTest, SealModeEndsWithItsDocumentAndFollowsZoom)
{
    const QString first = Path("first.pdf");
    const QString second = Path("second.pdf");
    ASSERT_TRUE(TestPdf::Write(first, TestPdf::MakeA4(1)));
    ASSERT_TRUE(TestPdf::Write(second, TestPdf::MakeA4(1)));
    Open(first);
    ChooseKeyAndSeal();
    ASSERT_EQ(window->cursor().shape(), Qt::BitmapCursor);
    // 42 mm at 96 dots per inch: 159 pixels; at zoom 1.25: 198.
    EXPECT_EQ(window->cursor().pixmap().width(), 159);
    QTest::mouseClick(Button(window.get(), "放 大"), Qt::LeftButton);
    EXPECT_EQ(window->cursor().pixmap().width(), 198);
    QTest::mouseClick(Button(window.get(), "缩 小"), Qt::LeftButton);
    EXPECT_EQ(window->cursor().pixmap().width(), 159);
    EXPECT_TRUE(KeyLoggedIn());

    Open(second);
    EXPECT_EQ(window->cursor().shape(), Qt::ArrowCursor);
    EXPECT_FALSE(KeyLoggedIn());
    // A left click on the new document places nothing: closing asks nothing.
    ClickPage(0, QPoint(400, 400), Qt::LeftButton);
    EXPECT_TRUE(window->close());
}

// Working copies of a run that crashed are removed when the program starts;
// those of a program still running stay.
TEST_F(RoadSessionTest, StaleWorkingCopiesGoAtStartUp)
{
    window.reset();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        _exit(0);
    ASSERT_EQ(waitpid(child, nullptr, 0), child);
    const QString cache = WorkFolder::SubDir("~Cache");
    ASSERT_FALSE(cache.isEmpty());
    const QString stale = cache + QString("tirvo_temp-%1-1.pdf").arg(child);
    const QString signerStale = cache + QString("20240501093000-%1-2.pdf").arg(child);
    const QString running = cache + QString("tirvo_temp-%1-9.pdf").arg(getpid());
    for (const QString& name : {stale, signerStale, running})
        ASSERT_TRUE(TestPdf::Write(name, "x"));
    window = std::make_unique<MainWindow>();
    EXPECT_FALSE(QFile::exists(stale));
    EXPECT_FALSE(QFile::exists(signerStale));
    EXPECT_TRUE(QFile::exists(running));
    QFile::remove(running);
}

// Qt's own dialogs speak the program's language: the open dialog's buttons
// and the question before replacing a file.
TEST_F(RoadSessionTest, QtDialogsSpeakChinese)
{
    QStringList buttons;
    driver.Expect("open dialog", [&buttons](QWidget* w) {
        QFileDialog* dialog = qobject_cast<QFileDialog*>(w);
        if (!dialog)
            return false;
        for (QPushButton* b : dialog->findChild<QDialogButtonBox*>()->findChildren<QPushButton*>())
            buttons << b->text();
        QTimer::singleShot(0, dialog, [dialog] { dialog->reject(); });
        return true;
    });
    QTest::mouseClick(Button(window.get(), "打 开"), Qt::LeftButton);
    ASSERT_TRUE(driver.WaitAnswered());
    EXPECT_TRUE(buttons.contains(QString::fromUtf8("打开(&O)"))) << buttons.join(",").toStdString();
    EXPECT_TRUE(buttons.contains(QString::fromUtf8("取消"))) << buttons.join(",").toStdString();

    const QString in = Path("replace.pdf");
    ASSERT_TRUE(TestPdf::Write(in, TestPdf::MakeA4(1)));
    Open(in);
    const QString target = Path("out/replace-me.pdf");
    ASSERT_TRUE(TestPdf::Write(target, "old"));
    QString question;
    driver.Expect("save dialog", RoadDriver::ChooseFile(target));
    driver.Expect("replace question", RoadDriver::ConfirmQuestion(&question));
    QTest::mouseClick(Button(window.get(), "保 存"), Qt::LeftButton);
    ASSERT_TRUE(driver.WaitAnswered());
    EXPECT_TRUE(question.contains(QString::fromUtf8("已存在"))) << question.toStdString();
}

}  // namespace
