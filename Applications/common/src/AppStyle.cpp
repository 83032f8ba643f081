#include "AppStyle.h"

#include "DesktopResources.h"

#include <QApplication>
#include <QFile>
#include <QLibraryInfo>
#include <QTranslator>
#include <QPalette>
#include <QStringList>
#include <QTextStream>

void ApplyProgramStyle(QApplication& app)
{
    InitDesktopResources();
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

void InstallQtTranslations(QApplication& app)
{
    QTranslator* translator = new QTranslator(&app);
    if (translator->load(QStringLiteral("qtbase_zh_CN"), QLibraryInfo::location(QLibraryInfo::TranslationsPath)))
        app.installTranslator(translator);
    else
        delete translator;
}
