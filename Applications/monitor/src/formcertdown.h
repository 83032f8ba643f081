// The renewal dialog: with the key's PIN it backs up the key's files,
// makes new requests, clears the key's files, downloads and installs the
// new certificates (which replace the old ones and their keys only then),
// writes the files back and reports to the authority. It
// acts only on the key whose serial the order was made for, and stops when
// that key goes away.
#pragma once

#include <QList>
#include <QSslCertificate>
#include <QWidget>

#include "certrecords.h"
#include "httpctrl.h"

class QLineEdit;
class QProgressBar;
class QPushButton;

class FormCertDown : public QWidget
{
    Q_OBJECT
public:
    explicit FormCertDown(QWidget* parent = nullptr);

    // Also binds the dialog to the current key: its PIN goes to no other.
    void SetDownData(const RequestCertDownLoad& req, const ResponseCertDownLoad& resp);
    const std::string& keySerial() const { return m_strKeySN; }
    unsigned int DownAndInstall(RequestCertDownLoad& req, ResponseCertDownLoad& resp);

    // Steps; 0 for success.
    unsigned int BackupFile();
    unsigned int DeleteKeyFile();
    // Deletes the key's certificates. Not a step of the renewal: the old
    // certificates sign on until the installation replaces them.
    unsigned int DeleteExistCerts();
    unsigned int CreateP10(RequestCertDownLoad& req, ResponseCertDownLoad& resp);
    unsigned int DownLoadCert(RequestCertDownLoad& req, ResponseCertDownLoad& resp);
    unsigned int InstallCert(ResponseCertDownLoad& resp);
    unsigned int CertDownCallBack(RequestCertDownLoad& req, ResponseCertDownLoad& resp);
    // Puts back the saved files missing from the key, from memory; then the
    // backup goes. 0 when every one went back.
    unsigned int BackWriteFile();
    unsigned int GetFilePath(const QString& keySN, QString& path);
    void SetProgBar(int value, const QString& text);

signals:
    void CertDownSuccess();
    // A renewal that ran and failed: the panel shows the key as it now is.
    void CertDownFailed();

public slots:
    void slotStartDown();
    void slotEchoMode();
    void slotCloseCertDown();

private:
    // True while the key the renewal started with is still the current, plugged key.
    bool KeyUnchanged() const;
    // Checks the order values that drive the destructive steps.
    bool OrderIsSound(const RequestCertDownLoad& req, const ResponseCertDownLoad& resp) const;
    // The downloaded certificates come from a trusted issuer, are valid now
    // for a while and are issued to the order's subject.
    bool CertsAreRight(const ResponseCertDownLoad& resp) const;
    // The configured authority ("ServerConfig/CertIssuer", a certificate
    // file), else the issuer of the key's old signing certificate.
    QList<QSslCertificate> TrustedIssuers(const QList<QSslCertificate>& bundle) const;
    // Tells the authority the outcome after a download.
    void DeliverCallback(RequestCertDownLoad& req, ResponseCertDownLoad& resp);
    void SetBusy(bool busy);

    HttpCtrl m_httpCtrl;
    RequestCertDownLoad m_request;
    ResponseCertDownLoad m_response;
    QLineEdit* edtUserPin = nullptr;
    QPushButton* btCertDown = nullptr;
    QPushButton* btnCloseCertDown = nullptr;
    QPushButton* m_pEchoButton = nullptr;
    QProgressBar* progBarCertDown = nullptr;
    std::string m_strKeySN;
    std::string m_strPinnedSN;
    // The key's files read when the renewal started: saved, deleted, restored.
    std::vector<KeyFileData> m_files;
    // The key's signing certificate before the renewal (Base64 DER).
    std::string m_oldSignCert;
    // The call-back is kept in the backup until delivered.
    bool m_bCallbackNoted = false;
    bool m_bRunning = false;
};
