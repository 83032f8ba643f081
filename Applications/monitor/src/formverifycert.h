// Proves that the current key works: PIN check, then sign, verify, encrypt
// and decrypt a fixed text, one result line per step.
#pragma once

#include <QDialog>

class QLineEdit;
class QPushButton;
class QTextEdit;

class FormVerifyCert : public QDialog
{
    Q_OBJECT
public:
    explicit FormVerifyCert(QWidget* parent = nullptr);

public slots:
    int slotCertTest();
    void slotCloseVerifyCert();
    void slotEchoMode();

private:
    QLineEdit* edtUserPin = nullptr;
    QTextEdit* edtCertVerifyResult = nullptr;
    QPushButton* m_pEchoButton = nullptr;
};
