#include "AppStyle.h"
#include "DesktopResources.h"
#include "MainWindow.h"
#include "StopSignals.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    InitDesktopResources();
    QApplication app(argc, argv);
    StartDesktopProgram(app);
    // Stopped by a signal, the window still goes its normal way and its
    // working copy with it.
    StopSignals::Install(&app);
    MainWindow window;
    window.showMaximized();
    return app.exec();
}
