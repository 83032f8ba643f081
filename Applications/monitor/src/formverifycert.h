// Proves that the current key works: PIN check, then sign, verify, encrypt
// and decrypt a fixed text, one result line per step.
#pragma once

#include <QDialog>

#include <string>

class QLineEdit;
class QPushButton;
class QTextEdit;

class FormVerifyCert : public QDialog
{
    Q_OBJECT
public:
    explicit FormVerifyCert(QWidget* parent = nullptr);
    // The key the dialog was opened for; its action refuses any other.
    const std::string& keySerial() const { return m_strKeySN; }

public slots:
    int slotCertTest();
    void slotCloseVerifyCert();
    void slotEchoMode();

private:
    std::string m_strKeySN;
    QLineEdit* edtUserPin = nullptr;
    QTextEdit* edtCertVerifyResult = nullptr;
    QPushButton* m_pEchoButton = nullptr;
};
