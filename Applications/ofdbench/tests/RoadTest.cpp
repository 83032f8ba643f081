// The program as a user drives it (offscreen, or under Xvfb for the
// screenshots): outside OFD files opened and drawn, seals verified through
// the right-click menu and the result window, and the signing road with an
// SM2 software key, judged by the BouncyCastle checker.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QDir>
#include <QDirIterator>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QProcess>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <csignal>
#include <ctime>
#include <memory>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "MainWindow.h"
#include "OfdRoadFixture.h"
#include "ScopedEnv.h"
#include "MsgBox.h"
#include "OFDView/GraphicsOfdItem.h"
#include "OFDView/OFDGraphicsView.h"
#include "ESealSink.h"
#include "OFDView/OFDView.h"
#include "OFDView/OfdSealItem.h"
#include "OfdPackage.h"
#include "ProgramRoadTest.h"
#include "SoftKeyFixture.h"
#include "StubProcess.h"
#include "SysConfig.h"
#include "UnseenSignatures.h"
#include "VRWindow.h"
#include "WorkFolder.h"

namespace {

using namespace ofdroad;
using road::Button;
using road::RunTool;

// A local time-stamp authority whose certificate is named "<name>-TSA".
std::unique_ptr<StubProcess> StartTimeStampServer(const QString& dir, const QString& name)
{
    QProcess sh;
    sh.setWorkingDirectory(dir);
    sh.start("sh", {"-c", "openssl req -x509 -newkey rsa:2048 -nodes -keyout \"$1.key\" -out \"$1.pem\" "
                          "-subj \"/CN=$1-TSA\" -days 5 -addext extendedKeyUsage=critical,timeStamping 2>/dev/null",
                    "sh", name});
    sh.waitForFinished(60000);
    const std::string base = (dir + "/" + name).toStdString();
    return std::make_unique<StubProcess>(
        "tsa_stub.py", std::vector<std::string>{"--cert", base + ".pem", "--key", base + ".key"});
}

QString CheckerVerdict(const QString& file)
{
    const QString out = RunTool(kChecker, {"ofd", file});
    return out.contains("INVALID") ? "INVALID" : out.contains("VALID") ? "VALID" : out;
}

}  // namespace

TEST_F(OfdRoadTest, OutsideFilesOpenAndDraw)
{
    QDirIterator it(kFixtures, {"*.ofd"}, QDir::Files);
    int files = 0;
    while (it.hasNext()) {
        const QString path = it.next();
        const QString name = QFileInfo(path).completeBaseName();
        SCOPED_TRACE(name.toStdString());
        ++files;
        Open(path);
        OFDGraphicsView* g = Graphics();
        ASSERT_NE(g, nullptr);
        ASSERT_EQ(g->GetPageItems().size(), window->GetLibrary()->GetPageCount());
        ASSERT_GT(g->GetPageItems().size(), 0);
        EXPECT_TRUE(Button(window.get(), "签 章")->isEnabled());
        // Something is drawn on the first page of every file (containsJPEG's
        // pictures lie in a folder named in another letter case).
        EXPECT_GT(Ink(g->GetPageItems()[0]), 20);
        QApplication::processEvents();
        window->grab().save(Shot("ofdbench-" + name + ".png"));
    }
    EXPECT_GE(files, 10);
}

TEST_F(OfdRoadTest, SealOfOtherSoftwareVerifiesAndTamperingShows)
{
    const QString good = kFixtures + "/v4signed.ofd";
    Open(good);
    QStringList texts;
    EXPECT_EQ(VerdictOfSeal(0, "ofdbench-verify-valid.png", &texts), QString::fromUtf8("签名有效！"));
    // Its time carries no zone: shown as the file writes it, not as 1970.
    EXPECT_TRUE(texts.contains("20201010151120")) << texts.join("|").toStdString();
    for (const QString& text : texts)
        EXPECT_FALSE(text.startsWith("1970/01/01")) << text.toStdString();
    EXPECT_TRUE(Unseen().isEmpty());
    EXPECT_EQ(CheckerVerdict(good), "VALID");
    window->grab().save(Shot("ofdbench-v4signed.png"));

    // One changed byte in a signed page file, packed again.
    QTemporaryDir tmp;
    ASSERT_EQ(RunTool("unzip", {"-q", good, "-d", tmp.filePath("x")}).isEmpty(), true);
    QString pageFile;
    QDirIterator pages(tmp.filePath("x"), {"Content.xml"}, QDir::Files, QDirIterator::Subdirectories);
    while (pages.hasNext() && pageFile.isEmpty()) {
        const QString p = pages.next();
        if (p.contains("Page"))
            pageFile = p;
    }
    ASSERT_FALSE(pageFile.isEmpty());
    QByteArray bytes = OfdPackage::ReadFile(pageFile);
    bytes.replace("</ofd:Page>", "<!-- changed --></ofd:Page>");
    ASSERT_TRUE(OfdPackage::WriteFile(pageFile, bytes));
    const QString bad = tmp.filePath("tampered.ofd");
    int code = -1;
    QProcess zip;
    zip.setWorkingDirectory(tmp.filePath("x"));
    zip.start("zip", {"-q", "-r", bad, "."});
    ASSERT_TRUE(zip.waitForFinished(60000));
    ASSERT_EQ(zip.exitCode(), 0);
    (void)code;
    Open(bad);
    EXPECT_EQ(VerdictOfSeal(0, "ofdbench-verify-invalid.png"), QString::fromUtf8("签名无效！"));
    EXPECT_EQ(CheckerVerdict(bad), "INVALID");
}

// Signatures of type "Sign" (PKCS#7 values), made by the tests through the
// library with the suite's key: plain, time-stamped, and with a page file
// changed after signing. The window gives the checker's verdict.
TEST_F(OfdRoadTest, SignTypeSignaturesShowTheCheckersVerdict)
{
    QTemporaryDir tmp;
    const std::unique_ptr<StubProcess> tsa = StartTimeStampServer(tmp.path(), "P7");
    ASSERT_GT(tsa->port(), 0);

    const QString in = tmp.filePath("in.ofd");
    ASSERT_TRUE(OfdPackage::WriteFile(in, OfdPackage::Zip(OfdPackage::Basic(1))));
    void* box = TIRVO_CRYPTO::CreateKeyBox();
    ESealSink sink;
    ASSERT_TRUE(sink.UseFirstKey(box, kPin));
    ASSERT_EQ(sink.key->SetTimestampServer(tsa->url("/tsa").c_str(), "", ""), 0);
    for (const char* name : {"sign.ofd", "sign-tsa.ofd"}) {
        sink.key->EnableTimestamp(QString(name) == "sign-tsa.ofd");
        IPaginEx* library = CreatePaginEx(&sink);
        EXPECT_TRUE(library->Open(in) && sink.SaveSignPackage(library, ESealSink::DETACHED, tmp.filePath(name)));
        DestroyPaginEx(library);
    }
    sink.key->EnableTimestamp(false);
    sink.key->Logout();
    TIRVO_CRYPTO::DestroyKeyBox(box);
    // The page file changed after signing, packed again.
    QMap<QString, QByteArray> files = OfdPackage::Unzip(tmp.filePath("sign.ofd"));
    QByteArray& page = files["Doc_0/Pages/Page_0/Content.xml"];
    ASSERT_TRUE(page.contains("</ofd:Page>"));
    page.replace("</ofd:Page>", "<!-- changed --></ofd:Page>");
    ASSERT_TRUE(OfdPackage::WriteFile(tmp.filePath("sign-changed.ofd"), OfdPackage::Zip(files)));

    struct Case {
        const char* file;
        const char* checker;
        const char* verdict;
        bool timeStamped;
    } cases[] = {
        {"sign.ofd", "VALID", "签名有效！", false},
        {"sign-tsa.ofd", "VALID", "签名有效！", true},
        {"sign-changed.ofd", "INVALID", "签名无效！", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const QString path = tmp.filePath(c.file);
        EXPECT_EQ(CheckerVerdict(path), c.checker);
        Open(path);
        ASSERT_EQ(window->GetLibrary()->GetSignatureCount(), 1);
        EXPECT_EQ(window->GetLibrary()->GetOFD()->DocBodies[0]->Signatures->Entries[0].first->Type, "Sign");
        QStringList texts;
        const QString shot = QString("ofdbench-verify-%1.png").arg(QFileInfo(path).completeBaseName());
        EXPECT_EQ(VerdictOfSeal(0, shot, &texts), QString::fromUtf8(c.verdict));
        EXPECT_TRUE(texts.contains(QString::fromUtf8("王五"))) << texts.join("|").toStdString();
        EXPECT_EQ(texts.contains("P7-TSA"), c.timeStamped) << texts.join("|").toStdString();
        EXPECT_EQ(texts.contains(QString::fromUtf8("未使用时间戳")), !c.timeStamped) << texts.join("|").toStdString();
        // Such a value has no seal picture: the status line names it with
        // its verdict and opens its result window.
        const QVector<UnseenSignatures::Item> unseen = Unseen();
        ASSERT_EQ(unseen.size(), 1);
        EXPECT_EQ(unseen[0].signId, 1);
        EXPECT_EQ(unseen[0].verdict, c.checker == QString("VALID") ? UnseenSignatures::VALID : UnseenSignatures::INVALID);
        EXPECT_EQ(VerdictOfUnseen(1), QString::fromUtf8(c.verdict));
    }
}

// A "Sign" signature whose value is a bare SM2 signature with no
// certificate: nothing can check the value, so it reads "not verified" with
// the reason while the signed files still match; "changed" only when a
// signed file was changed.
TEST_F(OfdRoadTest, BareSm2SignValueIsNotVerified)
{
    QTemporaryDir tmp;
    const QString in = tmp.filePath("in.ofd");
    ASSERT_TRUE(OfdPackage::WriteFile(in, OfdPackage::Zip(OfdPackage::Basic(1))));
    void* box = TIRVO_CRYPTO::CreateKeyBox();
    ESealSink sink;
    ASSERT_TRUE(sink.UseFirstKey(box, kPin));
    IPaginEx* library = CreatePaginEx(&sink);
    EXPECT_TRUE(library->Open(in) && sink.SaveSignPackage(library, ESealSink::DETACHED, tmp.filePath("p7.ofd")));
    DestroyPaginEx(library);
    sink.key->Logout();
    TIRVO_CRYPTO::DestroyKeyBox(box);

    // SEQUENCE { INTEGER r, INTEGER s }, as an SM2 signature is written.
    QByteArray bare = QByteArray::fromHex("30440220");
    bare += QByteArray(32, '\x5a') + QByteArray::fromHex("0220") + QByteArray(32, '\x3c');
    QMap<QString, QByteArray> files = OfdPackage::Unzip(tmp.filePath("p7.ofd"));
    int values = 0;
    for (auto it = files.begin(); it != files.end(); ++it) {
        if (it.key().endsWith("SignedValue.dat")) {
            it.value() = bare;
            ++values;
        }
    }
    ASSERT_EQ(values, 1);
    ASSERT_TRUE(OfdPackage::WriteFile(tmp.filePath("bare.ofd"), OfdPackage::Zip(files)));
    files["Doc_0/Pages/Page_0/Content.xml"].replace("</ofd:Page>", "<!-- changed --></ofd:Page>");
    ASSERT_TRUE(OfdPackage::WriteFile(tmp.filePath("bare-changed.ofd"), OfdPackage::Zip(files)));

    struct Case {
        const char* file;
        const char* verdict;
        const char* text;
        int listed;
    } cases[] = {
        {"bare.ofd", "签名未验证！", "无法验证本签名：签名值不含证书，或是无法验证的格式。", UnseenSignatures::UNVERIFIED},
        {"bare-changed.ofd", "签名无效！", "自应用本签名以来，文档已被更改或损坏。", UnseenSignatures::INVALID},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        Open(tmp.filePath(c.file));
        const QVector<UnseenSignatures::Item> unseen = Unseen();
        ASSERT_EQ(unseen.size(), 1);
        EXPECT_EQ(unseen[0].verdict, c.listed);
        QStringList texts;
        EXPECT_EQ(VerdictOfUnseen(unseen[0].signId, &texts), QString::fromUtf8(c.verdict));
        EXPECT_TRUE(texts.contains(QString::fromUtf8(c.text))) << texts.join("|").toStdString();
    }
    EXPECT_TRUE(window->findChild<UnseenSignatures*>()->text().contains(QString::fromUtf8("无效")));
}

// A file the invoice's template names under the exact letter case, added
// after signing, is drawn: the seal never reads unchanged, the result
// window, the status line and the seal's mark say what is not covered.
TEST_F(OfdRoadTest, ContentTheSignatureDoesNotCoverIsNamed)
{
    QTemporaryDir tmp;
    QMap<QString, QByteArray> files = OfdPackage::Unzip(kFixtures + "/v4signed.ofd");
    files["Doc_0/TPLS/Tpl_0/Content.xml"] = OfdPackage::PageXml(
        "<ofd:Content><ofd:Layer ID=\"40\"><ofd:PathObject ID=\"41\" Boundary=\"20 120 100 30\" Fill=\"true\">"
        "<ofd:FillColor Value=\"255 0 0\"/><ofd:AbbreviatedData>M 0 0 L 100 0 L 100 30 L 0 30 C</ofd:AbbreviatedData>"
        "</ofd:PathObject></ofd:Layer></ofd:Content>");
    const QString path = tmp.filePath("added.ofd");
    ASSERT_TRUE(OfdPackage::WriteFile(path, OfdPackage::Zip(files)));
    Open(path);
    const QString uncovered = "/Doc_0/TPLS/Tpl_0/Content.xml";
    QStringList texts;
    EXPECT_EQ(VerdictOfSeal(0, "ofdbench-verify-uncovered.png", &texts), QString::fromUtf8("签名不覆盖全部内容！"));
    EXPECT_TRUE(texts.contains(VRWindow::UncoveredText({uncovered}))) << texts.join("|").toStdString();
    for (const QString& text : texts)
        EXPECT_FALSE(text.contains(QString::fromUtf8("未被修改过"))) << text.toStdString();
    const QVector<UnseenSignatures::Item> listed = Listed();
    ASSERT_EQ(listed.size(), 1);
    EXPECT_EQ(listed[0].verdict, UnseenSignatures::UNCOVERED);
    EXPECT_TRUE(listed[0].drawn);
    EXPECT_EQ(MarkOf(1), OfdSealItem::UNCOVERED);
    EXPECT_EQ(VerdictOfUnseen(1), QString::fromUtf8("签名不覆盖全部内容！"));
    window->grab().save(Shot("ofdbench-uncovered.png"));
}

// Each entry of the signature list is judged and shown on its own: IDs
// that are no plain numbers, forged entries that copy a valid seal to
// another place under the same ID, and a seal left without its stamp.
TEST_F(OfdRoadTest, EachSignatureIsJudgedOnItsOwn)
{
    QTemporaryDir tmp;
    const QString in = tmp.filePath("in.ofd");
    ASSERT_TRUE(OfdPackage::WriteFile(in, OfdPackage::Zip(OfdPackage::Basic(1))));
    void* box = TIRVO_CRYPTO::CreateKeyBox();
    ESealSink sink;
    ASSERT_TRUE(sink.UseFirstKey(box, kPin));
    IPaginEx* library = CreatePaginEx(&sink);
    ASSERT_TRUE(library->Open(in));
    ASSERT_TRUE(library->SignSingle(OFD_DIGEST_SM3, sink.seal, QSizeF(40, 40), 0, QPointF(20, 30)));
    ASSERT_TRUE(library->SaveFile(tmp.filePath("one.ofd")));
    DestroyPaginEx(library);
    // A change after the first signature, covered by the second only.
    QMap<QString, QByteArray> files = OfdPackage::Unzip(tmp.filePath("one.ofd"));
    files["Doc_0/Pages/Page_0/Content.xml"].replace("</ofd:Page>", "<!-- later --></ofd:Page>");
    ASSERT_TRUE(OfdPackage::WriteFile(tmp.filePath("changed.ofd"), OfdPackage::Zip(files)));
    library = CreatePaginEx(&sink);
    ASSERT_TRUE(library->Open(tmp.filePath("changed.ofd")));
    ASSERT_TRUE(library->SignSingle(OFD_DIGEST_SM3, sink.seal, QSizeF(40, 40), 0, QPointF(100, 30)));
    ASSERT_TRUE(library->SaveFile(tmp.filePath("two.ofd")));
    DestroyPaginEx(library);
    sink.key->Logout();
    TIRVO_CRYPTO::DestroyKeyBox(box);
    files = OfdPackage::Unzip(tmp.filePath("two.ofd"));
    files["Doc_0/Signs/Signatures.xml"].replace("ID=\"1\"", "ID=\"s001\"").replace("ID=\"3\"", "ID=\"s007\"");
    ASSERT_TRUE(OfdPackage::WriteFile(tmp.filePath("named.ofd"), OfdPackage::Zip(files)));
    Open(tmp.filePath("named.ofd"));
    EXPECT_EQ(VerdictOfSeal(0, "ofdbench-verify-s001.png"), QString::fromUtf8("签名无效！"));
    EXPECT_EQ(VerdictOfSeal(1, "ofdbench-verify-s007.png"), QString::fromUtf8("签名有效！"));
    EXPECT_TRUE(Unseen().isEmpty());

    // Copies of the valid seal of another producer's package, placed elsewhere.
    const QMap<QString, QByteArray> original = OfdPackage::Unzip(kFixtures + "/v4signed.ofd");
    const QByteArray signature = original.value("Doc_0/Signs/Sign_0/Signature.xml");
    const QByteArray stamp = "<ofd:StampAnnot ID=\"1\" PageRef=\"1\" Boundary=\"90.00 8.00 30.00 20.00\"/>";
    ASSERT_TRUE(signature.contains(stamp));
    for (const char* id : {"1", "01"}) {
        SCOPED_TRACE(id);
        QMap<QString, QByteArray> forged = original;
        forged["Doc_0/Signs/Sign_1/Signature.xml"] =
            QByteArray(signature).replace("Boundary=\"90.00 8.00 30.00 20.00\"", "Boundary=\"150.00 60.00 30.00 20.00\"");
        forged["Doc_0/Signs/Signatures.xml"].replace(
            "</ofd:Signatures>",
            QByteArray("<ofd:Signature ID=\"") + id + "\" BaseLoc=\"/Doc_0/Signs/Sign_1/Signature.xml\"/></ofd:Signatures>");
        const QString path = tmp.filePath(QString("forged-%1.ofd").arg(id));
        ASSERT_TRUE(OfdPackage::WriteFile(path, OfdPackage::Zip(forged)));
        Open(path);
        // Marked on the page once checked; the status line names both.
        const int forgedId = window->GetLibrary()->GetSignatureID(1);
        EXPECT_EQ(MarkOf(forgedId), OfdSealItem::INVALID);
        EXPECT_EQ(MarkOf(1), OfdSealItem::VALID);
        ASSERT_EQ(Listed().size(), 2);
        EXPECT_EQ(Listed()[1].verdict, UnseenSignatures::INVALID);
        window->grab().save(Shot(QString("ofdbench-forged-mark-%1.png").arg(id)));
        EXPECT_EQ(VerdictOfSeal(1, QString("ofdbench-verify-forged-%1.png").arg(id)), QString::fromUtf8("签名无效！"));
        EXPECT_EQ(VerdictOfSeal(0, QString("ofdbench-verify-original-%1.png").arg(id)), QString::fromUtf8("签名有效！"));
    }

    // The seal without its stamp: nothing drawn, named in the status line.
    QMap<QString, QByteArray> bare = original;
    bare["Doc_0/Signs/Sign_0/Signature.xml"] = QByteArray(signature).replace(stamp, "");
    ASSERT_TRUE(OfdPackage::WriteFile(tmp.filePath("bare.ofd"), OfdPackage::Zip(bare)));
    Open(tmp.filePath("bare.ofd"));
    const QVector<UnseenSignatures::Item> unseen = Unseen();
    ASSERT_EQ(unseen.size(), 1);
    EXPECT_EQ(unseen[0].name, "1");
    EXPECT_EQ(unseen[0].verdict, UnseenSignatures::INVALID);
    EXPECT_TRUE(window->findChild<UnseenSignatures*>()->text().contains(QString::fromUtf8("无效")));
    window->grab().save(Shot("ofdbench-unseen-signature.png"));
    EXPECT_EQ(VerdictOfUnseen(unseen[0].signId), QString::fromUtf8("签名无效！"));
}

// A package that cannot be opened is said so and leaves the document shown
// as it was; the page field and buttons follow the document now open,
// never the one before.
TEST_F(OfdRoadTest, OpenFailuresAndThePageFieldOfTheNextDocument)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(OfdPackage::WriteFile(tmp.filePath("five.ofd"), OfdPackage::Zip(OfdPackage::Basic(5))));
    ASSERT_TRUE(OfdPackage::WriteFile(tmp.filePath("one.ofd"), OfdPackage::Zip(OfdPackage::Basic(1))));
    ASSERT_TRUE(OfdPackage::WriteFile(tmp.filePath("broken.ofd"), "not a package"));
    QLineEdit* field = window->findChild<QLineEdit*>();
    ASSERT_NE(field, nullptr);
    Open(tmp.filePath("five.ofd"));
    Graphics()->ShowPage(4);
    QApplication::processEvents();
    EXPECT_EQ(field->text(), "5/5");
    Graphics()->ShowPage(0);
    QApplication::processEvents();
    EXPECT_EQ(field->text(), "1/5");
    EXPECT_TRUE(Button(window.get(), "下一页")->isEnabled());

    Open(tmp.filePath("one.ofd"));
    QApplication::processEvents();
    EXPECT_EQ(field->text(), "1/1");
    EXPECT_FALSE(Button(window.get(), "下一页")->isEnabled());
    EXPECT_FALSE(Button(window.get(), "尾 页")->isEnabled());
    EXPECT_TRUE(Button(window.get(), "签 章")->isEnabled());

    auto text = std::make_shared<QString>();
    driver.Expect("open dialog", RoadDriver::ChooseFile(tmp.filePath("broken.ofd")));
    driver.Expect("error box", RoadDriver::ConfirmMessage(text.get()));
    QTest::mouseClick(Button(window.get(), "打 开"), Qt::LeftButton);
    ASSERT_TRUE(driver.WaitAnswered());
    EXPECT_TRUE(text->startsWith(QString::fromUtf8("打开文件失败"))) << text->toStdString();
    EXPECT_EQ(field->text(), "1/1");
    EXPECT_TRUE(Button(window.get(), "签 章")->isEnabled());
    ASSERT_NE(window->GetOfdView()->GetGraphicsView(), nullptr);
    EXPECT_EQ(Graphics()->GetPageItems().size(), 1);
    EXPECT_EQ(window->GetLibrary()->GetPageCount(), 1);
}

// After a seal, Escape on the save question stays with the document; after
// "不保存" a package that fails to open leaves the sealed document as it was.
TEST_F(OfdRoadTest, EscapeOnTheSaveQuestionAndAFailedOpenKeepTheSeal)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(OfdPackage::WriteFile(tmp.filePath("in.ofd"), OfdPackage::Zip(OfdPackage::Basic(2))));
    ASSERT_TRUE(OfdPackage::WriteFile(tmp.filePath("broken.ofd"), "not a package"));
    Open(tmp.filePath("in.ofd"));
    driver.Expect("key dialog", RoadDriver::SignWithKey(kPin));
    QTest::mouseClick(Button(window.get(), "签 章"), Qt::LeftButton);
    ASSERT_TRUE(driver.WaitAnswered());
    PressOnPage(0, QPointF(60 * K, 80 * K), Qt::LeftButton);
    for (int i = 0; i < 200 && window->IsSigning(); ++i)
        QTest::qWait(50);
    ASSERT_EQ(window->GetLibrary()->GetSignatureCount(), 1);
    ASSERT_TRUE(window->IsUnsaved());

    auto pressOnQuestion = [](std::function<void(MsgBox*)> press) {
        return [press](QWidget* w) {
            MsgBox* box = qobject_cast<MsgBox*>(w);
            if (!box)
                return false;
            QTimer::singleShot(0, box, [box, press] { press(box); });
            return true;
        };
    };
    driver.Expect("save question", pressOnQuestion([](MsgBox* box) { QTest::keyClick(box, Qt::Key_Escape); }));
    QTest::mouseClick(Button(window.get(), "打 开"), Qt::LeftButton);
    ASSERT_TRUE(driver.WaitAnswered());
    QTRY_VERIFY(QApplication::activeModalWidget() == nullptr);  // no open dialog followed

    auto text = std::make_shared<QString>();
    driver.Expect("save question",
                  pressOnQuestion([](MsgBox* box) { box->findChild<QPushButton*>("cancelBtn")->click(); }));
    driver.Expect("open dialog", RoadDriver::ChooseFile(tmp.filePath("broken.ofd")));
    driver.Expect("error box", RoadDriver::ConfirmMessage(text.get()));
    QTest::mouseClick(Button(window.get(), "打 开"), Qt::LeftButton);
    ASSERT_TRUE(driver.WaitAnswered());
    EXPECT_TRUE(text->startsWith(QString::fromUtf8("打开文件失败"))) << text->toStdString();
    EXPECT_EQ(window->GetLibrary()->GetSignatureCount(), 1);
    EXPECT_EQ(window->GetLibrary()->GetPageCount(), 2);
    EXPECT_TRUE(window->IsUnsaved());
    window->WaitForVerification();
    EXPECT_EQ(VerdictOfSeal(0, "ofdbench-kept-seal.png"), QString::fromUtf8("签名有效！"));
}

// Unpacked documents and working copies of a program that was killed are
// removed when the next one starts; those of running programs stay.
TEST_F(OfdRoadTest, LeftoversOfKilledProgramsGoAtStartUp)
{
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        _exit(0);
    ASSERT_EQ(waitpid(child, nullptr, 0), child);
    const QString dir = WorkFolder::SubDir("tirvoOfd");
    ASSERT_FALSE(dir.isEmpty());
    ASSERT_TRUE(dir.startsWith(Path("tmp")));  // the test's own temporary folder
    const QString gone = QString("1700000000000-%1-").arg(child);
    const QString alive = QString("1700000000000-%1-").arg(getpid());
    ASSERT_TRUE(QDir().mkpath(dir + gone + "1/Doc_0/Pages"));
    ASSERT_TRUE(OfdPackage::WriteFile(dir + gone + "1/OFD.xml", "x"));
    ASSERT_TRUE(OfdPackage::WriteFile(dir + gone + "2.ofd", "x"));
    ASSERT_TRUE(OfdPackage::WriteFile(dir + gone + "3.ofd.new", "x"));
    ASSERT_TRUE(OfdPackage::WriteFile(dir + alive + "9.ofd", "x"));

    window = std::make_unique<MainWindow>();
    EXPECT_FALSE(QFileInfo::exists(dir + gone + "1"));
    EXPECT_FALSE(QFileInfo::exists(dir + gone + "2.ofd"));
    EXPECT_FALSE(QFileInfo::exists(dir + gone + "3.ofd.new"));
    EXPECT_TRUE(QFileInfo::exists(dir + alive + "9.ofd"));
    QFile::remove(dir + alive + "9.ofd");
}

// A document past its budget shows what it can and says what was left out.
TEST_F(OfdRoadTest, ContentPastTheBudgetIsLeftOutWithANote)
{
    QTemporaryDir tmp;
    QMap<QString, QByteArray> files = OfdPackage::Basic(1);
    QByteArray pages;
    for (int i = 0; i < 10001; ++i)
        pages += "<ofd:Page ID=\"" + QByteArray::number(i + 1) + "\" BaseLoc=\"Pages/Page_0/Content.xml\"/>";
    QByteArray& document = files["Doc_0/Document.xml"];
    ASSERT_TRUE(document.contains("<ofd:Page ID=\"1\" BaseLoc=\"Pages/Page_0/Content.xml\"/>"));
    document.replace("<ofd:Page ID=\"1\" BaseLoc=\"Pages/Page_0/Content.xml\"/>", pages);
    ASSERT_TRUE(OfdPackage::WriteFile(tmp.filePath("pages.ofd"), OfdPackage::Zip(files)));
    Open(tmp.filePath("pages.ofd"));
    EXPECT_EQ(window->GetLibrary()->GetPageCount(), 10000);
    QStringList notes;
    for (QLabel* label : window->findChildren<QLabel*>())
        if (label->isVisibleTo(window.get()) && label->text().startsWith(QString::fromUtf8("部分内容未显示")))
            notes << label->text();
    ASSERT_EQ(notes.size(), 1);
    EXPECT_TRUE(notes[0].contains(QString::fromUtf8("页数超出限额"))) << notes[0].toStdString();
    // The next document starts without the note.
    Open(kFixtures + "/helloworld.ofd");
    for (QLabel* label : window->findChildren<QLabel*>())
        EXPECT_FALSE(label->isVisibleTo(window.get()) && label->text().startsWith(QString::fromUtf8("部分内容未显示")));
}

// Stopped by SIGTERM or SIGINT, the program leaves by its normal way out:
// its working folder goes with it, not at the next start.
TEST_F(OfdRoadTest, StopSignalsRemoveTheWorkingFolder)
{
    // A private runtime folder of its own tells where the program's working
    // folder is (without one each run picks a random folder).
    QTemporaryDir run;
    ASSERT_TRUE(run.isValid());
    const QString dir = run.path() + "/tirvo/tirvoOfd";
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("XDG_RUNTIME_DIR", run.path());
    for (int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(sig);
        QProcess program;
        program.setProcessEnvironment(environment);
        program.start(QStringLiteral(OFDBENCH_PROGRAM), QStringList());
        ASSERT_TRUE(program.waitForStarted(10000));
        const QString mine = QString("-%1-").arg(program.processId());
        auto leftovers = [&] {
            QStringList names;
            for (const QString& name : QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot))
                if (name.contains(mine))
                    names << name;
            return names;
        };
        for (int i = 0; i < 800 && leftovers().isEmpty() && program.state() == QProcess::Running; ++i)
            QTest::qWait(25);
        ASSERT_FALSE(leftovers().isEmpty());
        ::kill(static_cast<pid_t>(program.processId()), sig);
        ASSERT_TRUE(program.waitForFinished(30000));
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program.exitCode(), 0);
        EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(" ").toStdString();
    }
}

TEST_F(OfdRoadTest, SignWithSm2SealSaveAndReopen)
{
    QTemporaryDir tmp;
    const QString in = tmp.filePath("in.ofd");
    ASSERT_TRUE(OfdPackage::WriteFile(in, OfdPackage::Zip(OfdPackage::Basic(3))));
    Open(in);

    driver.Expect("key dialog", RoadDriver::SignWithKey(kPin));
    QTest::mouseClick(Button(window.get(), "签 章"), Qt::LeftButton);
    ASSERT_TRUE(driver.WaitAnswered());
    ASSERT_TRUE(window->IsSigning());
    // 10 mm from the left border with a 40 mm seal: ignored, still signing.
    PressOnPage(0, QPointF(10 * K, 80 * K), Qt::LeftButton);
    QTest::qWait(50);
    EXPECT_TRUE(window->IsSigning());
    EXPECT_EQ(window->GetLibrary()->GetSignatureCount(), 0);
    PressOnPage(0, QPointF(60 * K, 80 * K), Qt::LeftButton);
    for (int i = 0; i < 200 && window->IsSigning(); ++i)
        QTest::qWait(50);
    ASSERT_FALSE(window->IsSigning());
    ASSERT_EQ(window->GetLibrary()->GetSignatureCount(), 1);
    EXPECT_TRUE(window->IsUnsaved());
    window->WaitForVerification();
    QApplication::processEvents();
    window->grab().save(Shot("ofdbench-signed.png"));
    EXPECT_EQ(VerdictOfSeal(0, "ofdbench-verify-signed.png"), QString::fromUtf8("签名有效！"));

    // Saved under a name without suffix, over nothing; then judged outside.
    driver.Expect("save dialog", RoadDriver::ChooseFile(tmp.filePath("out")));
    QTest::mouseClick(Button(window.get(), "保 存"), Qt::LeftButton);
    ASSERT_TRUE(driver.WaitAnswered());
    const QString out = tmp.filePath("out.ofd");
    ASSERT_TRUE(QFile::exists(out));
    EXPECT_FALSE(window->IsUnsaved());
    // A new file is made as any of the user's; a replaced one keeps its mode.
    const mode_t mask = umask(0);
    umask(mask);
    struct stat st;
    ASSERT_EQ(stat(QFile::encodeName(out).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
    const QString existing = tmp.filePath("existing.ofd");
    ASSERT_TRUE(OfdPackage::WriteFile(existing, "old"));
    ASSERT_EQ(chmod(QFile::encodeName(existing).constData(), 0604), 0);
    driver.Expect("save dialog", RoadDriver::ChooseFile(existing));
    driver.Expect("replace question", RoadDriver::ConfirmQuestion());
    QTest::mouseClick(Button(window.get(), "保 存"), Qt::LeftButton);
    ASSERT_TRUE(driver.WaitAnswered());
    ASSERT_EQ(stat(QFile::encodeName(existing).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0604u);
    EXPECT_EQ(OfdPackage::ReadFile(existing), OfdPackage::ReadFile(out));
    int code = -1;
    const QString unzip = RunTool("unzip", {"-t", "-q", out}, &code);
    EXPECT_EQ(code, 0) << unzip.toStdString();
    const QString check = RunTool(kChecker, {"--strict", "ofd", out}, &code);
    EXPECT_EQ(code, 0) << check.toStdString();
    EXPECT_TRUE(check.contains("VALID") && !check.contains("INVALID")) << check.toStdString();
    ASSERT_TRUE(RunTool("unzip", {"-q", out, "-d", tmp.filePath("x")}).isEmpty());
    const QString sign = tmp.filePath("x/Doc_0/Signs/Sign_0/");
    const QString ses = RunTool(kChecker, {"--strict", "ses", sign + "SignedValue.dat", sign + "Signature.xml"}, &code);
    EXPECT_EQ(code, 0) << ses.toStdString();
    EXPECT_TRUE(ses.startsWith("VALID")) << ses.toStdString();
    const QString xml = QString::fromUtf8(OfdPackage::ReadFile(sign + "Signature.xml"));
    // The seal's centre where the click was (within the pixel the click lands on).
    const QRegularExpressionMatch stamp =
        QRegularExpression("<ofd:StampAnnot [^>]*Boundary=\"([0-9.]+) ([0-9.]+) ([0-9.]+) ([0-9.]+)\"").match(xml);
    ASSERT_TRUE(stamp.hasMatch()) << xml.toStdString();
    EXPECT_NEAR(stamp.captured(1).toDouble(), 40.0, 0.3);
    EXPECT_NEAR(stamp.captured(2).toDouble(), 60.0, 0.3);
    EXPECT_EQ(stamp.captured(3), "40.0000");
    EXPECT_EQ(stamp.captured(4), "40.0000");
    EXPECT_TRUE(xml.contains("1.2.156.10197.1.401")) << xml.toStdString();

    // Reopened: the seal is drawn and valid.
    Open(out);
    EXPECT_GT(Ink(Graphics()->GetPageItems()[0]), 1000);
    EXPECT_EQ(VerdictOfSeal(0, "ofdbench-verify-reopened.png"), QString::fromUtf8("签名有效！"));
}

TEST_F(OfdRoadTest, KeyAlgorithmsChooseCheckMethodAndTimeStampServer)
{
    const QString keys = Path("keys");
    const QString picture = SoftKeyFixture::MakeSealPicture(s_dir->path(), "blue", Qt::blue, 160);
    ASSERT_TRUE(SoftKeyFixture::Run(keys, {"new", "--pin", kPin, "--so-pin", "12345678", "--alg", "rsa", "--hash",
                                           "sha1", "--serial", "RSA1", "--cn", "RSA one", "--unplugged"}));
    ASSERT_TRUE(SoftKeyFixture::Run(keys, {"new", "--pin", kPin, "--so-pin", "12345678", "--alg", "rsa", "--serial",
                                           "RSA2", "--cn", "RSA two", "--unplugged"}));
    for (const char* serial : {"RSA1", "RSA2"}) {
        ASSERT_TRUE(SoftKeyFixture::Run(keys, {"plug", serial}));
        ASSERT_TRUE(SoftKeyFixture::AddSeal(keys, serial, picture, "seal", 40, 40));
        ASSERT_TRUE(SoftKeyFixture::Run(keys, {"unplug", serial}));
    }
    // Two authorities told apart by their names.
    QTemporaryDir tmp;
    const std::unique_ptr<StubProcess> rsaTsa = StartTimeStampServer(tmp.path(), "RSA");
    const std::unique_ptr<StubProcess> sm2Tsa = StartTimeStampServer(tmp.path(), "SM2");
    ASSERT_GT(rsaTsa->port(), 0);
    ASSERT_GT(sm2Tsa->port(), 0);
    const QString ini = tmp.filePath("default.ini");
    ASSERT_TRUE(OfdPackage::WriteFile(ini, QString("[TimeStamp]\nRSAUrl=%1\nSM2Url=%2\n")
                                               .arg(QString::fromStdString(rsaTsa->url("/tsa")),
                                                    QString::fromStdString(sm2Tsa->url("/tsa")))
                                               .toUtf8()));
    settings = ini;
    SysConfig::Instance()->Load(ini);

    struct Case {
        const char* serial;
        const char* checkMethod;
        const char* tsa;
    } cases[] = {
        {"RSA1", "1.3.14.3.2.26", "RSA-TSA"},
        {"RSA2", "2.16.840.1.101.3.4.2.1", "RSA-TSA"},
        {"OFDB0001", "1.2.156.10197.1.401", "SM2-TSA"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.serial);
        for (const char* other : {"RSA1", "RSA2", "OFDB0001"})
            SoftKeyFixture::Run(keys, {QString(other) == c.serial ? "plug" : "unplug", other});
        ASSERT_TRUE(SignNewDocument(tmp.filePath(QString(c.serial) + ".ofd")));
        ::Signatures* list = window->GetLibrary()->GetOFD()->DocBodies[0]->Signatures;
        ASSERT_TRUE(list && list->Entries.size() == 1 && list->Entries[0].second);
        EXPECT_EQ(list->Entries[0].second->SignedInfo->References->CheckMethod, QString(c.checkMethod));
        QStringList texts;
        EXPECT_EQ(VerdictOfSeal(0, QString("ofdbench-verify-tsa-%1.png").arg(c.serial), &texts),
                  QString::fromUtf8("签名有效！"));
        EXPECT_TRUE(texts.contains(c.tsa)) << texts.join("|").toStdString();
        EXPECT_FALSE(texts.contains(QString::fromUtf8("未使用时间戳")));
    }
    SysConfig::Instance()->Load(QString());
    for (const char* serial : {"RSA1", "RSA2"})
        SoftKeyFixture::Run(keys, {"unplug", serial});
    SoftKeyFixture::Run(keys, {"plug", "OFDB0001"});
}

TEST_F(OfdRoadTest, ShortBuffersAndFailedSignatureLeaveTheWorkingCopy)
{
    QTemporaryDir tmp;
    const QString in = tmp.filePath("in.ofd");
    ASSERT_TRUE(OfdPackage::WriteFile(in, OfdPackage::Zip(OfdPackage::Basic(2))));
    Open(in);
    driver.Expect("key dialog", RoadDriver::SignWithKey(kPin));
    QTest::mouseClick(Button(window.get(), "签 章"), Qt::LeftButton);
    ASSERT_TRUE(driver.WaitAnswered());
    ASSERT_TRUE(window->IsSigning());
    // A raw signature that does not fit the caller's buffer is not written.
    unsigned char small[8];
    memset(small, 0xAB, sizeof(small));
    unsigned int length = sizeof(small);
    const unsigned char data[32] = {1, 2, 3};
    EXPECT_EQ(window->OnSignP1(data, sizeof(data), small, &length), 0x4000015);
    EXPECT_EQ(length, sizeof(small));
    EXPECT_EQ(small[0], 0xAB);

    // The key's signature fails: the library keeps the working copy as it was.
    window.reset();
    // Gone again also when an assertion below ends the test early.
    auto hook = std::make_unique<ScopedEnv>();
    hook->Set("TIRVO_CRYPTO_FAIL", "SignP1=0x4000015");
    window = std::make_unique<MainWindow>();
    window->show();
    Open(in);
    driver.Expect("key dialog", RoadDriver::SignWithKey(kPin));
    QTest::mouseClick(Button(window.get(), "签 章"), Qt::LeftButton);
    ASSERT_TRUE(driver.WaitAnswered());
    auto text = std::make_shared<QString>();
    driver.Expect("error box", RoadDriver::ConfirmMessage(text.get()));
    PressOnPage(0, QPointF(60 * K, 80 * K), Qt::LeftButton);
    EXPECT_TRUE(driver.WaitAnswered());
    hook.reset();
    EXPECT_EQ(*text, QString::fromUtf8("签章失败"));
    EXPECT_FALSE(window->IsSigning());
    EXPECT_FALSE(window->IsUnsaved());
    EXPECT_EQ(window->GetLibrary()->GetSignatureCount(), 0);
    driver.Expect("save dialog", RoadDriver::ChooseFile(tmp.filePath("same.ofd")));
    QTest::mouseClick(Button(window.get(), "保 存"), Qt::LeftButton);
    ASSERT_TRUE(driver.WaitAnswered());
    EXPECT_EQ(OfdPackage::ReadFile(tmp.filePath("same.ofd")), OfdPackage::ReadFile(in));
}

TEST_F(OfdRoadTest, RightClickOnSealWhileSigningCancels)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(SignNewDocument(tmp.filePath("a.ofd")));
    driver.Expect("key dialog", RoadDriver::SignWithKey(kPin));
    QTest::mouseClick(Button(window.get(), "签 章"), Qt::LeftButton);
    ASSERT_TRUE(driver.WaitAnswered());
    ASSERT_TRUE(window->IsSigning());
    // On the existing seal: cancels only, no menu.
    PressOnPage(0, QPointF(60 * K, 80 * K), Qt::RightButton);
    QTest::qWait(100);
    EXPECT_FALSE(window->IsSigning());
    EXPECT_EQ(window->GetLibrary()->GetSignatureCount(), 1);
}

// Escape leaves the seal cursor; a key pulled out in seal mode is named in
// the failure, not a bare "签章失败".
TEST_F(OfdRoadTest, EscapeAndAPulledKeyEndSigning)
{
    QTemporaryDir tmp;
    const QString in = tmp.filePath("in.ofd");
    ASSERT_TRUE(OfdPackage::WriteFile(in, OfdPackage::Zip(OfdPackage::Basic(1))));
    Open(in);
    driver.Expect("key dialog", RoadDriver::SignWithKey(kPin));
    QTest::mouseClick(Button(window.get(), "签 章"), Qt::LeftButton);
    ASSERT_TRUE(driver.WaitAnswered());
    ASSERT_TRUE(window->IsSigning());
    window->activateWindow();  // as under the user's hand
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get(), 60000));
    QTest::keyClick(window->findChild<QLineEdit*>(), Qt::Key_Escape);  // the focus in the page field
    EXPECT_FALSE(window->IsSigning());
    EXPECT_EQ(window->cursor().shape(), Qt::ArrowCursor);

    driver.Expect("key dialog", RoadDriver::SignWithKey(kPin));
    QTest::mouseClick(Button(window.get(), "签 章"), Qt::LeftButton);
    ASSERT_TRUE(driver.WaitAnswered());
    ASSERT_TRUE(window->IsSigning());
    ASSERT_TRUE(SoftKeyFixture::Run(Path("keys"), {"unplug", "OFDB0001"}));
    auto text = std::make_shared<QString>();
    driver.Expect("error box", RoadDriver::ConfirmMessage(text.get()));
    PressOnPage(0, QPointF(60 * K, 80 * K), Qt::LeftButton);
    EXPECT_TRUE(driver.WaitAnswered());
    EXPECT_TRUE(SoftKeyFixture::Run(Path("keys"), {"plug", "OFDB0001"}));
    EXPECT_EQ(*text, QString::fromUtf8("签章失败：KEY已拔出"));
    EXPECT_FALSE(window->IsSigning());
    EXPECT_EQ(window->GetLibrary()->GetSignatureCount(), 0);
}

// Qt's own dialogs speak the program's language: the open dialog and the
// question before replacing a file.
TEST_F(OfdRoadTest, QtDialogsSpeakChinese)
{
    QStringList texts;
    driver.Expect("open dialog", [&texts](QWidget* w) {
        QFileDialog* dialog = qobject_cast<QFileDialog*>(w);
        if (!dialog)
            return false;
        texts << dialog->windowTitle();
        for (QPushButton* b : dialog->findChild<QDialogButtonBox*>()->findChildren<QPushButton*>())
            texts << b->text();
        for (QLabel* label : dialog->findChildren<QLabel*>())
            texts << label->text();
        QTimer::singleShot(0, dialog, [dialog] { dialog->reject(); });
        return true;
    });
    QTest::mouseClick(Button(window.get(), "打 开"), Qt::LeftButton);
    ASSERT_TRUE(driver.WaitAnswered());
    for (const char* text : {"打开 OFD 文件", "打开(&O)", "取消", "查找范围：", "文件名称(&N)："})
        EXPECT_TRUE(texts.contains(QString::fromUtf8(text))) << text << " in " << texts.join(",").toStdString();

    QTemporaryDir tmp;
    const QString in = tmp.filePath("in.ofd");
    ASSERT_TRUE(OfdPackage::WriteFile(in, OfdPackage::Zip(OfdPackage::Basic(1))));
    Open(in);
    const QString target = tmp.filePath("over.ofd");
    ASSERT_TRUE(OfdPackage::WriteFile(target, "old"));
    QString question;
    driver.Expect("save dialog", RoadDriver::ChooseFile(target));
    driver.Expect("replace question", RoadDriver::ConfirmQuestion(&question));
    QTest::mouseClick(Button(window.get(), "保 存"), Qt::LeftButton);
    ASSERT_TRUE(driver.WaitAnswered());
    EXPECT_TRUE(question.contains(QString::fromUtf8("已存在"))) << question.toStdString();
}

// A cross-page seal goes to the edge on the side of the click, at the
// click's height kept on the page, wherever on the page the click is. Each
// earlier seal then reads as followed by later updates, and the status
// line numbers the signatures in order.
TEST_F(OfdRoadTest, CrossPageSealsTakeTheSideAndHeightOfTheClick)
{
    QTemporaryDir tmp;
    const QString in = tmp.filePath("three.ofd");
    ASSERT_TRUE(OfdPackage::WriteFile(in, OfdPackage::Zip(OfdPackage::Basic(3))));
    Open(in);
    struct Case {
        QPointF clickMM;  // on page 1
        bool left;
        double top;  // of the 40 mm seal
    } const cases[] = {
        {QPointF(3, 100), true, 80},     // beside the left border
        {QPointF(206, 5), false, 0},     // in the top right corner: kept on the page
        {QPointF(120, 292), false, 257},  // right of the middle, at the bottom
    };
    for (int i = 0; i < 3; ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(i);
        driver.Expect("key dialog", RoadDriver::SignWithKey(kPin, "crossRadio", 1, 3, 6));
        QTest::mouseClick(Button(window.get(), "签 章"), Qt::LeftButton);
        ASSERT_TRUE(driver.WaitAnswered());
        PressOnPage(0, c.clickMM * K, Qt::LeftButton);
        for (int t = 0; t < 200 && window->IsSigning(); ++t)
            QTest::qWait(50);
        ASSERT_FALSE(window->IsSigning());
        ASSERT_EQ(window->GetLibrary()->GetSignatureCount(), i + 1);
        window->WaitForVerification();
        const ::Signatures* list = window->GetLibrary()->GetOFD()->DocBodies[0]->Signatures;
        const QVector<StampAnnot*> stamps = list->Entries[i].second->SignedInfo->StampAnnots;
        ASSERT_EQ(stamps.size(), 3);
        for (const StampAnnot* stamp : stamps) {
            // The visible slice, in page millimetres, lies flush against the edge.
            const double from = stamp->Boundary.x() + stamp->Clip.x();
            EXPECT_NEAR(c.left ? from : from + stamp->Clip.width(), c.left ? 0 : 210, 1e-3);
            EXPECT_NEAR(stamp->Boundary.y(), c.top, 0.3);
        }
    }
    window->grab().save(Shot("ofdbench-cross-page-sides.png"));
    const QVector<UnseenSignatures::Item> listed = Listed();
    ASSERT_EQ(listed.size(), 3);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(listed[i].name, QString::number(i + 1));
        QStringList texts;
        EXPECT_EQ(VerdictOfUnseen(listed[i].signId, &texts), QString::fromUtf8("签名有效！"));
        EXPECT_TRUE(texts.contains(QString::fromUtf8(i < 2 ? "本签名所签版本未被修改，签名后文档另有更新。"
                                                            : "自应用本签名以来，文档未被修改过。")))
            << texts.join(" | ").toStdString();
    }
    driver.Expect("save dialog", RoadDriver::ChooseFile(tmp.filePath("out.ofd")));
    QTest::mouseClick(Button(window.get(), "保 存"), Qt::LeftButton);
    ASSERT_TRUE(driver.WaitAnswered());
    int code = -1;
    const QString check = RunTool(kChecker, {"--strict", "ofd", tmp.filePath("out.ofd")}, &code);
    EXPECT_EQ(code, 0) << check.toStdString();
}
