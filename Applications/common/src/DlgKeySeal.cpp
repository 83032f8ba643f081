/*
 * Builds the dialog at once but reads the keys only when a short timer fires, after the caller's
 * event loop has started. From there choosing a certificate drives the rest: it sets the PIN field
 * for that key's session and reloads the seal list from the key. OK then checks the PIN or the
 * open session, logs in, takes the chosen seal out of the loaded collection and reads the page
 * fields, in that order, and any step may refuse and leave the dialog open. The combo box and the
 * seal list hold plain pointers, to keys of the caller's key box and to seals of m_pSeals, so the
 * collection must outlive the list items that point into it.
 */
#include "DlgKeySeal.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QRegExpValidator>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTimerEvent>

#include <algorithm>
#include <cstring>

#include "BusyWork.h"
#include "DesktopResources.h"
#include "DialogButtons.h"
#include "KeyErrorText.h"
#include "SysConfig.h"
#include "TBuffer.h"
#include "TLog.h"

using namespace TIRVO_CRYPTO;

namespace {

const char kLabelStyle[] = "QLabel{font-size:14px; color:rgb(51,51,51);}";
const char kFieldStyle[] = "QLineEdit{font-size:14px; color:rgb(51,51,51);}";
const char kRadioStyle[] = "QRadioButton{border:none;font-size:14px;color:rgb(51,51,51);}"
                           "QRadioButton:disabled{color:rgb(160,160,160);}";
// Stands for an open session of the key; never sent to a key.
const char kPinPlaceholder[] = "@@@@@@@@@@@@@@";
const int kThumbSize = 140;
// Stands in until SetMaxPage is called: taking the minimum with it leaves ordinary page numbers
// unchanged. As the initial last page it becomes the document's last page once it is clamped, so
// 0xFFFFFF with a maximum of 10 gives 10.
const unsigned int kNoPageLimit = 0xFFFFFF;

QLabel* MakeLabel(const char* text, QWidget* parent, const QRect& geometry)
{
    QLabel* label = new QLabel(QString::fromUtf8(text), parent);
    label->setGeometry(geometry);
    label->setStyleSheet(kLabelStyle);
    return label;
}

QLineEdit* MakeNumberField(QWidget* parent, const QRect& geometry, QValidator* validator,
                           const char* name)
{
    QLineEdit* edit = new QLineEdit(parent);
    edit->setObjectName(name);
    edit->setGeometry(geometry);
    edit->setStyleSheet(kFieldStyle);
    // setValidator does not take ownership. The one validator serves all three number fields and
    // belongs to the dialog.
    edit->setValidator(validator);
    return edit;
}

// Reads a field as an unsigned decimal number; empty or not a number is 0.
unsigned int FieldNumber(const QLineEdit* edit)
{
    bool ok = false;
    // A number too large for unsigned int fails as well and gives 0. ReadSignType turns that 0
    // into page 1, or into the smallest slice count.
    unsigned int value = edit->text().toUInt(&ok, 10);
    return ok ? value : 0;
}

// The seal picture on a white square, as large as fits, centred.
QPixmap MakeThumbnail(IKXSealInfo* seal)
{
    QPixmap thumb(kThumbSize, kThumbSize);
    // Filled first, so a seal whose picture is missing or cannot be decoded still gets a blank
    // white thumbnail and stays selectable.
    thumb.fill(Qt::white);
    unsigned int length = 0;
    const unsigned char* bytes = seal->GetPicture(&length);
    QImage picture;
    if (!bytes || length == 0 || !picture.loadFromData(bytes, static_cast<int>(length)))
        return thumb;
    if (!picture.hasAlphaChannel()) {
        picture = picture.convertToFormat(QImage::Format_ARGB32);
        // Only pixels of exactly opaque white become transparent; a nearly white one such as
        // 0xFFFEFEFE keeps its colour.
        for (int y = 0; y < picture.height(); ++y) {
            QRgb* line = reinterpret_cast<QRgb*>(picture.scanLine(y));
            for (int x = 0; x < picture.width(); ++x)
                if (line[x] == 0xFFFFFFFFu)
                    line[x] = 0;
        }
    }
    // The longer side fills the square and the other is scaled, rounded and centred. A 200 x 100
    // picture gives h = 70 and the target (0, 35, 140, 70); a 100 x 300 one gives w = 47 and
    // starts at x = 46. A square picture keeps the full target.
    QRect target(0, 0, kThumbSize, kThumbSize);
    if (picture.width() > picture.height()) {
        int h = static_cast<int>(double(picture.height()) / picture.width() * kThumbSize + 0.5);
        target = QRect(0, (kThumbSize - h) / 2, kThumbSize, h);
    } else if (picture.height() > picture.width()) {
        int w = static_cast<int>(double(picture.width()) / picture.height() * kThumbSize + 0.5);
        target = QRect((kThumbSize - w) / 2, 0, w, kThumbSize);
    }
    QPainter painter(&thumb);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, picture);
    return thumb;
}

// Overwrites the characters of a text this dialog holds the only copy of.
void WipeText(QString& text)
{
    // data() makes a private copy of a QString that is still shared, and the wipe would then hit
    // only that copy, so no other QString may share the text. The size is in characters of two
    // bytes each: a text of 6 takes 12 bytes. explicit_bzero is used because a plain memset before
    // the clear could be optimised away.
    if (!text.isEmpty())
        explicit_bzero(text.data(), static_cast<size_t>(text.size()) * sizeof(QChar));
    text.clear();
}

// The certificate list is logged step by step only in the OFD program's build.
void CertListLog(const char* step)
{
#ifdef TIRVO_OFD_BUILD
    TLOG_INFO << step;
#else
    (void)step;
#endif
}

} // namespace

DlgKeySeal::DlgKeySeal(void* keyBox)
    : QDialog(nullptr),
      m_bKeepPin(false),
      m_pKey(nullptr),
      m_pSeal(nullptr),
      m_nSignType(1),
      m_nPageFrom(1),
      m_nPageTo(kNoPageLimit),
      m_nCrossCount(8),
      m_nMaxPage(kNoPageLimit),
      m_bPinEdited(false),
      m_pKeyBox(keyBox),
      m_pSeals(nullptr)
{
    InitDesktopResources();
    InitUI();
    // The PIN is what the user types first.
    m_pPinEdit->setFocus();
    // The timer can fire only once an event loop runs, so SetMaxPage and SetSealParam called
    // between construction and exec() are in effect when timerEvent fills the fields.
    m_nFillTimer = startTimer(100, Qt::CoarseTimer);
}

// The list items go first because they point at seals that KXReleasesSeals gives up. A seal handed
// out in m_pSeal was detached before and is not released here.
DlgKeySeal::~DlgKeySeal()
{
    ClearThumb();
    if (m_pSeals)
        KXReleasesSeals(m_pSeals);
}

void DlgKeySeal::SetMaxPage(unsigned int pages)
{
    // Only stored. The clamping happens in UpdateSignParamUI when the timer fires and again in
    // ReadSignType on OK, so a call after the timer leaves the page fields already shown as they
    // are.
    m_nMaxPage = pages;
}

void DlgKeySeal::SetSealParam(unsigned int type, unsigned int first, unsigned int last, unsigned int cross)
{
    // Nothing is checked here; UpdateSignParamUI clamps the pages before it shows them. For types
    // other than 4 the cross argument is ignored and m_nCrossCount keeps its value.
    m_nSignType = static_cast<int>(type);
    m_nPageFrom = static_cast<int>(first);
    m_nPageTo = last;
    if (type == 4)
        m_nCrossCount = cross;
}

void DlgKeySeal::InitUI()
{
    setWindowFlags(windowFlags() | Qt::Dialog | Qt::FramelessWindowHint);
    setWindowTitle(QString::fromUtf8("选择印章"));
    resize(580, 450);
    setStyleSheet("QDialog{background-color: white;border-radius:5px;border:1px solid rgb(200,200,200);}");

    QLabel* title = new QLabel(QString::fromUtf8("选择印章"), this);
    title->setGeometry(0, 0, 580, 40);
    title->setAutoFillBackground(true);
    title->setStyleSheet("QLabel{font-size:16px;color:rgb(51,51,51);background-color: rgb(231,239,249);"
                         "padding-left: 10px;border-radius:5px;}");

    QPushButton* closeBtn = new QPushButton(this);
    closeBtn->setObjectName("closeBtn");
    closeBtn->setGeometry(544, 12, 20, 20);
    closeBtn->setStyleSheet(
        "QPushButton{image:url(:/images/msgbox/close_n.png);background: transparent;border:none;"
        "font-family:Microsoft YaHei;font-size:18px;}"
        "QPushButton:hover{image:url(:/images/msgbox/close_h.png);background: transparent;border:none;}"
        "QPushButton:pressed{image:url(:/images/msgbox/close_p.png);background: transparent;border:none;}");
    KeepOffReturn(closeBtn);
    connect(closeBtn, &QPushButton::clicked, this, &DlgKeySeal::closeBtn_press);

    MakeLabel("签章证书：", this, QRect(24, 54, 70, 30));
    m_pCertList = new QComboBox(this);
    m_pCertList->setObjectName("certList");
    m_pCertList->setGeometry(94, 54, 200, 30);
    m_pCertList->setStyleSheet("QComboBox{font-size:14px; color:rgb(51,51,51);}");
    connect(m_pCertList, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &DlgKeySeal::OnCertSelect);

    MakeLabel("PIN码：", this, QRect(310, 54, 55, 30));
    m_pPinEdit = new QLineEdit(this);
    m_pPinEdit->setObjectName("pinEdit");
    m_pPinEdit->setGeometry(364, 54, 90, 30);
    m_pPinEdit->setEchoMode(QLineEdit::Password);
    m_pPinEdit->setStyleSheet("QLineEdit{lineedit-password-character:42;font-size:10px;}");
    connect(m_pPinEdit, &QLineEdit::textChanged, this, &DlgKeySeal::OnPswTextChanged);
    // textEdited comes only from the user's typing, not from setText. This is how m_bPinEdited
    // tells a typed PIN from the placeholder that OnCertSelect puts in, so the flag must not be
    // set from textChanged, which both of them cause.
    connect(m_pPinEdit, &QLineEdit::textEdited, this, &DlgKeySeal::OnPswTextEdited);

    // Read here, before the timer fills the certificate list, because OnCertSelect may use
    // m_bKeepPin to decide whether to show an open session. The box is ticked before its signal is
    // connected, so restoring the setting does not run OnKeepPinChanged.
    m_bKeepPin = SysConfig::Instance()->GetKeepLogin();
    m_pKeepPinBox = new QCheckBox(QString::fromUtf8("记住密码"), this);
    m_pKeepPinBox->setObjectName("keepPinBox");
    m_pKeepPinBox->setGeometry(465, 62, 90, 14);
    m_pKeepPinBox->setStyleSheet("QCheckBox{font-size:14px; color:rgb(23,127,255);}");
    m_pKeepPinBox->setChecked(m_bKeepPin);
    connect(m_pKeepPinBox, &QCheckBox::stateChanged, this, &DlgKeySeal::OnKeepPinChanged);

    m_pSealList = new QListWidget(this);
    m_pSealList->setObjectName("sealList");
    m_pSealList->setGeometry(24, 94, 535, 190);
    m_pSealList->setViewMode(QListView::IconMode);
    m_pSealList->setIconSize(QSize(kThumbSize, kThumbSize));
    m_pSealList->setResizeMode(QListView::Adjust);
    m_pSealList->setMovement(QListView::Static);
    m_pSealList->setFlow(QListView::TopToBottom);
    m_pSealList->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_pSealList->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_pSealList->setLayoutMode(QListView::SinglePass);
    m_pSealList->setMaximumHeight(185);
    m_pSealList->setSpacing(8);
    m_pSealList->setStyleSheet(
        "QListWidget{border:1px solid rgb(200,200,200); color:black; font-size:14px; color:rgb(51,51,51);}"
        "QListWidget::Item:hover{background:skyblue; }"
        "QListWidget::item::selected{background-color:rgb(134,164,255);}");

    InitParamUI();

    m_pErrorLabel = new QLabel(this);
    m_pErrorLabel->setObjectName("errorLabel");
    m_pErrorLabel->setGeometry(24, 365, 532, 20);
    m_pErrorLabel->setStyleSheet("QLabel{font-size:16px; color:rgb(255,51,51);}");

    QPushButton* okBtn = new QPushButton(QString::fromUtf8("确 定"), this);
    okBtn->setObjectName("okBtn");
    okBtn->setGeometry(246, 395, 80, 40);
    okBtn->setStyleSheet("QPushButton{background-color: rgb(41,136,235);border:none;font-size:16px;"
                         "color:rgb(255,255,255);border-radius:6px;}"
                         "QPushButton:hover{background-color:rgb(92,164,240);}"
                         "QPushButton:pressed{background-color: rgb(35,115,198);}");
    // Return in the PIN field confirms.
    okBtn->setDefault(true);
    connect(okBtn, &QPushButton::clicked, this, &DlgKeySeal::okBtn_press);
}

void DlgKeySeal::InitParamUI()
{
    QWidget* frame = new QWidget(this);
    frame->setObjectName("paramWidget");
    frame->setGeometry(24, 294, 535, 60);
    frame->setAttribute(Qt::WA_StyledBackground);
    frame->setStyleSheet("QWidget#paramWidget{border:1px solid rgb(200,200,200);}");

    m_pSingleRadio = new QRadioButton(QString::fromUtf8("单页"), frame);
    m_pSingleRadio->setObjectName("singleRadio");
    m_pSingleRadio->setGeometry(16, 22, 60, 16);
    m_pSingleRadio->setChecked(true);
    m_pMultiRadio = new QRadioButton(QString::fromUtf8("多页"), frame);
    m_pMultiRadio->setObjectName("multiRadio");
    m_pMultiRadio->setGeometry(80, 22, 60, 16);
    m_pCrossRadio = new QRadioButton(QString::fromUtf8("骑缝章"), frame);
    m_pCrossRadio->setObjectName("crossRadio");
    m_pCrossRadio->setGeometry(144, 22, 80, 16);
    m_pTypeGroup = new QButtonGroup(this);
    m_pTypeGroup->setExclusive(true);
    for (QRadioButton* radio : {m_pSingleRadio, m_pMultiRadio, m_pCrossRadio}) {
        radio->setStyleSheet(kRadioStyle);
        // The id is the number of buttons already in the group: single page 0, page range 1,
        // cross-page 2. OnButtonClicked and ReadSignType depend on these values, so changing the
        // order of the radios in the loop changes their meaning.
        m_pTypeGroup->addButton(radio, m_pTypeGroup->buttons().size());
    }
    // idClicked reports clicks, not setChecked from code. The initial state is therefore made by
    // hand: the single page radio is checked above and both field groups start hidden.
    connect(m_pTypeGroup, &QButtonGroup::idClicked, this,
            &DlgKeySeal::OnButtonClicked);

    QLabel* separator = new QLabel(frame);
    separator->setGeometry(225, 20, 1, 20);
    separator->setStyleSheet("QLabel{background-color:rgb(200,200,200);}");

    QRegExpValidator* validator = new QRegExpValidator(QRegExp("[1-9][0-9]+$"), this);
    m_pPageGroup = new QWidget(frame);
    m_pPageGroup->setObjectName("pageGroup");
    m_pPageGroup->setGeometry(238, 0, 150, 60);
    m_pPageGroup->hide();
    MakeLabel("页码：", m_pPageGroup, QRect(0, 20, 40, 20));
    m_pPageFromEdit = MakeNumberField(m_pPageGroup, QRect(40, 18, 40, 24), validator, "pageFromEdit");
    MakeLabel("~", m_pPageGroup, QRect(80, 20, 20, 20))->setAlignment(Qt::AlignCenter);
    m_pPageToEdit = MakeNumberField(m_pPageGroup, QRect(100, 18, 40, 24), validator, "pageToEdit");

    m_pCrossGroup = new QWidget(frame);
    m_pCrossGroup->setObjectName("crossGroup");
    m_pCrossGroup->setGeometry(390, 0, 130, 60);
    m_pCrossGroup->hide();
    MakeLabel("印章骑缝：", m_pCrossGroup, QRect(0, 20, 70, 20));
    m_pCrossEdit = MakeNumberField(m_pCrossGroup, QRect(70, 18, 30, 24), validator, "crossEdit");
    m_pCrossEdit->setText("8");
    MakeLabel("页", m_pCrossGroup, QRect(100, 20, 20, 20))->setAlignment(Qt::AlignCenter);
}

void DlgKeySeal::timerEvent(QTimerEvent* event)
{
    if (event->timerId() != m_nFillTimer) {
        QDialog::timerEvent(event);
        return;
    }
    // A QObject timer repeats until it is killed, and the certificate list must be filled only
    // once or its entries would be added again. The id is set to 0 afterwards, which no running
    // timer has.
    killTimer(m_nFillTimer);
    m_nFillTimer = 0;
    InitCertList();
    UpdateSignParamUI();
}

void DlgKeySeal::InitCertList()
{
    CertListLog("InitCertList");
    unsigned int count = 0;
    // A failed count is treated as no keys: no reader is made, the loop is skipped and the list
    // stays empty, so OK asks for a certificate.
    if (GetUKeyCount(m_pKeyBox, &count) != 0)
        count = 0;
    X509Reader* reader = count > 0 ? X509ReaderCreate() : nullptr;
    // The first item added to an empty combo box becomes current at once. With signals on, that
    // would run OnCertSelect and read the seals from the key in the middle of the loop.
    m_pCertList->blockSignals(true);
    for (unsigned int i = 0; reader && i < count; ++i) {
        CertListLog("GetUKey");
        // Skipped keys make the combo box position differ from the key's index in the box: if the
        // second of three keys has no usable certificate, position 1 holds the key of index 2. So
        // each item carries its key pointer, and the position must not be passed to GetUKey.
        IKeyObject* key = GetUKey(m_pKeyBox, i);
        if (!key)
            continue;
        CertListLog("GetCurrentCertificateData");
        TCommon::TBuffer der;
        // A key whose signing certificate cannot be read or decoded is not offered.
        if (key->GetCurrentCertificate(CERT_USAGE_SIGN, &der) != 0 || der.GetLength() == 0)
            continue;
        CertListLog("Decode");
        if (!reader->Load(der.GetData(), der.GetLength()))
            continue;
        CertListLog("AppendCert");
        const char* name = reader->GetSubject(X509_PART_CN);
        AppendCert(name ? name : "", key);
    }
    m_pCertList->blockSignals(false);
    if (reader)
        X509ReaderRelease(reader);
    // The first item already became current while signals were blocked, so setting index 0 again
    // emits nothing. That is why OnCertSelect is called directly on the next line; with an empty
    // list it gets -1 and returns after clearing the error text.
    m_pCertList->setCurrentIndex(m_pCertList->count() > 0 ? 0 : -1);
    OnCertSelect(m_pCertList->currentIndex());
}

void DlgKeySeal::AppendCert(const char* name, IKeyObject* key)
{
    // A long name is shortened at a whole character, never cut through one;
    // its tooltip holds it whole.
    const QString whole = QString::fromUtf8(name);
    m_pCertList->ensurePolished();  // the style sheet's font
    QStyleOptionComboBox option;
    option.initFrom(m_pCertList);
    // Measures the width the style leaves for the text, without the arrow and the frame, because
    // the name is shortened to fit exactly that. It is measured once, when the item is added.
    const int room = m_pCertList->style()
                         ->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, m_pCertList)
                         .width();
    const QString shown = m_pCertList->fontMetrics().elidedText(whole, Qt::ElideRight, room);
    m_pCertList->addItem(shown, QVariant::fromValue(static_cast<void*>(key)));
    m_pCertList->setItemData(m_pCertList->count() - 1, whole, Qt::ToolTipRole);
}

void DlgKeySeal::OnCertSelect(int index)
{
    // What was said about the last choice does not hold for this one.
    ShowErrorMsg(QString());
    if (index < 0 || m_pCertList->count() == 0)
        return;
    IKeyObject* key = static_cast<IKeyObject*>(m_pCertList->itemData(index).value<void*>());
    if (!key)
        return;
    m_pCertList->setToolTip(m_pCertList->itemData(index, Qt::ToolTipRole).toString());
    // Reset for each choice, since typing done for another certificate says nothing about this
    // key's session.
    m_bPinEdited = false;
#ifdef TIRVO_OFD_BUILD
    // The OFD program shows an open session only while "记住密码" is ticked.
    const bool showSession = key->IsLogin() && m_bKeepPin;
#else
    const bool showSession = key->IsLogin();
#endif
    // Only the placeholder is taken out when there is no session to show. A PIN the user has
    // already typed stays in the field and is used for the newly chosen key.
    if (showSession)
        m_pPinEdit->setText(QString::fromLatin1(kPinPlaceholder));
    else if (m_pPinEdit->text() == QLatin1String(kPinPlaceholder))
        m_pPinEdit->clear();
    // Comes after the error text was cleared at the top, so a message about unreadable seals
    // remains visible.
    LoadSealsFromKey(key);
}

void DlgKeySeal::ClearThumb()
{
    // takeItem hands the item to the caller, who must delete it. This frees the list entry only;
    // the seal its data points at still belongs to the collection.
    while (m_pSealList->count() > 0)
        delete m_pSealList->takeItem(0);
}

void DlgKeySeal::LoadSealsFromKey(IKeyObject* key)
{
    // The items of the previous key must be gone before its collection is released, since they
    // point into it. m_pSeals is then null until the new read succeeds, so the destructor never
    // releases a collection twice.
    ClearThumb();
    if (m_pSeals) {
        KXReleasesSeals(m_pSeals);
        m_pSeals = nullptr;
    }
    if (KXReadSeals(key->GetKeyType(), key, &m_pSeals) != 0) {
        m_pSeals = nullptr;
        ShowErrorMsg(QString::fromUtf8("读取印章数据失败！"));
    } else {
        unsigned int count = 0;
        if (KXGetSealCount(m_pSeals, &count) != 0)
            count = 0;
        for (unsigned int i = 0; i < count; ++i) {
            IKXSealInfo* seal = nullptr;
            // A seal that cannot be fetched is left out and the others are still listed. The row
            // may then differ from the seal's index, so okBtn_press takes the seal from the item's
            // data and not from the row.
            if (KXGetSealObject(m_pSeals, i, &seal) != 0 || !seal)
                continue;
            const char* name = seal->GetSealName();
            QListWidgetItem* item = new QListWidgetItem(QIcon(MakeThumbnail(seal)),
                                                        QString::fromUtf8(name ? name : ""), nullptr,
                                                        QListWidgetItem::UserType);
            item->setData(Qt::UserRole, QVariant::fromValue(static_cast<void*>(seal)));
            item->setToolTip(item->text());  // shown shortened under the picture
            item->setSizeHint(QSize(160, 160));
            item->setTextAlignment(Qt::AlignHCenter | Qt::AlignBottom);
            m_pSealList->addItem(item);
        }
    }
    // The first seal is chosen in advance, so that a PIN and Return are enough when the key holds
    // a single seal.
    if (m_pSealList->count() > 0)
        m_pSealList->setCurrentRow(0);
}

void DlgKeySeal::OnButtonClicked(int id)
{
    // Cross-page signing uses a page range too, so id 2 shows both groups, id 1 only the pages and
    // id 0 neither.
    m_pPageGroup->setVisible(id == 1 || id == 2);
    m_pCrossGroup->setVisible(id == 2);
}

void DlgKeySeal::UpdateSignParamUI()
{
    // Page 0 or a negative first page becomes 1, then both ends are cut to the document's page
    // count. With 10 pages, a preset of 0 to 0xFFFFFF shows 1 to 10.
    unsigned int from = m_nPageFrom <= 0 ? 1u : static_cast<unsigned int>(m_nPageFrom);
    m_nPageFrom = static_cast<int>(std::min(m_nMaxPage, from));
    m_nPageTo = std::min(m_nMaxPage, m_nPageTo);
    if (m_nPageTo == 0)
        m_nPageTo = 1;
    m_pPageFromEdit->setText(QString::number(m_nPageFrom));
    m_pPageToEdit->setText(QString::number(m_nPageTo));
    // A range that ends at page 1 leaves nothing to spread over several pages, so only the single
    // page type stays available, which InitParamUI has checked.
    if (m_nPageTo == 1) {
        m_pMultiRadio->setEnabled(false);
        m_pCrossRadio->setEnabled(false);
    }
}

void DlgKeySeal::ShowErrorMsg(const QString& text)
{
    m_pErrorLabel->setText(text);
}

void DlgKeySeal::OnPswTextChanged(const QString&) {}

void DlgKeySeal::OnPswTextEdited(const QString&)
{
    m_bPinEdited = true;
}

void DlgKeySeal::OnKeepPinChanged(int state)
{
    // Keeps the current choice for OnCertSelect while the dialog is open. It reaches the user's
    // settings only through okBtn_press, so closing the dialog drops the change.
    m_bKeepPin = state == Qt::Checked;
}

bool DlgKeySeal::LoginKey(IKeyObject* key)
{
    TLOG_DEBUG << "Login begin";
    // Emptied at every try, so a wrong PIN is not left for the next typing
    // to extend; the copies made here are wiped.
    QString typed = m_pPinEdit->text();
    m_pPinEdit->setText(QString());
    // The typed text is wiped as soon as the bytes for the key exist, and the bytes as soon as the
    // login returns, before its result is looked at, so a failed login leaves no copy here either.
    QByteArray pin = typed.toLocal8Bit();
    WipeText(typed);
    unsigned int tries = 0;  // set by the key for a wrong PIN
    int code = 0;
    // The PIN check waits for another program that holds the key (as long as
    // that program is at work): the window keeps painting meanwhile.
    BusyWork::Run([&] { code = key->Login(pin.constData(), &tries); });
    explicit_bzero(pin.data(), static_cast<size_t>(pin.size()));
    if (code != 0) {
        // okBtn_press had already stored the key; it is taken back so that m_pKey does not name a
        // key whose login failed.
        m_pKey = nullptr;
        m_pPinEdit->setFocus();
        ShowErrorMsg(KeyErrorText::Login(code, tries));
        return false;
    }
    TLOG_DEBUG << "Login end";
    return true;
}

void DlgKeySeal::ReadSignType()
{
    // For a single page the fields are not read, so the page members keep the values they had.
    int id = m_pTypeGroup->checkedId();
    if (id != 1 && id != 2) {
        m_nSignType = 1;
        return;
    }
    unsigned int from = FieldNumber(m_pPageFromEdit);
    // With 10 pages, an empty first field gives 1 and a last field of 25 gives 10. An empty last
    // field also gives 1, not the last page.
    m_nPageFrom = static_cast<int>(std::min(m_nMaxPage, from == 0 ? 1u : from));
    m_nPageTo = std::min(m_nMaxPage, FieldNumber(m_pPageToEdit));
    if (m_nPageTo == 0)
        m_nPageTo = 1;
    if (id == 1) {
        m_nSignType = 2;
        return;
    }
    // Held within 6 to 12: 3 or an empty field gives 6, 8 stays 8 and 20 gives 12.
    m_nCrossCount = std::max(6u, std::min(12u, FieldNumber(m_pCrossEdit)));
    m_nSignType = 4;
}

void DlgKeySeal::okBtn_press()
{
    TLOG_DEBUG << "DoComfirm";
    int index = m_pCertList->currentIndex();
    if (index < 0) {
        ShowErrorMsg(QString::fromUtf8("请选择签名证书！"));
        return;
    }
    // Not null, as InitCertList adds no item without a key. It is set before anything is confirmed
    // and can stay set after a refusal, so m_pKey alone does not show that the dialog succeeded.
    m_pKey = static_cast<IKeyObject*>(m_pCertList->itemData(index).value<void*>());
    // With an open session and an untouched placeholder both values are true and no login is made.
    // If the session closed meanwhile, placeholder is true and keepSession false, and the PIN is
    // asked for. Once the user types, both are false and the text is used to log in, even on a key
    // that has a session.
    const bool placeholder = m_pPinEdit->text() == QLatin1String(kPinPlaceholder) && !m_bPinEdited;
    const bool keepSession = m_pKey->IsLogin() && !m_bPinEdited;
    // The placeholder of a session that has closed since is no PIN.
    if (m_pPinEdit->text().isEmpty() || (placeholder && !keepSession)) {
        // A refused placeholder goes, so that what is typed next is the whole PIN.
        m_pPinEdit->clear();
        ShowErrorMsg(QString::fromUtf8("请输入PIN码！"));
        m_pPinEdit->setFocus();
        return;
    }
    if (!keepSession && !LoginKey(m_pKey))
        return;
    // Remembers who opened the session: a later refusal may close only a login made by this click,
    // not one that was open before the dialog was used.
    const bool loggedInHere = !keepSession;
    if (m_pSealList->count() == 0) {
        RefuseAfterLogin(loggedInHere, QString::fromUtf8("当前选择的KEY中没有电子印章！"));
        return;
    }
    QListWidgetItem* item = m_pSealList->currentItem();
    if (!item) {
        RefuseAfterLogin(loggedInHere, QString::fromUtf8("请选择签章使用的印章！"));
        return;
    }
    // Saved only after the login worked and a seal is selected, so a refused PIN does not change
    // the user's setting.
    m_bKeepPin = m_pKeepPinBox->isChecked();
    SysConfig::Instance()->SetKeepLogin(m_bKeepPin);
    IKXSealInfo* seal = static_cast<IKXSealInfo*>(item->data(Qt::UserRole).value<void*>());
    // A seal still held by the list would be freed with it: hand out only a detached one.
    if (!seal || KXSealObjectDetach(m_pSeals, seal) != 0) {
        RefuseAfterLogin(loggedInHere, QString::fromUtf8("读取印章数据失败！"));
        return;
    }
    m_pSeal = seal;
    // The caller owns the seal from here on and may free it, so the list item must no longer point
    // at it.
    item->setData(Qt::UserRole, QVariant());
    // Runs before accept(), which ends exec() with 1; the caller reads the type and the pages
    // right after that.
    ReadSignType();
    accept();
}

void DlgKeySeal::RefuseAfterLogin(bool loggedInHere, const QString& text)
{
    // A login nothing will use is not left open, unless the user keeps logins.
    if (loggedInHere && !m_pKeepPinBox->isChecked())
        m_pKey->Logout();
    ShowErrorMsg(text);
}

void DlgKeySeal::closeBtn_press()
{
    // Makes exec() return 0 with m_pSeal still null, since a seal is handed out only on the way to
    // accept().
    reject();
}

void DlgKeySeal::mousePressEvent(QMouseEvent* event)
{
    // A frameless window has no system title bar to drag, so the dialog moves itself. The press
    // point is kept in window coordinates: pressed at (30, 20) and dragged to (530, 320) on the
    // screen, the window's corner goes to (500, 300).
    m_drag.Press(event);
    QDialog::mousePressEvent(event);
}

void DlgKeySeal::mouseMoveEvent(QMouseEvent* event)
{
    m_drag.Move(this, event);
    QDialog::mouseMoveEvent(event);
}

void DlgKeySeal::mouseReleaseEvent(QMouseEvent* event)
{
    // The release of any button ends the drag, not only that of the left one.
    m_drag.Release();
    QDialog::mouseReleaseEvent(event);
}
