// A small notice that slides up at the right edge of the screen; kind 1
// offers the download of a renewed certificate.
#pragma once

#include <QDialog>

#include <string>

class QLabel;
class QPushButton;
class QTextEdit;
class QTimer;

class FormRemindPopup : public QDialog
{
    Q_OBJECT
public:
    explicit FormRemindPopup(QWidget* parent = nullptr);
    void SetRemindContent(const QString& text);

    int m_nKind = 0; // 0 the button only closes, 1 certificate download
    // The key a download notice is for: it closes when that key goes.
    std::string m_strKeySN;

signals:
    void SendCertDownMsg();

public slots:
    void slotBtnOK();
    void slotCloseDlgMsg();
    void slotMoveWidget();

private:
    QString m_strMessage;
    QTextEdit* edtMsg = nullptr;
    QTimer* m_pTimer = nullptr;
    int m_nX = 0;
    int m_nScreenHeight = 0;
    int m_nY = 0;
};
