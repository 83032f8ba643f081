// The OFD signing program's main window: opens a document into the page
// view, signs it with the key and seal chosen in the key dialog, verifies
// every signature on a pool thread and saves the working copy.
#pragma once

#include <QFuture>
#include <QMainWindow>
#include <QMutex>
#include <QPointF>

#include "PaginEx.h"
#include "VerifyResultManager.h"
#include "tirvo_crypto.h"

class DocToolBar;
class QLabel;
class OFDView;
class UnseenSignatures;

class MainWindow : public QMainWindow, public IOfdEvent, public TIRVO_CRYPTO::ISignatureEvent {
    Q_OBJECT

public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    int OnSign(unsigned mode, const QString& signaturePath, const QByteArray& signatureXml,
               QByteArray& signedValue) override;
    int OnVerify(int signId, bool digestsOk, const QByteArray& signatureXml, const QByteArray& signedValue) override;
    int OnTimeStamp(const unsigned char* data, unsigned int len, unsigned char* token, unsigned int* tokenLen) override;
    int OnSignP1(const unsigned char* data, unsigned int len, unsigned char* signature, unsigned int* sigLen) override;

    // For tests and the shutdown: the view, the library, the run.
    OFDView* GetOfdView() const { return m_pOfdView; }
    IPaginEx* GetLibrary() const { return m_pLibrary; }
    void WaitForVerification();
    bool IsUnsaved() const { return m_bUnsaved; }
    bool IsSigning() const { return m_bSigning; }
    // Digest mode of a key algorithm (1 RSA-SHA1, 2 RSA-SHA256, 4 SM2).
    static OFD_DIGEST_MODE DigestModeOf(unsigned int algorithm);

signals:
    void doSignature(int nPage, QPointF point);

public slots:
    void OnOpenFile();
    void OnSaveFile();
    void OnZoomIn();
    void OnZoomOut();
    void OnFirstPage();
    void OnPrePage();
    void OnNextPage();
    void OnLastPage();
    void OnEditPageEnter();
    void OnPageNOChanged(int nPageNO);
    void OnSignDoc();
    void OnPageClick(int nPage, QPointF point, Qt::MouseButton button);
    void OnDoSignature(int nPage, QPointF point);
    void OnSealSelected(int signId);
    void OnVerifySeal();
    // The result window of one signature, once its check has ended.
    void ShowResultOf(int signId);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    bool SaveFile();
    // The unsaved question; false when the user wants to stay.
    bool AskSaveBeforeLeaving();
    void VerifyThread();
    // On the main thread after a run: the verdicts of unseen signatures.
    void OnVerificationDone();
    void StartVerification();
    // The status line's note of content a budget left out.
    void ShowBudgetNote();
    bool CheckSignCert(const unsigned char* der, unsigned int len);
    void ResetSignKey();
    // Leaves the seal cursor: log out unless KeepLogin, free the seal.
    void CancelSigning();

    OFDView* m_pOfdView = nullptr;
    IPaginEx* m_pLibrary = nullptr;
    DocToolBar* m_pToolBar = nullptr;
    UnseenSignatures* m_pUnseen = nullptr;
    QLabel* m_pBudgetNote = nullptr;
    void* m_pKeyBox = nullptr;
    TIRVO_CRYPTO::IKeyObject* m_pSignKey = nullptr;
    TIRVO_CRYPTO::IKXSealInfo* m_pSeal = nullptr;
    VerifyResultManager m_results;
    VerifyResult* m_pCurrentResult = nullptr;
    bool m_bSigning = false;
    bool m_bUnsaved = false;
    int m_nSignType = 1;
    int m_nFirstPage = 0;
    int m_nLastPage = 0;
    int m_nCrossCount = 8;
    int m_nKeyError = 0;  // the key's last failure during a signing, 0 when none

    QMutex m_resultsMutex;
    QFuture<void> m_verification;
};
