// Small pieces shared by the monitor's panels and dialogs.
#pragma once

#include <QString>

class QLineEdit;
class QMargins;
class QVBoxLayout;
class QPushButton;
class QWidget;

namespace MonitorUi {

// Registers the monitor's pictures and style sheets (once).
void InitResources();

// The form's one inner widget (named, with a styled background) filling it
// without margins; returns the inner widget's vertical layout.
QVBoxLayout* FormBody(QWidget* form, const char* innerName, int spacing, const QMargins& margins);
// A title row of the small dialogs: the title label (at least 100 x 20), a
// stretch and a 20 x 20 close button, which is returned.
QPushButton* TitleRow(QVBoxLayout* layout, const char* labelName, const QString& text, const char* closeName,
                      int bottomMargin);
// Applies a style sheet resource (its bytes up to the first NUL, Latin-1);
// false when it cannot be opened.
bool ApplyStyleSheet(QWidget* widget, const QString& resource);
// An information box without parent, titled "提示", one OK button.
void ShowInfo(const QString& text);
// True when path does not exist yet, or the user agrees to replace it.
bool ConfirmReplace(const QString& path);
// Frameless, application-modal dialog shown centred on the panel.
void ShowChildDialog(QWidget* dialog, QWidget* panel);
void CenterOn(QWidget* dialog, QWidget* panel);
// An 18 x 18 button inside the PIN field that toggles its echo mode.
QPushButton* AddEchoButton(QLineEdit* edit);
void ToggleEcho(QLineEdit* edit, QPushButton* button);
// Opens an http or https address in the default browser; anything else is refused.
bool OpenWebPage(const QString& address);

} // namespace MonitorUi
