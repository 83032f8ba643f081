// The monitor's panels and dialogs, driven as a user would (offscreen):
// texts and states of each, on software keys.
#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QProgressBar>
#include <QRegularExpression>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTextBrowser>
#include <QTextEdit>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

#include "MonitorTestSupport.h"
#include "ScopedEnv.h"
#include "formbusiness.h"
#include "formcert.h"
#include "formcertdown.h"
#include "formremindpopup.h"
#include "formcheck.h"
#include "formenvelop.h"
#include "formmodifynet.h"
#include "formmodifypin.h"
#include "formverifycert.h"
#include "keyctrl.h"
#include "tirvomonitor.h"

using namespace MonitorTest;

namespace {

// The search goes through the whole widget tree by object name and type. A miss is recorded with
// the name but does not stop the test, so null is returned and a caller that uses it at once will
// crash; the recorded name then tells which widget was meant.
template <typename T>
T* Child(QWidget* w, const char* name)
{
    T* child = w->findChild<T*>(name);
    EXPECT_TRUE(child) << name;
    return child;
}

// setText replaces the whole content, so typing "" empties a field and a second call leaves
// nothing of the first.
void Type(QWidget* w, const char* field, const QString& text)
{
    Child<QLineEdit>(w, field)->setText(text);
}

// Clicks the button and returns the texts of the message boxes up to the
// first one, which may come from work the click starts.
QStringList Press(QWidget* w, const char* button, bool answerYes = true)
{
    // The catcher has to exist before the click: click() runs the slot at once, and a modal box
    // opened there would hold up this function until something answers it.
    MessageCatcher catcher(answerYes);
    Child<QPushButton>(w, button)->click();
    // The outcome of the wait is dropped on purpose. If no box comes, the list stays empty and the
    // caller's comparison fails. Callers compare with a list of one text, so a second box shown
    // during the click fails them too.
    WaitFor([&] { return !catcher.texts.isEmpty(); });
    return catcher.texts;
}

// The keys are made once and shared by the tests of this fixture, as is the KeyCtrl instance with
// its key list and current key. A test that pulls a key, changes a PIN or writes settings
// therefore has to put things back: PN0001 and PS0002 plugged in, both with PIN 123456.
class PanelsTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        Sandbox();
        ASSERT_TRUE(MakeKey("PN0001"));
        // PS0002 can sign but has no encryption certificate. The tests for the missing certificate
        // message and for the failed encryption line depend on that.
        ASSERT_TRUE(SoftKey({"new", "--pin", "123456", "--so-pin", "12345678", "--alg", "sm2", "--name", "Sign Only",
                             "--serial", "PS0002", "--cn", "s"}));
        WriteConfig({});
    }

    // The list is read again and PN0001 chosen before each test, because an earlier one may have
    // ended with another key selected or with the current key data cleared.
    void SetUp() override
    {
        keys = KeyCtrl::GetInstance();
        keys->GetKeyCerts();
        Select("PN0001");
    }

    // The position in the list is searched by serial, since it can change as keys come and go. An
    // unknown serial changes nothing and reports nothing: the key that was current stays so.
    void Select(const std::string& serial)
    {
        for (size_t i = 0; i < keys->m_vecKeyData.size(); ++i)
            if (keys->m_vecKeyData[i].strKeySN == serial)
                keys->SetCurrentKey(static_cast<int>(i));
    }

    // mkpath also succeeds when the folder is already there, so several tests can use "in". What
    // they leave in it stays, which is why each writes its own report.pdf before using it.
    static QString Dir(const QString& name)
    {
        const QString d = Sandbox() + "/" + name;
        QDir().mkpath(d);
        return d;
    }

    KeyCtrl* keys = nullptr;
};

// One field is filled in between presses, so each message shows which check comes next. Signing
// and decrypting ask for the PIN before they look at paths; verifying and encrypting start with
// the original file.
TEST_F(PanelsTest, FileTasksCheckTheirFieldsInOrderAndRoundTrip)
{
    FormEnvelop panel;
    const QString in = Dir("in") + "/report.pdf", out = Dir("out");
    QFile f(in);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(5000, 'r'));
    f.close();

    EXPECT_EQ(Press(&panel, "btnSignFile"), QStringList() << QStringLiteral("请输入UKEY用户密码!"));
    EXPECT_EQ(Press(&panel, "btnDecFile"), QStringList() << QStringLiteral("请输入UKEY用户密码!"));
    EXPECT_EQ(Press(&panel, "btnVerifySignFile"), QStringList() << QStringLiteral("请先选择需要签名验证的原始文件!"));
    EXPECT_EQ(Press(&panel, "btnEncFile"), QStringList() << QStringLiteral("请先选择需要加密的原始文件!"));
    Type(&panel, "edtUserPin", "123456");
    EXPECT_EQ(Press(&panel, "btnSignFile"), QStringList() << QStringLiteral("请先选择需要签名的原始文件!"));
    Type(&panel, "edtSignPlainPath", in);
    EXPECT_EQ(Press(&panel, "btnSignFile"), QStringList() << QStringLiteral("请先选择签名后的文件存放路径!"));
    Type(&panel, "edtSignedPath", out);
    // The wrong PIN has the right length, so it gets as far as the key. The correct one follows at
    // once; a later test expects PN0001 to have as many tries left as a newly made key.
    Type(&panel, "edtUserPin", "654321");
    EXPECT_EQ(Press(&panel, "btnSignFile"), QStringList() << QStringLiteral("密码错误，无法文件签名！"));
    Type(&panel, "edtUserPin", "123456");
    EXPECT_EQ(Press(&panel, "btnSignFile"), QStringList() << QStringLiteral("文件签名成功！"));
    // The signature's name is the full input name plus ".txt", in the chosen folder: report.pdf
    // becomes report.pdf.txt.
    ASSERT_TRUE(QFile::exists(out + "/report.pdf.txt"));
    // An existing output is not replaced without the user's word.
    const QStringList refused = Press(&panel, "btnSignFile", false);
    // The size is asserted before refused[0] is read, and one box also means that no success
    // message followed the refusal during the click. The text goes on after the question, hence
    // startsWith below.
    ASSERT_EQ(refused.size(), 1);
    EXPECT_TRUE(refused[0].startsWith(QStringLiteral("文件已存在，是否覆盖？")));

    Type(&panel, "edtVerifyPlainPath", in);
    EXPECT_EQ(Press(&panel, "btnVerifySignFile"), QStringList() << QStringLiteral("请先选择签名值文件!"));
    Type(&panel, "edtSignValuePath", out + "/report.pdf.txt");
    // Verification works from the original and the signature file, so it must succeed with the PIN
    // field empty.
    Type(&panel, "edtUserPin", "");
    EXPECT_EQ(Press(&panel, "btnVerifySignFile"), QStringList() << QStringLiteral("文件签名验证成功！"));
    // The original is passed off as its own signature: a file that exists but holds no matching
    // signature must give the failure text.
    Type(&panel, "edtSignValuePath", in);
    EXPECT_EQ(Press(&panel, "btnVerifySignFile"), QStringList() << QStringLiteral("文件签名验证失败！"));

    Type(&panel, "edtEncPlainPath", in);
    EXPECT_EQ(Press(&panel, "btnEncFile"), QStringList() << QStringLiteral("请先选择加密后的文件存放路径!"));
    Type(&panel, "edtEncedPath", out);
    // The PIN field is still empty, as encrypting needs none. Two files come out, report.pdf.enc
    // and the envelope report.pdf.env, and decryption below asks for both.
    EXPECT_EQ(Press(&panel, "btnEncFile"), QStringList() << QStringLiteral("文件加密成功！"));
    Type(&panel, "edtUserPin", "123456");
    Type(&panel, "edtDecFilePath", out + "/report.pdf.enc");
    EXPECT_EQ(Press(&panel, "btnDecFile"), QStringList() << QStringLiteral("请先选择需要解密的数字信封文件!"));
    Type(&panel, "edtDecEnvPath", out + "/report.pdf.env");
    EXPECT_EQ(Press(&panel, "btnDecFile"), QStringList() << QStringLiteral("请先选择解密后的文件存放路径!"));
    Type(&panel, "edtDecedPath", out);
    EXPECT_EQ(Press(&panel, "btnDecFile"), QStringList() << QStringLiteral("文件解密成功！"));
    // cmp returns 0 only when the two files are the same byte for byte. The decrypted name gets
    // "_Plain" before the extension, so report.pdf comes back as report_Plain.pdf.
    EXPECT_EQ(Shell("cmp -s '" + in + "' '" + out + "/report_Plain.pdf'"), 0);

    // Showing the panel again clears every field.
    panel.slotInitShow();
    EXPECT_TRUE(Child<QLineEdit>(&panel, "edtUserPin")->text().isEmpty());
    EXPECT_TRUE(Child<QLineEdit>(&panel, "edtDecedPath")->text().isEmpty());

    // A key without an encryption certificate, and no current key at all.
    Select("PS0002");
    // slotInitShow has emptied the paths, and they are checked before the certificate; without
    // typing them again the message would be about a missing file.
    Type(&panel, "edtEncPlainPath", in);
    Type(&panel, "edtEncedPath", out);
    EXPECT_EQ(Press(&panel, "btnEncFile"), QStringList() << QStringLiteral("未检测到加密证书！"));
    // Only the current key's data is cleared, while the key list keeps its entries. The Select in
    // SetUp makes the data good again for the next test.
    keys->m_curKeyData.Clear();
    Type(&panel, "edtUserPin", "123456");
    Type(&panel, "edtSignPlainPath", in);
    Type(&panel, "edtSignedPath", out);
    EXPECT_EQ(Press(&panel, "btnSignFile"), QStringList() << QStringLiteral("未检测到签名证书！"));
}

TEST_F(PanelsTest, PinChangeDialogTexts)
{
    FormModifyPin dialog;
    EXPECT_EQ(Child<QTextBrowser>(&dialog, "textModifyPinRemind")->toPlainText(), QStringLiteral("密码长度6-12位，任意可见字符"));
    // The rows run in order on one key. "12345" fails on length before the new PIN is looked at,
    // "abcdef" and "ABCDEF" differ by case alone, "123" is under six characters, and "000000"
    // passes these checks and is refused by the key. The last two rows change the PIN to abcdef
    // and back to 123456, so their order must stay and neither may be dropped alone.
    struct Row {
        QString oldPin, newPin, again, result;
    } rows[] = {
        {"", "abcdef", "abcdef", QStringLiteral("请先输入密码")},
        {"12345", "abcdef", "abcdef", QStringLiteral("密码长度过短")},
        {"123456", "abcdef", "ABCDEF", QStringLiteral("密码输入不一致")},
        {"123456", "123", "123", QStringLiteral("新密码不符合规则")},
        {"000000", "abcdef", "abcdef", QStringLiteral("密码修改失败")},
        {"123456", "abcdef", "abcdef", QStringLiteral("密码修改成功")},
        {"abcdef", "123456", "123456", QStringLiteral("密码修改成功")},
    };
    for (const Row& row : rows) {
        Type(&dialog, "edtOldPin", row.oldPin);
        Type(&dialog, "edtNewPin", row.newPin);
        Type(&dialog, "edtRenewPin", row.again);
        Child<QPushButton>(&dialog, "btnModifyPin")->click();
        EXPECT_EQ(Child<QLabel>(&dialog, "labelModifyPinResult")->text(), row.result) << row.oldPin.toStdString();
    }
    keys->Logout();

    // The rule comes from the key only when both files are there, else from
    // the settings only when both keys are there.
    ASSERT_TRUE(WriteKeyFile("PN0001", "regularexplain", QStringLiteral("仅数字").toUtf8()));
    // The file was written past KeyCtrl, so its copy of the key's files has to be read again
    // before a new dialog is built.
    keys->GetKeyFiles();
    // Now the key has an explanation without a pattern, and so do the settings. Neither pair is
    // complete and the halves are not combined, so the built-in text stays.
    WriteConfig({QStringLiteral("RegexConfig/DefaultExplain=设置说明")});
    FormModifyPin onlyExplain;
    EXPECT_EQ(Child<QTextBrowser>(&onlyExplain, "textModifyPinRemind")->toPlainText(), QStringLiteral("密码长度6-12位，任意可见字符"));
    ASSERT_TRUE(WriteKeyFile("PN0001", "pinregular", "^\\d{6}$"));
    keys->GetKeyFiles();
    FormModifyPin both;
    // With the second file the key's pair is complete and wins, although the settings still hold
    // 设置说明. The doubled backslash is C++ escaping; the pattern on the key is ^\d{6}$. Both files
    // stay on PN0001 after this test.
    EXPECT_EQ(both.m_strRegex, "^\\d{6}$");
    EXPECT_EQ(Child<QTextBrowser>(&both, "textModifyPinRemind")->toPlainText(), QStringLiteral("仅数字"));
    WriteConfig({});
}

TEST_F(PanelsTest, CertificateTestDialogLines)
{
    FormVerifyCert dialog;
    // The result is read straight after the click, without waiting, because the dialog does its
    // work inside the click. Without a second argument the first dialog is used.
    auto run = [&](const QString& pin, FormVerifyCert* d = nullptr) {
        d = d ? d : &dialog;
        Type(d, "edtUserPin", pin);
        Child<QPushButton>(d, "btnCertTest")->click();
        return Child<QTextEdit>(d, "edtCertVerifyResult")->toPlainText();
    };
    EXPECT_EQ(run(""), QStringLiteral("请先输入密码"));
    EXPECT_EQ(run("12345"), QStringLiteral("密码长度过短"));
    EXPECT_EQ(run("000000"), QStringLiteral("密码验证失败\n"));
    const QString good = QStringLiteral("密码验证正常\n签名正常\n验签正常\n加密正常\n解密正常\n");
    EXPECT_EQ(run("123456"), good);
    // The same text on a second run shows that the result is replaced; lines added to the old ones
    // would give ten instead of five.
    EXPECT_EQ(run("123456"), good);
    Select("PS0002");
    // Opened for the other key, the dialog does nothing with this one.
    EXPECT_EQ(run("123456"), QString());
    FormVerifyCert second;
    // The steps stop at the first failure: PS0002 signs and verifies, encryption fails for want of
    // a certificate, and no decryption line follows since there is nothing to decrypt.
    EXPECT_EQ(run("123456", &second), QStringLiteral("密码验证正常\n签名正常\n验签正常\n加密异常\n"));
}

TEST_F(PanelsTest, EnvironmentCheckTable)
{
    StandInAuthority ca;
    ASSERT_TRUE(ca.IsRunning());
    const QString app = QCoreApplication::applicationDirPath();
    // Files left by an earlier run would hide a missing one, so the folder is built afresh with
    // a.so under lib/driver and r1.so directly under lib. Both are empty: being there is what
    // counts.
    QDir(app + "/lib").removeRecursively();
    QDir().mkpath(app + "/lib/driver");
    QFile(app + "/lib/driver/a.so").open(QIODevice::WriteOnly);
    QFile(app + "/lib/r1.so").open(QIODevice::WriteOnly);
    QFile::remove(app + "/AppUpdate.exe");
    struct Row {
        QString installed, reply;
        QString shown;
        bool update;
    } rows[] = {
        {"V4.0.0.1QZ", "4.0.0.2", QStringLiteral("检测到最新版本是4.0.0.2版，建议您尽快更新"), true},
        {"V4.0.0.1QZ", "4.0.0.1", QStringLiteral("当前已经是最新版本"), false},
        {"4.1.0.0", "4.0.10.0", QStringLiteral("当前已经是最新版本"), false},
        {"4.0.10.0", "4.1.0.0", QStringLiteral("检测到最新版本是4.1.0.0版，建议您尽快更新"), true},
        {"", "0.0.1", QStringLiteral("检测到最新版本是0.0.1版，建议您尽快更新"), true},
    };
    FormCheck panel;
    panel.m_nPauseMs = 0;
    for (const Row& row : rows) {
        // Names in a list are parted by '#'. Of a.so#b.so only a.so was created, so b.so alone is
        // reported, while the one program library is found. The settings are written for each row
        // because the installed version comes from them.
        WriteConfig({"DevDrivCfg/DevList=a.so#b.so", "ProgRunCfg/ProgList=r1.so", "UserSetConfig/AppVersion=" + row.installed,
                     "ServerConfig/VersionCheck=" + ca.Base() + "/version"});
        // The two-argument arg() fills %1 and %2 in one pass, so the text put in for %1 is not
        // itself searched for place marks.
        ca.Behave(QString("{\"version\":{\"errcode\":0,\"version\":\"%1\",\"exeFileUrl\":\"%2/setup.run\"}}")
                      .arg(row.reply, ca.Base()).toUtf8());
        panel.slotCheckSystem();
        EXPECT_EQ(Child<QTextEdit>(&panel, "edtDevDrivLib")->toPlainText(), QStringLiteral("b.so文件已丢失\n"));
        // The panel is not shown in this test, so isVisible() would be false for each of its
        // buttons. isHidden() tells whether the panel itself hid the button.
        EXPECT_FALSE(Child<QPushButton>(&panel, "btnRepairDevDrivLib")->isHidden());
        EXPECT_EQ(Child<QTextEdit>(&panel, "edtProgRunLib")->toPlainText(), QStringLiteral("程序运行库正常"));
        EXPECT_TRUE(Child<QPushButton>(&panel, "btnRepairProgRunLib")->isHidden());
        EXPECT_EQ(Child<QTextEdit>(&panel, "edtAppVersion")->toPlainText(), row.shown) << row.installed.toStdString();
        EXPECT_EQ(!Child<QPushButton>(&panel, "btnRepairAppVersion")->isHidden(), row.update);
        EXPECT_EQ(Child<QTextEdit>(&panel, "edtSerRunStat")->toPlainText(), QStringLiteral("暂不支持"));
    }
    // The request carries JSON as a string inside JSON, so its inner quotes arrive with a
    // backslash before them, and the searched text has to contain those backslashes.
    const QString sent = QString::fromUtf8(ca.Take().last());
    EXPECT_TRUE(sent.contains("\\\"action\\\":\\\"updateclient\\\"")) << sent.toStdString();

    // The updater: missing; present but offered a foreign address; offered
    // the service's own https address and confirmed.
    EXPECT_EQ(Press(&panel, "btnRepairAppVersion"), QStringList() << QStringLiteral("未找到更新程序，请手动下载安装。"));
    const QString marker = Sandbox() + "/updater-ran";
    QFile updater(app + "/AppUpdate.exe");
    ASSERT_TRUE(updater.open(QIODevice::WriteOnly));
    // The script writes its first argument to the marker file, which shows both that the updater
    // was started and with which address. printf '%s' adds no line end, so the content can be
    // compared exactly.
    updater.write(("#!/bin/sh\nprintf '%s' \"$1\" > '" + marker + "'\n").toUtf8());
    updater.close();
    // A newly created file has no execute permission, and without it the script could not be
    // started.
    updater.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // Https alone is not enough: this address is on another host than the version service, and the
    // panel must refuse it.
    panel.m_strUpdateUrl = "https://elsewhere.example/setup.run";
    EXPECT_EQ(Press(&panel, "btnRepairAppVersion"), QStringList() << QStringLiteral("更新地址不可信，请手动下载安装。"));
    panel.m_strUpdateUrl = ca.Base() + "/setup.run";
    {
        // Press would return at the first message box, but the proof here is a file made by
        // another process. The catcher says yes to the question while the wait is for the marker;
        // its texts are printed if the marker does not appear.
        MessageCatcher catcher(true);
        Child<QPushButton>(&panel, "btnRepairAppVersion")->click();
        EXPECT_TRUE(WaitFor([&] { return QFile::exists(marker); })) << catcher.texts.join("\n").toStdString();
    }
    QFile ran(marker);
    ran.open(QIODevice::ReadOnly);
    EXPECT_EQ(QString::fromUtf8(ran.readAll()), ca.Base() + "/setup.run");
    QFile::remove(app + "/AppUpdate.exe");

    // No address at all: no new version found.
    WriteConfig({"DevDrivCfg/DevList=a.so"});
    panel.slotCheckSystem();
    EXPECT_EQ(Child<QTextEdit>(&panel, "edtAppVersion")->toPlainText(), QStringLiteral("未检测到新版本"));
    EXPECT_EQ(Child<QTextEdit>(&panel, "edtDevDrivLib")->toPlainText(), QStringLiteral("设备驱动库正常"));
    EXPECT_EQ(Child<QTextEdit>(&panel, "edtProgRunLib")->toPlainText(), QStringLiteral("程序运行库正常"));
    // click() needs a button that is enabled, not one that is visible, so this works whether or
    // not the panel is hiding the button now that the libraries are in order.
    EXPECT_EQ(Press(&panel, "btnRepairDevDrivLib"), QStringList() << QStringLiteral("修复功能暂未启动，请直接重新安装驱动客户端。"));
    // The shipped settings name no file: nothing is missing.
    QDir(app + "/lib").removeRecursively();
    // Splitting an empty text gives one empty name, which must not be counted as a missing file.
    // The folder is gone, so a real name in either list would be reported.
    WriteConfig({"DevDrivCfg/DevList=", "ProgRunCfg/ProgList="});
    panel.slotCheckSystem();
    EXPECT_EQ(Child<QTextEdit>(&panel, "edtDevDrivLib")->toPlainText(), QStringLiteral("设备驱动库正常"));
    EXPECT_EQ(Child<QTextEdit>(&panel, "edtProgRunLib")->toPlainText(), QStringLiteral("程序运行库正常"));
    WriteConfig({});
}

TEST_F(PanelsTest, BusinessLinksListAndEditor)
{
    // Entry 2 has a name but no address and is passed over, so entry 3 moves up into row 2. Row
    // numbers and entry numbers in the settings can thus differ.
    WriteConfig({"BnsnConfig/BnsnCount=3", QStringLiteral("BnsnConfig/BnsnName1=税务"), "BnsnConfig/BnsnUrl1=https://one.example/",
                 "BnsnConfig/BnsnName2=Two", QStringLiteral("BnsnConfig/BnsnName3=社保"), "BnsnConfig/BnsnUrl3=https://three.example/"});
    FormBusiness panel;
    EXPECT_EQ(Child<QPushButton>(&panel, "btnBusnsName1")->text(), QStringLiteral("税务"));
    EXPECT_EQ(Child<QPushButton>(&panel, "btnBusnsName2")->text(), QStringLiteral("社保"));
    // Two sound entries: two rows, and none for the rest.
    EXPECT_TRUE(Child<QPushButton>(&panel, "btnBusns2")->isVisibleTo(&panel));
    // isVisibleTo asks whether the button would be seen if the panel were shown, which gives an
    // answer although the panel is not on screen.
    EXPECT_FALSE(Child<QPushButton>(&panel, "btnBusns3")->isVisibleTo(&panel));
    WriteConfig({});
    FormBusiness none;
    for (const char* row : {"btnBusns1", "btnBusns2", "btnBusns3", "btnBusns4", "btnBusns5"})
        EXPECT_FALSE(Child<QPushButton>(&none, row)->isVisibleTo(&none)) << row;
    // The first panel still shows the rows it read when it was built, but the file was emptied for
    // the second one. It has to be filled again before the edit, as the rows are compared with it
    // afterwards.
    WriteConfig({"BnsnConfig/BnsnCount=3", QStringLiteral("BnsnConfig/BnsnName1=税务"), "BnsnConfig/BnsnUrl1=https://one.example/",
                 "BnsnConfig/BnsnName2=Two", QStringLiteral("BnsnConfig/BnsnName3=社保"), "BnsnConfig/BnsnUrl3=https://three.example/"});

    Child<QPushButton>(&panel, "btnBusnsName2")->click();
    FormModifyNet* dialog = panel.lastDialog();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->m_nRow, 2);
    EXPECT_EQ(Press(dialog, "btnModifyNet"), QStringList() << QStringLiteral("网站信息不能为空"));
    Type(dialog, "edtNetName", QStringLiteral("公积金"));
    // The text is a well-formed address of a scheme that runs script, so the check has to look at
    // the beginning and not just for content.
    Type(dialog, "edtNetUrl", "javascript:alert(1)");
    EXPECT_EQ(Press(dialog, "btnModifyNet"), QStringList() << QStringLiteral("网站地址须以http://或https://开头"));
    Type(dialog, "edtNetUrl", "https://two.example/");
    EXPECT_EQ(Press(dialog, "btnModifyNet"), QStringList() << QStringLiteral("修改成功"));
    // Saving gave entry 2 an address, so three entries are now sound: 税务, 公积金 and 社保, the last
    // moved from row 2 down to row 3.
    EXPECT_EQ(Child<QPushButton>(&panel, "btnBusnsName2")->text(), QStringLiteral("公积金"));
    EXPECT_EQ(Child<QPushButton>(&panel, "btnBusnsName3")->text(), QStringLiteral("社保"));

    // A settings file that cannot be written is reported, not taken as saved.
    const QString ini = QCoreApplication::applicationDirPath() + "/DriveClientConfig.ini";
    // A folder with the name of the settings file makes writing fail for any user, even one whom
    // file permissions would not stop. The file must go first, since mkpath cannot put a folder in
    // its place.
    QFile::remove(ini);
    QDir().mkpath(ini);
    Child<QPushButton>(&panel, "btnBusnsName1")->click();
    dialog = panel.lastDialog();
    Type(dialog, "edtNetName", "x");
    Type(dialog, "edtNetUrl", "https://x.example/");
    EXPECT_EQ(Press(dialog, "btnModifyNet"), QStringList() << QStringLiteral("保存失败，无法写入配置文件"));
    // The folder has to be removed before WriteConfig, which could not create the file under the
    // same name.
    QDir(ini).removeRecursively();
    WriteConfig({});
}

TEST_F(PanelsTest, CertificatePanelStates)
{
    const QString picture = Sandbox() + "/seal.png";
    QImage image(120, 120, QImage::Format_ARGB32);
    image.fill(Qt::red);
    image.save(picture);
    ASSERT_TRUE(SoftKey({"add-seal", "--serial", "PN0001", "--picture", picture, "--name", "A"}));
    ASSERT_TRUE(SoftKey({"add-seal", "--serial", "PN0001", "--picture", picture, "--name", "B"}));
    ASSERT_TRUE(SoftKey({"unplug", "PS0002"}));
    // No panel exists yet to follow the keys, so the list is read again at each poll until PS0002
    // is gone. The counts in the texts below depend on a single key.
    ASSERT_TRUE(WaitFor([&] { keys->GetKeyCerts(); return keys->m_vecKeyData.size() == 1; }));
    FormCert panel;
    EXPECT_EQ(Child<QLabel>(&panel, "labelKeyInsertRemind")->text(),
              QStringLiteral("检测到1只KEY插入,当前KEY有1张签名证书，有1张加密证书，有2个印章"));
    EXPECT_EQ(Child<QLineEdit>(&panel, "edtCertType")->text(), QStringLiteral("签名证书"));
    EXPECT_EQ(Child<QLineEdit>(&panel, "edtCertAlgorithm")->text(), "RSA");
    EXPECT_FALSE(Child<QPushButton>(&panel, "btnSealSkip")->isHidden());
    EXPECT_FALSE(Child<QPushButton>(&panel, "btnKey1")->isHidden());
    EXPECT_TRUE(Child<QPushButton>(&panel, "btnKey2")->isHidden());
    EXPECT_TRUE(Child<QPushButton>(&panel, "btnKey1")->text().contains(QStringLiteral(" 编号:PN0001")));
    EXPECT_FALSE(Child<QLabel>(&panel, "labelSealImg")->pixmap(Qt::ReturnByValue).isNull());

    // The slot is called directly, so no revoked certificate is needed. The call with 0 must empty
    // the label, or the warning would stay on for a good certificate.
    panel.slotCertValidityShow(2);
    EXPECT_EQ(Child<QLabel>(&panel, "labelCertOverdueRemind")->text(), QStringLiteral("证书已注销，请重新办理证书"));
    panel.slotCertValidityShow(0);
    EXPECT_TRUE(Child<QLabel>(&panel, "labelCertOverdueRemind")->text().isEmpty());

    // All keys pulled out: the empty state, and open child dialogs close.
    Child<QPushButton>(&panel, "btnVerifyCert")->click();
    QWidget* test = panel.findChild<FormVerifyCert*>();
    ASSERT_TRUE(test);
    // The dialog is a child of the panel but a window of its own, so it can be visible while the
    // panel is not.
    EXPECT_TRUE(test->isVisible());
    ASSERT_TRUE(SoftKey({"unplug", "PN0001"}));
    // GetKeyCerts is not called in this wait, unlike above: with the panel built, the removal has
    // to be noticed without the test's help.
    EXPECT_TRUE(WaitFor([&] { return keys->m_vecKeyData.empty(); }));
    // The list can be empty before the panel has redrawn, hence a second wait. Its outcome is
    // dropped because the next line makes the same check and prints the text actually shown.
    WaitFor([&] { return Child<QLabel>(&panel, "labelKeyInsertRemind")->text() == QStringLiteral("未检测到KEY插入"); });
    EXPECT_EQ(Child<QLabel>(&panel, "labelKeyInsertRemind")->text(), QStringLiteral("未检测到KEY插入"));
    EXPECT_TRUE(Child<QPushButton>(&panel, "btnModifyPin")->isHidden());
    EXPECT_TRUE(Child<QLabel>(&panel, "labelSealImg")->isHidden());
    EXPECT_TRUE(Child<QLineEdit>(&panel, "edtCertOwner")->text().isEmpty());
    EXPECT_EQ(Press(&panel, "btnExportEnc"), QStringList() << QStringLiteral("请先插入KEY"));
    // Both keys go back in, and the test waits for them, since the following tests start from two
    // plugged keys.
    ASSERT_TRUE(SoftKey({"plug", "PN0001"}));
    ASSERT_TRUE(SoftKey({"plug", "PS0002"}));
    EXPECT_TRUE(WaitFor([&] { return keys->m_vecKeyData.size() == 2; }));
}

TEST_F(PanelsTest, TheKeyShownIsTheKeyLitAndActedOn)
{
    // Returns the tries field of one key's line, such as "\ttries=6", or an empty text if the key
    // is not listed. The tab after the serial keeps a longer serial with the same beginning from
    // matching.
    auto tries = [](const QString& serial) {
        QString listing;
        SoftKey({"list"}, &listing);
        for (const QString& line : listing.split('\n'))
            if (line.startsWith(serial + "\t"))
                return QRegularExpression("\ttries=\\d+").match(line).captured();
        return QString();
    };
    // Buttons are found by the serial in their text, because a key can move to another button when
    // keys come or go. Hidden ones are skipped, and a pointer got before such a change should be
    // looked up again.
    auto buttonOf = [](FormCert& panel, const QString& serial) -> QPushButton* {
        for (QPushButton* b : panel.findChildren<QPushButton*>(QRegularExpression("^btnKey")))
            if (!b->isHidden() && b->text().endsWith(QStringLiteral("编号:") + serial))
                return b;
        return nullptr;
    };
    FormCert panel;
    panel.show();
    QPushButton* second = buttonOf(panel, "PS0002");
    ASSERT_TRUE(second);
    second->click();
    ASSERT_EQ(keys->m_curKeyData.strKeySN, "PS0002");
    // Another key comes in: the second key stays shown and lit.
    ASSERT_TRUE(SoftKey({"new", "--pin", "123456", "--so-pin", "12345678", "--alg", "sm2", "--serial", "PX0003",
                         "--cn", "x", "--unplugged"}));
    // The key was made unplugged and goes in complete, so the panel already showing PS0002 sees
    // one arrival.
    ASSERT_TRUE(SoftKey({"plug", "PX0003"}));
    ASSERT_TRUE(WaitFor([&] { return buttonOf(panel, "PX0003") != nullptr; }));
    EXPECT_EQ(keys->m_curKeyData.strKeySN, "PS0002");
    ASSERT_TRUE(buttonOf(panel, "PS0002"));
    EXPECT_TRUE(buttonOf(panel, "PS0002")->isChecked());
    EXPECT_FALSE(buttonOf(panel, "PN0001")->isChecked());
    EXPECT_EQ(Child<QLineEdit>(&panel, "edtCertAlgorithm")->text(), "SM2");

    // The PIN and certificate dialogs of the second key; the key is pulled.
    const QString before = tries("PN0001") + tries("PX0003");
    // The full count is made sure of first, so that a single lost try is visible: one wrong PIN
    // sent to PN0001 would turn the text into "\ttries=5\ttries=6".
    ASSERT_EQ(before, "\ttries=6\ttries=6");
    Child<QPushButton>(&panel, "btnModifyPin")->click();
    // The panel may delete its dialogs when their key goes. A QPointer then becomes null, where a
    // plain pointer would be left dangling.
    QPointer<FormModifyPin> pin = panel.findChild<FormModifyPin*>();
    Child<QPushButton>(&panel, "btnVerifyCert")->click();
    QPointer<FormVerifyCert> test = panel.findChild<FormVerifyCert*>();
    ASSERT_TRUE(pin && test);
    ASSERT_TRUE(SoftKey({"unplug", "PS0002"}));
    ASSERT_TRUE(WaitFor([&] { return buttonOf(panel, "PS0002") == nullptr; }));
    EXPECT_TRUE(!pin || !pin->isVisible());
    EXPECT_TRUE(!test || !test->isVisible());
    // Even pressed now, they use no PIN try of the key shown instead.
    if (pin) {
        // These values pass the dialog's length and equality checks, so it is not a bad entry that
        // keeps the PIN from reaching a key.
        Type(pin, "edtOldPin", "000000");
        Type(pin, "edtNewPin", "1234567");
        Type(pin, "edtRenewPin", "1234567");
        Child<QPushButton>(pin, "btnModifyPin")->click();
    }
    if (test) {
        Type(test, "edtUserPin", "000000");
        Child<QPushButton>(test, "btnCertTest")->click();
    }
    EXPECT_EQ(tries("PN0001") + tries("PX0003"), before);
    // Which of the remaining keys becomes current is left open; what matters is that its button is
    // the one lit.
    EXPECT_TRUE(buttonOf(panel, keys->m_curKeyData.strKeySN.c_str())->isChecked());
    ASSERT_TRUE(SoftKey({"delete", "--serial", "PX0003"}));
    ASSERT_TRUE(SoftKey({"plug", "PS0002"}));
    EXPECT_TRUE(WaitFor([&] { keys->GetKeyCerts(); return keys->m_vecKeyData.size() == 2; }));
}

TEST_F(PanelsTest, MainWindowWithoutTrayMinimisesOrEndsAndSwitchesPanels)
{
    TIRVOMonitor window;
    window.show();
    int exits = 0;
    QObject::connect(&window, &TIRVOMonitor::ExitProgram, [&] { ++exits; });
    EXPECT_EQ(Child<QLabel>(&window, "labelVersion")->text(), QStringLiteral("版本：V4.0.0.1QZ"));
    // The test platform has no tray: minimising minimises, × ends the program.
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
    Child<QPushButton>(&window, "btnMainMin")->click();
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(window.isMinimized());
    EXPECT_EQ(exits, 0);
    Child<QPushButton>(&window, "btnMainClose")->click();
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(exits, 1);
    // The comparison is case-sensitive: the lower-case word leaves the window hidden, and the
    // exact one brings it back even after it was closed.
    window.slotMessageReceived("tirvomonitor");
    EXPECT_FALSE(window.isVisible());
    window.slotMessageReceived("TIRVOMonitor");
    EXPECT_TRUE(window.isVisible());
    Child<QPushButton>(&window, "btnMainBusiness")->click();
    Child<QPushButton>(&window, "btnMainCertInfo")->click();
    Child<QPushButton>(&window, "btnMainBusiness")->click();
    // The business panel was opened twice with the certificate panel in between; a single instance
    // shows that it is kept and reused.
    EXPECT_EQ(window.findChildren<FormBusiness*>().size(), 1);
    EXPECT_TRUE(window.findChild<FormBusiness*>()->isVisible());
    EXPECT_FALSE(window.certPanel()->isVisible());
}

TEST_F(PanelsTest, CertificatePanelFollowsTheOrderReply)
{
    StandInAuthority ca;
    ASSERT_TRUE(ca.IsRunning());
    // The address must be in the settings before the panel is built, since the panel sends the
    // query unasked.
    WriteConfig({"ServerConfig/CertOrderQuery=" + ca.Base() + "/order"});
    // The pattern passes two levels of escaping: \\\\d in the source is \\d in the JSON and \d
    // once parsed, which gives the ^\d{6}$ expected on the key.
    ca.Behave(QStringLiteral("{\"order\":{\"applyId\":\"APPLY-9\",\"certDN\":\"CN=x\",\"nKeyLength\":2048,"
                             "\"regularpwd\":\"^\\\\d{6}$\",\"regularpwdmsg\":\"六位数字\"}}").toUtf8());
    // A key plugged at start-up with an order waiting: the panel asks once
    // its worker exists, and reminds.
    FormCert panel;
    panel.show();
    ASSERT_TRUE(WaitFor([&] { return panel.remindPopup()->isVisible(); }));
    EXPECT_EQ(ca.Take().size(), 1);
    EXPECT_EQ(panel.remindPopup()->m_nKind, 1);
    EXPECT_EQ(Child<QLabel>(&panel, "labelCertOverdueRemind")->text(), QStringLiteral("证书已经续期，请及时下载新的证书"));
    // The PIN rule came with the reply and is now on the key.
    QMap<std::string, QByteArray> files;
    // KeyCtrl holds file contents as Base64, so they are decoded before comparing. A file that is
    // absent gives an empty entry in the map and fails the checks below.
    for (const KeyFileData& f : keys->m_curKeyData.vecFileData)
        files[f.strFileName] = QByteArray::fromBase64(QByteArray::fromStdString(f.strFileData));
    EXPECT_EQ(files["pinregular"], QByteArray("^\\d{6}$"));
    EXPECT_EQ(QString::fromUtf8(files["regularexplain"]), QStringLiteral("六位数字"));
    for (const KeyCertData& c : keys->m_curKeyData.vecCertData)
        EXPECT_EQ(c.nCertStatus, 1);
    // Requests taken so far are dropped, so the next Take shows just what comes after this point.
    ca.Take();
    // While the reminder is up, no further query goes out.
    panel.slotCertOrderQuery();
    // The condition is false throughout, so this simply lets events run for 300 ms, enough time
    // for an unwanted query to show up.
    WaitFor([] { return false; }, 300);
    EXPECT_TRUE(ca.Take().isEmpty());
    // Its download button opens the renewal dialog.
    Child<QPushButton>(panel.remindPopup(), "btnOK")->click();
    ASSERT_TRUE(WaitFor([&] { return panel.certDown() && panel.certDown()->isVisible(); }));
    EXPECT_FALSE(panel.remindPopup()->isVisible());
    // Reopened for a new order, it shows nothing of the last run.
    FormCertDown* down = panel.certDown();
    // Progress, text and PIN are given values first; otherwise the checks after reopening would
    // pass on a dialog that clears nothing.
    down->SetProgBar(50, QStringLiteral("正在下载证书"));
    Type(down, "edtUserPin", "123456");
    down->slotCloseCertDown();
    down->SetDownData(RequestCertDownLoad(), ResponseCertDownLoad());
    EXPECT_EQ(Child<QProgressBar>(down, "progBarCertDown")->value(), 1);
    EXPECT_FALSE(Child<QProgressBar>(down, "progBarCertDown")->text().contains("50"));
    EXPECT_TRUE(Child<QLineEdit>(down, "edtUserPin")->text().isEmpty());
    WriteConfig({});
}

// The file panel checks the PIN, then asks whether to replace the output;
// the key pulled meanwhile gets no signature or decryption, and the PIN
// reaches no other key.
TEST_F(PanelsTest, FilePanelSendsThePinOnlyToTheKeyItWasCheckedOn)
{
    // The PIN differs from that of the other keys, so 123456 sent to this one would cost a try and
    // show in the count.
    ASSERT_TRUE(MakeKey("PB0004", "rsa", "111111"));
    FormCert keysPanel; // makes another key current when one is pulled
    // After plugging in, the button appears with some delay, so each poll looks for it and clicks
    // it until PN0001 is current. Going through the panel keeps the key it shows and KeyCtrl's
    // current key the same.
    auto showFirstKey = [&] {
        return WaitFor([&] {
            for (QPushButton* b : keysPanel.findChildren<QPushButton*>(QRegularExpression("^btnKey")))
                if (!b->isHidden() && b->text().endsWith(QStringLiteral("编号:PN0001")))
                    b->click();
            return keys->m_curKeyData.strKeySN == "PN0001";
        });
    };
    ASSERT_TRUE(showFirstKey());
    FormEnvelop panel;
    const QString in = Dir("in") + "/report.pdf", out = Dir("pulled");
    QFile f(in);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(5000, 'p'));
    f.close();
    Type(&panel, "edtUserPin", "123456");
    Type(&panel, "edtSignPlainPath", in);
    Type(&panel, "edtSignedPath", out);
    Type(&panel, "edtEncPlainPath", in);
    Type(&panel, "edtEncedPath", out);
    Type(&panel, "edtDecFilePath", out + "/report.pdf.enc");
    Type(&panel, "edtDecEnvPath", out + "/report.pdf.env");
    Type(&panel, "edtDecedPath", out);
    // Encrypting first supplies a matching pair of .enc and .env files, so the decryption below
    // could succeed if the key stayed in.
    ASSERT_EQ(Press(&panel, "btnEncFile"), QStringList() << QStringLiteral("文件加密成功！"));
    // Both output names are taken in advance, so each task has to ask before replacing, and the
    // known content shows later whether it was touched.
    for (const QString& name : {QString("report.pdf.txt"), QString("report_Plain.pdf")}) {
        QFile existing(out + "/" + name);
        ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
        existing.write("kept");
    }
    const int before = PinTries("PS0002") + PinTries("PB0004");

    for (const char* task : {"btnSignFile", "btnDecFile"}) {
        QStringList texts;
        // Press cannot be used, as the key has to be pulled while the question is open. The click
        // does not return until the box is answered, but the timer still fires in the box's own
        // event loop.
        QTimer answer;
        QObject::connect(&answer, &QTimer::timeout, [&] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* box = qobject_cast<QMessageBox*>(w);
                if (!box || !box->isVisible() || box->property("seen").toBool())
                    continue;
                // The timer fires every 20 ms and may meet the same box again before it closes;
                // the mark keeps its text from being counted twice.
                box->setProperty("seen", true);
                texts << box->text();
                if (texts.size() == 1) {
                    // Pulled while the question is up; another key becomes current.
                    SoftKey({"unplug", "PN0001"});
                    // The answer is held back until another key is current, so the task goes on in
                    // the very state where the PIN could reach the wrong key.
                    WaitFor([&] { return keys->m_curKeyData.strKeySN != "PN0001"; });
                }
                QAbstractButton* yes = box->button(QMessageBox::Yes);
                // The click is queued so that it happens after this handler returns. A question
                // has a Yes button; the closing message has none and gets Ok.
                QTimer::singleShot(0, yes ? yes : box->button(QMessageBox::Ok), &QAbstractButton::click);
            }
        });
        answer.start(20);
        Child<QPushButton>(&panel, task)->click();
        WaitFor([&] { return texts.size() >= 2; });
        answer.stop();
        // Two boxes are expected: the question, answered yes, and then the notice that the key is
        // gone, with no success text.
        ASSERT_EQ(texts.size(), 2) << task;
        EXPECT_TRUE(texts[0].startsWith(QStringLiteral("文件已存在，是否覆盖？"))) << task;
        EXPECT_EQ(texts[1], QStringLiteral("KEY已拔出")) << task;
        EXPECT_EQ(PinTries("PS0002") + PinTries("PB0004"), before) << task;
        ASSERT_TRUE(SoftKey({"plug", "PN0001"}));
        ASSERT_TRUE(showFirstKey());
    }
    // Consent to overwrite was given, yet the old files must be whole: an output opened for
    // writing before the key was checked would now be empty.
    for (const QString& name : {QString("report.pdf.txt"), QString("report_Plain.pdf")}) {
        QFile kept(out + "/" + name);
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        EXPECT_EQ(kept.readAll(), QByteArray("kept")) << name.toStdString();
    }
    ASSERT_TRUE(SoftKey({"delete", "--serial", "PB0004"}));
    EXPECT_TRUE(WaitFor([&] { keys->GetKeyCerts(); return keys->m_vecKeyData.size() == 2; }));
}

TEST_F(PanelsTest, SigningIntoAFullFolderFailsAndKeepsTheOldSignature)
{
    const QString in = Dir("in") + "/report.pdf", out = Dir("full");
    QFile f(in);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(5000, 'f'));
    f.close();
    FormEnvelop panel;
    Type(&panel, "edtUserPin", "123456");
    Type(&panel, "edtSignPlainPath", in);
    Type(&panel, "edtSignedPath", out);
    // A good signature is made while there is still room; it is the old one that the failed
    // attempt must leave alone.
    ASSERT_EQ(Press(&panel, "btnSignFile"), QStringList() << QStringLiteral("文件签名成功！"));
    // The second half runs as a named test of its own, with its paths passed in environment
    // variables. The DISABLED_ prefix keeps it out of ordinary runs, where the folder is not full
    // and the variables are not set.
    EXPECT_TRUE(RunInFullFolder(out, "FullFolderChild.DISABLED_SignIntoTheFullFolder",
                                {"FULL_IN=" + in, "FULL_OUT=" + out}));
}

// Run in a full output folder by the test above.
TEST(FullFolderChild, DISABLED_SignIntoTheFullFolder)
{
    // This test has no fixture, so it reads the keys and selects PN0001 itself.
    KeyCtrl* keys = KeyCtrl::GetInstance();
    ASSERT_EQ(keys->GetKeyCerts(), 0);
    for (const KeyData& k : keys->m_vecKeyData)
        if (k.strKeySN == "PN0001")
            keys->SetCurrentKey(k);
    const QString out = qEnvironmentVariable("FULL_OUT"), signature = out + "/report.pdf.txt";
    QFile old(signature);
    ASSERT_TRUE(old.open(QIODevice::ReadOnly));
    const QByteArray good = old.readAll();
    old.close();
    // A lower limit on the size, so that the final comparison cannot succeed with an empty or
    // cut-off signature on both sides.
    ASSERT_GT(good.size(), 100);
    FormEnvelop panel;
    Type(&panel, "edtUserPin", "123456");
    Type(&panel, "edtSignPlainPath", qEnvironmentVariable("FULL_IN"));
    Type(&panel, "edtSignedPath", out);
    // Press may return after the first box, and the result is in the second: the question about
    // the existing file comes first, then the failure.
    MessageCatcher catcher;
    Child<QPushButton>(&panel, "btnSignFile")->click();
    WaitFor([&] { return catcher.texts.size() >= 2; });
    ASSERT_EQ(catcher.texts.size(), 2);
    EXPECT_EQ(catcher.texts[1], QStringLiteral("文件签名失败！"));
    ASSERT_TRUE(old.open(QIODevice::ReadOnly));
    EXPECT_EQ(old.readAll(), good);
    // The failed attempt must not leave a partly written temporary file beside the signature;
    // hidden names are searched as well.
    EXPECT_TRUE(QDir(out).entryList({"report.pdf.txt.tmp-*"}, QDir::Files | QDir::Hidden).isEmpty());
}

TEST(SingleInstance, SecondStartWakesTheFirstAndEndsWithZero)
{
    // The copies' local socket is made in their temporary folder: one of the
    // sandbox, so that a copy ended by a signal leaves its socket there.
    const QString tmp = Sandbox() + "/single-tmp";
    ASSERT_TRUE(QDir().mkpath(tmp));
    ScopedEnv env;
    env.Set("TMPDIR", QFile::encodeName(tmp).toStdString());
    const QString program = QString(TIRVO_BINARY_DIR) + "/Applications/monitor/TIRVOMonitor";
    QProcess first;
    first.start(program, QStringList());
    ASSERT_TRUE(first.waitForStarted());
    // The first copy is ready once its lock file exists, beside the backups.
    const QString backups = Sandbox() + "/data/tirvo/monitor-backup";
    // Without this wait the next copy might get the lock before the first does, and the roles
    // would be reversed.
    ASSERT_TRUE(WaitFor([&] { return !QDir(backups).entryList({"tirvo-*.lock"}, QDir::Files | QDir::Hidden).isEmpty(); }));
    // A copy started without a runtime folder, and with another temporary
    // folder, works on the same backups: it must find the first as well.
    QProcessEnvironment bare = QProcessEnvironment::systemEnvironment();
    bare.remove("XDG_RUNTIME_DIR");
    const QString otherTmp = Sandbox() + "/other-tmp";
    QDir().mkpath(otherTmp);
    bare.insert("TMPDIR", otherTmp);
    // The first round shares the first copy's environment; the second has neither its runtime
    // folder nor its temporary folder, so a meeting point derived from those alone would fail
    // there.
    for (const bool withRuntime : {true, false}) {
        SCOPED_TRACE(withRuntime ? "same environment" : "no XDG_RUNTIME_DIR");
        // A second copy that stayed would run until closed; one that hands
        // over ends by itself, however slowly a loaded machine starts it.
        QProcess second;
        if (!withRuntime)
            second.setProcessEnvironment(bare);
        second.start(program, QStringList());
        ASSERT_TRUE(second.waitForFinished(120000));
        // An exit code means something only after a normal end, so a crash is ruled out before the
        // code is compared with 0.
        EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(second.exitCode(), 0);
        // Handing over must not end the copy already running; the second round needs it as well.
        EXPECT_EQ(first.state(), QProcess::Running);
    }
    // The first copy is asked to end and, after five seconds, forced to, so that no process
    // outlives the test.
    first.terminate();
    if (!first.waitForFinished(5000)) {
        first.kill();
        first.waitForFinished();
    }
}

} // namespace
