/*
 * Gives panels and dialogs a common frame, message boxes, style sheets, a PIN echo button and a
 * guarded way to open web pages. FormBody creates the layout that TitleRow then fills, and
 * AddEchoButton creates the button that ToggleEcho later switches. The buttons are returned
 * unconnected, so the caller wires up their clicks.
 */
#include "uihelpers.h"

#include <QAction>
#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>
#include <QWidgetAction>

#include <mutex>

// Stays outside the namespaces because Q_INIT_RESOURCE declares an external function and does not
// work inside one.
static void RegisterMonitorResources()
{
    Q_INIT_RESOURCE(monitor);
}

namespace {

const char* kEchoHidden =
    "QPushButton{border:transparent;background-color: transparent;background-image:url(://image//Image//btnEchoMode.png);}";
const char* kEchoShown =
    "QPushButton{border:transparent;background-color: transparent;background-image:url(://image//Image//btnEchoMode_Pressed.png);}";

} // namespace

namespace MonitorUi {

void InitResources()
{
    static std::once_flag once;
    std::call_once(once, RegisterMonitorResources);
}

// The form must not have a layout yet, since Qt does not replace an existing one.
QVBoxLayout* FormBody(QWidget* form, const char* innerName, int spacing, const QMargins& margins)
{
    auto* outer = new QHBoxLayout(form);
    outer->setSpacing(0);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* inner = new QWidget(form);
    inner->setObjectName(innerName);
    inner->setAttribute(Qt::WA_StyledBackground, true);
    outer->addWidget(inner);
    auto* layout = new QVBoxLayout(inner);
    layout->setSpacing(spacing);
    layout->setContentsMargins(margins);
    return layout;
}

QPushButton* TitleRow(QVBoxLayout* layout, const char* labelName, const QString& text, const char* closeName,
                      int bottomMargin)
{
    // The layout must already be installed on a widget, as the one from FormBody is; that widget
    // becomes the parent of the label and button.
    QWidget* inner = layout->parentWidget();
    auto* row = new QHBoxLayout();
    row->setSpacing(0);
    row->setContentsMargins(0, 0, 0, bottomMargin);
    auto* label = new QLabel(text, inner);
    label->setObjectName(labelName);
    label->setMinimumSize(100, 20);
    row->addWidget(label);
    row->addStretch();
    auto* close = new QPushButton(inner);
    close->setObjectName(closeName);
    close->setFixedSize(20, 20);
    row->addWidget(close);
    layout->addLayout(row);
    return close;
}

bool ApplyStyleSheet(QWidget* widget, const QString& resource)
{
    QFile file(resource);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QByteArray bytes = file.readAll();
    // Cuts at the first NUL: of "QLabel{}", a NUL and further bytes, the first 8 bytes remain.
    // Without a NUL the whole file is used.
    const int nul = bytes.indexOf('\0');
    if (nul >= 0)
        bytes.truncate(nul);
    widget->setStyleSheet(QString::fromLatin1(bytes));
    // Says that the resource was read, not that the style sheet is valid.
    return true;
}

void ShowInfo(const QString& text)
{
    QMessageBox::information(nullptr, QStringLiteral("提示"), text, QMessageBox::Ok);
}

bool ConfirmReplace(const QString& path)
{
    if (!QFileInfo::exists(path))
        return true;
    // No is the default button, so pressing Enter keeps the existing file. Nothing is deleted
    // here.
    return QMessageBox::question(nullptr, QStringLiteral("提示"),
                                 QStringLiteral("文件已存在，是否覆盖？\n") + path,
                                 QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
}

void CenterOn(QWidget* dialog, QWidget* panel)
{
    // A dialog is a top-level window, so move() needs screen coordinates. For a 750 wide panel at
    // x 400 and a 350 wide dialog, x becomes 400 + 200 = 600.
    const QPoint origin = panel->mapToGlobal(QPoint(0, 0));
    dialog->move(origin.x() + (panel->width() - dialog->width()) / 2,
                 origin.y() + (panel->height() - dialog->height()) / 2);
}

// Returns at once, without waiting for the dialog to close. Flags and modality are set before
// show(), and centring comes after it because showing can still change the dialog's size.
void ShowChildDialog(QWidget* dialog, QWidget* panel)
{
    dialog->setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    dialog->setWindowModality(Qt::ApplicationModal);
    dialog->show();
    CenterOn(dialog, panel);
}

QPushButton* AddEchoButton(QLineEdit* edit)
{
    auto* button = new QPushButton(edit);
    button->setObjectName("btnEchoMode");
    button->setFixedSize(18, 18);
    // Otherwise the button would inherit the text cursor of the field.
    button->setCursor(Qt::ArrowCursor);
    // Matches a field in Password mode, which the caller has to set.
    button->setStyleSheet(kEchoHidden);
    auto* action = new QWidgetAction(edit);
    action->setDefaultWidget(button);
    edit->addAction(action, QLineEdit::TrailingPosition);
    return button;
}

void ToggleEcho(QLineEdit* edit, QPushButton* button)
{
    if (edit->echoMode() == QLineEdit::Password) {
        edit->setEchoMode(QLineEdit::Normal);
        button->setStyleSheet(kEchoShown);
    } else {
        edit->setEchoMode(QLineEdit::Password);
        button->setStyleSheet(kEchoHidden);
    }
}

bool OpenWebPage(const QString& address)
{
    const QUrl url(address, QUrl::TolerantMode);
    if (!url.isValid() || (url.scheme() != "http" && url.scheme() != "https") || url.host().isEmpty())
        return false;
    return QDesktopServices::openUrl(url);
}

} // namespace MonitorUi
