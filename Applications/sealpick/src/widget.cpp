/*
 * Shows a frameless dialog in which the user picks a certificate, a seal and the pages to sign,
 * and passes the choice back through shared memory. Init reads the JSON request into m_param
 * first, since the layout depends on it, then builds the widgets; a one-shot timer fills them
 * afterwards. Choosing a certificate reloads the PIN field and the seal list from the JSON object
 * stored with the combo entry. OnOK and OnClose both end in WriteAnswer, which sets m_bAnswered so
 * that one run gives one answer, then closes the window.
 */
#include "widget.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QScreen>

#include "KeySealExchange.h"

namespace {

// Shared by Thumbnail, which draws at this size, and by the list's icon size, so the pictures are
// shown unscaled. ITEM_SIZE is 20 pixels larger each way, which leaves room for the seal name
// under the picture.
const QSize IMAGE_SIZE(140, 140);
const QSize ITEM_SIZE(160, 160);
const char LABEL_STYLE[] = "QLabel{font-size:14px; color:rgb(51,51,51);}";
const char EDIT_STYLE[] = "QLineEdit{font-size:14px; color:rgb(51,51,51);}";
const char OPTION_STYLE[] = "QRadioButton{border:none;font-size:14px;color:rgb(51,51,51);}";
const int kWidth = 580;

QLabel* Caption(QWidget* parent, const QString& text, const QRect& rect, Qt::Alignment align = Qt::AlignLeft | Qt::AlignVCenter)
{
    QLabel* label = new QLabel(text, parent);
    label->setGeometry(rect);
    label->setStyleSheet(LABEL_STYLE);
    label->setAlignment(align);
    return label;
}

// The object name lets the field be found from outside with findChild. The parent owns the field,
// and the validator is shared, so it must not be deleted with one field.
QLineEdit* NumberField(QWidget* parent, const char* name, const QRect& rect, QValidator* validator)
{
    QLineEdit* edit = new QLineEdit(parent);
    edit->setObjectName(name);
    edit->setGeometry(rect);
    edit->setStyleSheet(EDIT_STYLE);
    edit->setValidator(validator);
    return edit;
}

// The seal picture on a white 140 x 140 square, aspect kept, centred; pure
// opaque white made transparent first when the picture has no alpha.
QPixmap Thumbnail(const QString& base64)
{
    QImage picture;
    picture.loadFromData(QByteArray::fromBase64(base64.toLatin1()));
    QImage thumb(IMAGE_SIZE, QImage::Format_ARGB32);
    thumb.fill(QColor(255, 255, 255, 255));
    // Data that is no picture still gives a blank white square, so the seal stays in the list and
    // can be chosen by its name.
    if (picture.isNull()) return QPixmap::fromImage(thumb);
    if (!picture.hasAlphaChannel()) {
        // Format_ARGB32 stores each pixel as one QRgb, which the cast of the scan line below
        // relies on, and it gives the picture the alpha channel it lacks.
        picture = picture.convertToFormat(QImage::Format_ARGB32);
        for (int y = 0; y < picture.height(); ++y) {
            QRgb* row = reinterpret_cast<QRgb*>(picture.scanLine(y));
            for (int x = 0; x < picture.width(); ++x)
                if (row[x] == qRgba(255, 255, 255, 255)) row[x] = qRgba(0, 0, 0, 0);
        }
    }
    // The longer side is scaled to 140 and the shorter one rounded and centred. A 200 x 100
    // picture gets th = int(70.5) = 70 and top (140 - 70) / 2 = 35; a 100 x 300 one gets tw =
    // int(47.17) = 47 and left 46. A square picture keeps the full target.
    const int w = picture.width(), h = picture.height(), side = IMAGE_SIZE.width();
    QRect target(0, 0, side, side);
    if (h > w) {
        const int tw = static_cast<int>(static_cast<double>(w) / h * side + 0.5);
        target = QRect((side - tw) / 2, 0, tw, side);
    } else if (w > h) {
        const int th = static_cast<int>(static_cast<double>(h) / w * side + 0.5);
        target = QRect(0, (side - th) / 2, side, th);
    }
    QPainter painter(&thumb);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, picture);
    painter.end();
    return QPixmap::fromImage(thumb);
}

// Decimal value of a number field; empty or invalid text gives 0.
int NumberOf(const QLineEdit* edit)
{
    bool ok = false;
    const int n = edit->text().toInt(&ok);
    // Text too large for an int also fails the conversion and gives 0; OnOK then raises a page
    // number of 0 to 1.
    return ok ? n : 0;
}

// Overwrites the characters of a string the PIN went through before it is released.
void WipeString(QString& text)
{
    if (!text.isEmpty()) text.fill(QChar(0));
    text.clear();
}

} // namespace

// The close pictures live in this static library: its resources are
// registered by hand, as a linker keeps nothing unreferenced from it.
static void InitSealpickResources() { Q_INIT_RESOURCE(sealpick); }

// Stands in the PIN field for a key that is already logged in. It is not empty, so it passes the
// check in OnOK, and it goes out as the answer's "pin" unless the user changes it.
const char* const Widget::kLoggedInPlaceholder = "\x01keep-login\x01\x01\x01";

Widget::Widget(const QString& key, QWidget* parent) : QWidget(parent)
{
    m_shm.setNativeKey(key);
    // Has to run before BuildCommon, whose close button style loads its pictures from these
    // resources.
    InitSealpickResources();
    setStyleSheet("QDialog{background-color: white;border-radius:5px;border:1px solid rgb(200,200,200);}");
    // Without a frame there is no system title bar, so the dialog draws its own title and close
    // button and is dragged through the mouse handlers below.
    setWindowFlags(windowFlags() | Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
}

Widget::~Widget()
{
    // The field does not exist when Init failed before the widgets were built, hence the test.
    if (m_pPinEdit) m_pPinEdit->clear();
    if (m_shm.isAttached()) m_shm.detach();
}

bool Widget::LoadParam()
{
    // Write access is needed because the answer goes back into the same segment.
    if (!m_shm.attach(QSharedMemory::ReadWrite)) return false;
    // A segment another account made or can open is not the service's: no
    // choice and no PIN go into it.
    if (!KeySealExchange::IsOwnPrivateSegment(m_shm.nativeKey())) {
        m_shm.detach();
        return false;
    }
    const QByteArray text = KeySealExchange::ReadText(m_shm.constData(), m_shm.size());
    if (text.isNull()) return false;
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(text, &error);
    if (doc.isNull()) return false;
    // Text that does not parse has failed above, but valid JSON of another kind, such as an array,
    // is taken as an empty request: the dialog then opens in the small layout with no keys to
    // choose.
    m_param = doc.isObject() ? doc.object() : QJsonObject();
    return true;
}

bool Widget::Init()
{
    if (!LoadParam()) return false;
    if (m_param.value("uiType").toInt() == 2)
        InitUI();
    else
        InitUI1();
    // The size is already fixed by the layout chosen above, so the window can be centred before it
    // is shown. On a 1920 x 1080 screen the 580 x 450 layout goes to ((1920 - 580) / 2, (1080 -
    // 450) / 2) = (670, 315).
    const QRect desktop = QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->geometry() : QRect();
    move((desktop.width() - width()) / 2, (desktop.height() - height()) / 2);
    // Leaves the filling of the widgets, with its decoding of seal pictures, to the event loop;
    // timerEvent stops this timer on its first tick.
    startTimer(100);
    return true;
}

// Builds what both layouts share; the three arguments are the y positions that differ, because
// only the larger layout has a seal list above the options. Widgets get this dialog or one of its
// children as parent, which deletes them.
void Widget::BuildCommon(int optionsTop, int messageTop, int okTop)
{
    QLabel* title = new QLabel(QString::fromUtf8("选择印章"), this);
    title->setGeometry(0, 0, kWidth, 40);
    title->setAutoFillBackground(true);
    title->setStyleSheet("QLabel{font-size:16px;color:rgb(51,51,51);background-color: rgb(231,239,249);"
                         "padding-left: 10px;border-radius:5px;}");
    QPushButton* close = new QPushButton(this);
    close->setObjectName("closeButton");
    close->setGeometry(kWidth - 36, 12, 20, 20);
    close->setStyleSheet("QPushButton{image:url(:/image/close_n.png);background: transparent;border:none;"
                         "font-family:Microsoft YaHei;font-size:18px;}"
                         "QPushButton:hover{image:url(:/image/close_h.png);background: transparent;border:none;}"
                         "QPushButton:pressed{image:url(:/image/close_p.png);background: transparent;border:none;}");
    connect(close, &QPushButton::clicked, this, &Widget::OnClose);

    Caption(this, QString::fromUtf8("签章证书："), QRect(24, 54, 70, 30));
    m_pCertCombo = new QComboBox(this);
    m_pCertCombo->setObjectName("certCombo");
    m_pCertCombo->setGeometry(94, 54, 200, 30);
    m_pCertCombo->setStyleSheet("QComboBox{font-size:14px; color:rgb(51,51,51);}");
    // Connected while the combo is still empty, so OnCertSelect first runs when InitCertList adds
    // entries, after the seal list has been created.
    connect(m_pCertCombo, qOverload<int>(&QComboBox::currentIndexChanged), this, &Widget::OnCertSelect);
    Caption(this, QString::fromUtf8("PIN码："), QRect(310, 54, 55, 30));
    m_pPinEdit = new QLineEdit(this);
    m_pPinEdit->setObjectName("pinEdit");
    m_pPinEdit->setGeometry(364, 54, 105, 30);
    m_pPinEdit->setEchoMode(QLineEdit::Password);
    m_pPinEdit->setStyleSheet("QLineEdit{lineedit-password-character:42;font-size:10px;}");
    m_pKeepLogin = new QCheckBox(QString::fromUtf8("记住密码"), this);
    m_pKeepLogin->setObjectName("keepLogin");
    m_pKeepLogin->setGeometry(480, 62, 90, 14);
    m_pKeepLogin->setStyleSheet("QCheckBox{font-size:14px; color:rgb(23,127,255);}");
    m_pKeepLogin->setChecked(true);

    QWidget* panel = new QWidget(this);
    panel->setObjectName("paramWidget");
    panel->setAttribute(Qt::WA_StyledBackground);
    panel->setGeometry(24, optionsTop, 535, 60);
    // The selector names the panel, so the border is not inherited by the widgets inside it.
    panel->setStyleSheet("QWidget#paramWidget{border:1px solid rgb(200,200,200);}");
    // Disabling the panel disables its children too, but OnOK still reads them: with a paramState
    // other than 2 the answer carries the page choice that UpdateSignParamUI took from the
    // request.
    panel->setEnabled(m_param.value("paramState").toInt() == 2);
    m_pSingle = new QRadioButton(QString::fromUtf8("单页"), panel);
    m_pSingle->setGeometry(16, 22, 60, 16);
    m_pMulti = new QRadioButton(QString::fromUtf8("多页"), panel);
    m_pMulti->setGeometry(80, 22, 60, 16);
    m_pCross = new QRadioButton(QString::fromUtf8("骑缝章"), panel);
    m_pCross->setGeometry(144, 22, 80, 16);
    for (QRadioButton* option : {m_pSingle, m_pMulti, m_pCross}) option->setStyleSheet(OPTION_STYLE);
    m_pSingle->setChecked(true);
    m_pTypeGroup = new QButtonGroup(this);
    m_pTypeGroup->setExclusive(true);
    // The ids 0, 1 and 2 are what OnButtonClicked receives and what UpdateSignParamUI passes to
    // it, so the three places must change together.
    m_pTypeGroup->addButton(m_pSingle, 0);
    m_pTypeGroup->addButton(m_pMulti, 1);
    m_pTypeGroup->addButton(m_pCross, 2);
    connect(m_pTypeGroup, &QButtonGroup::idClicked, this, &Widget::OnButtonClicked);
    QLabel* separator = new QLabel(panel);
    separator->setGeometry(225, 20, 1, 20);
    separator->setStyleSheet("QLabel{background-color:rgb(200,200,200);}");

    // One validator serves the three number fields; it refuses letters and a leading zero as they
    // are typed.
    auto* validator = new QRegularExpressionValidator(QRegularExpression("[1-9][0-9]+$"), this);
    m_pPageRange = new QWidget(panel);
    m_pPageRange->setObjectName("pageRange");
    m_pPageRange->setGeometry(238, 0, 150, 60);
    Caption(m_pPageRange, QString::fromUtf8("页码："), QRect(0, 20, 40, 20));
    m_pFromEdit = NumberField(m_pPageRange, "fromEdit", QRect(40, 18, 40, 24), validator);
    Caption(m_pPageRange, "~", QRect(80, 20, 20, 20), Qt::AlignCenter);
    m_pToEdit = NumberField(m_pPageRange, "toEdit", QRect(100, 18, 40, 24), validator);
    m_pPageRange->hide();
    m_pCrossGroup = new QWidget(panel);
    m_pCrossGroup->setObjectName("crossGroup");
    m_pCrossGroup->setGeometry(390, 0, 130, 60);
    Caption(m_pCrossGroup, QString::fromUtf8("印章骑缝："), QRect(0, 20, 70, 20));
    m_pCrossEdit = NumberField(m_pCrossGroup, "crossEdit", QRect(70, 18, 30, 24), validator);
    m_pCrossEdit->setText("8");
    Caption(m_pCrossGroup, QString::fromUtf8("页"), QRect(100, 20, 20, 20), Qt::AlignCenter);
    m_pCrossGroup->hide();

    m_pMessage = new QLabel(this);
    m_pMessage->setObjectName("message");
    m_pMessage->setGeometry(24, messageTop, kWidth - 48, 20);
    m_pMessage->setStyleSheet("QLabel{font-size:16px; color:rgb(255,51,51);}");
    QPushButton* ok = new QPushButton(QString::fromUtf8("确 定"), this);
    ok->setObjectName("okButton");
    ok->setGeometry(246, okTop, 80, 40);
    ok->setStyleSheet("QPushButton{background-color: rgb(41,136,235);border:none;font-size:16px;"
                      "color:rgb(255,255,255);border-radius:6px;}"
                      "QPushButton:hover{background-color:rgb(92,164,240);}"
                      "QPushButton:pressed{background-color: rgb(35,115,198);}");
    connect(ok, &QPushButton::clicked, this, &Widget::OnOK);
}

void Widget::InitUI()
{
    setFixedSize(kWidth, 450);
    // BuildCommon leaves y 94 to 294 free for the seal list, which takes 94 to about 280.
    BuildCommon(294, 365, 395);
    m_pSealList = new QListWidget(this);
    m_pSealList->setObjectName("sealList");
    m_pSealList->setGeometry(24, 94, 535, 190);
    m_pSealList->setStyleSheet("QListWidget{border:1px solid rgb(200,200,200); color:black; font-size:14px; "
                               "color:rgb(51,51,51);}QListWidget::Item:hover{background:skyblue; }"
                               "QListWidget::item::selected{background-color:rgb(134,164,255);}");
    m_pSealList->setIconSize(IMAGE_SIZE);
    m_pSealList->setViewMode(QListView::IconMode);
    m_pSealList->setMovement(QListView::Static);
    // Items run down and wrap into a new column. With 8 pixels of spacing an item needs 8 + 160 +
    // 8 = 176 of the 185 pixels in height, so each column holds one seal and the list scrolls
    // sideways.
    m_pSealList->setFlow(QListView::TopToBottom);
    m_pSealList->setWrapping(true);
    m_pSealList->setResizeMode(QListView::Adjust);
    m_pSealList->setLayoutMode(QListView::SinglePass);
    m_pSealList->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_pSealList->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_pSealList->setMaximumHeight(185);
    m_pSealList->setSpacing(8);
}

// Creates no seal list; m_pSealList staying null is how OnCertSelect and ClearThumb recognise this
// layout.
void Widget::InitUI1()
{
    setFixedSize(kWidth, 260);
    BuildCommon(94, 175, 205);
}

void Widget::timerEvent(QTimerEvent* event)
{
    // Makes the timer a one-shot; left running, it would append the keys to the combo again every
    // 100 ms and reset the user's page choice.
    killTimer(event->timerId());
    InitCertList();
    UpdateSignParamUI();
}

void Widget::InitCertList()
{
    const QJsonArray keys = m_param.value("keys").toArray();
    // The whole key object travels with its entry, so OnCertSelect and OnOK need no lookup in
    // m_param. The first entry added to the empty combo becomes current by itself, which already
    // triggers OnCertSelect.
    for (const QJsonValue& key : keys)
        m_pCertCombo->addItem(key.toObject().value("certCN").toString(), key.toObject());
    if (!keys.isEmpty()) m_pCertCombo->setCurrentIndex(0);
}

void Widget::OnCertSelect(int index)
{
    // An index of -1 gives an empty object, which clears the PIN field and leaves the seal list
    // empty.
    const QJsonObject key = m_pCertCombo->itemData(index).toJsonObject();
    if (key.value("isLogin").toBool() && m_bKeepLogin)
        m_pPinEdit->setText(QString::fromLatin1(kLoggedInPlaceholder));
    else
        m_pPinEdit->clear();
    if (!m_pSealList) return;
    // Must come before the loop, or the seals of the previous certificate would stay and could be
    // sent with the new key.
    ClearThumb();
    for (const QJsonValue& value : key.value("seals").toArray()) {
        const QJsonObject seal = value.toObject();
        auto* item = new QListWidgetItem(QIcon(Thumbnail(seal.value("sealImage").toString())),
                                         seal.value("sealName").toString(), nullptr, QListWidgetItem::UserType);
        // Keeps the seal's JSON with the item, from which OnOK takes the sealID.
        item->setData(Qt::UserRole, seal);
        item->setSizeHint(ITEM_SIZE);
        item->setTextAlignment(Qt::AlignHCenter | Qt::AlignBottom);
        m_pSealList->addItem(item);
    }
    // Preselects a seal, so that OnOK finds a current item without a click by the user.
    if (m_pSealList->count() > 0) m_pSealList->setCurrentRow(0);
}

void Widget::UpdateSignParamUI()
{
    m_nPageCount = m_param.value("pageCount").toInt();
    // The request counts pages from 0 and the fields from 1: with 10 pages, pageFrom 4 shows as 5
    // and pageFrom 20 is cut to 10. Without pageFrom the range starts at page 1, and it ends at
    // the last page in either case.
    const int from = m_param.contains("pageFrom") ? qMin(m_param.value("pageFrom").toInt() + 1, m_nPageCount) : 1;
    const int cross = m_param.contains("cross") ? m_param.value("cross").toInt() : 8;
    m_pToEdit->setText(QString::number(m_nPageCount));
    m_pFromEdit->setText(QString::number(from));
    m_pCrossEdit->setText(QString::number(cross));
    if (m_nPageCount == 1) {
        m_pMulti->setEnabled(false);
        m_pCross->setEnabled(false);
    }
    const int signType = m_param.value("signType").toInt();
    int id = 0;
    // Types 2 and 3 both select the multi-page option, for which OnOK answers 2; values other than
    // 2, 3 and 4 keep the single-page default.
    if (signType == 2 || signType == 3) {
        m_pMulti->setChecked(true);
        id = 1;
    } else if (signType == 4) {
        m_pCross->setChecked(true);
        id = 2;
    }
    // idClicked is emitted for clicks and not for setChecked, so the fields that belong to the
    // option have to be shown by hand.
    OnButtonClicked(id);
}

void Widget::OnButtonClicked(int id)
{
    if (id < 0 || id > 2) return;
    // Id 0 shows no fields, 1 the page range, and 2 the range together with the cross-page count.
    m_pPageRange->setVisible(id >= 1);
    m_pCrossGroup->setVisible(id == 2);
}

void Widget::ClearThumb()
{
    // takeItem passes ownership to the caller, hence the delete; count falls with each step, so
    // taking row 0 empties the list.
    if (!m_pSealList) return;
    while (m_pSealList->count() > 0) delete m_pSealList->takeItem(0);
}

void Widget::ShowErrorMsg(const QString& text) { m_pMessage->setText(text); }

void Widget::OnOK()
{
    // A second answer would overwrite the first in the segment.
    if (m_bAnswered) return;
    if (m_pCertCombo->currentIndex() < 0) {
        ShowErrorMsg(QString::fromUtf8("请选择签名证书！"));
        return;
    }
    if (m_pPinEdit->text().isEmpty()) {
        ShowErrorMsg(QString::fromUtf8("请输入PIN码！"));
        m_pPinEdit->setFocus();
        return;
    }
    // Kept in the member as well as in the answer: if a seal check below stops here and the user
    // picks another certificate, OnCertSelect goes by this new value.
    m_bKeepLogin = m_pKeepLogin->isChecked();
    const QJsonObject key = m_pCertCombo->currentData().toJsonObject();
    QJsonObject answer;
    answer.insert("code", 0);
    answer.insert("key", key.value("keySN").toString());
    answer.insert("keepLogin", m_bKeepLogin);
    // The seal is required only in the layout that has a list; the other layout answers without a
    // "seal" entry.
    if (m_param.value("uiType").toInt() == 2) {
        if (!m_pSealList || m_pSealList->count() == 0) {
            ShowErrorMsg(QString::fromUtf8("当前选择的KEY中没有电子印章！"));
            return;
        }
        if (!m_pSealList->currentItem()) {
            ShowErrorMsg(QString::fromUtf8("请选择签章使用的印章！"));
            return;
        }
        answer.insert("seal", m_pSealList->currentItem()->data(Qt::UserRole).toJsonObject().value("sealID").toString());
    }
    // Fields count from 1, the answer from 0, and input is held to the document. With 10 pages, 3
    // and 50 give from = 3 - 1 = 2 and to = 10 - 1 = 9; an empty first field reads as 0, is raised
    // to 1 and gives 0.
    const int from = qMin(qMax(NumberOf(m_pFromEdit), 1), m_nPageCount) - 1;
    const int to = qMax(qMin(NumberOf(m_pToEdit), m_nPageCount), 1) - 1;
    if (m_pMulti->isChecked() || m_pCross->isChecked()) {
        answer.insert("signType", m_pMulti->isChecked() ? 2 : 4);
        answer.insert("pageFrom", from);
        answer.insert("pageTo", to);
        if (m_pCross->isChecked()) answer.insert("corss", NumberOf(m_pCrossEdit));
    } else {
        // A single-page answer carries no page numbers, even if the hidden fields hold some.
        answer.insert("signType", 1);
    }
    // The PIN joins the answer only once every check has passed.
    QString pin = m_pPinEdit->text();
    answer.insert("pin", pin);
    WipeString(pin);
    WriteAnswer(answer);
}

void Widget::OnClose()
{
    if (m_bAnswered) return;
    QJsonObject answer;
    // Code 1 stands alone and reports a closed dialog, where OnOK sends code 0 with the choice.
    answer.insert("code", 1);
    WriteAnswer(answer);
}

// The one answer of this run; the PIN's copies are wiped once it is written.
void Widget::WriteAnswer(QJsonObject& answer)
{
    // Set before anything else, so that OnOK and OnClose return at once from here on.
    m_bAnswered = true;
    QByteArray text = QJsonDocument(answer).toJson(QJsonDocument::Compact);
    // The namespace has to be spelled out: inside this class the plain name means this member. It
    // runs before the fill below, which zeroes the serialized text it copies from.
    if (m_shm.isAttached()) KeySealExchange::WriteAnswer(m_shm.data(), m_shm.size(), text);
    text.fill('\0');
    if (answer.contains("pin")) {
        QString pin = answer.value("pin").toString();
        answer.remove("pin");
        WipeString(pin);
    }
    m_pPinEdit->clear();
    close();
}

void Widget::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        m_bDragging = true;
        // The offset of the press from the window's corner, which mouseMoveEvent subtracts from
        // the cursor's screen position. Pressed at (50,10) in the window and dragged to (400,260)
        // on the screen, the window moves to (350,250), so the grabbed point stays under the
        // cursor.
        m_ptPress = event->localPos().toPoint();
    }
    QWidget::mousePressEvent(event);
}

void Widget::mouseReleaseEvent(QMouseEvent* event)
{
    // Cleared on release of whichever button, so a drag ends here at the latest.
    m_bDragging = false;
    QWidget::mouseReleaseEvent(event);
}

void Widget::mouseMoveEvent(QMouseEvent* event)
{
    if (m_bDragging) move(event->globalPos() - m_ptPress);
    QWidget::mouseMoveEvent(event);
}
