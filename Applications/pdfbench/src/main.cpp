/*
 * Starts the desktop program: resources first, then the application object, then one maximised
 * main window that lives until the event loop ends.
 */
#include "AppStyle.h"
#include "DesktopResources.h"
#include "MainWindow.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    InitDesktopResources();
    QApplication app(argc, argv);
    StartDesktopProgram(app);
    MainWindow window;
    window.showMaximized();
    return app.exec();
}
