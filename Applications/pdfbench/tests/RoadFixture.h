// The whole program driven like a user: a window over a temporary key root,
// settings and temporary folder, with a software key, and the steps a user
// takes (open, choose key and seal, click a page, save, verify).
#pragma once

#include "AppStyle.h"
#include "MainWindow.h"
#include "PdfView.h"
#include "RoadDriver.h"
#include "SoftKey.h"
#include "TestPdf.h"
#include "VRWindow.h"
#include "tirvo_crypto.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QLineEdit>
#include <QToolButton>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace road {

constexpr int kSealMM = 42;  // 119 x 119 points
const char kPin[] = "246810";

inline QString RunTool(const QString& program, const QStringList& args, int* exitCode = nullptr)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    p.waitForFinished(120000);
    if (exitCode)
        *exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return QString::fromUtf8(p.readAll());
}

inline QToolButton* Button(QWidget* window, const char* text)
{
    for (QToolButton* b : window->findChildren<QToolButton*>()) {
        if (b->text() == QString::fromUtf8(text))
            return b;
    }
    return nullptr;
}

// Non-white bounding box of a page picture (one pixel per point).
inline QRect InkBox(const QImage& image)
{
    QRect box;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb c = image.pixel(x, y);
            if (qRed(c) < 200 || qGreen(c) < 200 || qBlue(c) < 200)
                box |= QRect(x, y, 1, 1);
        }
    }
    return box;
}

class RoadTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_dir = new QTemporaryDir();
        ASSERT_TRUE(s_dir->isValid());
        // Everything the program and the key library touch stays in here.
        for (const char* sub : {"keys", "config", "tmp", "data", "out"})
            ASSERT_TRUE(QDir(s_dir->path()).mkpath(sub));
        qputenv("TIRVO_KEY_ROOT", QFile::encodeName(s_dir->filePath("keys")));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(s_dir->filePath("config")));
        qputenv("XDG_DATA_HOME", QFile::encodeName(s_dir->filePath("data")));
        qputenv("TMPDIR", QFile::encodeName(s_dir->filePath("tmp")));
        QString error;
        ASSERT_TRUE(SoftKey::Make(s_dir->filePath("keys"), s_dir->filePath("seal.png"), kPin, kSealMM, &error))
            << error.toStdString();
    }

    static void TearDownTestSuite()
    {
        delete s_dir;
        s_dir = nullptr;
    }

    void SetUp() override
    {
        ApplyProgramStyle(*qApp);
        window = std::make_unique<MainWindow>();
        window->resize(1100, 900);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        view = window->findChild<PdfView*>();
        ASSERT_NE(view, nullptr);
    }

    void TearDown() override
    {
        const QStringList unexpected = driver.TakeUnexpected();
        EXPECT_TRUE(unexpected.isEmpty()) << unexpected.join("; ").toStdString();
        window.reset();
    }

    QString Path(const QString& name) const { return s_dir->filePath(name); }

    void Open(const QString& path)
    {
        driver.Expect("open dialog", RoadDriver::ChooseFile(path));
        QTest::mouseClick(Button(window.get(), "打 开"), Qt::LeftButton);
        ASSERT_TRUE(driver.WaitAnswered());
    }

    void ChooseKeyAndSeal(const QString& type = "singleRadio", int from = 0, int to = 0, int cross = 0)
    {
        driver.Expect("key dialog", RoadDriver::SignWithKey(kPin, type, from, to, cross));
        QTest::mouseClick(Button(window.get(), "签 章"), Qt::LeftButton);
        ASSERT_TRUE(driver.WaitAnswered());
    }

    // Viewport position of a point given in page pixels.
    QPoint ViewportPoint(int page, QPoint pagePixels) const
    {
        return view->pageGeometry(page).topLeft() + pagePixels
               - QPoint(view->horizontalScrollBar()->value(), view->verticalScrollBar()->value());
    }

    void ClickPage(int page, QPoint pagePixels, Qt::MouseButton button)
    {
        const QPoint target = view->pageGeometry(page).topLeft() + pagePixels;
        view->horizontalScrollBar()->setValue(target.x() - view->viewport()->width() / 2);
        view->verticalScrollBar()->setValue(target.y() - view->viewport()->height() / 2);
        QTest::mouseClick(view->viewport(), button, Qt::NoModifier, ViewportPoint(page, pagePixels));
        QTest::qWait(50);  // sealing and verification run on a later turn of the loop
    }

    void Save(const QString& path)
    {
        driver.Expect("save dialog", RoadDriver::ChooseFile(path));
        QTest::mouseClick(Button(window.get(), "保 存"), Qt::LeftButton);
        ASSERT_TRUE(driver.WaitAnswered());
    }

    // Opens `in`, seals page 0 at `click` (page pixels) and saves to `out`.
    void SignAndSave(const QString& in, QPoint click, const QString& out)
    {
        Open(in);
        ChooseKeyAndSeal();
        ClickPage(0, click, Qt::LeftButton);
        Save(out);
    }

    // Right-clicks `click` and reads the verification dialog that opens;
    // its picture goes to `shot` when given.
    QString VerifyAt(QPoint click, const QString& shot, QString* statusText = nullptr)
    {
        QString title;
        driver.Expect("seal menu", RoadDriver::ChooseMenuAction(QString::fromUtf8("验证签章")));
        driver.Expect("verification dialog", [&title, shot, statusText](QWidget* w) {
            VRWindow* dialog = qobject_cast<VRWindow*>(w);
            if (!dialog)
                return false;
            for (QLabel* label : dialog->findChildren<QLabel*>()) {
                if (label->text().startsWith(QString::fromUtf8("签名")) && label->text().endsWith(QString::fromUtf8("！")))
                    title = label->text();
                if (statusText && label->text().endsWith(QString::fromUtf8("。")) && label->geometry().top() == 86)
                    *statusText = label->text();
            }
            if (!shot.isEmpty())
                dialog->grab().save(shot);
            QTimer::singleShot(0, dialog, [dialog] { dialog->accept(); });
            return true;
        });
        ClickPage(0, click, Qt::RightButton);
        EXPECT_TRUE(driver.WaitAnswered());
        return title;
    }

    // Screenshots are kept only from the run under Xvfb.
    static QString Shot(const char* name)
    {
        if (QGuiApplication::platformName() != "xcb")
            return QString();
        QDir().mkpath(TIRVO_BINARY_DIR "/screenshots");
        return QString(TIRVO_BINARY_DIR "/screenshots/") + name;
    }

    static inline QTemporaryDir* s_dir = nullptr;
    RoadDriver driver;
    std::unique_ptr<MainWindow> window;
    PdfView* view = nullptr;
};


// The session belongs to the key, so a key box of the test sees the
// program's login.
inline bool KeyLoggedIn()
{
    void* box = TIRVO_CRYPTO::CreateKeyBox();
    unsigned int count = 0;
    bool in = box && TIRVO_CRYPTO::EnumUKeys(box) == 0 && TIRVO_CRYPTO::GetUKeyCount(box, &count) == 0 && count == 1
              && TIRVO_CRYPTO::GetUKey(box, 0)->IsLogin();
    TIRVO_CRYPTO::DestroyKeyBox(box);
    return in;
}

}  // namespace road
