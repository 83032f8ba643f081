#include "AppStyle.h"
#include "TLog.h"
#include "keybackup.h"
#include "monitorlog.h"
#include "OutputJournal.h"
#include "singleapplication.h"
#include "tirvomonitor.h"
#include "uihelpers.h"

int main(int argc, char* argv[])
{
    TCommon::TLogger::SetLogLevel(TCommon::LVL_ERROR);
    // Two copies on the same backups would undo each other's renewals: the
    // lock lives beside them, whatever the runtime folder.
    SingleApplication app("TIRVOMonitor", KeyBackup::Folder(), argc, argv);
    if (app.isRunning()) {
        WriteLocalLog("TIRVOMonitor is already running");
        app.sendMessage("TIRVOMonitor", 1000);
        return 0;
    }
    // Closing a dialog or message box while the window sits in the tray
    // must not end the program; only the tray's "退出" does.
    app.setQuitOnLastWindowClosed(false);
    MonitorUi::InitResources();
    // Temporaries of file tasks of a run that was killed (decryptions hold plaintext).
    OutputJournal::RemoveLeftovers("monitor-outputs");
    InstallQtTranslations(app);
    int rc = 0;
    {
        TIRVOMonitor window;
        app.setActivationWindow(&window, true);
        QObject::connect(&app, &SingleApplication::messageReceived, &window, &TIRVOMonitor::slotMessageReceived);
        QObject::connect(&window, &TIRVOMonitor::ExitProgram, &app, &QApplication::quit, Qt::QueuedConnection);
        window.show();
        rc = app.exec();
    }
    return rc;
}
