/*
 * Changes the user PIN of the key that was current when the dialog opened. The constructor
 * remembers that key's serial, builds the fields and shows the PIN rules, which GetPinRegex takes
 * from the key, the configuration or built-in defaults. slotModifyUserPin checks the input, makes
 * sure the key is still the current one and reports KeyCtrl's result in the label.
 */
#include "formmodifypin.h"

#include <QDebug>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTextBrowser>
#include <QVBoxLayout>

#include "configctrl.h"
#include "keyctrl.h"
#include "monitorlog.h"
#include "uihelpers.h"

namespace {

// Six to twelve printable ASCII characters, space excluded. The built-in explanation in
// GetPinRegex states the same limits in words, so change both together.
const char* kBuiltInRegex = "^[\\x21-\\x7E]{6,12}$";

// Decodes the Base64 text and cuts it at the first zero byte, so padding after the text is
// dropped. Data that starts with a zero byte gives an empty string, which makes GetPinRegex fall
// back.
QString DecodeRuleFile(const std::string& base64)
{
    QByteArray bytes = QByteArray::fromBase64(QByteArray::fromStdString(base64));
    const int nul = bytes.indexOf('\0');
    if (nul >= 0)
        bytes.truncate(nul);
    return QString::fromUtf8(bytes);
}

QLineEdit* PinEdit(QWidget* parent, const char* name, const QString& placeholder)
{
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(name);
    edit->setPlaceholderText(placeholder);
    edit->setEchoMode(QLineEdit::Password);
    edit->setContextMenuPolicy(Qt::NoContextMenu);
    return edit;
}

} // namespace

FormModifyPin::FormModifyPin(QWidget* parent) : QDialog(parent), m_strKeySN(KeyCtrl::GetInstance()->m_curKeyData.strKeySN)
{
    setFixedSize(300, 300);
    setWindowTitle("Form");
    QVBoxLayout* layout = MonitorUi::FormBody(this, "ModifyPinwidget", 3, QMargins(10, 10, 10, 10));
    QWidget* inner = layout->parentWidget();
    inner->setFixedSize(300, 300);
    QPushButton* close = MonitorUi::TitleRow(layout, "labelModifyPinTitle", QStringLiteral("修改PIN码"), "btnCloseModifyPin", 20);
    auto* fields = new QVBoxLayout();
    fields->setSpacing(10);
    edtOldPin = PinEdit(inner, "edtOldPin", QStringLiteral("输入旧密码"));
    edtNewPin = PinEdit(inner, "edtNewPin", QStringLiteral("输入新密码"));
    edtRenewPin = PinEdit(inner, "edtRenewPin", QStringLiteral("再次输入新密码"));
    textModifyPinRemind = new QTextBrowser(inner);
    textModifyPinRemind->setObjectName("textModifyPinRemind");
    // The list type is spelled out because line edits and a text browser have no common type the
    // compiler would deduce.
    for (QWidget* w : std::initializer_list<QWidget*>{edtOldPin, edtNewPin, edtRenewPin, textModifyPinRemind})
        fields->addWidget(w);
    layout->addLayout(fields);
    auto* result = new QHBoxLayout();
    labelModifyPinResult = new QLabel("<html><head/><body><p><br/></p></body></html>", inner);
    labelModifyPinResult->setObjectName("labelModifyPinResult");
    labelModifyPinResult->setMinimumSize(100, 40);
    labelModifyPinResult->setMaximumSize(200, 40);
    labelModifyPinResult->setLineWidth(3);
    labelModifyPinResult->setMidLineWidth(2);
    result->addWidget(labelModifyPinResult);
    auto* modify = new QPushButton(QStringLiteral("修改密码"), inner);
    modify->setObjectName("btnModifyPin");
    modify->setFixedSize(100, 40);
    modify->setDefault(true);
    result->addWidget(modify);
    layout->addLayout(result);
    connect(close, &QPushButton::clicked, this, &FormModifyPin::slotCloseModifyPin);
    connect(modify, &QPushButton::clicked, this, &FormModifyPin::slotModifyUserPin);

    if (!MonitorUi::ApplyStyleSheet(this, ":/qss/qssStyle/FormChild.qss"))
        qDebug() << "FormModifyPin qss open failed";
    // The string form of connect is needed as a plain QWidget declares no CloseChild; the signal
    // is looked up by name at run time.
    if (parent)
        connect(parent, SIGNAL(CloseChild()), this, SLOT(slotCloseModifyPin()));
    // Has to run before the next line, which shows the explanation it loads.
    GetPinRegex();
    textModifyPinRemind->setText(m_strExplain);
}

// Pattern and explanation are used as a pair: if either is missing from one source, both come from
// the next, so the text shown always belongs to the pattern.
void FormModifyPin::GetPinRegex()
{
    m_strRegex.clear();
    m_strExplain.clear();
    for (const KeyFileData& f : KeyCtrl::GetInstance()->m_curKeyData.vecFileData) {
        if (f.strFileName == "pinregular")
            m_strRegex = DecodeRuleFile(f.strFileData);
        else if (f.strFileName == "regularexplain")
            m_strExplain = DecodeRuleFile(f.strFileData);
    }
    if (m_strRegex.isEmpty() || m_strExplain.isEmpty()) {
        ConfigCtrl config;
        m_strRegex = config.Get("RegexConfig", "DefaultRegex").toString();
        m_strExplain = config.Get("RegexConfig", "DefaultExplain").toString();
    }
    if (m_strRegex.isEmpty() || m_strExplain.isEmpty()) {
        m_strRegex = kBuiltInRegex;
        m_strExplain = QStringLiteral("密码长度6-12位，任意可见字符");
    }
}

// Runs the checks that need no key first, so a typing slip is caught before ModifyUserPin is
// called.
void FormModifyPin::slotModifyUserPin()
{
    const QString oldPin = edtOldPin->text(), newPin = edtNewPin->text(), renewPin = edtRenewPin->text();
    if (oldPin.isEmpty() || newPin.isEmpty() || renewPin.isEmpty()) {
        labelModifyPinResult->setText(QStringLiteral("请先输入密码"));
        return;
    }
    // Five characters are refused and six pass, the same minimum as the built-in rule.
    if (oldPin.size() <= 5) {
        labelModifyPinResult->setText(QStringLiteral("密码长度过短"));
        return;
    }
    if (newPin != renewPin) {
        labelModifyPinResult->setText(QStringLiteral("密码输入不一致"));
        return;
    }
    if (!KeyCtrl::GetInstance()->IsCurrentKey(m_strKeySN)) {
        close(); // its key went away
        return;
    }
    WriteLocalLog("start slotModifyUserPin...");
    // Starts above zero, so a failure that sets no count is shown as failed and not as locked.
    unsigned int tries = 10;
    const int rc = KeyCtrl::GetInstance()->ModifyUserPin(oldPin, newPin, &tries);
    if (rc == 0) {
        WriteLocalLog("Modify UserPin success");
        labelModifyPinResult->setText(QStringLiteral("密码修改成功"));
    } else if (rc == 0x4021000) {
        labelModifyPinResult->setText(QStringLiteral("新密码不符合规则"));
    } else if (tries != 0) {
        labelModifyPinResult->setText(QStringLiteral("密码修改失败"));
    } else {
        labelModifyPinResult->setText(QStringLiteral("密码已锁死"));
    }
}

void FormModifyPin::slotCloseModifyPin()
{
    close();
}
