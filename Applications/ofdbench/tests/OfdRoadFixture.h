// OFDBench driven like a user over a temporary key root, settings and
// temporary folder with an SM2 software key: open through the dialog, press
// on a page, verify a seal through its menu. Shared by the road tests and
// the demonstration road.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QTest>

#include <memory>

#include "MainWindow.h"
#include "OFDView/GraphicsOfdItem.h"
#include "OFDView/OFDGraphicsView.h"
#include "OFDView/OFDView.h"
#include "OFDView/OfdSealItem.h"
#include "OfdPackage.h"
#include "ProgramRoadTest.h"
#include "SoftKeyFixture.h"
#include "SysConfig.h"
#include "UnseenSignatures.h"
#include "VRWindow.h"

namespace ofdroad {

using road::Button;

constexpr double K = 96.0 / 25.4;  // page pixels per millimetre
inline const char kPin[] = "123456";
inline const QString kChecker = QStringLiteral(TIRVO_SHARED_DIR "/tools/bc-check/bc-check");
inline const QString kFixtures = QStringLiteral(TIRVO_SHARED_DIR "/fixtures/ofd");

// Pixels of a page item that are not white, drawn at its own size.
inline int Ink(GraphicsOfdItem* item)
{
    const QRectF r = item->boundingRect();
    QImage image(int(r.width()), int(r.height()), QImage::Format_ARGB32);
    QPainter painter(&image);
    painter.translate(-r.topLeft());
    item->paint(&painter, nullptr, nullptr);
    painter.end();
    int ink = 0;
    for (int y = 0; y < image.height(); y += 2)
        for (int x = 0; x < image.width(); x += 2)
            ink += (image.pixel(x, y) & 0xFFFFFF) != 0xFFFFFF;
    return ink;
}

class OfdRoadTest : public road::ProgramRoadTest<MainWindow> {
protected:
    static void SetUpTestSuite()
    {
        ProgramRoadTest::SetUpTestSuite();
        const QString keys = Path("keys");
        ASSERT_EQ(SoftKeyFixture::MakeKey(keys, "sm2", kPin, QString::fromUtf8("王五"), "OFDB0001"), "OFDB0001");
        const QString picture = SoftKeyFixture::MakeSealPicture(s_dir->path(), "seal", Qt::red, 160);
        ASSERT_TRUE(SoftKeyFixture::AddSeal(keys, "OFDB0001", picture, QString::fromUtf8("合同章"), 40, 40));
    }

    // Opens through the dialog and waits for the signatures' verification.
    void Open(const QString& path)
    {
        ProgramRoadTest::Open(path);
        window->WaitForVerification();
    }

    OFDGraphicsView* Graphics() { return window->GetOfdView()->GetGraphicsView(); }

    // Presses a mouse button at a point of a page (page pixels), scrolled into view.
    void PressOnPage(int page, QPointF point, Qt::MouseButton button)
    {
        OFDGraphicsView* g = Graphics();
        GraphicsOfdItem* item = g->GetPageItems()[page];
        const QPointF scene = item->boundingRect().topLeft() + point;
        g->centerOn(scene);
        QApplication::processEvents();
        const QPoint at = g->mapFromScene(scene);
        QMouseEvent press(QEvent::MouseButtonPress, at, g->viewport()->mapToGlobal(at), button, button, Qt::NoModifier);
        QApplication::sendEvent(g->viewport(), &press);
        QMouseEvent release(QEvent::MouseButtonRelease, at, g->viewport()->mapToGlobal(at), button, Qt::NoButton,
                            Qt::NoModifier);
        QApplication::sendEvent(g->viewport(), &release);
    }

    // Right-clicks the first stamp of a signature, answers the menu and
    // returns the verdict the result window shows ("" when none opened).
    QString VerdictOfSeal(int entry, const QString& shotName, QStringList* texts = nullptr)
    {
        ::Signatures* list = window->GetLibrary()->GetOFD()->DocBodies[0]->Signatures;
        if (!list || list->Entries.size() <= entry || !list->Entries[entry].second)
            return QString();
        const StampAnnot* stamp = list->Entries[entry].second->SignedInfo->StampAnnots.value(0);
        int page = -1;
        const auto& items = Graphics()->GetPageItems();
        for (int i = 0; i < items.size(); ++i)
            if (items[i]->GetPage() && stamp && items[i]->GetPage()->ID == stamp->PageRef)
                page = i;
        if (page < 0)
            return QString();
        auto verdict = std::make_shared<QString>();
        auto all = std::make_shared<QStringList>();
        driver.Expect("seal menu", RoadDriver::ChooseMenuAction(QString::fromUtf8("验证签章")));
        driver.Expect("result window", [this, verdict, all, shotName](QWidget* w) {
            VRWindow* dialog = qobject_cast<VRWindow*>(w);
            if (!dialog)
                return false;
            for (QLabel* label : dialog->findChildren<QLabel*>())
                all->append(label->text());
            for (QLabel* label : dialog->findChildren<QLabel*>())
                if (label->text().startsWith(QString::fromUtf8("签名")) && label->text().endsWith(QString::fromUtf8("！")))
                    *verdict = label->text();
            Photograph(dialog, shotName);
            QTimer::singleShot(0, dialog, [dialog] { dialog->accept(); });
            return true;
        });
        Graphics()->ShowPage(page);
        PressOnPage(page, stamp->Boundary.center() * K, Qt::RightButton);
        EXPECT_TRUE(driver.WaitAnswered());
        if (texts)
            *texts = *all;
        return *verdict;
    }

    // Takes the picture of the open result window (only under Xvfb).
    virtual void Photograph(VRWindow* dialog, const QString& shotName) { dialog->grab().save(Shot(shotName)); }

    // Opens the result window of an unseen signature through its link in
    // the status line; returns the verdict it shows.
    QString VerdictOfUnseen(int signId, QStringList* texts = nullptr)
    {
        UnseenSignatures* line = window->findChild<UnseenSignatures*>();
        if (!line)
            return QString();
        auto verdict = std::make_shared<QString>();
        auto all = std::make_shared<QStringList>();
        driver.Expect("result window", [verdict, all](QWidget* w) {
            VRWindow* dialog = qobject_cast<VRWindow*>(w);
            if (!dialog)
                return false;
            for (QLabel* label : dialog->findChildren<QLabel*>()) {
                all->append(label->text());
                if (label->text().startsWith(QString::fromUtf8("签名")) && label->text().endsWith(QString::fromUtf8("！")))
                    *verdict = label->text();
            }
            QTimer::singleShot(0, dialog, [dialog] { dialog->accept(); });
            return true;
        });
        emit line->linkActivated(QString::number(signId));
        EXPECT_TRUE(driver.WaitAnswered());
        if (texts)
            *texts = *all;
        return *verdict;
    }

    // The status line's entries once the verification has been reported.
    QVector<UnseenSignatures::Item> Listed()
    {
        window->WaitForVerification();
        QApplication::processEvents();
        UnseenSignatures* line = window->findChild<UnseenSignatures*>();
        return line && line->isVisibleTo(window.get()) ? line->Items() : QVector<UnseenSignatures::Item>();
    }
    // The mark of the first seal of a signature on the page items (-1: none).
    int MarkOf(int signId)
    {
        Listed();
        for (GraphicsOfdItem* item : Graphics()->GetPageItems())
            for (OfdSealItem* seal : item->GetSeals())
                if (seal->GetSignId() == signId)
                    return seal->GetMark();
        return -1;
    }
    // Those of signatures with nothing drawn.
    QVector<UnseenSignatures::Item> Unseen()
    {
        QVector<UnseenSignatures::Item> items;
        for (const UnseenSignatures::Item& item : Listed())
            if (!item.drawn)
                items.append(item);
        return items;
    }

    // Opens a fresh one-page document and signs it at (60, 80) mm.
    bool SignNewDocument(const QString& path)
    {
        if (!OfdPackage::WriteFile(path, OfdPackage::Zip(OfdPackage::Basic(1))))
            return false;
        if (window->IsUnsaved()) {
            // A fresh window: no question about the last signed document.
            window = std::make_unique<MainWindow>();
            window->resize(1100, 900);
            window->show();
            // The window reads the settings beside the program; the test's come again.
            if (!settings.isEmpty())
                SysConfig::Instance()->Load(settings);
        }
        Open(path);
        driver.Expect("key dialog", RoadDriver::SignWithKey(kPin));
        QTest::mouseClick(Button(window.get(), "签 章"), Qt::LeftButton);
        if (!driver.WaitAnswered() || !window->IsSigning())
            return false;
        PressOnPage(0, QPointF(60 * K, 80 * K), Qt::LeftButton);
        for (int i = 0; i < 200 && window->IsSigning(); ++i)
            QTest::qWait(50);
        window->WaitForVerification();
        return !window->IsSigning();
    }

    QString settings;
};

}  // namespace ofdroad
