/*
 * Builds a fixed 300 by 200 notice and slides it into view at the right edge of the primary
 * screen. The constructor lays out the text box and the button, parks the window just below the
 * screen and starts a timer whose ticks move it up until it stands clear of the bottom edge. Text
 * and kind can be set after construction, as the button looks at the kind only when it is clicked.
 */
#include "formremindpopup.h"

#include <QApplication>
#include <QDebug>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>

#include "uihelpers.h"

FormRemindPopup::FormRemindPopup(QWidget* parent) : QDialog(parent)
{
    setFixedSize(300, 200);
    setWindowTitle("Dialog");
    QVBoxLayout* layout = MonitorUi::FormBody(this, "DialogMsgwidget", 10, QMargins(10, 10, 10, 10));
    QWidget* inner = layout->parentWidget();
    QPushButton* close = MonitorUi::TitleRow(layout, "labelDlgMsgTitle", QStringLiteral("提示"), "btnDlgMsgClose", 0);
    layout->addStretch();
    edtMsg = new QTextEdit(inner);
    edtMsg->setObjectName("edtMsg");
    edtMsg->setMinimumSize(260, 60);
    edtMsg->setMaximumSize(260, 100);
    edtMsg->setContextMenuPolicy(Qt::NoContextMenu);
    layout->addWidget(edtMsg);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch();
    auto* ok = new QPushButton(QStringLiteral("立即下载"), inner);
    ok->setObjectName("btnOK");
    ok->setMinimumSize(80, 30);
    ok->setDefault(true);
    buttons->addWidget(ok);
    layout->addLayout(buttons);
    connect(close, &QPushButton::clicked, this, &FormRemindPopup::slotCloseDlgMsg);
    connect(ok, &QPushButton::clicked, this, &FormRemindPopup::slotBtnOK);

    if (!MonitorUi::ApplyStyleSheet(this, ":/qss/qssStyle/FormChild.qss"))
        qDebug() << "FormRemindPopup qss open failed";
    m_pTimer = new QTimer(this);
    m_pTimer->setInterval(100);
    connect(m_pTimer, &QTimer::timeout, this, &FormRemindPopup::slotMoveWidget);
    const QRect screen = QApplication::primaryScreen() ? QApplication::primaryScreen()->geometry() : QRect(0, 0, 1024, 768);
    m_nX = screen.width() - width();
    m_nScreenHeight = screen.height();
    m_nY = m_nScreenHeight + 50;
    move(m_nX, m_nScreenHeight);
    m_pTimer->start();
    // The parent is known only as a QWidget, so the signal is named as text. A parent without
    // CloseChild compiles too; Qt then only prints a warning at run time.
    if (parent)
        connect(parent, SIGNAL(CloseChild()), this, SLOT(slotCloseDlgMsg()));
    edtMsg->setText(m_strMessage);
    QApplication::processEvents();
}

void FormRemindPopup::SetRemindContent(const QString& text)
{
    m_strMessage = text;
    edtMsg->setText(text);
}

void FormRemindPopup::slotBtnOK()
{
    if (m_nKind == 1)
        emit SendCertDownMsg();
    close();
}

void FormRemindPopup::slotCloseDlgMsg()
{
    close();
}

void FormRemindPopup::slotMoveWidget()
{
    m_nY -= 10;
    move(m_nX, m_nY);
    // On a 768 pixel screen m_nY starts at 818 and the limit is 768 - 200 - 49 = 519. After 30
    // ticks, about 3 seconds, m_nY is 518 and the timer stops with the lower edge 50 pixels above
    // the screen's end.
    if (m_nY < m_nScreenHeight - height() - 49)
        m_pTimer->stop();
}
