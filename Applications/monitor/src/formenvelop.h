// File processing: sign, verify, envelope and decrypt local files with the
// current key. The panel names the outputs and reports every outcome.
#pragma once

#include <QWidget>

#include <string>

class QLineEdit;
class QPushButton;

class FormEnvelop : public QWidget
{
    Q_OBJECT
public:
    explicit FormEnvelop(QWidget* parent = nullptr);

    bool CheckCertExist(bool signing);

    // Output names: folder + "/" + the input's file name + suffix, and the
    // decrypted name: the encrypted name without its last extension, with
    // "_Plain" before its last "." (or at its end).
    static QString FileNameOf(const QString& path);
    static QString OutputPath(const QString& folder, const QString& input, const QString& suffix);
    static QString PlainPath(const QString& folder, const QString& encrypted);

public slots:
    void slotInitShow();
    void slotEchoMode();
    void slotGetSignPlainFile();
    void slotGetSignedPath();
    void slotGetVerifyPlainFile();
    void slotGetSignValuePath();
    void slotGetEncPlainFile();
    void slotGetEncedPath();
    void slotGetDecFile();
    void slotGetEnvFile();
    void slotGetDecedPath();
    void slotFileSign();
    void slotFileSignVerify();
    void slotFileEnc();
    void slotFileDec();

private:
    void BuildForm();
    void OpenFileInto(QLineEdit* edit);
    void OpenFolderInto(QLineEdit* edit);
    // True when the PIN logs in to the current key, whose serial is kept;
    // else the message has been shown.
    bool PinAccepted(const QString& pin, const QString& wrongText, const QString& lockedText);
    // After the replace question: the key the PIN was checked on is still
    // the current key, else "KEY已拔出" was shown.
    bool PinKeyStillThere();

    std::string m_strPinKeySN;
    QLineEdit* edtUserPin = nullptr;
    QPushButton* m_pEchoButton = nullptr;
    QLineEdit* edtSignPlainPath = nullptr;
    QLineEdit* edtSignedPath = nullptr;
    QLineEdit* edtVerifyPlainPath = nullptr;
    QLineEdit* edtSignValuePath = nullptr;
    QLineEdit* edtEncPlainPath = nullptr;
    QLineEdit* edtEncedPath = nullptr;
    QLineEdit* edtDecFilePath = nullptr;
    QLineEdit* edtDecEnvPath = nullptr;
    QLineEdit* edtDecedPath = nullptr;
};
