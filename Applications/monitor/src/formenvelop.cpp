/*
 * Runs four file tasks on the current key: sign, verify, encrypt and decrypt. BuildForm lays out
 * the four areas from one table and fills the edit members, which the browse slots then set and
 * the task slots read. Each task checks its fields, then the certificate, and only then calls
 * KeyCtrl. Signing and decrypting also log in with the PIN; they confirm after the replace
 * question that the same key is current, and log out when done. Verifying and encrypting need no
 * PIN.
 */
#include "formenvelop.h"

#include <QApplication>
#include <QDebug>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "keyctrl.h"
#include "OutputJournal.h"
#include "uihelpers.h"

namespace {

// Puts the shared "click browse" wording before a field's own text, so the table in BuildForm
// holds just the part that differs.
QString Placeholder(const QString& own)
{
    return QStringLiteral("点击\"浏览\"") + own;
}

} // namespace

// BuildForm has to come first: it creates edtUserPin, which the echo button is attached to, and
// the edits that slotInitShow clears.
FormEnvelop::FormEnvelop(QWidget* parent) : QWidget(parent)
{
    BuildForm();
    m_pEchoButton = MonitorUi::AddEchoButton(edtUserPin);
    connect(m_pEchoButton, &QPushButton::clicked, this, &FormEnvelop::slotEchoMode);
    if (!MonitorUi::ApplyStyleSheet(this, ":/qss/qssStyle/FormEnvelop.qss"))
        qDebug() << "FormEnvelop qss open failed";
    slotInitShow();
}

void FormEnvelop::BuildForm()
{
    setFixedSize(750, 500);
    setWindowTitle("Form");
    QVBoxLayout* layout = MonitorUi::FormBody(this, "FormEnvelopwidget", 6, QMargins(10, 10, 10, 14));
    QWidget* inner = layout->parentWidget();
    auto* title = new QLabel(QStringLiteral("文件处理"), inner);
    title->setObjectName("labelFileTitle");
    title->setMinimumSize(200, 40);
    title->setMaximumSize(300, 40);
    layout->addWidget(title);
    auto* split = new QLabel(QString(84, QChar(0x2014)), inner);
    split->setObjectName("labelSplit");
    split->setFixedSize(700, 10);
    layout->addWidget(split);
    auto* pinRow = new QHBoxLayout();
    pinRow->setContentsMargins(50, 0, 0, 0);
    auto* pinLabel = new QLabel(QStringLiteral("用户密码"), inner);
    pinLabel->setObjectName("labelUserPin");
    pinRow->addWidget(pinLabel);
    edtUserPin = new QLineEdit(inner);
    edtUserPin->setObjectName("edtUserPin");
    edtUserPin->setMinimumSize(80, 18);
    edtUserPin->setMaximumSize(200, 20);
    edtUserPin->setEchoMode(QLineEdit::Password);
    edtUserPin->setPlaceholderText(QStringLiteral("请先输入UKEY密码"));
    edtUserPin->setAcceptDrops(false);
    pinRow->addWidget(edtUserPin);
    pinRow->addStretch();
    layout->addLayout(pinRow);

    // One path row. The edit member is the address of the form's own pointer, so the loop below
    // can create the line edit and store it in the right field; own is the placeholder's specific
    // part and slot the browse handler.
    struct Field {
        QLineEdit** edit;
        const char* name;
        const char* button;
        QString own;
        void (FormEnvelop::*slot)();
    };
    // One task box: its path rows, then the button that starts the task on them.
    struct Area {
        const char* name;
        QList<Field> fields;
        const char* task;
        QString taskText;
        void (FormEnvelop::*slot)();
    };
    // The order matters: the loops take entries 0 and 1 as the signing pair and 2 and 3 as the
    // encryption pair. The edit members stay null until their row has been built.
    const QList<Area> areas = {
        {"widgetChild1",
         {{&edtSignPlainPath, "edtSignPlainPath", "btnGetSignPlainPath", QStringLiteral("选择要签名的原始文件"), &FormEnvelop::slotGetSignPlainFile},
          {&edtSignedPath, "edtSignedPath", "btnGetSignedPath", QStringLiteral("选择签名后的文件存放路径,签名后自动生成.txt签名值文件"), &FormEnvelop::slotGetSignedPath}},
         "btnSignFile", QStringLiteral("签名"), &FormEnvelop::slotFileSign},
        {"widgetChild2",
         {{&edtVerifyPlainPath, "edtVerifyPlainPath", "btnGetVerifyPlainPath", QStringLiteral("选择需要验签的原始文件"), &FormEnvelop::slotGetVerifyPlainFile},
          {&edtSignValuePath, "edtSignValuePath", "btnGetSignValuePath", QStringLiteral("选择签名值文件"), &FormEnvelop::slotGetSignValuePath}},
         "btnVerifySignFile", QStringLiteral("验签"), &FormEnvelop::slotFileSignVerify},
        {"widgetChild3",
         {{&edtEncPlainPath, "edtEncPlainPath", "btnGetEncPlainPath", QStringLiteral("选择要加密的原始文件"), &FormEnvelop::slotGetEncPlainFile},
          {&edtEncedPath, "edtEncedPath", "btnGetEncedPath", QStringLiteral("选择加密后的文件存放路径,加密后自动生成.enc密文文件和.env信封文件"), &FormEnvelop::slotGetEncedPath}},
         "btnEncFile", QStringLiteral("加密"), &FormEnvelop::slotFileEnc},
        {"widgetChild4",
         {{&edtDecFilePath, "edtDecFilePath", "btnGetDecFilePath", QStringLiteral("选择要解密的密文文件"), &FormEnvelop::slotGetDecFile},
          {&edtDecEnvPath, "edtDecEnvPath", "btnGetDecEnvPath", QStringLiteral("选择数字信封文件"), &FormEnvelop::slotGetEnvFile},
          {&edtDecedPath, "edtDecedPath", "btnGetDecedPath", QStringLiteral("选择解密后的文件存放路径"), &FormEnvelop::slotGetDecedPath}},
         "btnDecFile", QStringLiteral("解密"), &FormEnvelop::slotFileDec},
    };
    // One paragraph for each of four characters, so that the side label reads from top to bottom.
    const QString stacked = "<html><head/><body><p>%1</p><p>%2</p><p>%3</p><p>%4</p></body></html>";
    const QList<QPair<const char*, QString>> sides = {
        {"labelFileSignAndVerify", stacked.arg(QStringLiteral("签"), QStringLiteral("名"), QStringLiteral("验"), QStringLiteral("签"))},
        {"labelFileEncAndDec", stacked.arg(QStringLiteral("加"), QStringLiteral("密"), QStringLiteral("解"), QStringLiteral("密"))}};
    for (int pair = 0; pair < 2; ++pair) {
        auto* grid = new QGridLayout();
        grid->setHorizontalSpacing(10);
        grid->setVerticalSpacing(4);
        grid->setContentsMargins(30, 0, 20, 0);
        auto* side = new QLabel(sides[pair].second, inner);
        side->setObjectName(sides[pair].first);
        // The label spans both rows of column 0, beside the two boxes in column 1.
        grid->addWidget(side, 0, 0, 2, 1);
        for (int a = 0; a < 2; ++a) {
            // With pair 1 and a 0 this gives areas[2], the encryption box.
            const Area& area = areas[pair * 2 + a];
            auto* box = new QWidget(inner);
            box->setObjectName(area.name);
            box->setAttribute(Qt::WA_StyledBackground, true);
            auto* boxGrid = new QGridLayout(box);
            for (int f = 0; f < area.fields.size(); ++f) {
                const Field& field = area.fields[f];
                auto* edit = new QLineEdit(box);
                edit->setObjectName(field.name);
                edit->setPlaceholderText(Placeholder(field.own));
                edit->setToolTip(Placeholder(field.own)); // whole, where the field is too short
                edit->setAcceptDrops(false);
                *field.edit = edit;
                auto* browse = new QPushButton(QStringLiteral("浏览..."), box);
                browse->setObjectName(field.button);
                browse->setMinimumSize(80, 30);
                browse->setMaximumSize(100, 40);
                connect(browse, &QPushButton::clicked, this, field.slot);
                boxGrid->addWidget(edit, f, 0);
                boxGrid->addWidget(browse, f, 1);
            }
            auto* task = new QPushButton(area.taskText, box);
            task->setObjectName(area.task);
            task->setMinimumSize(80, 30);
            task->setMaximumSize(100, 40);
            connect(task, &QPushButton::clicked, this, area.slot);
            // Row 1 puts the task button beside the second path row, which is the last of two and
            // the middle one of the three in the decryption box.
            boxGrid->addWidget(task, 1, 2);
            grid->addWidget(box, a, 1);
        }
        layout->addLayout(grid);
    }
}

// Searches for '/' alone, which is the separator Qt's file dialogs return on every platform. A
// path without one comes back whole, and one ending in '/' gives an empty name.
QString FormEnvelop::FileNameOf(const QString& path)
{
    const int slash = path.lastIndexOf('/');
    return slash < 0 ? path : path.mid(slash + 1);
}

// The input keeps its own extension: folder "/out" with input "/in/a.pdf" and suffix ".enc" gives
// "/out/a.pdf.enc". PlainPath relies on this when it strips the last extension.
QString FormEnvelop::OutputPath(const QString& folder, const QString& input, const QString& suffix)
{
    return folder + "/" + FileNameOf(input) + suffix;
}

// Undoes OutputPath's naming and marks the result: "a.pdf.enc" loses ".enc", then splits at the
// remaining dot into "a_Plain.pdf". "notes.enc" has no second dot and becomes "notes_Plain";
// "a.tar.gz.enc" becomes "a.tar_Plain.gz".
QString FormEnvelop::PlainPath(const QString& folder, const QString& encrypted)
{
    QString base = FileNameOf(encrypted);
    const int dot = base.lastIndexOf('.');
    if (dot >= 0)
        base.truncate(dot);
    const int inner = base.lastIndexOf('.');
    const QString plain = inner < 0 ? base + "_Plain" : base.left(inner) + "_Plain" + base.mid(inner);
    return folder + "/" + plain;
}

// Looks through the certificates held in m_curKeyData: true asks for a signing one, false for an
// encryption one. An empty list gives false, so a task stops here before any PIN is checked.
bool FormEnvelop::CheckCertExist(bool signing)
{
    for (const KeyCertData& c : KeyCtrl::GetInstance()->m_curKeyData.vecCertData) {
        if (c.bSignCert == signing)
            return true;
    }
    return false;
}

// Empties the PIN and all the path fields; the placeholders then show again.
void FormEnvelop::slotInitShow()
{
    for (QLineEdit* e : {edtUserPin, edtSignPlainPath, edtSignedPath, edtVerifyPlainPath, edtSignValuePath,
                         edtEncPlainPath, edtEncedPath, edtDecFilePath, edtDecEnvPath, edtDecedPath})
        e->clear();
    // Handles waiting events at once, repaints included, so other slots may run before this one
    // returns.
    QApplication::processEvents();
}

void FormEnvelop::slotEchoMode()
{
    MonitorUi::ToggleEcho(edtUserPin, m_pEchoButton);
}

// A cancelled dialog returns an empty string, which clears the field; OpenFolderInto keeps the
// earlier choice instead.
void FormEnvelop::OpenFileInto(QLineEdit* edit)
{
    edit->setText(QFileDialog::getOpenFileName(this, QStringLiteral("文件对话框"), "/"));
}

void FormEnvelop::OpenFolderInto(QLineEdit* edit)
{
    const QString dir = QFileDialog::getExistingDirectory(this, "choose src Directory", "/", QFileDialog::ShowDirsOnly);
    if (!dir.isEmpty())
        edit->setText(dir);
}

// Inputs are picked as files and outputs as folders, since the output names are derived from the
// input.
void FormEnvelop::slotGetSignPlainFile() { OpenFileInto(edtSignPlainPath); }
void FormEnvelop::slotGetSignedPath() { OpenFolderInto(edtSignedPath); }
void FormEnvelop::slotGetVerifyPlainFile() { OpenFileInto(edtVerifyPlainPath); }
void FormEnvelop::slotGetSignValuePath() { OpenFileInto(edtSignValuePath); }
void FormEnvelop::slotGetEncPlainFile() { OpenFileInto(edtEncPlainPath); }
void FormEnvelop::slotGetEncedPath() { OpenFolderInto(edtEncedPath); }
void FormEnvelop::slotGetDecFile() { OpenFileInto(edtDecFilePath); }
void FormEnvelop::slotGetEnvFile() { OpenFileInto(edtDecEnvPath); }
void FormEnvelop::slotGetDecedPath() { OpenFolderInto(edtDecedPath); }

// Each failure shows one message here, so callers just return on false. On true the key is logged
// in, and the caller has to see to the logout.
bool FormEnvelop::PinAccepted(const QString& pin, const QString& wrongText, const QString& lockedText)
{
    // Starts above zero so that a failure which leaves the count unset reads as a wrong PIN and
    // not as a locked one.
    unsigned int tries = 10;
    // Taken before the login, so PinKeyStillThere later compares with the key that was current
    // when the PIN was entered.
    m_strPinKeySN = KeyCtrl::GetInstance()->m_curKeyData.strKeySN;
    const int rc = KeyCtrl::GetInstance()->VerifyUserPin(pin, &tries);
    if (rc == 0)
        return true;
    // This code means the PIN breaks the key's rules. It is tested before the tries, as neither
    // the wrong nor the locked text would fit.
    if (rc == 0x4021000)
        MonitorUi::ShowInfo(QStringLiteral("输入的密码不符合规则要求,请先按规则修改密码！"));
    else
        MonitorUi::ShowInfo(tries > 0 ? wrongText : lockedText);
    return false;
}

bool FormEnvelop::PinKeyStillThere()
{
    // The question lets the key go and another become current meanwhile.
    if (KeyCtrl::GetInstance()->IsCurrentKey(m_strPinKeySN))
        return true;
    MonitorUi::ShowInfo(QStringLiteral("KEY已拔出"));
    return false;
}

// Checks what needs no key access first, then the PIN, and asks about replacing only after that,
// so a wrong PIN never leads to the question.
void FormEnvelop::slotFileSign()
{
    const QString pin = edtUserPin->text(), plain = edtSignPlainPath->text(), folder = edtSignedPath->text();
    if (pin.isEmpty())
        return MonitorUi::ShowInfo(QStringLiteral("请输入UKEY用户密码!"));
    if (plain.isEmpty())
        return MonitorUi::ShowInfo(QStringLiteral("请先选择需要签名的原始文件!"));
    if (folder.isEmpty())
        return MonitorUi::ShowInfo(QStringLiteral("请先选择签名后的文件存放路径!"));
    const QString out = OutputPath(folder, plain, ".txt");
    if (!CheckCertExist(true))
        return MonitorUi::ShowInfo(QStringLiteral("未检测到签名证书！"));
    if (!PinAccepted(pin, QStringLiteral("密码错误，无法文件签名！"), QStringLiteral("密码已锁死，无法文件签名！")))
        return;
    KeyCtrl* keys = KeyCtrl::GetInstance();
    const bool replace = MonitorUi::ConfirmReplace(out);
    // Comes before the answer is looked at: if the key has changed, neither the signing nor the
    // logout may reach the one that is current now.
    if (!PinKeyStillThere())
        return;
    // A refusal still has to end the login that PinAccepted opened.
    if (!replace) {
        keys->Logout();
        return;
    }
    const int rc = keys->FileSign(plain, pin, out);
    keys->Logout();
    MonitorUi::ShowInfo(rc != 0 ? QStringLiteral("文件签名失败！") : QStringLiteral("文件签名成功！"));
}

// Works without a PIN and writes no file. Any result other than 0 is reported as a failed
// verification, whatever the cause.
void FormEnvelop::slotFileSignVerify()
{
    const QString plain = edtVerifyPlainPath->text(), sig = edtSignValuePath->text();
    if (plain.isEmpty())
        return MonitorUi::ShowInfo(QStringLiteral("请先选择需要签名验证的原始文件!"));
    if (sig.isEmpty())
        return MonitorUi::ShowInfo(QStringLiteral("请先选择签名值文件!"));
    if (!CheckCertExist(true))
        return MonitorUi::ShowInfo(QStringLiteral("未检测到签名证书！"));
    const int rc = KeyCtrl::GetInstance()->FileSignedVerify(plain, QString(), sig);
    MonitorUi::ShowInfo(rc != 0 ? QStringLiteral("文件签名验证失败！") : QStringLiteral("文件签名验证成功！"));
}

void FormEnvelop::slotFileEnc()
{
    const QString plain = edtEncPlainPath->text(), folder = edtEncedPath->text();
    if (plain.isEmpty())
        return MonitorUi::ShowInfo(QStringLiteral("请先选择需要加密的原始文件!"));
    if (folder.isEmpty())
        return MonitorUi::ShowInfo(QStringLiteral("请先选择加密后的文件存放路径!"));
    if (!CheckCertExist(false))
        return MonitorUi::ShowInfo(QStringLiteral("未检测到加密证书！"));
    const QString enc = OutputPath(folder, plain, ".enc"), env = OutputPath(folder, plain, ".env");
    // Encryption writes two files, so both names are asked about. Refusing the first skips the
    // second question and ends the task with nothing written.
    if (!MonitorUi::ConfirmReplace(enc) || !MonitorUi::ConfirmReplace(env))
        return;
    // The named object lives to the end of the slot and so spans the FileEnvelop call; an unnamed
    // one would be destroyed before it.
    const OutputJournal journal("monitor-outputs", {env, enc});
    const int rc = KeyCtrl::GetInstance()->FileEnvelop(plain, QString(), env, enc);
    MonitorUi::ShowInfo(rc != 0 ? QStringLiteral("文件加密失败！") : QStringLiteral("文件加密成功！"));
}

// Follows the same order as slotFileSign, but needs three inputs and the encryption certificate.
void FormEnvelop::slotFileDec()
{
    const QString pin = edtUserPin->text(), enc = edtDecFilePath->text(), env = edtDecEnvPath->text(),
                  folder = edtDecedPath->text();
    if (pin.isEmpty())
        return MonitorUi::ShowInfo(QStringLiteral("请输入UKEY用户密码!"));
    if (enc.isEmpty())
        return MonitorUi::ShowInfo(QStringLiteral("请先选择需要解密的密文文件!"));
    if (env.isEmpty())
        return MonitorUi::ShowInfo(QStringLiteral("请先选择需要解密的数字信封文件!"));
    if (folder.isEmpty())
        return MonitorUi::ShowInfo(QStringLiteral("请先选择解密后的文件存放路径!"));
    if (!CheckCertExist(false))
        return MonitorUi::ShowInfo(QStringLiteral("未检测到加密证书！"));
    if (!PinAccepted(pin, QStringLiteral("密码错误，无法文件解密！"), QStringLiteral("密码已锁死，无法文件解密！")))
        return;
    KeyCtrl* keys = KeyCtrl::GetInstance();
    // The name comes from the encrypted file; the envelope's name plays no part.
    const QString out = PlainPath(folder, enc);
    const bool replace = MonitorUi::ConfirmReplace(out);
    if (!PinKeyStillThere())
        return;
    if (!replace) {
        keys->Logout();
        return;
    }
    // Created only after the replace question and the key check, so a task that stops earlier
    // makes no journal entry.
    const OutputJournal journal("monitor-outputs", {out});
    const int rc = keys->FileDecryptEnvelop(env, enc, pin, out);
    keys->Logout();
    MonitorUi::ShowInfo(rc != 0 ? QStringLiteral("文件解密失败！") : QStringLiteral("文件解密成功！"));
}
