// The look of the signature verification window shared by the desktop
// programs: a frameless 640 x 480 dialog with the verdict, the signer's
// certificate and signing time, and the time stamp. Each program's window
// fills it from its own result class.
#pragma once

#include <QDialog>
#include <QString>

#include <ctime>

#include "DialogDrag.h"

class QLabel;

class VerifyWindowBase : public QDialog
{
    Q_OBJECT

public:
    // "2024/05/01 09:30:00 +08'00'": the instant in local time with the
    // offset in force then; empty for 0 (no time known) and before.
    static QString FormatTimeToLocal(time_t t);

protected:
    VerifyWindowBase();

    // The mark beside a verdict: valid, invalid, or a warning (the check
    // could not run, or covers only part of the document).
    enum Mark { MARK_VALID, MARK_INVALID, MARK_WARNING };

    // Icon, verdict and the line under it.
    void ShowStatus(Mark mark, const QString& title, const QString& text);
    // certBase64 may be null or empty: the rows stay empty.
    void ShowSigner(const char* certBase64, const QString& signTime);
    // Without a time stamp one line says so.
    void ShowTimestamp(bool present, const char* certBase64, time_t when);

    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

    QLabel* m_pStatusIcon = nullptr;
    QLabel* m_pStatusTitle = nullptr;
    QLabel* m_pStatusText = nullptr;

private slots:
    void okBtn_press();
    void closeBtn_press();

private:
    // Texts are plain: certificate names come from outside.
    QLabel* AddLabel(const QRect& rect, const QString& text, const QString& style);
    void AddRow(int captionX, int captionW, int valueX, int y, const QString& caption, const QString& value);

    DialogDrag m_drag;
};
