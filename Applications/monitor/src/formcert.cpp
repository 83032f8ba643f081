/*
 * Shows the plugged keys, the chosen key's certificate and seals, and follows a certificate
 * renewal from the status query to the download. slotKeyList re-reads the keys and sets both
 * m_showKey and KeyCtrl's current key; the certificate and seal slots then draw from these two, so
 * they must run after it. slotCertOrderQuery hands the serials to a worker on its own thread, and
 * the answer returns through slotReceiveServerMsg. Status 1 opens a notice, whose download button
 * leads to slotCertDownInstall. Plugging or removing a key repeats the whole refresh and closes
 * dialogs that belong to another key.
 */
#include "formcert.h"

#include <QButtonGroup>
#include <QFile>
#include <QFontMetrics>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPixmapCache>
#include <QPushButton>
#include <QThread>
#include <QVBoxLayout>

#include "TFile.h"
#include "formcertdown.h"
#include "formmodifypin.h"
#include "formremindpopup.h"
#include "formverifycert.h"
#include "keybackup.h"
#include "keyctrl.h"
#include "monitorlog.h"
#include "querythread.h"
#include "uihelpers.h"

namespace {

// Deployment value: the authority's web host for renewals.
const char* kRenewalPage = "https://www.tirvo-ca.cn/service/Business/Renewal/index.html";

QLineEdit* DetailEdit(QWidget* parent, const char* name)
{
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(name);
    edit->setReadOnly(true);
    edit->setContextMenuPolicy(Qt::NoContextMenu);
    return edit;
}

} // namespace

// The order matters: the widgets must exist before the key slots fill them, and the worker must be
// connected before the closing slotCertOrderQuery can send it a request.
FormCert::FormCert(QWidget* parent) : QWidget(parent)
{
    BuildForm();
    if (!MonitorUi::ApplyStyleSheet(this, ":/qss/qssStyle/FormCert.qss"))
        WriteLocalLog("FormCert qss open failed");
    m_pKeyGroup = new QButtonGroup(this);
    // Exclusive, so lighting one key button puts out the one lit before.
    m_pKeyGroup->setExclusive(true);
    for (QPushButton* b : m_keyButtons) {
        b->setCheckable(true);
        m_pKeyGroup->addButton(b);
    }
    m_keyButtons.first()->setChecked(true);
    connect(KeyCtrl::GetInstance(), &KeyCtrl::KeyInsertRemoveSignal, this, &FormCert::slotKeyInsertRemove);
    // Files left on disk by a renewal that did not finish go back first.
    KeyCtrl::GetInstance()->GetKeyCerts();
    KeyBackup::RemoveLeftovers();
    KeyBackup::RestoreAll();
    slotKeyList();
    slotShowCertInfo();
    slotShowSealImg();
    // slotShowCertInfo above may already have created the notice, when a shown certificate has
    // status 1. Making another would replace the pointer and leave two notices connected.
    if (!m_pRemindPopup) {
        m_pRemindPopup = new FormRemindPopup(this);
        m_pRemindPopup->hide();
        connect(m_pRemindPopup, &FormRemindPopup::SendCertDownMsg, this, &FormCert::slotCertDownInstall,
                Qt::QueuedConnection);
    }
    StartObjThread();
    slotCertOrderQuery();
}

FormCert::~FormCert()
{
    if (m_pThread) {
        // quit() takes effect when the worker's event loop gets control again, so wait() lasts
        // until a running query has returned. The worker is deleted after that, when no slot of it
        // can still be executing.
        m_pThread->quit();
        m_pThread->wait();
        delete m_pQueryThread;
        delete m_pThread;
    }
}

void FormCert::BuildForm()
{
    setFixedSize(750, 500);
    setWindowTitle("Form");
    QVBoxLayout* layout = MonitorUi::FormBody(this, "FormCertwidget", 10, QMargins(10, 10, 10, 10));
    QWidget* inner = layout->parentWidget();

    auto* header = new QHBoxLayout();
    auto* title = new QLabel("Ukey", inner);
    title->setObjectName("labelFormCertTitle");
    title->setMinimumSize(80, 40);
    title->setMaximumSize(300, 40);
    title->setWordWrap(true);
    header->addWidget(title);
    labelKeyInsertRemind = new QLabel(QStringLiteral("检测到有1个KEy插入,当前KEY有4张证书"), inner);
    labelKeyInsertRemind->setObjectName("labelKeyInsertRemind");
    labelKeyInsertRemind->setMinimumSize(550, 20);
    labelKeyInsertRemind->setMaximumSize(600, 30);
    labelKeyInsertRemind->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    labelKeyInsertRemind->setWordWrap(true);
    header->addWidget(labelKeyInsertRemind);
    layout->addLayout(header);
    auto* split = new QLabel(QString(78, QChar(0x2014)), inner);
    split->setObjectName("labelSplit");
    split->setFixedSize(700, 10);
    layout->addWidget(split);

    auto* keys = new QHBoxLayout();
    keys->setSpacing(6);
    keys->setContentsMargins(20, 0, 0, 0);
    // The names btnKey1 to btnKey4 carry the key's position, which slotSelectKey reads back.
    for (int i = 1; i <= 4; ++i) {
        auto* b = new QPushButton(QString("KEY%1").arg(i), inner);
        b->setObjectName(QString("btnKey%1").arg(i));
        b->setMinimumSize(170, 60);
        b->setMaximumSize(200, 60);
        connect(b, &QPushButton::clicked, this, &FormCert::slotSelectKey);
        keys->addWidget(b);
        m_keyButtons << b;
    }
    keys->addStretch();
    layout->addLayout(keys);

    // The details end with the separators above and below them (700 wide),
    // and keep the seal column's room when there is no seal to show.
    auto* details = new QHBoxLayout();
    details->setContentsMargins(0, 0, 30, 0);
    auto* grid = new QGridLayout();
    grid->setHorizontalSpacing(6);
    grid->setVerticalSpacing(18);
    const QList<QPair<const char*, QString>> rows = {
        {"labelCertOwner", QStringLiteral("证书持有者")}, {"labelCertSN", QStringLiteral("证书序列号")},
        {"labelCertValidity", QStringLiteral("证书有效期")}, {"labelCertType", QStringLiteral("证书类型")},
        {"labelCertAlgorithm", QStringLiteral("证书算法")}, {"labelCertIssuer", QStringLiteral("证书颁发者")}};
    edtCertOwner = DetailEdit(inner, "edtCertOwner");
    edtCertSN = DetailEdit(inner, "edtCertSN");
    edtCertDate = DetailEdit(inner, "edtCertDate");
    edtCertType = DetailEdit(inner, "edtCertType");
    edtCertAlgorithm = DetailEdit(inner, "edtCertAlgorithm");
    edtCertIssuer = DetailEdit(inner, "edtCertIssuer");
    // Paired by position with the captions in rows, so both lists must keep the same order and
    // length.
    const QList<QLineEdit*> edits = {edtCertOwner, edtCertSN, edtCertDate, edtCertType, edtCertAlgorithm, edtCertIssuer};
    for (int i = 0; i < rows.size(); ++i) {
        auto* label = new QLabel(rows[i].second, inner);
        label->setObjectName(rows[i].first);
        label->setMinimumWidth(80);
        grid->addWidget(label, i, 0);
        grid->addWidget(edits[i], i, 1);
    }
    details->addLayout(grid);
    auto* seal = new QVBoxLayout();
    labelSealImg = new QLabel(inner);
    labelSealImg->setObjectName("labelSealImg");
    labelSealImg->setFixedSize(150, 150);
    labelSealImg->setAlignment(Qt::AlignCenter);
    seal->addWidget(labelSealImg);
    btnSealSkip = new QPushButton(inner);
    btnSealSkip->setObjectName("btnSealSkip");
    btnSealSkip->setFixedSize(60, 20);
    connect(btnSealSkip, &QPushButton::clicked, this, &FormCert::slotSealSkip);
    seal->addWidget(btnSealSkip, 0, Qt::AlignHCenter);
    seal->addStretch();
    for (QWidget* w : std::initializer_list<QWidget*>{labelSealImg, btnSealSkip}) {
        QSizePolicy policy = w->sizePolicy();
        policy.setRetainSizeWhenHidden(true);
        w->setSizePolicy(policy);
    }
    details->addLayout(seal);
    layout->addLayout(details);

    labelCertOverdueRemind = new QLabel(inner);
    labelCertOverdueRemind->setObjectName("labelCertOverdueRemind");
    labelCertOverdueRemind->setMaximumSize(600, 20);
    labelCertOverdueRemind->setWordWrap(true);
    layout->addWidget(labelCertOverdueRemind);
    auto* split2 = new QLabel(QString(84, QChar(0x2014)), inner);
    split2->setObjectName("labelSplit2");
    split2->setFixedSize(700, 10);
    layout->addWidget(split2);
    auto* actions = new QHBoxLayout();
    actions->setSpacing(10);
    actions->setContentsMargins(20, 6, 150, 14);
    // The order is relied on below, where the buttons are connected by position. slotExportCert
    // also depends on the name btnExportSign to tell the two export buttons apart.
    const QList<QPair<const char*, QString>> buttons = {
        {"btnModifyPin", QStringLiteral("修改密码")}, {"btnVerifyCert", QStringLiteral("证书验证")},
        {"btnExportSign", QStringLiteral("导出签名")}, {"btnExportEnc", QStringLiteral("导出加密")},
        {"btnRenewal", QStringLiteral("我想续费")}};
    for (const auto& b : buttons) {
        auto* button = new QPushButton(b.second, inner);
        button->setObjectName(b.first);
        button->setMinimumSize(80, 30);
        button->setMaximumSize(100, 40);
        actions->addWidget(button);
        m_actionButtons << button;
    }
    connect(m_actionButtons[0], &QPushButton::clicked, this, &FormCert::slotModifyUserPin);
    connect(m_actionButtons[1], &QPushButton::clicked, this, &FormCert::slotCertTest);
    connect(m_actionButtons[2], &QPushButton::clicked, this, &FormCert::slotExportCert);
    connect(m_actionButtons[3], &QPushButton::clicked, this, &FormCert::slotExportCert);
    connect(m_actionButtons[4], &QPushButton::clicked, this, &FormCert::slotRenewalCert);
    layout->addLayout(actions);
}

// Creates the worker and its thread once; a later call finds m_pThread set and returns.
void FormCert::StartObjThread()
{
    if (m_pThread || (m_pRemindPopup && m_pRemindPopup->isVisible()) || (m_pCertDown && m_pCertDown->isVisible()))
        return;
    m_pThread = new QThread();
    // No parent is given because Qt refuses to move an object with a parent to another thread; the
    // destructor deletes it instead.
    m_pQueryThread = new QueryThread();
    m_pQueryThread->moveToThread(m_pThread);
    // Queued in both directions: the query runs on the worker's thread and does not block the
    // window, and its answer is handled on this form's thread, where widgets may be touched.
    connect(this, &FormCert::StartCertOrderQueryThread, m_pQueryThread, &QueryThread::CertOrderQuery,
            Qt::QueuedConnection);
    connect(m_pQueryThread, &QueryThread::SendServerMsg, this, &FormCert::slotReceiveServerMsg, Qt::QueuedConnection);
    m_pThread->start(QThread::InheritPriority);
}

// Re-reads the keys and decides which one is shown, but redraws just the key buttons. Callers
// follow it with slotShowCertInfo and slotShowSealImg, or the details of the former key would stay
// visible.
void FormCert::slotKeyList()
{
    WriteLocalLog("start slotKeyList...");
    slotClearShowKey(true);
    KeyCtrl* keys = KeyCtrl::GetInstance();
    keys->GetKeyCerts();
    // With no key left, the shown key, the current key and the seal list are all emptied, so that
    // the later draw and query slots find nothing of the removed key.
    if (keys->m_vecKeyData.empty()) {
        m_showKey.Clear();
        keys->m_curKeyData.Clear();
        keys->ClearCurKeySealList();
        return;
    }
    // The key shown stays shown (else the first); its button is the one lit.
    const std::string kept = m_showKey.strKeySN;
    // Keys are matched by serial because positions shift. With A, B and C plugged and B shown,
    // removing A moves B from index 1 to 0 and it stays shown; removing B falls back to index 0,
    // which is A.
    int shown = 0;
    for (size_t i = 0; i < keys->m_vecKeyData.size(); ++i) {
        const KeyData& key = keys->m_vecKeyData[i];
        // There are four buttons; further keys stay in the list without one.
        if (i < 4) {
            ShowKeyOn(m_keyButtons[i], key);
            m_keyButtons[i]->show();
        }
        if (!kept.empty() && key.strKeySN == kept)
            shown = static_cast<int>(i);
    }
    // A kept key may now stand at index 4 or higher, where no button exists to light.
    if (shown < m_keyButtons.size())
        m_keyButtons[shown]->setChecked(true);
    m_showKey = keys->m_vecKeyData[shown];
    keys->SetCurrentKey(shown);
}

void FormCert::ShowKeyOn(QPushButton* button, const KeyData& key)
{
    // Long names and serials are shortened on the button and shown whole in its tooltip.
    const QString model = QString::fromLocal8Bit(key.strKeyDesc.c_str()), serial = QString::fromStdString(key.strKeySN);
    const QString modelLabel = QStringLiteral(" 型号:"), serialLabel = QStringLiteral(" 编号:");
    const QFontMetrics metrics(button->font());
    // The minimum width is 170, so a line has 154 pixels including its label. Using the minimum
    // keeps the result independent of the width the layout gives the button.
    const int room = button->minimumWidth() - 16;
    button->setText(modelLabel + metrics.elidedText(model, Qt::ElideRight, room - metrics.horizontalAdvance(modelLabel)) +
                    "\n" + serialLabel +
                    metrics.elidedText(serial, Qt::ElideMiddle, room - metrics.horizontalAdvance(serialLabel)));
    button->setToolTip(modelLabel.trimmed() + model + "\n" + serialLabel.trimmed() + serial);
}

void FormCert::slotSelectKey()
{
    const QString name = sender() ? sender()->objectName() : QString();
    // "btnKey" has 6 characters, so "btnKey2" gives index 1. Without a sender or a number the
    // index is -1, which SelectKey rejects.
    const int index = name.startsWith("btnKey") ? name.mid(6).toInt() - 1 : -1;
    SelectKey(index);
}

void FormCert::SelectKey(int index)
{
    m_showKey.Clear();
    KeyCtrl* keys = KeyCtrl::GetInstance();
    if (index < 0 || index >= static_cast<int>(keys->m_vecKeyData.size()))
        return;
    // The shown key and KeyCtrl's current key change together before anything is redrawn: the
    // certificate details come from m_showKey, the seals from KeyCtrl.
    m_showKey = keys->m_vecKeyData[index];
    keys->SetCurrentKey(index);
    slotShowCertInfo();
    slotShowSealImg();
    slotCertOrderQuery();
}

void FormCert::slotShowCertInfo()
{
    WriteLocalLog("start slotShowCertInfo...");
    // Starts from a cleared panel with the action buttons hidden. They return at the end of the
    // method, so the exit for no plugged key leaves them hidden.
    slotClearShowCert(true);
    int signCount = 0, encCount = 0;
    auto show = [this](const KeyCertData& c, const QString& type) {
        edtCertOwner->setText(QString::fromLocal8Bit(c.strCertCN.c_str()));
        edtCertSN->setText(QString::fromStdString(c.strCertSN).toUpper());
        edtCertDate->setText(QString::fromStdString(c.strNotBefore) + "-" + QString::fromStdString(c.strNotAfter));
        edtCertAlgorithm->setText(c.bRSA ? "RSA" : "SM2");
        // The issuer is decoded as UTF-8 but the owner above as local 8-bit text; using the wrong
        // one would garble non-ASCII names.
        edtCertIssuer->setText(QString::fromUtf8(c.strIssuerCN.c_str()));
        edtCertType->setText(type);
        // A long text shows its beginning, and whole in the tooltip.
        for (QLineEdit* e : {edtCertOwner, edtCertSN, edtCertDate, edtCertIssuer}) {
            e->setCursorPosition(0);
            e->setToolTip(e->text());
        }
        // This can do more than set a line of text: status 1 also opens the renewal notice.
        slotCertValidityShow(c.nCertStatus);
    };
    // With several signature certificates, each call overwrites the fields, so the last one stays
    // on display while the count covers them all.
    for (const KeyCertData& c : m_showKey.vecCertData) {
        if (c.bSignCert) {
            ++signCount;
            show(c, QStringLiteral("签名证书"));
        } else {
            ++encCount;
        }
    }
    // Without a signature certificate all entries are encryption certificates, so front() is one
    // of them and the type text is right.
    if (signCount == 0 && encCount > 0)
        show(m_showKey.vecCertData.front(), QStringLiteral("加密证书"));
    KeyCtrl* keys = KeyCtrl::GetInstance();
    if (keys->m_vecKeyData.empty()) {
        labelKeyInsertRemind->setText(QStringLiteral("未检测到KEY插入"));
        return;
    }
    // The certificate counts come from m_showKey and the seal count from KeyCtrl, so both must
    // already refer to the same key.
    labelKeyInsertRemind->setText(QStringLiteral("检测到%1只KEY插入,").arg(keys->m_vecKeyData.size()) +
                                  QStringLiteral("当前KEY有%1张签名证书，").arg(signCount) +
                                  QStringLiteral("有%1张加密证书，").arg(encCount) +
                                  QStringLiteral("有%1个印章").arg(keys->m_vecSealInfo.size()));
    slotClearShowCert(false);
}

// The two directions are not mirror images: true empties the fields and hides the buttons, false
// just shows the buttons and leaves the text as it was.
void FormCert::slotClearShowCert(bool bHide)
{
    if (bHide) {
        for (QLineEdit* e : {edtCertOwner, edtCertSN, edtCertDate, edtCertType, edtCertAlgorithm, edtCertIssuer}) {
            e->clear();
            e->setToolTip(QString());
        }
        labelCertOverdueRemind->clear();
    }
    for (QPushButton* b : m_actionButtons)
        b->setVisible(!bHide);
}

void FormCert::slotClearShowKey(bool bHide)
{
    // False does nothing; slotKeyList shows the buttons one by one as it fills them.
    if (!bHide)
        return;
    for (QPushButton* b : m_keyButtons) {
        b->setText(QString());
        b->setToolTip(QString());
        b->hide();
    }
}

void FormCert::slotShowSealImg()
{
    const int count = static_cast<int>(KeyCtrl::GetInstance()->m_vecSealInfo.size());
    if (count == 0) {
        labelSealImg->hide();
        btnSealSkip->hide();
        return;
    }
    btnSealSkip->setVisible(count >= 2);
    labelSealImg->show();
    // Back to the first seal, since an index left from the previous key could lie beyond this
    // key's list.
    m_nSealIndex = 0;
    WriteLocalLog("start slotShowSealImg...");
    ShowSeal();
}

void FormCert::slotSealSkip()
{
    const int count = static_cast<int>(KeyCtrl::GetInstance()->m_vecSealInfo.size());
    // Wraps around: three seals give 0, 1, 2 and then 0 again. An empty list gives 0.
    m_nSealIndex = m_nSealIndex < count - 1 ? m_nSealIndex + 1 : 0;
    ShowSeal();
}

void FormCert::ShowSeal()
{
    QByteArray bytes;
    KeyCtrl::GetInstance()->GetSealData(bytes, m_nSealIndex);
    // The size decides whether there is a picture to decode. The array starts empty, so a read
    // that delivers nothing also ends here with the message in place of the image.
    if (bytes.size() <= 10) {
        labelSealImg->setText(QStringLiteral("解析签章图片失败"));
        return;
    }
    QPixmapCache::clear();
    QImage image;
    if (!image.loadFromData(bytes)) {
        labelSealImg->setText(QStringLiteral("加载签章图片失败"));
        return;
    }
    // Scaled to fit the 150 by 150 label without distortion: a 300 by 200 picture becomes 150 by
    // 100.
    labelSealImg->setPixmap(QPixmap::fromImage(image.scaled(labelSealImg->size(), Qt::KeepAspectRatio)));
}

// Statuses 1, 2 and 3 stand for renewed, revoked and frozen, as the messages say. Any other value
// empties the line, which also removes a message left by the previous certificate.
void FormCert::slotCertValidityShow(int nCertStatus)
{
    switch (nCertStatus) {
    case 1:
        labelCertOverdueRemind->setText(QStringLiteral("证书已经续期，请及时下载新的证书"));
        labelCertOverdueRemind->show();
        slotCertDownRemind();
        break;
    case 2:
        labelCertOverdueRemind->setText(QStringLiteral("证书已注销，请重新办理证书"));
        labelCertOverdueRemind->show();
        break;
    case 3:
        labelCertOverdueRemind->setText(QStringLiteral("证书已冻结，请联系客服人员办理"));
        labelCertOverdueRemind->show();
        break;
    default:
        labelCertOverdueRemind->setText(QString());
        break;
    }
}

void FormCert::slotCertOrderQuery()
{
    // While the notice or the download dialog is open, the worker's request and reply must stay as
    // they are, because slotCertDownInstall takes them from there. A new query would replace them.
    if ((m_pRemindPopup && m_pRemindPopup->isVisible()) || (m_pCertDown && m_pCertDown->isVisible()))
        return;
    if (m_pQueryThread)
        m_pQueryThread->ClearData();
    std::string signSN, encSN;
    // The conditional picks which string is assigned, so each certificate's serial lands in the
    // variable of its kind; the last of a kind wins.
    for (const KeyCertData& c : m_showKey.vecCertData)
        (c.bSignCert ? signSN : encSN) = c.strCertSN;
    // A serial shorter than two characters counts as missing. The saved record for the current key
    // is then tried, so a key without its signature certificate can still be asked about.
    if (signSN.size() < 2) {
        WriteLocalLog("this key is null,start read local backfile...");
        KeyInfoSave save;
        const QString path = KeyBackup::FilePath(KeyCtrl::GetInstance()->m_curKeyData.strKeySN);
        if (!KeyBackup::Read(path, save))
            return;
        // The record is used when its own serial matches the shown key, whatever the file is
        // called.
        if (save.strKeySN == m_showKey.strKeySN) {
            signSN = save.strSignCertSN;
            encSN = save.strEncCertSN;
            WriteLocalLog("Get signSN success from local backfile");
        }
        if (signSN.size() < 2)
            return;
    }
    if (m_pQueryThread) {
        // The request must be in place before the signal is emitted, since the queued slot may
        // start on the other thread at once.
        m_pQueryThread->SetRequestData(m_showKey.strKeySN, signSN, encSN);
        WriteLocalLog("StartQueryThread...");
        emit StartCertOrderQueryThread();
    }
}

void FormCert::slotReceiveServerMsg(int nRet)
{
    // Results other than 1 are dropped without a message, and the panel keeps its present status.
    if (nRet != 1 || !m_pQueryThread)
        return;
    m_pQueryThread->GetResponseData(m_response);
    KeyCtrl* keys = KeyCtrl::GetInstance();
    // A reply for another key changes nothing of the current key.
    if (m_response.strKeySN.empty() || m_response.strKeySN != keys->m_curKeyData.strKeySN)
        return;
    // The rule and its explanation are stored as a pair; if either is empty, neither file on the
    // key is touched. GetKeyFiles runs after both writes.
    if (!m_response.strRegularPwd.empty() && !m_response.strRegularPwdMsg.empty()) {
        keys->WriteFileToKey("pinregular", QByteArray::fromStdString(m_response.strRegularPwd), false);
        keys->WriteFileToKey("regularexplain", QByteArray::fromStdString(m_response.strRegularPwdMsg), false);
        keys->GetKeyFiles();
    }
    // The reply has one status for the whole key, so signature and encryption certificates receive
    // the same value.
    for (KeyCertData& c : keys->m_curKeyData.vecCertData)
        c.nCertStatus = m_response.nStatus;
    slotCertValidityShow(m_response.nStatus);
}

// The notice is created on first use and then reused, so its kind and key serial are set again for
// each showing.
void FormCert::slotCertDownRemind()
{
    if (!m_pRemindPopup) {
        m_pRemindPopup = new FormRemindPopup(this);
        connect(m_pRemindPopup, &FormRemindPopup::SendCertDownMsg, this, &FormCert::slotCertDownInstall,
                Qt::QueuedConnection);
    }
    m_pRemindPopup->setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    m_pRemindPopup->setWindowModality(Qt::ApplicationModal);
    m_pRemindPopup->m_nKind = 1;
    // Remembers which key the notice is about. slotCertDownInstall and CloseDialogsOfOtherKeys
    // compare it with the current key later, as the key may have been exchanged by then.
    m_pRemindPopup->m_strKeySN = KeyCtrl::GetInstance()->m_curKeyData.strKeySN;
    m_pRemindPopup->show();
    m_pRemindPopup->SetRemindContent(
        QStringLiteral("检测到该证书有待下载的续期订单，请点击“立即下载”进行证书更新。"));
}

void FormCert::slotCertDownInstall()
{
    // The notice's key went away before its download was pressed.
    if (!m_pRemindPopup || !KeyCtrl::GetInstance()->IsCurrentKey(m_pRemindPopup->m_strKeySN))
        return;
    if (!m_pCertDown) {
        m_pCertDown = new FormCertDown(this);
        connect(m_pCertDown, &FormCertDown::CertDownSuccess, this, &FormCert::slotCertDownSuccess,
                Qt::QueuedConnection);
        // Failure leads to the same slot as success, so the panel is read afresh from the key
        // whichever way the download ended.
        connect(m_pCertDown, &FormCertDown::CertDownFailed, this, &FormCert::slotCertDownSuccess,
                Qt::QueuedConnection);
    }
    MonitorUi::ShowChildDialog(m_pCertDown, this);
    RequestCertDownLoad request;
    ResponseCertDownLoad reply;
    if (m_pQueryThread) {
        // Both are fetched before ClearData, which would otherwise leave nothing to hand to the
        // dialog. Without a worker the dialog receives default-made records.
        m_pQueryThread->GetRequestData(request);
        m_pQueryThread->GetResponseData(reply);
        m_pQueryThread->ClearData();
    }
    m_pCertDown->SetDownData(request, reply);
}

// Redraws like slotKeyInsertRemove but sends no new status query.
void FormCert::slotCertDownSuccess()
{
    slotKeyList();
    slotShowCertInfo();
    slotShowSealImg();
}

// The flag affects just the log line; the refresh is the same for both events. slotKeyList has to
// come first, because the steps after it, including the closing of dialogs, rely on the new
// current key.
void FormCert::slotKeyInsertRemove(bool bIsInsert)
{
    WriteLocalLog(bIsInsert ? "insert a key" : "remove a key");
    slotKeyList();
    slotShowCertInfo();
    slotShowSealImg();
    slotCertOrderQuery();
    // A dialog opened for a key that is no longer the shown, plugged key
    // would act on another key.
    CloseDialogsOfOtherKeys();
    // The keys that remain decide the signal, not the event: removing one of two keys still emits
    // MinTray(true).
    if (KeyCtrl::GetInstance()->m_vecKeyData.empty())
        emit CloseChild();
    else
        emit MinTray(true);
}

void FormCert::CloseDialogsOfOtherKeys()
{
    KeyCtrl* keys = KeyCtrl::GetInstance();
    // The PIN and test dialogs delete themselves on closing, which turns their QPointer null. The
    // notice and the download dialog are kept and reused, so those need a visibility test instead.
    if (m_pModifyPin && !keys->IsCurrentKey(m_pModifyPin->keySerial()))
        m_pModifyPin->close();
    if (m_pVerifyCert && !keys->IsCurrentKey(m_pVerifyCert->keySerial()))
        m_pVerifyCert->close();
    if (m_pRemindPopup && m_pRemindPopup->isVisible() && m_pRemindPopup->m_nKind == 1 &&
        !keys->IsCurrentKey(m_pRemindPopup->m_strKeySN))
        m_pRemindPopup->close();
    if (m_pCertDown && m_pCertDown->isVisible() && !keys->IsCurrentKey(m_pCertDown->keySerial()))
        m_pCertDown->slotCloseCertDown();
}

bool FormCert::KeysPresent()
{
    // Looks at the list from the last GetKeyCerts call and does not scan the hardware again.
    if (!KeyCtrl::GetInstance()->m_vecKeyData.empty())
        return true;
    MonitorUi::ShowInfo(QStringLiteral("请先插入KEY"));
    return false;
}

// A fresh dialog for every press, released when it closes.
template <typename Dialog>
void FormCert::OpenChild(QPointer<Dialog>& holder)
{
    if (!KeysPresent())
        return;
    // The form is the parent, so a dialog still open when the form goes is destroyed with it. The
    // QPointer lets CloseDialogsOfOtherKeys test for a dialog that has already deleted itself.
    holder = new Dialog(this);
    holder->setAttribute(Qt::WA_DeleteOnClose);
    MonitorUi::ShowChildDialog(holder, this);
}

void FormCert::slotModifyUserPin()
{
    OpenChild(m_pModifyPin);
}

void FormCert::slotCertTest()
{
    OpenChild(m_pVerifyCert);
}

void FormCert::slotRenewalCert()
{
    if (!KeysPresent())
        return;
    MonitorUi::OpenWebPage(kRenewalPage);
}

void FormCert::slotExportCert()
{
    if (!KeysPresent())
        return;
    // Any sender other than the signature button selects the encryption certificate.
    const bool sign = sender() && sender()->objectName() == "btnExportSign";
    std::string text;
    for (const KeyCertData& c : m_showKey.vecCertData) {
        if (c.bSignCert == sign)
            text = c.strCertB64;
    }
    // Fewer than four characters counts as no certificate, so the user is told before a file name
    // is asked for.
    if (text.size() < 4) {
        MonitorUi::ShowInfo(QStringLiteral("没有证书信息"));
        return;
    }
    const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("保存"), ".", tr("Cert Files (*.crt)"));
    // An empty path means the user cancelled, which is not reported as a failure.
    if (path.isEmpty())
        return;
    // The text is written exactly as held in the record, with no header or line breaks added.
    // encodeName converts the path to the 8-bit form that the char-based function takes.
    if (!TCommon::TWriteFileAtomic(QFile::encodeName(path).constData(), text.data(), text.size()))
        MonitorUi::ShowInfo(QStringLiteral("导出证书失败"));
}
