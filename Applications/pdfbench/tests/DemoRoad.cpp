// The demonstration that scripts/demo runs: PDFBench driven through the
// road a user takes, on the demonstration key of $TIRVO_KEY_ROOT. Opens
// $TIRVO_DEMO_IN, seals its first page with the first seal ($TIRVO_DEMO_PIN),
// saves to $TIRVO_DEMO_OUT, verifies the seal through its menu and, with the
// window over the whole screen and the verdict open beside the seal, saves
// a picture of the screen to $TIRVO_DEMO_SHOT when given. It is no test: it
// is built for the demo only and prints what it did.
#include "RoadFixture.h"

#include <QScreen>

#include <cstdio>

namespace road {
namespace {

class DemoRoad : public RoadTest
{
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
        RoadTest::SetUp();
        window->setGeometry(window->screen()->availableGeometry());
        QTest::qWait(200);
    }

    // Right-clicks the seal and leaves its result window open beside it
    // while the screen is photographed; returns the verdict's two lines.
    QString VerifyInView(QPoint seal, const QString& shot)
    {
        QString verdict;
        driver.Expect("seal menu", RoadDriver::ChooseMenuAction(QString::fromUtf8("验证签章")));
        driver.Expect("result window", [this, &verdict, shot](QWidget* w) {
            auto* dialog = qobject_cast<VRWindow*>(w);
            if (!dialog)
                return false;
            const QRect screen = window->screen()->availableGeometry();
            dialog->move(screen.right() - dialog->frameGeometry().width() - 24, screen.top() + 120);
            QTest::qWait(300);
            for (QLabel* label : dialog->findChildren<QLabel*>())
                if ((label->text().startsWith(QString::fromUtf8("签名")) && label->text().endsWith(QString::fromUtf8("！"))) ||
                    label->text().endsWith(QString::fromUtf8("。")))
                    verdict += (verdict.isEmpty() ? "" : " — ") + label->text();
            if (!shot.isEmpty())
                window->screen()->grabWindow(0).save(shot);
            QTimer::singleShot(0, dialog, [dialog] { dialog->accept(); });
            return true;
        });
        ClickPage(0, seal, Qt::RightButton);
        EXPECT_TRUE(driver.WaitAnswered(120000));
        return verdict;
    }
};

TEST_F(DemoRoad, SealSaveAndVerifyTheSample)
{
    const QString in = qEnvironmentVariable("TIRVO_DEMO_IN"), out = qEnvironmentVariable("TIRVO_DEMO_OUT");
    ASSERT_TRUE(QFile::exists(in)) << "no document at TIRVO_DEMO_IN";
    ASSERT_FALSE(out.isEmpty() || QFile::exists(out)) << "TIRVO_DEMO_OUT must name a file that does not exist";
    // Left of the page's middle, below its blue box: the result window
    // opens at the right of the screen and leaves the seal in view.
    const QPoint seal(170, 650);
    Open(in);
    driver.Expect("key dialog", RoadDriver::SignWithKey(qEnvironmentVariable("TIRVO_DEMO_PIN")));
    QTest::mouseClick(Button(window.get(), "签 章"), Qt::LeftButton);
    ASSERT_TRUE(driver.WaitAnswered(120000));
    ClickPage(0, seal, Qt::LeftButton);
    Save(out);
    ASSERT_TRUE(QFile::exists(out));
    printf("demo: sealed page 1 of %s with the first seal, saved as %s\n", qPrintable(in), qPrintable(out));
    Open(out);
    const QString verdict = VerifyInView(seal, qEnvironmentVariable("TIRVO_DEMO_SHOT"));
    printf("demo: PDFBench's verdict: %s\n", qPrintable(verdict));
    EXPECT_TRUE(verdict.startsWith(QString::fromUtf8("签名有效！")));
}

}  // namespace
}  // namespace road
