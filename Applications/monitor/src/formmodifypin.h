// Changes the user PIN of the current key; shows the key's PIN rule.
#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;
class QTextBrowser;

class FormModifyPin : public QDialog
{
    Q_OBJECT
public:
    explicit FormModifyPin(QWidget* parent = nullptr);
    void GetPinRegex();

    QString m_strRegex;
    QString m_strExplain;

public slots:
    void slotModifyUserPin();
    void slotCloseModifyPin();

private:
    QLineEdit* edtOldPin = nullptr;
    QLineEdit* edtNewPin = nullptr;
    QLineEdit* edtRenewPin = nullptr;
    QTextBrowser* textModifyPinRemind = nullptr;
    QLabel* labelModifyPinResult = nullptr;
};
