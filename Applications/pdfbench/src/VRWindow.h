#pragma once

#include <QDialog>
#include <QString>

#include <ctime>

#include "DialogDrag.h"

class QLabel;
class QWidget;
class VerifyResult;

// Modal, frameless dialog that shows one signature's verification: valid or
// not, the signer's certificate, the signing time and the time stamp.
class VRWindow : public QDialog
{
    Q_OBJECT

public:
    // Builds the whole dialog from the result's state now; result is not
    // owned and must outlive the dialog.
    explicit VRWindow(VerifyResult* result);

    // "2024/05/01 09:30:00 +08'00'": local time with the zone's standard
    // offset in whole hours.
    static QString FormatTimeToLocal(time_t t);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private slots:
    void okBtn_press();
    void closeBtn_press();

private:
    void InitFrame();
    void InitStatus();
    void InitSigner();
    void InitTimestamp();
    QLabel* AddLabel(const QRect& rect, const QString& text, const QString& style);
    void AddRow(int captionX, int captionW, int valueX, int y, const QString& caption, const QString& value);

    DialogDrag m_drag;
    QLabel* m_pStatusIcon = nullptr;
    QLabel* m_pStatusTitle = nullptr;
    QLabel* m_pStatusText = nullptr;
    VerifyResult* m_pResult = nullptr;
};
