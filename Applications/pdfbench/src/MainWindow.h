#pragma once

#include "DocSignServer.h"

#include <QMainWindow>
#include <QPoint>
#include <QString>

class DocToolBar;
class PdfView;
class UnseenSignatureLine;
class VerifyResult;
namespace TCommon {
class TBuffer;
}

// Main window of PDFBench: tool bar, page view, signer and key box; the
// open, save and close flows and the sealing and verification roads.
// The user's file is never written while a document is open: it is copied
// to a working copy, sealing rewrites that copy, saving copies it out.
class MainWindow : public QMainWindow
{
    Q_OBJECT
    friend class DocToolBar;  // connects its buttons to the slots below

public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

signals:
    void doSignature(int nPage, QPoint point);
    void doVerify(int nPage, QPoint point);

private slots:
    void OnOpenFile();
    void OnSaveFile();
    void OnFirstPage();
    void OnPrePage();
    void OnNextPage();
    void OnLastPage();
    void OnEditPageEnter();
    void OnZoomIn();
    void OnZoomOut();
    void OnPageNOChanged(int nPageNO);
    void OnSignDoc();
    void OnPageClick(int nPage, QPoint point, Qt::MouseButton b);
    void OnDoSignature(int nPage, QPoint point);
    void OnDoVerify(int nPage, QPoint point);
    void OnVerifySeal();
    // The result window of a signature named in the status line.
    void ShowResultOf(int signId);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    bool SaveFile();
    unsigned int LoadPdfToServer(const QString& path);
    bool AskSaveModified();
    // Replaces the working copy with the signer's document, whose bytes go
    // to signedBytes, whole or not at all (the copy then stays as it was).
    // 0, or the errno of the failure. Touches no widget (runs on a worker).
    int ReplaceWorkFile(TCommon::TBuffer* signedBytes);

    bool CheckSignCert(const unsigned char* der, unsigned int len);
    void SetSealCursor();
    double ScaleValue() const;
    double PixelsPerMM() const;
    bool IsStampInPage(QPoint pixels, int page);
    void RotaionPoint(int page, QPoint& point);
    void EndSealMode();
    void ResetSignKey();
    // Names the signatures that show no seal, with their verdicts.
    void ShowUnseenSignatures();

    PdfView* m_pPdfView = nullptr;
    bool m_bSealMode = false;
    sign_param m_signParam;
    QString m_strCacheDir;
    QString m_strWorkFile;
    bool m_bModified = false;
    DocSignServer* m_pSigner = nullptr;
    VerifyResult* m_pVerifyResult = nullptr;
    void* m_pKeyBox = nullptr;

    DocToolBar* m_pToolBar = nullptr;
    UnseenSignatureLine* m_pUnseen = nullptr;
};
