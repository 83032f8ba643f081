#pragma once

class QApplication;

// The program's light-blue theme, compiled in as ":qss/lightblue.qss": its
// palette and style sheet. Without the resource Qt's defaults stay.
void ApplyProgramStyle(QApplication& app);
