// Changes the user PIN of the current key; shows the key's PIN rule.
#pragma once

#include <QDialog>

#include <string>

class QLabel;
class QLineEdit;
class QTextBrowser;

class FormModifyPin : public QDialog
{
    Q_OBJECT
public:
    explicit FormModifyPin(QWidget* parent = nullptr);
    // The key the dialog was opened for; its action refuses any other.
    const std::string& keySerial() const { return m_strKeySN; }
    void GetPinRegex();

    QString m_strRegex;
    QString m_strExplain;

public slots:
    void slotModifyUserPin();
    void slotCloseModifyPin();

private:
    std::string m_strKeySN;
    QLineEdit* edtOldPin = nullptr;
    QLineEdit* edtNewPin = nullptr;
    QLineEdit* edtRenewPin = nullptr;
    QTextBrowser* textModifyPinRemind = nullptr;
    QLabel* labelModifyPinResult = nullptr;
};
