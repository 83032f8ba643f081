// The whole program driven like a user: a window over a temporary key root,
// settings and temporary folder, with a software key, and the steps a user
// takes (open, choose key and seal, click a page, save, verify).
#pragma once

#include "MainWindow.h"
#include "PdfView.h"
#include "ProgramRoadTest.h"
#include "SoftKey.h"
#include "TestPdf.h"
#include "VRWindow.h"
#include "tirvo_crypto.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QLineEdit>
#include <QToolButton>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace road {

constexpr int kSealMM = 42;  // 119 x 119 points
const char kPin[] = "246810";

// Non-white bounding box of a page picture (one pixel per point).
inline QRect InkBox(const QImage& image)
{
    QRect box;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb c = image.pixel(x, y);
            if (qRed(c) < 200 || qGreen(c) < 200 || qBlue(c) < 200)
                box |= QRect(x, y, 1, 1);
        }
    }
    return box;
}

class RoadTest : public ProgramRoadTest<MainWindow>
{
protected:
    static void SetUpTestSuite()
    {
        ProgramRoadTest::SetUpTestSuite();
        QString error;
        ASSERT_TRUE(SoftKey::Make(s_dir->filePath("keys"), s_dir->filePath("seal.png"), kPin, kSealMM, &error))
            << error.toStdString();
    }

    void SetUp() override
    {
        ProgramRoadTest::SetUp();
        view = window->findChild<PdfView*>();
        ASSERT_NE(view, nullptr);
    }

    void ChooseKeyAndSeal(const QString& type = "singleRadio", int from = 0, int to = 0, int cross = 0)
    {
        driver.Expect("key dialog", RoadDriver::SignWithKey(kPin, type, from, to, cross));
        QTest::mouseClick(Button(window.get(), "签 章"), Qt::LeftButton);
        ASSERT_TRUE(driver.WaitAnswered());
    }

    // Viewport position of a point given in page pixels.
    QPoint ViewportPoint(int page, QPoint pagePixels) const
    {
        return view->pageGeometry(page).topLeft() + pagePixels
               - QPoint(view->horizontalScrollBar()->value(), view->verticalScrollBar()->value());
    }

    void ClickPage(int page, QPoint pagePixels, Qt::MouseButton button)
    {
        const QPoint target = view->pageGeometry(page).topLeft() + pagePixels;
        view->horizontalScrollBar()->setValue(target.x() - view->viewport()->width() / 2);
        view->verticalScrollBar()->setValue(target.y() - view->viewport()->height() / 2);
        QTest::mouseClick(view->viewport(), button, Qt::NoModifier, ViewportPoint(page, pagePixels));
        QTest::qWait(50);  // sealing and verification run on a later turn of the loop
    }

    void Save(const QString& path)
    {
        driver.Expect("save dialog", RoadDriver::ChooseFile(path));
        QTest::mouseClick(Button(window.get(), "保 存"), Qt::LeftButton);
        ASSERT_TRUE(driver.WaitAnswered());
    }

    // Opens `in`, seals page 0 at `click` (page pixels) and saves to `out`.
    void SignAndSave(const QString& in, QPoint click, const QString& out)
    {
        Open(in);
        ChooseKeyAndSeal();
        ClickPage(0, click, Qt::LeftButton);
        Save(out);
    }

    // Right-clicks `click` and reads the verification dialog that opens;
    // its picture goes to `shot` when given.
    QString VerifyAt(QPoint click, const QString& shot, QString* statusText = nullptr)
    {
        QString title;
        driver.Expect("seal menu", RoadDriver::ChooseMenuAction(QString::fromUtf8("验证签章")));
        driver.Expect("verification dialog", [&title, shot, statusText](QWidget* w) {
            VRWindow* dialog = qobject_cast<VRWindow*>(w);
            if (!dialog)
                return false;
            for (QLabel* label : dialog->findChildren<QLabel*>()) {
                if (label->text().startsWith(QString::fromUtf8("签名")) && label->text().endsWith(QString::fromUtf8("！")))
                    title = label->text();
                if (statusText && label->text().endsWith(QString::fromUtf8("。")) && label->geometry().top() == 86)
                    *statusText = label->text();
            }
            if (!shot.isEmpty())
                dialog->grab().save(shot);
            QTimer::singleShot(0, dialog, [dialog] { dialog->accept(); });
            return true;
        });
        ClickPage(0, click, Qt::RightButton);
        EXPECT_TRUE(driver.WaitAnswered());
        return title;
    }

    PdfView* view = nullptr;
};


// The session belongs to the key, so a key box of the test sees the
// program's login.
inline bool KeyLoggedIn()
{
    void* box = TIRVO_CRYPTO::CreateKeyBox();
    unsigned int count = 0;
    bool in = box && TIRVO_CRYPTO::EnumUKeys(box) == 0 && TIRVO_CRYPTO::GetUKeyCount(box, &count) == 0 && count == 1
              && TIRVO_CRYPTO::GetUKey(box, 0)->IsLogin();
    TIRVO_CRYPTO::DestroyKeyBox(box);
    return in;
}

}  // namespace road
