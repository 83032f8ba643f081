/*
 * Sets up the process in its constructor and leaves the server's start to a one-shot timer, so a
 * failed start can still end the event loop.
 */
#include "mainwindow.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>

#include "SysConfig.h"
#include "TLog.h"
#include "tirvo_crypto.h"

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent)
{
    QCoreApplication::setOrganizationName(QStringLiteral("TIRVO"));
    QCoreApplication::setApplicationName(QStringLiteral("tirvocs"));
    TIRVO_CRYPTO::InitEngines();
    SysConfig::Instance()->Load(QCoreApplication::applicationDirPath() + QStringLiteral("/default.ini"));
    // Must follow Load, which reads the settings this level comes from.
    TCommon::TLogger::SetLogLevel(static_cast<TCommon::TLOGLVL>(static_cast<short>(SysConfig::Instance()->GetLogLevel())));

    QTimer* timer = new QTimer(this);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, this, [this, timer]() {
        timer->stop();
        timer->deleteLater();
        if (!m_handler.Start()) {
            std::fprintf(stderr, "tirvocs: %s\n", m_handler.StartError().toLocal8Bit().constData());
            // Works because the loop is already running when the timer fires; main then returns 1.
            QCoreApplication::exit(1);
        }
    });
    timer->start(500);
}

MainWindow::~MainWindow()
{
    m_handler.Stop();
}
