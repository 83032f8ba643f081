#include "MainWindow.h"

#include "DesktopResources.h"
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
#include <QLineEdit>
#include <QMenu>
#include <QMutexLocker>
#include <QToolBar>
#include <QToolButton>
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

    InitToolBar();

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

QToolButton* MainWindow::AddToolButton(const char* icon, const char* text, void (MainWindow::*slot)())
{
    QToolButton* button = new QToolButton(this);
    button->setIcon(QIcon(icon));
    button->setText(QString::fromUtf8(text));
    button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    connect(button, &QToolButton::clicked, this, slot);
    return button;
}

void MainWindow::InitToolBar()
{
    QToolBar* bar = addToolBar("toolBar");
    m_pOpenBtn = AddToolButton(":/images/open_file.png", "打 开", &MainWindow::OnOpenFile);
    m_pSaveBtn = AddToolButton(":/images/save.png", "保 存", &MainWindow::OnSaveFile);
    m_pFirstBtn = AddToolButton(":/images/firstpage.png", "首 页", &MainWindow::OnFirstPage);
    m_pPrevBtn = AddToolButton(":/images/previous.png", "上一页", &MainWindow::OnPrePage);
    m_pPageEdit = new QLineEdit(this);
    m_pPageEdit->setFixedSize(80, 30);
    m_pPageEdit->setAlignment(Qt::AlignCenter);
    connect(m_pPageEdit, &QLineEdit::returnPressed, this, &MainWindow::OnEditPageEnter);
    m_pNextBtn = AddToolButton(":/images/next.png", "下一页", &MainWindow::OnNextPage);
    m_pLastBtn = AddToolButton(":/images/lastpage.png", "尾 页", &MainWindow::OnLastPage);
    m_pZoomInBtn = AddToolButton(":/images/zoom-in-o.png", "放 大", &MainWindow::OnZoomIn);
    m_pZoomOutBtn = AddToolButton(":/images/zoom-out-o.png", "缩 小", &MainWindow::OnZoomOut);
    m_pSignBtn = AddToolButton(":/images/sign.png", "签 章", &MainWindow::OnSignDoc);
    const QWidget* separator = nullptr;
    for (QWidget* w : std::initializer_list<QWidget*>{m_pOpenBtn, m_pSaveBtn, nullptr,
                       m_pFirstBtn, m_pPrevBtn, m_pPageEdit, m_pNextBtn, m_pLastBtn, nullptr,
                       m_pZoomInBtn, m_pZoomOutBtn, nullptr, m_pSignBtn}) {
        if (w != separator)
            bar->addWidget(w);
        else
            bar->addSeparator();
    }
    SetToolBarStatus(false);
    for (QWidget* w : {m_pFirstBtn, m_pPrevBtn, m_pNextBtn, m_pLastBtn})
        w->setEnabled(false);
}

void MainWindow::SetToolBarStatus(bool on)
{
    for (QWidget* w : {static_cast<QWidget*>(m_pZoomInBtn), static_cast<QWidget*>(m_pZoomOutBtn),
                       static_cast<QWidget*>(m_pSignBtn), static_cast<QWidget*>(m_pPageEdit),
                       static_cast<QWidget*>(m_pSaveBtn)})
        w->setEnabled(on);
}

bool MainWindow::AskSaveBeforeLeaving()
{
    if (!m_bUnsaved)
        return true;
    if (MsgBox::ShowMessage(MSG_BOX_ASK, QString::fromUtf8("提示"),
                            QString::fromUtf8("当前文档尚未保存，是否现在保存？")) != 1)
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
        SetToolBarStatus(false);
        m_pPageEdit->clear();
        for (QWidget* w : {m_pFirstBtn, m_pPrevBtn, m_pNextBtn, m_pLastBtn})
            w->setEnabled(false);
        return;
    }
    m_pOfdView->Open(m_pLibrary);
    SetToolBarStatus(true);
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
    bool ok = false;
    const int page = m_pPageEdit->text().section('/', 0, 0).trimmed().toInt(&ok);
    if (ok)
        m_pOfdView->ShowPage(page - 1);
}

void MainWindow::OnPageNOChanged(int nPageNO)
{
    const int count = m_pLibrary->GetPageCount();
    m_pPageEdit->setText(QString("%1/%2").arg(nPageNO + 1).arg(count));
    m_pFirstBtn->setEnabled(nPageNO != 0);
    m_pPrevBtn->setEnabled(nPageNO != 0);
    m_pNextBtn->setEnabled(nPageNO < count - 1);
    m_pLastBtn->setEnabled(nPageNO < count - 1);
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
