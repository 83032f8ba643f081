#include "AppStyle.h"
#include "DesktopResources.h"
#include "MainWindow.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    InitDesktopResources();
    QApplication app(argc, argv);
    ApplyProgramStyle(app);
    MainWindow window;
    window.showMaximized();
    return app.exec();
}
