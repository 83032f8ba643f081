// Pictures of the main window, every panel and the small dialogs, taken
// under Xvfb into screenshots/monitor/ of the build folder, so that a person
// can look at them. Each picture must show more than a blank surface.
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QSet>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTextEdit>

#include <gtest/gtest.h>

#include "MonitorTestSupport.h"
#include "formbusiness.h"
#include "formcert.h"
#include "formcertdown.h"
#include "formcheck.h"
#include "formmodifypin.h"
#include "formremindpopup.h"
#include "formverifycert.h"
#include "keyctrl.h"
#include "tirvomonitor.h"

using namespace MonitorTest;

namespace {

// Creates the folder on each call, so Shoot can save at any time without set-up; mkpath also
// succeeds when the folder already exists.
QString ShotDir()
{
    // Kept only from the Xvfb run; the offscreen run checks the pictures alone.
    const QString kept = qEnvironmentVariable("MONITOR_SHOT_DIR");
    const QString dir = kept.isEmpty() ? Sandbox() + "/shots" : kept;
    QDir().mkpath(dir);
    return dir;
}

// Saves the widget's picture and checks that it holds several colours.
void Shoot(QWidget* w, const QString& name)
{
    // The condition never holds, so the wait runs its full length and gives the widget time to
    // settle before it is grabbed.
    WaitFor([] { return false; }, 300);
    const QImage image = w->grab().toImage();
    // A fatal failure leaves only this function; the calling test goes on to its next picture.
    ASSERT_FALSE(image.isNull()) << name.toStdString();
    QSet<QRgb> colours;
    // Samples every fourth pixel both ways, so an 800 by 600 picture gives 200 x 150 = 30000
    // samples. A surface of one flat colour yields a set of size 1 and fails the check below.
    for (int y = 0; y < image.height(); y += 4)
        for (int x = 0; x < image.width(); x += 4)
            colours.insert(image.pixel(x, y));
    // Not fatal, so a picture with too few colours is still saved and can be looked at.
    EXPECT_GT(colours.size(), 20) << name.toStdString();
    EXPECT_TRUE(image.save(ShotDir() + "/" + name + ".png")) << name.toStdString();
}

// One long test whose steps build on each other: the keys, the configuration and the panel last
// shown carry over from picture to picture, so the order matters.
TEST(Screenshots, MainWindowPanelsAndDialogs)
{
    Sandbox();
    ASSERT_TRUE(MakeKey("SHOT0001"));
    const QString picture = Sandbox() + "/seal.png";
    QImage seal(200, 200, QImage::Format_ARGB32);
    // A new QImage holds uninitialised pixels, so it must be filled before painting.
    seal.fill(Qt::transparent);
    {
        // The block ends the painter before the image is saved.
        QPainter p(&seal);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(QColor(220, 30, 30), 10));
        // The pen is 10 wide and centred on the outline, so the ring spans 5 to 195 and stays
        // within the 200 pixels.
        p.drawEllipse(10, 10, 180, 180);
        p.setFont(QFont("WenQuanYi Micro Hei", 28, QFont::Bold));
        p.setPen(QColor(220, 30, 30));
        p.drawText(QRect(0, 0, 200, 200), Qt::AlignCenter, QStringLiteral("测试章"));
    }
    seal.save(picture);
    // Only this key gets a seal; SHOT0002 is made later without one for picture 10.
    ASSERT_TRUE(SoftKey({"add-seal", "--serial", "SHOT0001", "--picture", picture, "--name", "A"}));
    WriteConfig({QStringLiteral("UserSetConfig/NoticeContent=证书即将到期，请及时办理续期业务。"), "BnsnConfig/BnsnCount=2",
                 QStringLiteral("BnsnConfig/BnsnName1=电子税务局"), "BnsnConfig/BnsnUrl1=https://one.example/",
                 QStringLiteral("BnsnConfig/BnsnName2=住房公积金"), "BnsnConfig/BnsnUrl2=https://two.example/",
                 "DevDrivCfg/DevList=libskf.so#libp11.so", "ProgRunCfg/ProgList="});

    TIRVOMonitor window;
    window.show();
    WaitFor([] { return false; }, 1500); // the notice scrolls in
    Shoot(&window, "01-main-certificates");
    const QList<QPair<const char*, const char*>> panels = {{"btnMainSystemCheck", "02-environment-check"},
                                                           {"btnMainBusiness", "03-business-links"},
                                                           {"btnMainFileEnvelop", "04-file-processing"},
                                                           {"btnMainCustomerService", "05-customer-service"}};
    for (const auto& p : panels) {
        window.findChild<QPushButton*>(p.first)->click();
        if (QString(p.first) == "btnMainSystemCheck") {
            auto* check = window.findChild<FormCheck*>();
            check->m_nPauseMs = 0;
            check->slotCheckSystem();
        }
        Shoot(&window, p.second);
    }

    // The dialogs are locals declared after the window, so they are destroyed before it.
    FormCert* cert = window.certPanel();
    FormModifyPin pin(cert);
    pin.show();
    Shoot(&pin, "06-pin-change");
    FormVerifyCert test(cert);
    test.show();
    test.findChild<QLineEdit*>("edtUserPin")->setText("123456");
    test.slotCertTest();
    Shoot(&test, "07-certificate-test");
    FormCertDown down(cert);
    down.show();
    down.SetProgBar(50, QStringLiteral("正在下载证书"));
    Shoot(&down, "08-renewal");
    FormRemindPopup popup(cert);
    popup.SetRemindContent(QStringLiteral("检测到该证书有待下载的续期订单，请点击“立即下载”进行证书更新。"));
    popup.show();
    Shoot(&popup, "09-reminder");
    popup.close();
    down.close();
    test.close();
    pin.close();

    // A key without seals shown, then no key at all.
    ASSERT_TRUE(MakeKey("SHOT0002"));
    // The panel loop ended on customer service, so the certificate panel must be brought back
    // first.
    window.findChild<QPushButton*>("btnMainCertInfo")->click();
    // Both keys must be listed before the button of the second is searched for.
    ASSERT_TRUE(WaitFor([&] { return KeyCtrl::GetInstance()->m_vecKeyData.size() == 2; }));
    WaitFor([] { return false; }, 300);
    for (QPushButton* b : cert->findChildren<QPushButton*>())
        if (b->objectName().startsWith("btnKey") && b->text().endsWith("SHOT0002"))
            b->click();
    Shoot(&window, "10-key-without-seals");
    ASSERT_TRUE(SoftKey({"unplug", "SHOT0001"}));
    ASSERT_TRUE(SoftKey({"unplug", "SHOT0002"}));
    // Without this wait the last picture could still show a key.
    ASSERT_TRUE(WaitFor([&] { return KeyCtrl::GetInstance()->m_vecKeyData.empty(); }));
    window.show();
    Shoot(&window, "11-no-key");
}

} // namespace
