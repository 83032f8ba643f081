/*
 * Gives a program its style sheet, palette and Chinese Qt texts; a missing resource or translation
 * file changes nothing and reports no error.
 */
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
    // Has to come before the open: until the resource is registered the ":qss" path does not exist
    // and the function would return without a style.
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
    const QString name = QStringLiteral("qtbase_zh_CN");
    if (app.findChild<QTranslator*>(name, Qt::FindDirectChildrenOnly))
        return;
    // The object name set here is what findChild looks for on a later call; a failed load deletes
    // the translator, so a later call tries again.
    QTranslator* translator = new QTranslator(&app);
    translator->setObjectName(name);
    if (translator->load(name, QLibraryInfo::location(QLibraryInfo::TranslationsPath)))
        app.installTranslator(translator);
    else
        delete translator;
}

void StartDesktopProgram(QApplication& app)
{
    ApplyProgramStyle(app);
    InstallQtTranslations(app);
}
