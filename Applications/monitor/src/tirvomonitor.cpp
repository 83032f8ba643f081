/*
 * Builds and drives a fixed-size frameless window: a menu column on the left, a title row, one
 * panel at a time and a notice scrolling along the bottom. The constructor lays out the widgets
 * first, because the version label, the button group and the notice timer work on them. A menu
 * click reaches slotBtnMain, which hides the visible panel and shows the chosen one, creating it
 * on first use. Hiding the window goes through HideToTray, and a tray click, a message or a key
 * event brings it back with show().
 */
#include "tirvomonitor.h"

#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QDesktopWidget>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include "configctrl.h"
#include "formbusiness.h"
#include "formcert.h"
#include "formcheck.h"
#include "formcustomer.h"
#include "formenvelop.h"
#include "httpctrl.h"
#include "keyctrl.h"
#include "monitorlog.h"
#include "uihelpers.h"

namespace {

// Panels are placed by hand in window coordinates, not by a layout: x 150 is the width of the menu
// column and y 50 leaves the title row uncovered.
const QPoint kPanelPos(150, 50);
// Deployment value: the operator's support hotline.
const char* kHotline = "400-600-8899";

// StartNotice measures the whole notice and slotscrollActive the shown text with this same font,
// so that their widths can be subtracted from each other.
QFont NoticeFont()
{
    QFont font("Microsoft YaHei");
    font.setPointSize(8);
    return font;
}

} // namespace

TIRVOMonitor::TIRVOMonitor(QWidget* parent) : QMainWindow(parent)
{
    // Must come first: it fills m_featureButtons and the labels, and its resize gives width() and
    // height() the values used for centring.
    BuildForm();
    setWindowFlags(Qt::FramelessWindowHint);
    // Only a press in the top 30 pixel strip starts a drag, as the frameless window has no title
    // bar of its own.
    m_areaMovable = QRect(0, 0, 900, 30);
    const QRect desktop = QApplication::primaryScreen() ? QApplication::primaryScreen()->geometry() : QRect(0, 0, 900, 600);
    // On a 1920 x 1080 screen this gives ((1920 - 900) / 2, (1080 - 600) / 2) = (510, 240).
    move((desktop.width() - width()) / 2, (desktop.height() - height()) / 2);
    WriteLocalLog("TIRVOMonitor open success");
    if (!MonitorUi::ApplyStyleSheet(this, ":/qss/qssStyle/MainStyle.qss"))
        WriteLocalLog("TIRVOMonitor qss open failed");
    labelVersion->setText(QStringLiteral("版本：") + GetAppVersion());
    // The group gets no parent, so the destructor has to delete it. Being exclusive, it keeps one
    // menu button checked to mark the open panel.
    m_pButtonGroup = new QButtonGroup();
    m_pButtonGroup->setExclusive(true);
    for (QPushButton* b : m_featureButtons) {
        // Needed before StartCertShow, since setChecked does nothing on a button that is not
        // checkable.
        b->setCheckable(true);
        m_pButtonGroup->addButton(b);
    }
    StartNotice();
    StartCertShow();
    // Despite its name this does not hide the window here: it creates the tray icon and makes it
    // visible from the start.
    slotMinSysTray();
}

// Deleting a child takes it off its parent's list, so QObject's own clean-up does not delete it
// twice, and panels that were never opened are null, which delete ignores. The tray menu and its
// actions are left to go as children of the window. The shared KeyCtrl instance is released last,
// after the panels are gone.
TIRVOMonitor::~TIRVOMonitor()
{
    delete m_pFormCert;
    delete m_pFormCheck;
    delete m_pFormBusiness;
    delete m_pFormEnvelop;
    delete m_pFormCustomer;
    delete m_pNoticeTimer;
    delete m_pTrayIcon;
    delete m_pButtonGroup;
    KeyCtrl::FreeInstance();
}

void TIRVOMonitor::BuildForm()
{
    setObjectName("TIRVOMonitor");
    setWindowTitle("TIRVOMonitor");
    setWindowIcon(QIcon(":/image/Image/TIRVOMonitor.ico"));
    // Equal minimum and maximum sizes keep the window from being resized; the two columns below,
    // 150 and 750 wide, add up to exactly 900.
    setMinimumSize(900, 600);
    setMaximumSize(900, 600);
    auto* central = new QWidget(this);
    central->setObjectName("centralWidget");
    auto* columns = new QHBoxLayout(central);
    columns->setObjectName("horizontalLayout_3");
    columns->setSpacing(0);
    columns->setContentsMargins(0, 0, 0, 0);

    auto* menu = new QWidget(central);
    menu->setObjectName("mainmenuwidget");
    // Lets a plain QWidget paint the background given to it by a style sheet.
    menu->setAttribute(Qt::WA_StyledBackground, true);
    menu->setFixedSize(150, 600);
    auto* menuLayout = new QVBoxLayout(menu);
    menuLayout->setObjectName("verticalLayout_3");
    menuLayout->setSpacing(10);
    menuLayout->setContentsMargins(10, 20, 6, 10);
    auto* logo = new QLabel(QStringLiteral("图标"), menu);
    logo->setObjectName("labelMainLogo");
    logo->setFixedSize(71, 20);
    menuLayout->addWidget(logo);
    auto* spacerLabel = new QLabel(menu);
    spacerLabel->setObjectName("label");
    spacerLabel->setMinimumSize(100, 20);
    spacerLabel->setMaximumSize(130, 45);
    menuLayout->addWidget(spacerLabel);
    // The first entry must stay the certificate button, because StartCertShow checks the first
    // button while it opens the certificate panel. The object names are also the keys by which
    // slotBtnMain chooses a panel, so both places have to change together.
    const QList<QPair<QString, QString>> buttons = {
        {"btnMainCertInfo", QStringLiteral("   证书显示")},   {"btnMainSystemCheck", QStringLiteral("   环境检测")},
        {"btnMainBusiness", QStringLiteral("   业务链接")},   {"btnMainFileEnvelop", QStringLiteral("   文件处理")},
        {"btnMainCustomerService", QStringLiteral("   客户服务")}};
    for (const auto& b : buttons) {
        auto* button = new QPushButton(b.second, menu);
        button->setObjectName(b.first);
        button->setMinimumSize(100, 45);
        button->setMaximumSize(130, 45);
        connect(button, &QPushButton::clicked, this, &TIRVOMonitor::slotBtnMain);
        menuLayout->addWidget(button);
        m_featureButtons << button;
    }
    menuLayout->addStretch();
    auto* infoLayout = new QVBoxLayout();
    infoLayout->setObjectName("verticalLayout");
    infoLayout->setSpacing(4);
    // Stands only until the constructor puts the result of GetAppVersion in its place.
    labelVersion = new QLabel(QStringLiteral("版本:V4.0.0.0QZ"), menu);
    labelVersion->setObjectName("labelVersion");
    labelHelpLine = new QLabel(QStringLiteral("热线:") + kHotline, menu);
    labelHelpLine->setObjectName("labelHelpLine");
    for (QLabel* l : {labelVersion, labelHelpLine}) {
        l->setMinimumSize(100, 24);
        l->setMaximumSize(130, 30);
        infoLayout->addWidget(l);
    }
    menuLayout->addLayout(infoLayout);
    columns->addWidget(menu);

    auto* right = new QWidget(central);
    right->setObjectName("widget");
    right->setFixedSize(750, 600);
    auto* rightLayout = new QVBoxLayout(right);
    rightLayout->setObjectName("verticalLayout_2");
    rightLayout->setSpacing(6);
    rightLayout->setContentsMargins(11, 11, 11, 11);
    auto* title = new QHBoxLayout();
    title->setObjectName("horizontalLayout");
    title->setSpacing(6);
    title->setContentsMargins(10, 0, 4, 0);
    auto* labelTitle = new QLabel(QStringLiteral("TIRVO证书管理工具"), right);
    labelTitle->setObjectName("labelMainTitle");
    labelTitle->setMinimumSize(140, 30);
    title->addWidget(labelTitle);
    title->addStretch();
    btnMainMin = new QPushButton(right);
    btnMainMin->setObjectName("btnMainMin");
    btnMainClose = new QPushButton(right);
    btnMainClose->setObjectName("btnMainClose");
    for (QPushButton* b : {btnMainMin, btnMainClose}) {
        b->setFixedSize(20, 20);
        title->addWidget(b);
    }
    connect(btnMainMin, &QPushButton::clicked, this, &TIRVOMonitor::slotMainMin);
    connect(btnMainClose, &QPushButton::clicked, this, &TIRVOMonitor::slotMainClose);
    rightLayout->addLayout(title);
    rightLayout->addStretch();
    auto* noticeRow = new QHBoxLayout();
    noticeRow->setObjectName("horizontalLayout_2");
    noticeRow->setSpacing(6);
    noticeRow->setContentsMargins(4, 0, 4, 0);
    labelNotice = new QLabel(QStringLiteral("提醒"), right);
    labelNotice->setObjectName("labelNotice");
    labelNotice->setMinimumSize(700, 30);
    // Right alignment makes the notice move: each character appended by slotscrollActive pushes
    // the earlier ones to the left.
    labelNotice->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    noticeRow->addWidget(labelNotice);
    rightLayout->addLayout(noticeRow);
    columns->addWidget(right);
    setCentralWidget(central);
    resize(900, 600);
}

// A missing or empty AppVersion setting gives the built-in version text, so the label is not left
// blank.
QString TIRVOMonitor::GetAppVersion()
{
    ConfigCtrl config;
    const QString version = config.Get("UserSetConfig", "AppVersion").toString();
    return version.isEmpty() ? QString("V4.0.0.1QZ") : version;
}

QString TIRVOMonitor::slotGetNotice()
{
    ConfigCtrl config;
    const QString url = config.Get("ServerConfig", "GetNotice").toString();
    QString fetched;
    HttpCtrl http;
    http.GetNotice(url, fetched);
    // The marquee shows the configured text; the fetched one is only logged.
    return config.Get("UserSetConfig", "NoticeContent").toString();
}

void TIRVOMonitor::setAreaMovable(const QRect& rect)
{
    if (m_areaMovable != rect)
        m_areaMovable = rect;
}

// Opens the certificate panel directly: setChecked does not emit clicked, so slotBtnMain does not
// run for the first panel.
void TIRVOMonitor::StartCertShow()
{
    m_featureButtons.first()->setChecked(true);
    m_pFormCert = new FormCert(this);
    connect(m_pFormCert, &FormCert::MinTray, this, &TIRVOMonitor::slotKeyInsertMinTray);
    m_pFormCert->move(kPanelPos);
    m_pFormCert->show();
}

void TIRVOMonitor::StartNotice()
{
    m_strNotice = slotGetNotice();
    m_pNoticeTimer = new QTimer(this);
    // Measured once, so a notice that changes in the configuration later is not picked up by the
    // running timer.
    m_nNoticeWidth = QFontMetrics(NoticeFont()).horizontalAdvance(m_strNotice);
    m_nShownWidth = m_nIndex = m_nBlankPairs = 0;
    connect(m_pNoticeTimer, &QTimer::timeout, this, &TIRVOMonitor::slotscrollActive);
    // One step every 200 ms, so about five characters of the notice appear per second.
    m_pNoticeTimer->start(200);
}

// Each tick appends one character of the notice or, once it is used up, two spaces that push it on
// to the left. An empty notice just appends spaces.
void TIRVOMonitor::slotscrollActive()
{
    const QFontMetrics metrics(NoticeFont());
    const int width = labelNotice->width();
    // The difference is the width of the trailing blanks; when it exceeds the label, the notice
    // has left on the left side and the text starts afresh. With a 300 pixel notice, a 700 pixel
    // label and 4 pixel spaces, 88 pairs add 704 pixels, so the next tick clears the line.
    if (m_nShownWidth - m_nNoticeWidth > width) {
        labelNotice->clear();
        m_strShown.clear();
        m_nShownWidth = 0;
        m_nIndex = 0;
    }
    // At least 1, because the width is divided by it below.
    const int blank = qMax(1, metrics.horizontalAdvance(' '));
    // The pair count runs on when the line is cleared above, and reaching this limit starts the
    // notice again from its first character. A 700 pixel label with 4 pixel spaces allows 175
    // pairs.
    if (m_nBlankPairs >= width / blank) {
        m_nIndex = 0;
        m_nBlankPairs = 0;
    }
    if (m_nIndex < m_strNotice.size()) {
        m_strShown.append(m_strNotice.at(m_nIndex++));
    } else {
        m_strShown.append("  ");
        ++m_nBlankPairs;
    }
    m_nShownWidth = metrics.horizontalAdvance(m_strShown);
    labelNotice->setText(m_strShown);
}

void TIRVOMonitor::HidePanels()
{
    // The element type is spelled out because the pointers have different types, from which no
    // common list type could be deduced.
    for (QWidget* panel : std::initializer_list<QWidget*>{m_pFormCert, m_pFormCheck, m_pFormBusiness,
                                                           m_pFormEnvelop, m_pFormCustomer}) {
        if (panel)
            panel->hide();
    }
}

// QWidget::setParent hides a widget that gets a new parent and resets its position, so the move
// and the show have to follow it.
void TIRVOMonitor::ShowPanel(QWidget* panel)
{
    panel->setParent(this);
    panel->move(kPanelPos);
    panel->show();
}

// Finds the panel by the object name of the clicked button. Called directly, without a sender, the
// name is empty and the panels are hidden with none shown in their place.
void TIRVOMonitor::slotBtnMain()
{
    const QString name = sender() ? sender()->objectName() : QString();
    // Comes before the choice so that two panels are not visible on top of each other; hidden
    // panels are kept and reused, not deleted.
    HidePanels();
    if (name == "btnMainCertInfo") {
        if (!m_pFormCert) {
            m_pFormCert = new FormCert(this);
            connect(m_pFormCert, &FormCert::MinTray, this, &TIRVOMonitor::slotKeyInsertMinTray);
        }
        ShowPanel(m_pFormCert);
    } else if (name == "btnMainSystemCheck") {
        if (!m_pFormCheck)
            m_pFormCheck = new FormCheck(this);
        ShowPanel(m_pFormCheck);
        // Runs on each opening, not just the first, and after the panel is visible.
        m_pFormCheck->slotInitShow();
    } else if (name == "btnMainFileEnvelop") {
        if (!m_pFormEnvelop)
            m_pFormEnvelop = new FormEnvelop(this);
        ShowPanel(m_pFormEnvelop);
        m_pFormEnvelop->slotInitShow();
    } else if (name == "btnMainBusiness") {
        if (!m_pFormBusiness)
            m_pFormBusiness = new FormBusiness(this);
        ShowPanel(m_pFormBusiness);
    } else if (name == "btnMainCustomerService") {
        if (!m_pFormCustomer)
            m_pFormCustomer = new FormCustomer(this);
        ShowPanel(m_pFormCustomer);
    }
}

void TIRVOMonitor::slotMinSysTray()
{
    // The icon, menu and actions are made on the first call; later calls only make the icon
    // visible again, as is needed after slotShowMainAction has hidden it.
    if (!m_pTrayIcon) {
        m_pTrayIcon = new QSystemTrayIcon(QIcon(":/image/Image/TrayLogo.png"), this);
        m_pTrayIcon->setToolTip(QStringLiteral("TIRVO数字证书管理工具"));
        connect(m_pTrayIcon, &QSystemTrayIcon::activated, this, &TIRVOMonitor::slotActivatedSysTrayIcon);
        m_pShowAction = new QAction(QStringLiteral("显示主界面"), this);
        m_pExitAction = new QAction(QStringLiteral("退出"), this);
        connect(m_pShowAction, &QAction::triggered, this, &TIRVOMonitor::slotShowMainAction);
        connect(m_pExitAction, &QAction::triggered, this, &TIRVOMonitor::slotExitAppAction);
        // QSystemTrayIcon does not take ownership of its context menu, so the window is made the
        // menu's parent.
        m_pTrayMenu = new QMenu(this);
        m_pTrayMenu->addAction(m_pShowAction);
        m_pTrayMenu->addSeparator();
        m_pTrayMenu->addAction(m_pExitAction);
        m_pTrayIcon->setContextMenu(m_pTrayMenu);
    }
    m_pTrayIcon->setVisible(true);
}

void TIRVOMonitor::slotMainMin(bool)
{
    HideToTray();
}

void TIRVOMonitor::slotMainClose()
{
    // Without a tray a hidden window could never come back: × ends the program.
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        slotExitAppAction();
        return;
    }
    HideToTray();
}

// Shared by the minimise button, × and the removal of a key. Without a tray the window is
// minimised instead, so that the user can still reach it.
void TIRVOMonitor::HideToTray()
{
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        showMinimized();
        return;
    }
    hide();
    slotMinSysTray();
}

// Single and double clicks show the window; other reasons, such as the right click for the menu,
// are ignored. Unlike slotShowMainAction, this leaves the icon in the tray.
void TIRVOMonitor::slotActivatedSysTrayIcon(QSystemTrayIcon::ActivationReason reason)
{
    if (reason == QSystemTrayIcon::DoubleClick || reason == QSystemTrayIcon::Trigger)
        show();
}

void TIRVOMonitor::slotShowMainAction()
{
    show();
    if (m_pTrayIcon)
        m_pTrayIcon->hide();
}

// Reached from the tray menu, and from × where there is no tray. The signal is emitted whatever
// close() returns.
void TIRVOMonitor::slotExitAppAction()
{
    // The program never quits on its own when a window closes; this does.
    close();
    emit ExitProgram();
}

void TIRVOMonitor::slotKeyInsertMinTray(bool bIsInsert)
{
    if (bIsInsert)
        show();
    else
        HideToTray();
}

// Only this exact, case-sensitive text shows the window; other messages are ignored.
void TIRVOMonitor::slotMessageReceived(const QString& message)
{
    if (message == "TIRVOMonitor")
        show();
}

void TIRVOMonitor::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        // Recorded for any left press, but only one inside the movable area starts a drag.
        m_ptPress = event->pos();
        if (m_areaMovable.contains(m_ptPress))
            m_bPressed = true;
    }
    QMainWindow::mousePressEvent(event);
}

void TIRVOMonitor::mouseMoveEvent(QMouseEvent* event)
{
    // Event positions are relative to the window, so the offset from the press point is the
    // distance still to go. Pressed at (400, 10) and now at (405, 12), the window moves by (5, 2),
    // which puts the press point back under the cursor.
    if (m_bPressed)
        move(pos() + (event->pos() - m_ptPress));
    QMainWindow::mouseMoveEvent(event);
}

void TIRVOMonitor::mouseReleaseEvent(QMouseEvent* event)
{
    // The release of any button ends the drag.
    m_bPressed = false;
    QMainWindow::mouseReleaseEvent(event);
}

void TIRVOMonitor::showEvent(QShowEvent* event)
{
    // Set before the base class handles the event, each time the window is shown.
    setAttribute(Qt::WA_Mapped);
    QMainWindow::showEvent(event);
}
