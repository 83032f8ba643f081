/*
 * Shows a frameless message box of fixed layout and reports the answer. ShowMessage runs one
 * modally and returns the dialog result, while AskSaveDocument relabels the two buttons of a
 * question and tells three outcomes apart. The button slots end the dialog, and the mouse handlers
 * pass their events to m_drag before the base class sees them.
 */
#include "MsgBox.h"

#include <QGraphicsDropShadowEffect>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>

#include "DesktopResources.h"
#include "DialogButtons.h"

namespace {

const char kTitleStyle[] =
    "QLabel{font-size:16px;color:rgb(51,51,51);background-color: rgb(231,239,249);"
    "padding-left: 10px;border-radius:5px;}";
const char kCloseStyle[] =
    "QPushButton{image:url(:/images/msgbox/close_n.png);background: transparent;border:none;}"
    "QPushButton:hover{image:url(:/images/msgbox/close_h.png);background: transparent;border:none;}"
    "QPushButton:pressed{image:url(:/images/msgbox/close_p.png);background: transparent;border:none;}";
const char kButtonStyle[] =
    "QPushButton{background-color: rgb(41,136,235);border:none;font-size:16px;"
    "color:rgb(255,255,255);border-radius:6px;}"
    "QPushButton:hover{background-color: rgb(92,164,240);}"
    "QPushButton:pressed{background-color: rgb(35,115,198);}";

QString IconStyle(MSG_BOX_TYPE type)
{
    // Preset so that a value outside the listed types still gets a picture.
    const char* picture = ":/images/msgbox/ic_prompt.png";
    switch (type) {
    case MSG_BOX_ASK: picture = ":/images/msgbox/ic_ask.png"; break;
    case MSG_BOX_PROMPT: picture = ":/images/msgbox/ic_prompt.png"; break;
    case MSG_BOX_ALARM: picture = ":/images/msgbox/ic_alarm.png"; break;
    case MSG_BOX_ERROR: picture = ":/images/msgbox/ic_error.png"; break;
    }
    return QString("QPushButton{image:url(%1);background: transparent;border:none;}").arg(picture);
}

} // namespace

// m_pCancelBtn stays null unless the type is MSG_BOX_ASK, so code that uses it must create that
// type. The child widgets belong to the box and are deleted with it.
MsgBox::MsgBox(MSG_BOX_TYPE type, QString title, QString text)
    : QDialog(nullptr), m_pCancelBtn(nullptr)
{
    InitDesktopResources();
    // Without a system frame there is no title bar, so the title label and close button below
    // stand in for it.
    setWindowFlags(windowFlags() | Qt::Dialog | Qt::FramelessWindowHint);
    setWindowTitle(title);
    resize(480, 260);

    m_pTitle = new QLabel(title, this);
    m_pTitle->setGeometry(0, 0, 480, 40);
    m_pTitle->setStyleSheet(kTitleStyle);

    m_pCloseBtn = new QPushButton(this);
    m_pCloseBtn->setObjectName("closeBtn");
    m_pCloseBtn->setGeometry(450, 10, 20, 20);
    m_pCloseBtn->setStyleSheet(kCloseStyle);
    KeepOffReturn(m_pCloseBtn);
    connect(m_pCloseBtn, &QPushButton::clicked, this, &MsgBox::closeBtn_press);

    m_pIcon = new QPushButton(this);
    m_pIcon->setObjectName("iconBtn");
    m_pIcon->setFlat(true);
    m_pIcon->setGeometry(36, 96, 48, 48);
    m_pIcon->setStyleSheet(IconStyle(type));
    KeepOffReturn(m_pIcon);

    m_pText = new QLabel(text, this);
    m_pText->setObjectName("textLabel");
    m_pText->setGeometry(100, 50, 370, 150);
    m_pText->setStyleSheet("font-size: 20px;");
    m_pText->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_pText->setWordWrap(true);

    m_pOkBtn = new QPushButton(QString::fromUtf8("确 定"), this);
    m_pOkBtn->setObjectName("okBtn");
    m_pOkBtn->setStyleSheet(kButtonStyle);
    // Return answers OK, whatever was created first.
    m_pOkBtn->setDefault(true);
    connect(m_pOkBtn, &QPushButton::clicked, this, &MsgBox::okBtn_press);
    // Both layouts are centred in the 480 pixel width: two buttons span 120 to 200 and 280 to 360,
    // a single one 200 to 280.
    if (type == MSG_BOX_ASK) {
        m_pOkBtn->setGeometry(120, 210, 80, 40);
        m_pCancelBtn = new QPushButton(QString::fromUtf8("取 消"), this);
        m_pCancelBtn->setObjectName("cancelBtn");
        m_pCancelBtn->setGeometry(280, 210, 80, 40);
        m_pCancelBtn->setStyleSheet(kButtonStyle);
        connect(m_pCancelBtn, &QPushButton::clicked, this, &MsgBox::cancleBtn_press);
    } else {
        m_pOkBtn->setGeometry(200, 210, 80, 40);
    }
}

// Blocks until the box is answered. OK gives QDialog::Accepted; cancel, the close button and
// Escape all give QDialog::Rejected.
int MsgBox::ShowMessage(MSG_BOX_TYPE type, QString title, QString text)
{
    MsgBox* box = new MsgBox(type, title, text);
    int result = box->exec();
    delete box;
    return result;
}

MsgBox::SaveChoice MsgBox::AskSaveDocument()
{
    MsgBox box(MSG_BOX_ASK, QString::fromUtf8("提示"), QString::fromUtf8("当前文档尚未保存，是否现在保存？"));
    box.m_pOkBtn->setText(QString::fromUtf8("保 存"));
    box.m_pCancelBtn->setText(QString::fromUtf8("不保存"));
    bool discard = false;
    // The result code alone cannot tell "don't save" from closing the box, so the click is
    // recorded here. The slot connected in the constructor runs first and rejects the box, but
    // exec returns only once the click has been fully delivered, so discard is set before it is
    // read.
    connect(box.m_pCancelBtn, &QPushButton::clicked, &box, [&discard] { discard = true; });
    if (box.exec() == QDialog::Accepted)
        return SAVE_FIRST;
    return discard ? DISCARD : STAY;
}

void MsgBox::okBtn_press()
{
    accept();
}

void MsgBox::cancleBtn_press()
{
    reject();
}

// Closing a visible dialog rejects it, so the result equals that of cancel, but no cancel click
// occurs and AskSaveDocument returns STAY.
void MsgBox::closeBtn_press()
{
    close();
}

void MsgBox::mousePressEvent(QMouseEvent* event)
{
    m_drag.Press(event);
    QDialog::mousePressEvent(event);
}

void MsgBox::mouseMoveEvent(QMouseEvent* event)
{
    m_drag.Move(this, event);
    QDialog::mouseMoveEvent(event);
}

void MsgBox::mouseReleaseEvent(QMouseEvent* event)
{
    m_drag.Release();
    QDialog::mouseReleaseEvent(event);
}

// Moves the whole content into an inner frame that carries the shadow. Has to run before the box
// is shown, because widgets created or reparented under a visible parent stay hidden until shown
// explicitly.
void MsgBox::initSetShadow()
{
    setAutoFillBackground(true);
    setAttribute(Qt::WA_TranslucentBackground);

    QGraphicsDropShadowEffect* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setOffset(0, 0);
    shadow->setColor(Qt::white);
    shadow->setBlurRadius(10);

    QWidget* frame = new QWidget(this);
    frame->setObjectName("widgetShadow");
    frame->setGraphicsEffect(shadow);
    frame->setStyleSheet("#widgetShadow{background:#f5f5f5;border-radius:5px;}"
                         "QWidget{background-color: rgb(254,254,254);");

    // A copy of the list, since each setParent below removes an entry from the dialog's own.
    const QObjectList children = this->children();
    for (QObject* child : children) {
        QWidget* w = qobject_cast<QWidget*>(child);
        if (!w || w == frame)
            continue;
        // setParent moves a widget to the origin of its new parent, so its place is saved and put
        // back.
        QRect geometry = w->geometry();
        w->setParent(frame);
        w->setGeometry(geometry);
    }
    // The frame takes the old size before the dialog grows: with 480 x 260 the dialog becomes 492
    // x 272, leaving 6 pixels on each side for the shadow.
    frame->resize(size());
    resize(width() + 12, height() + 12);
    frame->move(6, 6);
}
