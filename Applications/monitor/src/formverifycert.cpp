/*
 * Tests the key that was current when the dialog was built and shows the outcome line by line. The
 * constructor copies that key's serial, and slotCertTest compares it with the current key before
 * the PIN check and after each result line, because writing a line lets events run. When the key
 * has changed, the dialog closes and the remaining steps are skipped. The PIN check must pass
 * before signing and encryption are tried.
 */
#include "formverifycert.h"

#include <QApplication>
#include <QDebug>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTextEdit>
#include <QVBoxLayout>

#include "keyctrl.h"
#include "uihelpers.h"

FormVerifyCert::FormVerifyCert(QWidget* parent) : QDialog(parent), m_strKeySN(KeyCtrl::GetInstance()->m_curKeyData.strKeySN)
{
    setFixedSize(300, 300);
    setWindowTitle("Form");
    QVBoxLayout* layout = MonitorUi::FormBody(this, "VerifyCertwidget", 10, QMargins(10, 10, 10, 10));
    QWidget* inner = layout->parentWidget();
    QPushButton* close = MonitorUi::TitleRow(layout, "labelVerifyCertTitle", QStringLiteral("证书验证"), "btnCloseVerifyCert", 20);
    auto* pinRow = new QHBoxLayout();
    pinRow->setSpacing(10);
    pinRow->setContentsMargins(10, 10, 10, 10);
    edtUserPin = new QLineEdit(inner);
    edtUserPin->setObjectName("edtUserPin");
    edtUserPin->setMinimumSize(120, 25);
    edtUserPin->setMaximumSize(160, 30);
    edtUserPin->setEchoMode(QLineEdit::Password);
    edtUserPin->setPlaceholderText(QStringLiteral("请先输入UKEY密码"));
    edtUserPin->setContextMenuPolicy(Qt::NoContextMenu);
    pinRow->addWidget(edtUserPin);
    auto* test = new QPushButton(QStringLiteral("开始校验"), inner);
    test->setObjectName("btnCertTest");
    test->setFixedSize(100, 40);
    test->setDefault(true);
    pinRow->addWidget(test);
    layout->addLayout(pinRow);
    auto* caption = new QLabel(QStringLiteral("证书验证结果"), inner);
    caption->setObjectName("labelCertVerifyResult");
    caption->setMinimumSize(100, 20);
    caption->setMaximumSize(200, 20);
    layout->addWidget(caption);
    edtCertVerifyResult = new QTextEdit(inner);
    edtCertVerifyResult->setObjectName("edtCertVerifyResult");
    edtCertVerifyResult->setMinimumSize(200, 60);
    edtCertVerifyResult->setMaximumSize(300, 120);
    edtCertVerifyResult->setReadOnly(true);
    edtCertVerifyResult->setContextMenuPolicy(Qt::NoContextMenu);
    layout->addWidget(edtCertVerifyResult);
    m_pEchoButton = MonitorUi::AddEchoButton(edtUserPin);
    connect(m_pEchoButton, &QPushButton::clicked, this, &FormVerifyCert::slotEchoMode);
    connect(test, &QPushButton::clicked, this, &FormVerifyCert::slotCertTest);
    connect(close, &QPushButton::clicked, this, &FormVerifyCert::slotCloseVerifyCert);
    if (!MonitorUi::ApplyStyleSheet(this, ":/qss/qssStyle/FormChild.qss"))
        qDebug() << "FormVerifyCert qss open failed";
    if (parent)
        connect(parent, SIGNAL(CloseChild()), this, SLOT(slotCloseVerifyCert()));
}

int FormVerifyCert::slotCertTest()
{
    const QString data = "TIRVOTest";
    KeyCtrl* keys = KeyCtrl::GetInstance();
    // Each result line lets events in; a key pulled meanwhile ends the test
    // and the dialog (which may then be gone).
    QPointer<FormVerifyCert> self(this);
    // True only while the dialog exists and its key is still the current one. The self test has to
    // come first, because m_strKeySN belongs to the dialog; when only the key is gone, the dialog
    // is closed here.
    auto ownKey = [&]() {
        if (self && keys->IsCurrentKey(m_strKeySN))
            return true;
        if (self)
            close();
        return false;
    };
    QString text;
    // Shows the whole text so far and lets it paint before the next key call blocks the window
    // again. The result is that of ownKey, so false means that the next step must not run.
    auto line = [&](const QString& message) {
        text += message + "\n";
        edtCertVerifyResult->setPlainText(text);
        QApplication::processEvents();
        return ownKey();
    };
    edtCertVerifyResult->clear();
    const QString pin = edtUserPin->text();
    if (pin.isEmpty()) {
        edtCertVerifyResult->setPlainText(QStringLiteral("请先输入密码"));
        return 1;
    }
    // Counts characters, so five are refused and six pass. The key is not asked in that case.
    if (pin.size() < 6) {
        edtCertVerifyResult->setPlainText(QStringLiteral("密码长度过短"));
        return 1;
    }
    // The dialog may have stayed open while keys were exchanged. Checking here keeps the PIN typed
    // for one key from being sent to another.
    if (!ownKey())
        return 1;
    // The start value matters: if the check fails without setting the count, the message is the
    // plain failure. Only a count of 0 is shown as a locked PIN.
    unsigned int tries = 10;
    const int rc = keys->VerifyUserPin(pin, &tries);
    if (rc == 0x4021000) {
        line(QStringLiteral("输入的密码不符合规则要求,请先按规则修改密码"));
        return rc;
    }
    if (rc != 0) {
        line(tries > 0 ? QStringLiteral("密码验证失败") : QStringLiteral("密码已经锁死"));
        return rc;
    }
    // From here ok says whether the dialog still has its key, not whether a step passed. After a
    // failed signature the error line is shown, ok stays true and the encryption is still tried.
    bool ok = line(QStringLiteral("密码验证正常"));
    QString signature;
    if (ok && keys->TestCertSign(data, signature) != 0) {
        ok = line(QStringLiteral("签名异常"));
    } else if (ok) {
        // The order within the condition counts: the signature is verified only if showing the
        // previous line left the key in place.
        ok = line(QStringLiteral("签名正常")) &&
             line(keys->TestCertSignVerify(data, signature) != 0 ? QStringLiteral("签名验证异常") : QStringLiteral("验签正常"));
    }
    QString cipher;
    if (ok && keys->TestCertEncrypt(data, cipher) != 0) {
        line(QStringLiteral("加密异常"));
    } else if (ok && line(QStringLiteral("加密正常"))) {
        line(keys->TestCertDecrypt(data, cipher) != 0 ? QStringLiteral("解密异常") : QStringLiteral("解密正常"));
    }
    // The test is over: the key's session ends with it.
    if (keys->IsCurrentKey(m_strKeySN))
        keys->Logout();
    return ok ? 0 : 1;
}

void FormVerifyCert::slotCloseVerifyCert()
{
    close();
}

void FormVerifyCert::slotEchoMode()
{
    MonitorUi::ToggleEcho(edtUserPin, m_pEchoButton);
}
