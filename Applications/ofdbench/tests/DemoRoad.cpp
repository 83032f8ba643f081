// The demonstration that scripts/demo --ofd runs: OFDBench driven through
// the road a user takes, on the demonstration key of $TIRVO_KEY_ROOT. Writes
// a sample document to $TIRVO_DEMO_IN when none is there, opens it, seals
// its first page with the first seal ($TIRVO_DEMO_PIN), saves to
// $TIRVO_DEMO_OUT, opens that copy, verifies the seal through its menu and,
// with the window over the whole screen and the verdict open beside the
// seal, saves a picture of the screen to $TIRVO_DEMO_SHOT when given. It is
// no test: it is built for the demo only and prints what it did.
#include "OfdRoadFixture.h"

#include <QFile>
#include <QScreen>
#include <QScrollBar>

#include <cstdio>

namespace ofdroad {
namespace {

// Where the seal goes on the page, in millimetres: left of the middle,
// below the blue box, so the result window at the right leaves it in view.
const QPointF kSealMM(62, 175);

// Two A4 pages: a title, a line of text and a light blue box on the first.
QMap<QString, QByteArray> SampleDocument()
{
    using namespace OfdPackage;
    QMap<QString, QByteArray> files = Basic(2);
    QByteArray& document = files["Doc_0/Document.xml"];
    document.replace("</ofd:PageArea>", "</ofd:PageArea><ofd:PublicRes>PublicRes.xml</ofd:PublicRes>");
    files["Doc_0/PublicRes.xml"] =
        Xml("ofd:Res", "<ofd:Fonts><ofd:Font ID=\"2\" FontName=\"DejaVu Sans\" FamilyName=\"DejaVu Sans\"/></ofd:Fonts>");
    auto text = [](int id, double y, double size, const char* words) {
        return QString("<ofd:TextObject ID=\"%1\" Font=\"2\" Size=\"%2\" Boundary=\"20 %3 180 %4\">"
                       "<ofd:TextCode X=\"0\" Y=\"%2\">%5</ofd:TextCode></ofd:TextObject>")
            .arg(id).arg(size).arg(y).arg(size * 1.5).arg(words).toUtf8();
    };
    const QByteArray box =
        "<ofd:PathObject ID=\"13\" Boundary=\"20 55 170 80\" Stroke=\"false\" Fill=\"true\">"
        "<ofd:FillColor Value=\"217 230 255\"/>"
        "<ofd:AbbreviatedData>M 0 0 L 170 0 L 170 80 L 0 80 C</ofd:AbbreviatedData></ofd:PathObject>";
    files["Doc_0/Pages/Page_0/Content.xml"] = PageXml(
        "<ofd:Content><ofd:Layer ID=\"10\">" + text(11, 25, 8, "Sample contract")
        + text(12, 40, 4, "Seal this page with the demonstration key, PIN 123456.") + box
        + "</ofd:Layer></ofd:Content>");
    files["Doc_0/Pages/Page_1/Content.xml"] =
        PageXml("<ofd:Content><ofd:Layer ID=\"10\">" + text(11, 25, 6, "Page 2") + "</ofd:Layer></ofd:Content>");
    return files;
}

class DemoRoad : public OfdRoadTest {
protected:
    static void SetUpTestSuite()
    {
        // The program's settings and working files go to a scratch folder;
        // the keys are the demonstration key root.
        const QByteArray keys = qgetenv("TIRVO_KEY_ROOT");
        ProgramRoadTest::SetUpTestSuite();
        qputenv("TIRVO_KEY_ROOT", keys);
    }

    void SetUp() override
    {
        OfdRoadTest::SetUp();
        window->setGeometry(window->screen()->availableGeometry());
        QTest::qWait(200);
    }

    // The page goes back to its top (title and seal in view), the result
    // window to the right of the screen, beside the seal, and the whole
    // screen is photographed.
    void Photograph(VRWindow* dialog, const QString& shot) override
    {
        Graphics()->verticalScrollBar()->setValue(0);
        const QRect screen = window->screen()->availableGeometry();
        dialog->move(screen.right() - dialog->frameGeometry().width() - 24, screen.top() + 120);
        QTest::qWait(300);
        if (!shot.isEmpty())
            window->screen()->grabWindow(0).save(shot);
    }
};

TEST_F(DemoRoad, SealSaveAndVerifyTheSample)
{
    const QString in = qEnvironmentVariable("TIRVO_DEMO_IN"), out = qEnvironmentVariable("TIRVO_DEMO_OUT");
    ASSERT_FALSE(in.isEmpty()) << "TIRVO_DEMO_IN must name the sample";
    ASSERT_FALSE(out.isEmpty() || QFile::exists(out)) << "TIRVO_DEMO_OUT must name a file that does not exist";
    if (!QFile::exists(in)) {
        ASSERT_TRUE(OfdPackage::WriteFile(in, OfdPackage::Zip(SampleDocument())));
        printf("demo: wrote the sample %s\n", qPrintable(in));
    }
    Open(in);
    driver.Expect("key dialog", RoadDriver::SignWithKey(qEnvironmentVariable("TIRVO_DEMO_PIN")));
    QTest::mouseClick(Button(window.get(), "签 章"), Qt::LeftButton);
    ASSERT_TRUE(driver.WaitAnswered(120000));
    ASSERT_TRUE(window->IsSigning());
    PressOnPage(0, kSealMM * K, Qt::LeftButton);
    for (int i = 0; i < 2400 && window->IsSigning(); ++i)
        QTest::qWait(50);
    ASSERT_FALSE(window->IsSigning());
    ASSERT_EQ(window->GetLibrary()->GetSignatureCount(), 1);
    driver.Expect("save dialog", RoadDriver::ChooseFile(out));
    QTest::mouseClick(Button(window.get(), "保 存"), Qt::LeftButton);
    ASSERT_TRUE(driver.WaitAnswered(120000));
    ASSERT_TRUE(QFile::exists(out));
    printf("demo: sealed page 1 of %s with the first seal, saved as %s\n", qPrintable(in), qPrintable(out));
    Open(out);
    const QString verdict = VerdictOfSeal(0, qEnvironmentVariable("TIRVO_DEMO_SHOT"));
    printf("demo: OFDBench's verdict: %s\n", qPrintable(verdict));
    EXPECT_EQ(verdict, QString::fromUtf8("签名有效！"));
}

}  // namespace
}  // namespace ofdroad
