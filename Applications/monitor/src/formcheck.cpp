/*
 * Shows a page that checks driver files, runtime files, program version and service state one
 * after the other and writes each result into its own box. slotCheckSystem runs the sequence with
 * a short pause before each check and reveals a repair or update button where the result calls for
 * one. The checks run on the interface thread, so the code handles events between them to keep the
 * page drawn. An update found by the version check leaves its address in m_strUpdateUrl, which
 * slotUpdateVersion later examines before starting the updater.
 */
#include "formcheck.h"

#include <QApplication>
#include <QDebug>
#include <QEventLoop>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTextEdit>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include "checkrepair.h"
#include "configctrl.h"
#include "httpctrl.h"
#include "uihelpers.h"

namespace {

// Colour for neutral results; findings and available updates are shown in Qt::red.
const QColor kNormal("#323232");

// The colour is set before the text because setPlainText inserts with the current character
// format. The palette gets the same colour for text that has no format colour of its own.
void ShowResult(QTextEdit* edit, const QString& text, const QColor& colour)
{
    edit->setTextColor(colour);
    edit->setPlainText(text);
    QPalette palette = edit->palette();
    palette.setColor(QPalette::Text, colour);
    edit->setPalette(palette);
}

} // namespace

// Lays out the heading and a table of check rows, connects the buttons and ends in the waiting
// state.
FormCheck::FormCheck(QWidget* parent) : QWidget(parent)
{
    setFixedSize(750, 500);
    setWindowTitle("Form");
    QVBoxLayout* layout = MonitorUi::FormBody(this, "FormCheckwidget", 10, QMargins(10, 10, 10, 10));
    QWidget* inner = layout->parentWidget();
    auto* head = new QVBoxLayout();
    head->setContentsMargins(10, 10, 20, 10);
    auto* headRow = new QHBoxLayout();
    headRow->setSpacing(20);
    auto* title = new QLabel(QStringLiteral("系统检测，让安全随行"), inner);
    title->setObjectName("labelFormCheckTitle");
    title->setMinimumSize(300, 30);
    headRow->addWidget(title);
    headRow->addStretch();
    btnSystemCheck = new QPushButton(QStringLiteral("开始检测"), inner);
    btnSystemCheck->setObjectName("btnSystemCheck");
    btnSystemCheck->setMinimumSize(100, 40);
    btnSystemCheck->setMaximumSize(130, 50);
    headRow->addWidget(btnSystemCheck);
    head->addLayout(headRow);
    // A run of 78 em dashes, cut to 700 by 10 pixels, serves as the separating line.
    auto* split = new QLabel(QString(78, QChar(0x2014)), inner);
    split->setObjectName("labelSplit");
    split->setFixedSize(700, 10);
    head->addWidget(split);
    layout->addLayout(head);
    layout->addStretch();
    auto* grid = new QGridLayout();
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(14);
    grid->setContentsMargins(20, 0, 20, 0);
    // Describes one table row. The double pointers hold the addresses of the form's members, so
    // the loop below can fill them in while it creates the widgets.
    struct Row {
        const char* label;
        QString text;
        const char* edit;
        QTextEdit** editPtr;
        const char* button;
        QString buttonText;
        QPushButton** buttonPtr;
    };
    const QList<Row> rows = {
        {"labelDevDrivLib", QStringLiteral("设备驱动库"), "edtDevDrivLib", &edtDevDrivLib, "btnRepairDevDrivLib", QStringLiteral("修复驱动库"), &btnRepairDevDrivLib},
        {"labelProgRunLib", QStringLiteral("程序运行库"), "edtProgRunLib", &edtProgRunLib, "btnRepairProgRunLib", QStringLiteral("修复运行库"), &btnRepairProgRunLib},
        {"labelAppVersion", QStringLiteral("程序版本"), "edtAppVersion", &edtAppVersion, "btnRepairAppVersion", QStringLiteral("更新版本"), &btnRepairAppVersion},
        {"labelSerRunStat", QStringLiteral("服务运行情况"), "edtSerRunStat", &edtSerRunStat, nullptr, QString(), nullptr}};
    for (int i = 0; i < rows.size(); ++i) {
        auto* label = new QLabel(rows[i].text, inner);
        label->setObjectName(rows[i].label);
        label->setMaximumWidth(100);
        grid->addWidget(label, i, 0);
        auto* edit = new QTextEdit(inner);
        edit->setObjectName(rows[i].edit);
        edit->setFixedWidth(400);
        edit->setMaximumHeight(60);
        edit->setReadOnly(true);
        edit->setContextMenuPolicy(Qt::NoContextMenu);
        *rows[i].editPtr = edit;
        grid->addWidget(edit, i, 1);
        // A row without a button also has a null buttonPtr, which must not be written through. An
        // empty label of the same size limits takes the button's cell, keeping the row in line
        // with the others.
        if (rows[i].button) {
            auto* button = new QPushButton(rows[i].buttonText, inner);
            button->setObjectName(rows[i].button);
            button->setMinimumSize(80, 30);
            button->setMaximumSize(100, 40);
            *rows[i].buttonPtr = button;
            grid->addWidget(button, i, 2);
        } else {
            auto* empty = new QLabel(inner);
            empty->setMinimumSize(80, 30);
            empty->setMaximumSize(100, 40);
            grid->addWidget(empty, i, 2);
        }
    }
    layout->addLayout(grid);
    layout->addStretch();
    connect(btnSystemCheck, &QPushButton::clicked, this, &FormCheck::slotCheckSystem);
    connect(btnRepairDevDrivLib, &QPushButton::clicked, this, &FormCheck::slotRepairDrivLib);
    connect(btnRepairProgRunLib, &QPushButton::clicked, this, &FormCheck::slotRepairRunLib);
    connect(btnRepairAppVersion, &QPushButton::clicked, this, &FormCheck::slotUpdateVersion);
    qDebug() << (MonitorUi::ApplyStyleSheet(this, ":/qss/qssStyle/FormCheck.qss") ? "open success" : "Open failed");
    // Has to come last: slotInitShow uses the edits and buttons that the loop above creates.
    slotInitShow();
}

// Returns the page to its untested state and hides the buttons a previous run may have revealed.
// Handling events at the end lets this be painted before a check occupies the thread.
void FormCheck::slotInitShow()
{
    for (QTextEdit* e : {edtDevDrivLib, edtProgRunLib, edtAppVersion, edtSerRunStat})
        ShowResult(e, QStringLiteral("待检测"), kNormal);
    for (QPushButton* b : {btnRepairDevDrivLib, btnRepairProgRunLib, btnRepairAppVersion})
        b->hide();
    QApplication::processEvents();
}

void FormCheck::Pause()
{
    // Keeps drawing while it waits; the check button is disabled meanwhile.
    QEventLoop loop;
    QTimer::singleShot(m_nPauseMs, &loop, &QEventLoop::quit);
    // Input that arrives during the pause is not lost: Qt holds it back until events are next
    // handled without this flag.
    loop.exec(QEventLoop::ExcludeUserInputEvents);
}

// The start button stays disabled for the whole sequence because the checks call processEvents,
// which delivers clicks; a second click would otherwise start a nested run inside the first.
void FormCheck::slotCheckSystem()
{
    btnSystemCheck->setEnabled(false);
    slotInitShow();
    Pause();
    if (slotDevDrivLibCheck() == 1)
        btnRepairDevDrivLib->show();
    Pause();
    if (slotProgRunLibCheck() == 1)
        btnRepairProgRunLib->show();
    Pause();
    bool update = false;
    // Both parts are needed: 0 says only that the query worked, while update says that a newer
    // version was found.
    if (slotAppVersionCheck(update) == 0 && update)
        btnRepairAppVersion->show();
    Pause();
    slotSerRunStatCheck();
    btnSystemCheck->setEnabled(true);
}

// Shared by the two file checks. An empty m_vecResult means nothing was found and returns 0;
// otherwise each entry becomes a line of file name and state in red, and the 1 returned makes
// slotCheckSystem show the repair button.
int FormCheck::ShowFileCheck(bool drivers)
{
    CheckRepair check;
    drivers ? check.CheckDevDrivLib() : check.CheckProgRunLib();
    QTextEdit* edit = drivers ? edtDevDrivLib : edtProgRunLib;
    int rc = 0;
    if (check.m_vecResult.empty()) {
        ShowResult(edit, drivers ? QStringLiteral("设备驱动库正常") : QStringLiteral("程序运行库正常"), kNormal);
    } else {
        QString text;
        for (const FileCheckInfo& info : check.m_vecResult)
            text += QString::fromStdString(info.strCheckFile) + QString::fromStdString(info.strCheckState) + "\n";
        ShowResult(edit, text, Qt::red);
        rc = 1;
    }
    QApplication::processEvents();
    return rc;
}

int FormCheck::slotDevDrivLibCheck()
{
    return ShowFileCheck(true);
}

int FormCheck::slotProgRunLibCheck()
{
    return ShowFileCheck(false);
}

int FormCheck::slotSerRunStatCheck()
{
    ShowResult(edtSerRunStat, QStringLiteral("暂不支持"), kNormal);
    QApplication::processEvents();
    return 0;
}

// Returns the query's own code, not whether an update exists; that goes into bIsUpdate, which is
// cleared first so that a failed query cannot leave an old true behind.
int FormCheck::slotAppVersionCheck(bool& bIsUpdate)
{
    bIsUpdate = false;
    QString url, type, installed;
    {
        ConfigCtrl config;
        url = config.Get("ServerConfig", "VersionCheck").toString();
        type = config.Get("UserSetConfig", "VersionType").toString();
        installed = config.Get("UserSetConfig", "AppVersion").toString();
    }
    HttpCtrl http;
    ResponseVersionCheck reply;
    const unsigned int rc = http.VersionCheck(url, type.toStdString(), installed.toStdString(), reply);
    if (rc != 0) {
        ShowResult(edtAppVersion, QStringLiteral("未检测到新版本"), kNormal);
    } else {
        const QString newest = QString::fromStdString(reply.strVersion);
        // A negative comparison means the installed version is the older one: -1 offers the
        // update, while 0 or 1 reports the program as current. The address is stored only in the
        // first case.
        if (CompareVersions(installed, newest) < 0) {
            bIsUpdate = true;
            m_strUpdateUrl = QString::fromStdString(reply.strExeFileUrl);
            ShowResult(edtAppVersion, QStringLiteral("检测到最新版本是%1版，建议您尽快更新").arg(newest), Qt::red);
        } else {
            ShowResult(edtAppVersion, QStringLiteral("当前已经是最新版本"), kNormal);
        }
    }
    QApplication::processEvents();
    return static_cast<int>(rc);
}

// Each condition ends the method before the updater starts: the program must exist, the address
// must pass, and the user must agree.
void FormCheck::slotUpdateVersion()
{
    const QString updater = ConfigCtrl().GetAppPath() + "/AppUpdate.exe";
    if (!QFileInfo::exists(updater)) {
        MonitorUi::ShowInfo(QStringLiteral("未找到更新程序，请手动下载安装。"));
        return;
    }
    // Only an https address on the host of the configured update service
    // is handed to the updater, and only when the user agrees.
    QString service;
    {
        ConfigCtrl config;
        service = config.Get("ServerConfig", "VersionCheck").toString();
    }
    // Without a configured address the service's host is taken from GetConfigUrl, so the
    // comparison below has a host to work with.
    if (service.isEmpty())
        HttpCtrl().GetConfigUrl("ServiceConfig", "VersionCheck", service);
    // Strict parsing makes a malformed address invalid instead of repairing it, and an invalid
    // QUrl has an empty host. Hosts are compared without regard to case, as host names are
    // case-insensitive.
    const QUrl download(m_strUpdateUrl, QUrl::StrictMode);
    if (!HttpCtrl::IsSecureUrl(m_strUpdateUrl) || download.host().compare(QUrl(service).host(), Qt::CaseInsensitive) != 0) {
        MonitorUi::ShowInfo(QStringLiteral("更新地址不可信，请手动下载安装。"));
        return;
    }
    // No is the default button, so pressing Enter by habit does not start the update. The full
    // address is shown for the user to judge.
    if (QMessageBox::question(nullptr, QStringLiteral("提示"), QStringLiteral("是否启动更新程序下载新版本？\n") + m_strUpdateUrl,
                              QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes)
        return;
    // The address goes as a single list element, so it reaches the updater as one argument without
    // being split at spaces. Started detached, the updater keeps running if this program exits.
    QProcess::startDetached(updater, QStringList() << m_strUpdateUrl);
}

// Repairs nothing; it tells the user to reinstall the driver client, as slotRepairRunLib does for
// the runtime files.
void FormCheck::slotRepairDrivLib()
{
    MonitorUi::ShowInfo(QStringLiteral("修复功能暂未启动，请直接重新安装驱动客户端。"));
}

void FormCheck::slotRepairRunLib()
{
    MonitorUi::ShowInfo(QStringLiteral("修复功能暂未启动，请直接重新安装驱动客户端。"));
}
