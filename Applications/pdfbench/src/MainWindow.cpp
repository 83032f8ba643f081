#include "MainWindow.h"

#include "BusyWork.h"
#include "DesktopResources.h"
#include "DocFileDialog.h"
#include "DocToolBar.h"
#include "MsgBox.h"
#include "PdfView.h"
#include "SysConfig.h"
#include "TBuffer.h"
#include "TFile.h"
#include "TLog.h"
#include "UnseenSignatureLine.h"
#include "WorkFolder.h"
#include "WriteErrorText.h"
#include "tirvo_crypto.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QShortcut>
#include <QStatusBar>

#include <cerrno>
#include <climits>
#include <unistd.h>

namespace {

const char kPdfFilter[] = "PDF 文件(*.pdf)";
constexpr qint64 kCopyChunk = 1 << 20;

// Copies `from` over `to` through a temporary file beside `to`, renamed over
// it only when complete, so a failure leaves the old file untouched. 0, or
// the errno of the failure.
int CopyReplacing(const QString& from, const QString& to)
{
    QFile in(from);
    QSaveFile out(to);
    if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly))
        return errno != 0 ? errno : EIO;
    QByteArray chunk;
    errno = 0;
    while (!(chunk = in.read(kCopyChunk)).isEmpty()) {
        if (out.write(chunk) != chunk.size())
            return errno != 0 ? errno : EIO;
    }
    if (in.error() != QFileDevice::NoError)
        return EIO;
    // Flushed and synced here, where the write's errno can still be read.
    if (!out.flush() || fsync(out.handle()) != 0)
        return errno != 0 ? errno : EIO;
    return out.commit() ? 0 : (errno != 0 ? errno : EIO);
}

}  // namespace

MainWindow::MainWindow(QWidget* parent)
    : QMainWindow(parent)
{
    InitDesktopResources();
    QCoreApplication::setOrganizationName("TIRVO");
    QCoreApplication::setApplicationName("PDFBench");
    setWindowIcon(QIcon(":/images/pdf.ico"));
    setWindowTitle(QString::fromUtf8("TIRVO PDF 签章客户端"));

    m_pToolBar = DocToolBar::AddTo(this);
    m_signParam = sign_param();

    // A private per-user folder and a per-process name (nothing at a shared, predictable path).
    m_strCacheDir = WorkFolder::SubDir("~Cache");
    if (!m_strCacheDir.isEmpty()) {
        WorkFolder::RemoveStale(m_strCacheDir);  // left by a program that crashed
        m_strWorkFile = WorkFolder::UniqueName(m_strCacheDir, "tirvo_temp", ".pdf");
    }

    SysConfig::Instance()->Load(QCoreApplication::applicationDirPath() + "/default.ini");
    TCommon::TLogger::SetLogLevel(static_cast<TCommon::TLOGLVL>(SysConfig::Instance()->GetLogLevel()));

    TIRVO_CRYPTO::InitEngines();
    m_pKeyBox = TIRVO_CRYPTO::CreateKeyBox();

    m_pPdfView = new PdfView(this);
    connect(m_pPdfView, &PdfView::pageNOChanged, this, &MainWindow::OnPageNOChanged);
    connect(m_pPdfView, &PdfView::pageClick, this, &MainWindow::OnPageClick, Qt::DirectConnection);
    // The seal cursor keeps the seal's real size at every zoom.
    connect(m_pPdfView, &PdfView::zoomFactorChanged, this, [this] {
        if (m_bSealMode)
            SetSealCursor();
    });
    setCentralWidget(m_pPdfView);
    m_pUnseen = new UnseenSignatureLine(this);
    statusBar()->addWidget(m_pUnseen, 1);
    statusBar()->hide();
    connect(m_pUnseen, &UnseenSignatureLine::ResultRequested, this, &MainWindow::ShowResultOf);

    m_pSigner = new DocSignServer();

    connect(this, &MainWindow::doSignature, this, &MainWindow::OnDoSignature, Qt::QueuedConnection);
    // Escape leaves the seal cursor, wherever the focus is in the window.
    connect(new QShortcut(QKeySequence(Qt::Key_Escape), this), &QShortcut::activated, this, [this] {
        if (m_bSealMode)
            EndSealMode();
    });
    connect(this, &MainWindow::doVerify, this, &MainWindow::OnDoVerify, Qt::QueuedConnection);
}

MainWindow::~MainWindow()
{
    ResetSignKey();
    delete m_pSigner;
    m_pSigner = nullptr;
    TIRVO_CRYPTO::DestroyKeyBox(m_pKeyBox);
    TIRVO_CRYPTO::UnintEngines();
    if (!m_strWorkFile.isEmpty())
        QFile::remove(m_strWorkFile);
}

void MainWindow::OnPageNOChanged(int nPageNO)
{
    m_pToolBar->ShowPage(nPageNO, m_pPdfView->pageCount());
}

void MainWindow::OnEditPageEnter()
{
    m_pPdfView->showPage(m_pToolBar->TypedPage());
}

void MainWindow::OnFirstPage() { m_pPdfView->showPage(0); }
void MainWindow::OnPrePage() { m_pPdfView->prePage(); }
void MainWindow::OnNextPage() { m_pPdfView->nextPage(); }
void MainWindow::OnLastPage() { m_pPdfView->showPage(m_pPdfView->pageCount() - 1); }
void MainWindow::OnZoomIn() { m_pPdfView->setZoomFactor(m_pPdfView->zoomFactor() * 1.25); }
void MainWindow::OnZoomOut() { m_pPdfView->setZoomFactor(m_pPdfView->zoomFactor() * 0.8); }

// True when the caller may go on: not modified, the user declined, or saved.
bool MainWindow::AskSaveModified()
{
    if (!m_bModified)
        return true;
    switch (MsgBox::AskSaveDocument()) {
    case MsgBox::SAVE_FIRST: return SaveFile();
    case MsgBox::DISCARD: return true;
    case MsgBox::STAY: break;
    }
    return false;
}

void MainWindow::OnOpenFile()
{
    if (!AskSaveModified())
        return;
    const QString path = DocFileDialog::OpenFileName(this, QString::fromUtf8("打开 PDF 文件"),
                                                      SysConfig::Instance()->GetLastFilePath(),
                                                      QString::fromUtf8(kPdfFilter));
    if (path.isEmpty())
        return;
    EndSealMode();  // the seal was meant for the document being replaced
    SysConfig::Instance()->SetLastFilePath(QFileInfo(path).absolutePath());

    if (!m_pPdfView->loadDocument(QFile::encodeName(path).constData())) {
        // The document open before stays as it was, seals and all.
        MsgBox::ShowMessage(MSG_BOX_ERROR, QString::fromUtf8("错误"),
                            QString::fromUtf8(m_pPdfView->needsPassword() ? "此文档需要密码才能打开" : "打开文件失败"));
        return;
    }
    m_pToolBar->SetDocumentEnabled(true);
    LoadPdfToServer(path);
    ShowUnseenSignatures();
    if (!m_pSigner->IsSignable()) {
        // Shown now rather than after the PIN: the view can show this file,
        // the signer cannot seal it.
        m_pToolBar->SignButton()->setEnabled(false);
        MsgBox::ShowMessage(MSG_BOX_ALARM, QString::fromUtf8("提示"), m_pSigner->m_strMessage);
    }
    m_bModified = false;
    m_pVerifyResult = nullptr;
    QFile::remove(m_strWorkFile);
    // The copy is the user's to write whatever the document's mode: a
    // read-only document is sealed too.
    if (m_strWorkFile.isEmpty() || !QFile::copy(path, m_strWorkFile)
        || !QFile::setPermissions(m_strWorkFile, QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        TLOG_ERROR << "cannot make the working copy";
}

unsigned int MainWindow::LoadPdfToServer(const QString& path)
{
    // Parsing and verifying a large document takes a while: the window keeps repainting.
    unsigned int code = 0;
    BusyWork::Run([&] { code = m_pSigner->LoadFile(path); });
    return code;
}

void MainWindow::OnSaveFile()
{
    // A save the user cancelled leaves the state as it was.
    if (SaveFile())
        m_bModified = false;
}

bool MainWindow::SaveFile()
{
    QString path = DocFileDialog::SaveFileName(this, QString::fromUtf8("保存 PDF 文件"), QString(),
                                                QString::fromUtf8(kPdfFilter));
    if (path.isEmpty())
        return false;
    if (QFileInfo(path).suffix().isEmpty())
        path += ".pdf";
    if (!QFileInfo(QFileInfo(path).absolutePath()).isWritable()) {
        MsgBox::ShowMessage(MSG_BOX_ERROR, QString::fromUtf8("错误"), QString::fromUtf8("该目录没有写权限"));
        return false;
    }
    errno = 0;
    const int error = m_strWorkFile.isEmpty() ? ENOENT : CopyReplacing(m_strWorkFile, path);
    if (error != 0) {
        MsgBox::ShowMessage(MSG_BOX_ERROR, QString::fromUtf8("错误"),
                            WriteErrorText::Of(QString::fromUtf8("保存文件失败"), error));
        return false;
    }
    return true;
}

int MainWindow::ReplaceWorkFile(TCommon::TBuffer* signedBytes)
{
    if (m_pSigner->GetFileContent(signedBytes) != 0 || signedBytes->GetLength() == 0
        || signedBytes->GetLength() > unsigned(INT_MAX) || m_strWorkFile.isEmpty())
        return EIO;
    errno = 0;
    if (!TCommon::TWriteFileAtomic(QFile::encodeName(m_strWorkFile).constData(), signedBytes->GetData(),
                                   signedBytes->GetLength(), 0600))
        return errno != 0 ? errno : EIO;
    return 0;
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    if (!AskSaveModified()) {
        event->ignore();
        return;
    }
    EndSealMode();
    event->accept();
}
