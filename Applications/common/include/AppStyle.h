#pragma once

class QApplication;

// The program's light-blue theme, compiled in as ":qss/lightblue.qss": its
// palette and style sheet. Without the resource Qt's defaults stay.
void ApplyProgramStyle(QApplication& app);
// Qt's own dialogs (file dialog, replace question) in Chinese, like the
// program's texts; without the translation files they stay in English.
// Installs once per application.
void InstallQtTranslations(QApplication& app);
// The start-up the document programs share: their style and Qt's dialogs
// in Chinese.
void StartDesktopProgram(QApplication& app);
