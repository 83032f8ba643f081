#include "MainWindow.h"

#include "DesktopResources.h"
#include "DocToolBar.h"
#include "MsgBox.h"
#include "OFDView/OFDView.h"
#include "SysConfig.h"
#include "TLog.h"
#include "VRWindow.h"
#include "WorkFolder.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QCursor>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMenu>
#include <QMutexLocker>
#include <QtConcurrent>

#include <cstdio>

namespace {

void ShowError(const QString& text)
{
    MsgBox::ShowMessage(MSG_BOX_ERROR, QString::fromUtf8("错误"), text);
}

}  // namespace

MainWindow::MainWindow(QWidget* parent)
    : QMainWindow(parent)
{
    InitDesktopResources();
    QCoreApplication::setOrganizationName("TIRVO");
    QCoreApplication::setApplicationName("OFDBench");
    setWindowIcon(QIcon(":/images/ofd.ico"));
    setWindowTitle(QString::fromUtf8("TIRVO OFD文档签章客户端"));
    setMouseTracking(true);

    m_pToolBar = DocToolBar::AddTo(this);

    SysConfig::Instance()->Load(QCoreApplication::applicationDirPath() + "/default.ini");
    TCommon::TLogger::SetLogLevel(static_cast<TCommon::TLOGLVL>(SysConfig::Instance()->GetLogLevel()));
    // The program's own log folder, private to the user.
    const QString logDir = WorkFolder::SubDir("ofdbench");
    if (!logDir.isEmpty())
        TCommon::TLogger::SetLogFilePath(logDir.toUtf8().constData());

    TIRVO_CRYPTO::InitEngines();
    m_pKeyBox = TIRVO_CRYPTO::CreateKeyBox();
    m_pLibrary = CreatePaginEx(this);

    m_pOfdView = new OFDView(this);
    setCentralWidget(m_pOfdView);
    connect(m_pOfdView, &OFDView::PageNOChanged, this, &MainWindow::OnPageNOChanged);
    connect(m_pOfdView, &OFDView::PageClick, this, &MainWindow::OnPageClick);
    connect(m_pOfdView, &OFDView::SealSelected, this, &MainWindow::OnSealSelected);
    connect(this, &MainWindow::doSignature, this, &MainWindow::OnDoSignature, Qt::QueuedConnection);
}

MainWindow::~MainWindow()
{
    WaitForVerification();
    // The page items point into the library's model.
    m_pOfdView->Close();
    DestroyPaginEx(m_pLibrary);
    ResetSignKey();
    TIRVO_CRYPTO::DestroyKeyBox(m_pKeyBox);
    {
        QMutexLocker lock(&m_resultsMutex);
        m_results.Clear();
    }
    TIRVO_CRYPTO::UnintEngines();
}

bool MainWindow::AskSaveBeforeLeaving()
{
    if (!m_bUnsaved || !MsgBox::AskSaveDocument())
        return true;
    return SaveFile();
}

void MainWindow::OnOpenFile()
{
    if (m_bSigning)
        CancelSigning();
    if (!AskSaveBeforeLeaving())
        return;
    const QString path = QFileDialog::getOpenFileName(this, tr("Open ofd"), SysConfig::Instance()->GetLastFilePath(),
                                                      tr("Ofd Files (*.ofd)"));
    if (path.isEmpty())
        return;
    SysConfig::Instance()->SetLastFilePath(QFileInfo(path).path());

    // The library drops the open document at every Open: nothing may still point into it.
    WaitForVerification();
    {
        QMutexLocker lock(&m_resultsMutex);
        m_results.Clear();
        m_pCurrentResult = nullptr;
    }
    m_pOfdView->Close();
    m_bUnsaved = false;
    if (!m_pLibrary->Open(path)) {
        m_pToolBar->Clear();
        return;
    }
    m_pOfdView->Open(m_pLibrary);
    m_pToolBar->SetDocumentEnabled(true);
    StartVerification();
}

bool MainWindow::SaveFile()
{
    QString path = QFileDialog::getSaveFileName(this, tr("保存 OFD 文件"), QString(), tr("OFD 文件(*.ofd)"));
    if (path.isEmpty())
        return false;
    if (QFileInfo(path).suffix().isEmpty())
        path += ".ofd";
    const QFileInfo target(path);
    if (!QFileInfo(target.absolutePath()).isWritable()) {
        ShowError(QString::fromUtf8("该目录没有写权限"));
        return false;
    }
    // Written beside the target and renamed over it only when complete, so a
    // failure leaves an existing file as it was.
    const QString temporary =
        WorkFolder::UniqueName(target.absolutePath() + "/", "." + target.completeBaseName(), ".part");
    const bool saved = m_pLibrary->SaveFile(temporary)
                       && std::rename(QFile::encodeName(temporary).constData(),
                                      QFile::encodeName(target.absoluteFilePath()).constData())
                              == 0;
    if (!saved) {
        QFile::remove(temporary);
        ShowError(QString::fromUtf8("保存文件失败"));
        return false;
    }
    return true;
}

void MainWindow::OnSaveFile()
{
    m_bUnsaved = !SaveFile();
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    if (!AskSaveBeforeLeaving()) {
        event->ignore();
        return;
    }
    event->accept();
}

void MainWindow::OnZoomIn()
{
    m_pOfdView->ZoomIn();
}

void MainWindow::OnZoomOut()
{
    m_pOfdView->ZooOut();
}

void MainWindow::OnFirstPage()
{
    m_pOfdView->ShowPage(0);
}

void MainWindow::OnPrePage()
{
    m_pOfdView->PrePage();
}

void MainWindow::OnNextPage()
{
    m_pOfdView->NextPage();
}

void MainWindow::OnLastPage()
{
    m_pOfdView->ShowPage(m_pLibrary->GetPageCount() - 1);
}

void MainWindow::OnEditPageEnter()
{
    // The field shows "page/count"; typing a page number and Return goes there.
    m_pOfdView->ShowPage(m_pToolBar->TypedPage());
}

void MainWindow::OnPageNOChanged(int nPageNO)
{
    m_pToolBar->ShowPage(nPageNO, m_pLibrary->GetPageCount());
}

// ---- Verification ---------------------------------------------------------

void MainWindow::WaitForVerification()
{
    m_verification.waitForFinished();
}

void MainWindow::StartVerification()
{
    WaitForVerification();
    m_verification = QtConcurrent::run(this, &MainWindow::VerifyThread);
}

void MainWindow::VerifyThread()
{
    {
        QMutexLocker lock(&m_resultsMutex);
        m_results.Clear();
        m_pCurrentResult = nullptr;
    }
    const int count = m_pLibrary->GetSignatureCount();
    for (int i = 0; i < count; ++i) {
        const int id = m_pLibrary->GetSignatureID(i);
        if (id < 0)
            continue;
        {
            QMutexLocker lock(&m_resultsMutex);
            VerifyResult* result = m_results.AppendVerifyResult(id);
            if (!result || result->IsVerified())
                continue;
        }
        // OnVerify takes the lock itself on this thread.
        m_pLibrary->VerifySignature(id);
        QMutexLocker lock(&m_resultsMutex);
        if (VerifyResult* result = m_results.GetVerifyResult(id)) {
            result->SetSignTime(m_pLibrary->GetSignatureTime(i));
            result->SetVerified(1);
        }
    }
}

int MainWindow::OnVerify(int signId, bool digestsOk, const QByteArray& signatureXml, const QByteArray& signedValue)
{
    TLOG_INFO << "nSignID=" << signId << ", bVerifyResult=" << int(digestsOk);
    TIRVO_CRYPTO::IKXVOESEAL* seal = nullptr;
    const int code = TIRVO_CRYPTO::KXVerifyESignature(
        reinterpret_cast<const unsigned char*>(signatureXml.constData()), unsigned(signatureXml.size()),
        reinterpret_cast<const unsigned char*>(signedValue.constData()), unsigned(signedValue.size()), &seal);
    TLOG_INFO << "KXVerifyESignature Reslut=" << code;
    if (code != 0) {
        if (seal)
            TIRVO_CRYPTO::KXFreeVOESeal(seal);
        return -1;
    }
    QMutexLocker lock(&m_resultsMutex);
    VerifyResult* result = m_results.GetVerifyResult(signId);
    if (!result) {
        TIRVO_CRYPTO::KXFreeVOESeal(seal);
        return -1;
    }
    result->SetKXVOESEAL(seal);
    result->SetOfdValid(digestsOk ? 1 : 0);
    return digestsOk ? 0 : -1;
}

void MainWindow::OnSealSelected(int signId)
{
    if (m_bSigning) {
        CancelSigning();
        return;
    }
    {
        QMutexLocker lock(&m_resultsMutex);
        m_pCurrentResult = m_results.GetVerifyResult(signId);
        if (!m_pCurrentResult)
            return;
    }
    QMenu* menu = new QMenu(this);
    QAction* action = menu->addAction(QString::fromUtf8("验证签章"));
    connect(action, &QAction::triggered, this, &MainWindow::OnVerifySeal);
    menu->exec(QCursor::pos());
    qDeleteAll(menu->actions());
    delete menu;
}

void MainWindow::OnVerifySeal()
{
    if (!m_pCurrentResult)
        return;
    // A seal whose check is still running is shown once it has ended, never
    // as invalid before.
    WaitForVerification();
    QMutexLocker lock(&m_resultsMutex);
    VRWindow window(m_pCurrentResult);
    lock.unlock();
    window.exec();
}
