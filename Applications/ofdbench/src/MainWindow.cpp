#include "MainWindow.h"

#include "DesktopResources.h"
#include "DocFileDialog.h"
#include "DocToolBar.h"
#include "MsgBox.h"
#include "OFDView/OFDView.h"
#include "OFDView/OfdSealItem.h"
#include "SysConfig.h"
#include "TLog.h"
#include "UnseenSignatures.h"
#include "VRWindow.h"
#include "WorkFolder.h"
#include "WriteErrorText.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QCursor>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QMutexLocker>
#include <QShortcut>
#include <QStatusBar>
#include <QtConcurrent>

#include <cerrno>
#include <cstdio>
#include <sys/stat.h>

namespace {

void ShowError(const QString& text)
{
    MsgBox::ShowMessage(MSG_BOX_ERROR, QString::fromUtf8("错误"), text);
}

// The signing time of the signature at index as the file writes it.
QString WrittenTime(IPaginEx* library, int index)
{
    const OFD* model = library->GetOFD();
    const DocBody* body = model && !model->DocBodies.isEmpty() ? model->DocBodies[0] : nullptr;
    if (!body || !body->Signatures || index < 0 || index >= body->Signatures->Entries.size())
        return QString();
    const Signature* signature = body->Signatures->Entries[index].second;
    return signature && signature->SignedInfo ? signature->SignedInfo->SignatureDateTime : QString();
}

// A file that replaces another takes over its permissions.
bool KeepModeOf(const QString& replaced, const QString& replacement)
{
    struct stat st;
    if (stat(QFile::encodeName(replaced).constData(), &st) != 0)
        return errno == ENOENT;
    return chmod(QFile::encodeName(replacement).constData(), st.st_mode & 0777) == 0;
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

    // Unpacked documents and working copies left by a program that crashed
    // or was killed.
    WorkFolder::RemoveStale(WorkFolder::SubDir("tirvoOfd"));

    TIRVO_CRYPTO::InitEngines();
    m_pKeyBox = TIRVO_CRYPTO::CreateKeyBox();
    m_pLibrary = CreatePaginEx(this);

    m_pOfdView = new OFDView(this);
    setCentralWidget(m_pOfdView);
    m_pUnseen = new UnseenSignatures(this);
    statusBar()->addWidget(m_pUnseen, 1);
    m_pBudgetNote = new QLabel(this);
    m_pBudgetNote->setStyleSheet("color: rgb(200, 0, 0);");
    m_pBudgetNote->hide();
    statusBar()->addWidget(m_pBudgetNote);
    statusBar()->hide();
    connect(m_pUnseen, &UnseenSignatures::ResultRequested, this, &MainWindow::ShowResultOf);
    connect(m_pOfdView, &OFDView::PageNOChanged, this, &MainWindow::OnPageNOChanged);
    connect(m_pOfdView, &OFDView::PageClick, this, &MainWindow::OnPageClick);
    connect(m_pOfdView, &OFDView::SealSelected, this, &MainWindow::OnSealSelected);
    connect(this, &MainWindow::doSignature, this, &MainWindow::OnDoSignature, Qt::QueuedConnection);
    // Escape leaves the seal cursor, wherever the focus is in the window.
    connect(new QShortcut(QKeySequence(Qt::Key_Escape), this), &QShortcut::activated, this, [this] {
        if (m_bSigning)
            CancelSigning();
    });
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
    if (!m_bUnsaved)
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
    if (m_bSigning)
        CancelSigning();
    if (!AskSaveBeforeLeaving())
        return;
    const QString path = DocFileDialog::OpenFileName(this, tr("打开 OFD 文件"), SysConfig::Instance()->GetLastFilePath(),
                                                      tr("OFD 文件(*.ofd)"));
    if (path.isEmpty())
        return;
    SysConfig::Instance()->SetLastFilePath(QFileInfo(path).path());

    // Opened beside the document shown, which stays, seals and all, when
    // the new one cannot be opened; no check of the shown one runs meanwhile.
    WaitForVerification();
    IPaginEx* next = CreatePaginEx(this);
    if (!next || !next->Open(path)) {
        DestroyPaginEx(next);
        ShowError(QString::fromUtf8("打开文件失败：文件已损坏或不是可读的 OFD 文档"));
        return;
    }
    {
        QMutexLocker lock(&m_resultsMutex);
        m_results.Clear();
        m_pCurrentResult = nullptr;
    }
    m_pOfdView->Close();
    // Nothing of the last document stays: page field, buttons, status line.
    m_pToolBar->Clear();
    m_pUnseen->SetItems({});
    m_pBudgetNote->hide();
    statusBar()->hide();
    m_bUnsaved = false;
    DestroyPaginEx(m_pLibrary);
    m_pLibrary = next;
    m_pOfdView->Open(m_pLibrary);
    m_pToolBar->SetDocumentEnabled(true);
    // The view starts at the first page.
    if (m_pLibrary->GetPageCount() > 0)
        m_pToolBar->ShowPage(0, m_pLibrary->GetPageCount());
    StartVerification();
}

bool MainWindow::SaveFile()
{
    QString path = DocFileDialog::SaveFileName(this, tr("保存 OFD 文件"), QString(), tr("OFD 文件(*.ofd)"));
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
    errno = 0;
    const bool saved = m_pLibrary->SaveFile(temporary) && KeepModeOf(target.absoluteFilePath(), temporary)
                       && std::rename(QFile::encodeName(temporary).constData(),
                                      QFile::encodeName(target.absoluteFilePath()).constData())
                              == 0;
    if (!saved) {
        const int cause = errno;
        QFile::remove(temporary);
        ShowError(WriteErrorText::Of(QString::fromUtf8("保存文件失败"), cause));
        return false;
    }
    return true;
}

void MainWindow::OnSaveFile()
{
    // A save the user cancelled leaves the state as it was.
    if (SaveFile())
        m_bUnsaved = false;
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
    // Pages and pictures are read as they come into view.
    ShowBudgetNote();
}

void MainWindow::ShowBudgetNote()
{
    const QStringList messages = m_pLibrary->BudgetMessages();
    m_pBudgetNote->setText(QString::fromUtf8("部分内容未显示：") + messages.join(QString::fromUtf8("；")));
    m_pBudgetNote->setVisible(!messages.isEmpty());
    statusBar()->setVisible(!m_pUnseen->Items().isEmpty() || !messages.isEmpty());
}

// ---- Verification ---------------------------------------------------------

void MainWindow::WaitForVerification()
{
    m_verification.waitForFinished();
}

void MainWindow::StartVerification()
{
    WaitForVerification();
    // Every signature is listed, and every seal is "not verified" until its check ends.
    m_pUnseen->SetItems(UnseenSignatures::Find(m_pLibrary));
    ShowBudgetNote();
    m_pOfdView->SetSealMarks({});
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
        const QStringList uncovered = m_pLibrary->UncoveredFiles(id);
        QMutexLocker lock(&m_resultsMutex);
        if (VerifyResult* result = m_results.GetVerifyResult(id)) {
            result->SetUncovered(uncovered);
            result->SetLaterSignatures(i + 1 < count);  // the list keeps the order they were added in
            result->SetSignTime(m_pLibrary->GetSignatureTime(i));
            result->SetSignTimeText(WrittenTime(m_pLibrary, i));
            result->SetVerified(1);
        }
    }
    QMetaObject::invokeMethod(this, &MainWindow::OnVerificationDone, Qt::QueuedConnection);
}

void MainWindow::OnVerificationDone()
{
    QVector<UnseenSignatures::Item> items = m_pUnseen->Items();
    QHash<int, int> marks;
    {
        QMutexLocker lock(&m_resultsMutex);
        for (UnseenSignatures::Item& item : items) {
            const VerifyResult* result = m_results.GetVerifyResult(item.signId);
            if (!result || !result->IsVerified())
                continue;
            const bool whole = result->IsWhollyValid();
            const bool covers = result->GetUncovered().isEmpty();
            item.verdict = whole                      ? (covers ? UnseenSignatures::VALID : UnseenSignatures::UNCOVERED)
                           : result->CouldNotVerify() ? UnseenSignatures::UNVERIFIED
                                                      : UnseenSignatures::INVALID;
            // A value that could not be checked keeps the grey "未验证" mark.
            marks.insert(item.signId, whole                      ? (covers ? OfdSealItem::VALID : OfdSealItem::UNCOVERED)
                                      : result->CouldNotVerify() ? OfdSealItem::PENDING
                                                                 : OfdSealItem::INVALID);
        }
    }
    m_pUnseen->SetItems(items);
    m_pOfdView->SetSealMarks(marks);
    ShowBudgetNote();
}

int MainWindow::OnVerify(int signId, bool digestsOk, const QByteArray& signatureXml, const QByteArray& signedValue)
{
    TLOG_INFO << "nSignID=" << signId << ", bVerifyResult=" << int(digestsOk);
    TIRVO_CRYPTO::IKXVOESEAL* seal = nullptr;
    const int code = TIRVO_CRYPTO::KXVerifyESignature(
        reinterpret_cast<const unsigned char*>(signatureXml.constData()), unsigned(signatureXml.size()),
        reinterpret_cast<const unsigned char*>(signedValue.constData()), unsigned(signedValue.size()), &seal);
    TLOG_INFO << "KXVerifyESignature Reslut=" << code;
    if (code != 0 && seal) {
        TIRVO_CRYPTO::KXFreeVOESeal(seal);
        seal = nullptr;
    }
    QMutexLocker lock(&m_resultsMutex);
    VerifyResult* result = m_results.GetVerifyResult(signId);
    if (!result) {
        if (seal)
            TIRVO_CRYPTO::KXFreeVOESeal(seal);
        return -1;
    }
    // The files' verdict counts also when the value cannot be checked: a
    // value without a certificate does not make the document changed.
    result->SetKXVOESEAL(seal);
    result->SetOfdValid(digestsOk ? 1 : 0);
    result->SetCheckError(code != 0 && !VerifyResult::CheckErrorText(unsigned(code)).isEmpty() ? unsigned(code) : 0);
    return code == 0 && digestsOk ? 0 : -1;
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

void MainWindow::ShowResultOf(int signId)
{
    WaitForVerification();
    QMutexLocker lock(&m_resultsMutex);
    VerifyResult* result = m_results.GetVerifyResult(signId);
    if (!result)
        return;
    VRWindow window(result);
    lock.unlock();
    window.exec();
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
