// The whole program driven like a user: its main window over a temporary
// key root, settings, data and temporary folder, and the steps every
// program shares (a tool button by its text, open a file, run an outside
// tool, keep a screenshot from the run under Xvfb).
#pragma once

#include "AppStyle.h"
#include "RoadDriver.h"
#include "ScopedEnv.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <memory>

namespace road {

// Standard output and error of the tool together; *exitCode -1 when it
// did not end normally within three minutes.
inline QString RunTool(const QString& program, const QStringList& args, int* exitCode = nullptr)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForFinished(180000)) {
        p.kill();
        p.waitForFinished();
    }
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

template <class Window>
class ProgramRoadTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_dir = new QTemporaryDir();
        ASSERT_TRUE(s_dir->isValid());
        // Everything the program and the key library touch stays in here.
        for (const char* sub : {"keys", "config", "tmp", "data", "out"})
            ASSERT_TRUE(QDir(s_dir->path()).mkpath(sub));
        s_env = new ScopedEnv;
        s_env->Set("TIRVO_KEY_ROOT", QFile::encodeName(s_dir->filePath("keys")).toStdString());
        s_env->Set("XDG_CONFIG_HOME", QFile::encodeName(s_dir->filePath("config")).toStdString());
        s_env->Set("XDG_DATA_HOME", QFile::encodeName(s_dir->filePath("data")).toStdString());
        s_env->Set("TMPDIR", QFile::encodeName(s_dir->filePath("tmp")).toStdString());
        SettingsIn(s_dir->filePath("config"));
    }

    // The environment first: the next suite makes its folder where this
    // one's was made, not in the folder removed here.
    static void TearDownTestSuite()
    {
        delete s_env;
        s_env = nullptr;
        SettingsIn(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation));
        delete s_dir;
        s_dir = nullptr;
    }

    // Qt keeps the settings folder it saw first in the process: the program's
    // settings and those of Qt's dialogs are told each suite's.
    static void SettingsIn(const QString& dir)
    {
        for (QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat})
            QSettings::setPath(format, QSettings::UserScope, dir);
    }

    void SetUp() override
    {
        StartDesktopProgram(*qApp);  // as the programs' main does
        window = std::make_unique<Window>();
        window->resize(1100, 900);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get(), 60000));
    }

    void TearDown() override
    {
        const QStringList unexpected = driver.TakeUnexpected();
        EXPECT_TRUE(unexpected.isEmpty()) << unexpected.join("; ").toStdString();
        window.reset();
    }

    static QString Path(const QString& name) { return s_dir->filePath(name); }

    void Open(const QString& path)
    {
        driver.Expect("open dialog", RoadDriver::ChooseFile(path));
        QTest::mouseClick(Button(window.get(), "打 开"), Qt::LeftButton);
        ASSERT_TRUE(driver.WaitAnswered());
    }

    // Screenshots are kept only from the run under Xvfb.
    static QString Shot(const QString& name)
    {
        if (QGuiApplication::platformName() != "xcb")
            return QString();
        QDir().mkpath(TIRVO_BINARY_DIR "/screenshots");
        return QString(TIRVO_BINARY_DIR "/screenshots/") + name;
    }

    static inline QTemporaryDir* s_dir = nullptr;
    static inline ScopedEnv* s_env = nullptr;
    RoadDriver driver;
    std::unique_ptr<Window> window;
};

}  // namespace road
