#include "DesktopResources.h"
#include "MainWindow.h"

#include <QApplication>
#include <QFile>
#include <QPalette>
#include <QStringList>
#include <QTextStream>

namespace {

// The light-blue theme compiled in as ":qss/lightblue.qss"; without it the
// program keeps Qt's default style.
void ApplyStyle(QApplication& app)
{
    QFile file(":qss/lightblue.qss");
    if (!file.open(QIODevice::ReadOnly))
        return;
    QTextStream in(&file);
    QStringList words;
    while (!in.atEnd()) {
        QString word;
        in >> word;
        if (!word.isEmpty())
            words.append(word);
    }
    QApplication::setPalette(QPalette(QColor("#EAF7FF")));
    app.setStyleSheet(words.join("\n"));
    file.close();
}

}  // namespace

int main(int argc, char* argv[])
{
    InitDesktopResources();
    QApplication app(argc, argv);
    ApplyStyle(app);
    MainWindow window;
    window.showMaximized();
    return app.exec();
}
