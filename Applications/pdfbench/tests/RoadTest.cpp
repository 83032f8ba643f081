// The whole program driven like a user: open, sign with a software key,
// click a page point, save; outside checkers judge the saved file.
#include "RoadFixture.h"
#include "UnseenSignatureLine.h"

#include <QDirIterator>

namespace {

using namespace road;

TEST_F(RoadTest, SealLandsWhereClickedOnEveryRotation)
{
    struct Case
    {
        int rotate;
        QPoint click;  // page pixels at the zoom below
        int zoomSteps;
    } const cases[] = {
        {0, {400, 300}, 0}, {90, {500, 250}, 0}, {180, {300, 700}, 1}, {270, {700, 350}, 0}, {-90, {250, 500}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QString("rotate %1").arg(c.rotate).toStdString());
        TestPage page;
        page.rotate = c.rotate;
        const QString in = Path(QString("in%1.pdf").arg(c.rotate));
        const QString out = Path(QString("out/signed%1.pdf").arg(c.rotate));
        ASSERT_TRUE(TestPdf::Write(in, TestPdf::Make({page})));

        Open(in);
        ASSERT_EQ(view->pageCount(), 1);
        for (int i = 0; i < c.zoomSteps; ++i)
            QTest::mouseClick(Button(window.get(), "放 大"), Qt::LeftButton);
        const double scale = view->zoomFactor() * 96.0 / 72.0;
        ChooseKeyAndSeal();
        ClickPage(0, c.click, Qt::LeftButton);
        Save(out);
        ASSERT_TRUE(QFile::exists(out));

        const QString sig = RunTool("pdfsig", {out});
        EXPECT_TRUE(sig.contains("Signature is Valid.")) << sig.toStdString();
        EXPECT_TRUE(sig.contains("Total document signed")) << sig.toStdString();

        // The seal, drawn upright, is centred on the click (one pixel per point).
        const QString prefix = Path(QString("out/page%1").arg(c.rotate));
        RunTool("pdftoppm", {"-png", "-r", "72", "-singlefile", out, prefix});
        const QImage rendered(prefix + ".png");
        ASSERT_FALSE(rendered.isNull());
        const QRect ink = InkBox(rendered);
        const QPointF clickPoints(c.click.x() / scale, c.click.y() / scale);
        EXPECT_NEAR(ink.center().x(), clickPoints.x(), 3.0);
        EXPECT_NEAR(ink.center().y(), clickPoints.y(), 3.0);
        EXPECT_NEAR(ink.width(), 119, 4);
        EXPECT_NEAR(ink.height(), 119, 4);
        const QRgb centre = rendered.pixel(int(clickPoints.x()), int(clickPoints.y()));
        EXPECT_GT(qRed(centre), 150);
        EXPECT_LT(qGreen(centre), 100);
    }
}

TEST_F(RoadTest, VerificationShowsValidAndChangedDocuments)
{
    TestPage page;
    page.boxes = {{QRectF(60, 620, 475, 160), QColor(200, 225, 250)}, {QRectF(60, 560, 300, 20), QColor(60, 60, 60)}};
    const QString in = Path("contract.pdf");
    const QString out = Path("out/contract-signed.pdf");
    ASSERT_TRUE(TestPdf::Write(in, TestPdf::Make({page, TestPage()})));
    const QPoint seal(560, 420);
    SignAndSave(in, seal, out);
    ASSERT_TRUE(QFile::exists(out));
    QTest::qWait(100);
    if (!Shot("pdfbench-main-signed.png").isEmpty())
        window->grab().save(Shot("pdfbench-main-signed.png"));
    EXPECT_EQ(VerifyAt(seal, Shot("pdfbench-verify-valid.png")), QString::fromUtf8("签名有效！"));

    // A right click beside the seal finds nothing: no menu.
    ClickPage(0, QPoint(100, 1000), Qt::RightButton);
    QTest::qWait(100);
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);

    // One changed byte inside the signed part of the file (the first page's colours).
    QFile file(out);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QByteArray bytes = file.readAll();
    file.close();
    const int at = bytes.indexOf("0.784 0.882");
    ASSERT_GT(at, 0);
    bytes[at + 2] = '5';
    const QString changed = Path("out/contract-changed.pdf");
    ASSERT_TRUE(TestPdf::Write(changed, bytes));
    Open(changed);
    EXPECT_EQ(VerifyAt(seal, Shot("pdfbench-verify-invalid.png")), QString::fromUtf8("签名无效！"));
}

TEST_F(RoadTest, ContentChangedAfterTheSealShowsTheSealNotValid)
{
    const QString in = Path("restyle.pdf");
    const QString out = Path("out/restyle-signed.pdf");
    const QString changed = Path("out/restyle-changed.pdf");
    ASSERT_TRUE(TestPdf::Write(in, TestPdf::MakeA4(1)));
    const QPoint seal(560, 420);
    SignAndSave(in, seal, out);
    int code = -1;
    const QString log = RunTool(TIRVO_TEST_PYTHON, {QString(TIRVO_SOURCE_DIR) + "/Applications/pdfbench/tests/signed_pdf.py",
                                                    "restyle", out, changed}, &code);
    ASSERT_EQ(code, 0) << log.toStdString();
    Open(changed);
    QString text;
    EXPECT_EQ(VerifyAt(seal, Shot("pdfbench-verify-modified.png"), &text), QString::fromUtf8("签名无效！"));
    EXPECT_EQ(text, QString::fromUtf8("应用本签章之后，文档内容已被更改。"));
}

TEST_F(RoadTest, DocumentsThatCannotBeSealedSaySoWhenOpened)
{
    const QString plain = Path("to-lock.pdf");
    const QString locked = Path("locked.pdf");
    ASSERT_TRUE(TestPdf::Write(plain, TestPdf::MakeA4(1)));
    int code = -1;
    const QString log = RunTool("qpdf", {"--encrypt", "", "owner", "256", "--", plain, locked}, &code);
    ASSERT_EQ(code, 0) << log.toStdString();
    // Certified allowing no change; qpdf writes the table anew.
    const QString certifiedIn = Path("certified-in.pdf");
    const QString certified = Path("certified.pdf");
    ASSERT_TRUE(TestPdf::Write(certifiedIn, TestPdf::MakeA4(1).replace(
        "/Type /Catalog", "/Type /Catalog /Perms << /DocMDP << /Type /Sig /Reference [<< /Type /SigRef"
                          " /TransformMethod /DocMDP /TransformParams << /P 1 >> >>] >> >>")));
    RunTool("qpdf", {certifiedIn, certified});
    const struct {
        QString path;
        const char* message;
    } rows[] = {
        {locked, "此文档已加密，可以查看和验证，但不能签章。"},
        {certified, "此文档已被认证签名锁定，不允许任何修改，不能签章。"},
        {QString(TIRVO_SHARED_DIR "/fixtures/pdf/minimal-badxref.pdf"), "签章组件无法读取此文档（文件可能已损坏），不能签章。"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path.toStdString());
        QString message;
        driver.Expect("open dialog", RoadDriver::ChooseFile(row.path));
        const RoadDriver::Answer confirm = RoadDriver::ConfirmMessage(&message);
        const QString shot = Shot(row.path == locked ? "pdfbench-cannot-seal.png" : "pdfbench-cannot-read.png");
        driver.Expect("notice", [confirm, shot](QWidget* w) {
            if (!shot.isEmpty())
                w->grab().save(shot);
            return confirm(w);
        });
        QTest::mouseClick(Button(window.get(), "打 开"), Qt::LeftButton);
        ASSERT_TRUE(driver.WaitAnswered());
        EXPECT_EQ(message, QString::fromUtf8(row.message));
        EXPECT_GT(view->pageCount(), 0);
        EXPECT_FALSE(Button(window.get(), "签 章")->isEnabled());
        EXPECT_TRUE(Button(window.get(), "放 大")->isEnabled());
    }
    // A document the signer reads gives the button back.
    Open(plain);
    EXPECT_TRUE(Button(window.get(), "签 章")->isEnabled());
}

// A file that cannot be opened leaves the document shown as it was.
TEST_F(RoadTest, UnopenableFileKeepsTheCurrentDocument)
{
    const QString good = Path("two-pages.pdf");
    ASSERT_TRUE(TestPdf::Write(good, TestPdf::MakeA4(2)));
    Open(good);
    ASSERT_EQ(view->pageCount(), 2);
    EXPECT_TRUE(Button(window.get(), "签 章")->isEnabled());

    const QString bad = Path("broken.pdf");
    ASSERT_TRUE(TestPdf::Write(bad, "%PDF-1.4\nthis is not a document\n"));
    // A document that needs a password to open says so (it is not asked for).
    const QString password = Path("password.pdf");
    int code = -1;
    const QString log = RunTool("qpdf", {"--encrypt", "user", "owner", "256", "--", good, password}, &code);
    ASSERT_EQ(code, 0) << log.toStdString();
    const struct {
        QString path;
        const char* message;
    } rows[] = {{bad, "打开文件失败"}, {password, "此文档需要密码才能打开"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path.toStdString());
        Open(good);
        QString message;
        driver.Expect("open dialog", RoadDriver::ChooseFile(row.path));
        driver.Expect("error", RoadDriver::ConfirmMessage(&message));
        QTest::mouseClick(Button(window.get(), "打 开"), Qt::LeftButton);
        ASSERT_TRUE(driver.WaitAnswered());
        EXPECT_EQ(message, QString::fromUtf8(row.message));
        EXPECT_EQ(view->pageCount(), 2);
        for (const char* text : {"签 章", "保 存", "放 大", "缩 小", "打 开"}) {
            SCOPED_TRACE(text);
            EXPECT_TRUE(Button(window.get(), text)->isEnabled());
        }
    }
}

TEST_F(RoadTest, FailedSaveKeepsTheOldFile)
{
    const QString in = Path("to-save.pdf");
    ASSERT_TRUE(TestPdf::Write(in, TestPdf::MakeA4(1)));
    Open(in);
    ChooseKeyAndSeal();
    ClickPage(0, QPoint(400, 400), Qt::LeftButton);

    // The working copy disappears behind the program's back (a temp cleaner).
    int removed = 0;
    QDirIterator it(Path("tmp"), {"tirvo_temp*"}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        removed += QFile::remove(it.next()) ? 1 : 0;
    ASSERT_EQ(removed, 1);

    const QString target = Path("out/existing.pdf");
    ASSERT_TRUE(TestPdf::Write(target, "the old file"));
    QString message;
    driver.Expect("save dialog", RoadDriver::ChooseFile(target));
    driver.Expect("replace question", RoadDriver::ConfirmQuestion());
    driver.Expect("error", RoadDriver::ConfirmMessage(&message));
    QTest::mouseClick(Button(window.get(), "保 存"), Qt::LeftButton);
    ASSERT_TRUE(driver.WaitAnswered());
    EXPECT_EQ(message, QString::fromUtf8("保存文件失败"));
    QFile file(target);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("the old file"));
}

TEST_F(RoadTest, PageFieldAndButtonsFollowThePage)
{
    const QString in = Path("ten-pages.pdf");
    ASSERT_TRUE(TestPdf::Write(in, TestPdf::MakeA4(10)));
    Open(in);
    QLineEdit* field = window->findChild<QLineEdit*>();
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->text(), "1/10");
    EXPECT_FALSE(Button(window.get(), "首 页")->isEnabled());
    EXPECT_TRUE(Button(window.get(), "尾 页")->isEnabled());
    struct Case
    {
        const char* typed;
        int page;  // current page afterwards
    } const cases[] = {{"3/10", 2}, {"0", 2}, {"abc", 2}, {"/3", 2}, {"7", 6}, {"11", 6}, {"10", 9}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        field->setText(c.typed);
        QTest::keyClick(field, Qt::Key_Return);
        EXPECT_EQ(view->currentPage(), c.page);
    }
    EXPECT_FALSE(Button(window.get(), "下一页")->isEnabled());
    EXPECT_TRUE(Button(window.get(), "上一页")->isEnabled());

    const QString single = Path("one-page.pdf");
    ASSERT_TRUE(TestPdf::Write(single, TestPdf::MakeA4(1)));
    Open(single);
    for (const char* text : {"首 页", "上一页", "下一页", "尾 页"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(Button(window.get(), text)->isEnabled());
    }
}

// Pictures of every page of a file, one pixel per point.
QVector<QImage> RenderPages(const QString& pdf, const QString& prefix, int pages)
{
    QVector<QImage> images;
    RunTool("pdftoppm", {"-png", "-r", "72", pdf, prefix});
    for (int page = 1; page <= pages; ++page)
        images.append(QImage(QString("%1-%2.png").arg(prefix).arg(page)));
    return images;
}

TEST_F(RoadTest, PageRangeAndCrossPageSeals)
{
    const QString in = Path("three-pages.pdf");
    ASSERT_TRUE(TestPdf::Write(in, TestPdf::Make({TestPage(), TestPage(), TestPage()})));
    const QPoint click(400, 500);  // page pixels at zoom 1: (300, 375) points

    // The same seal on pages 2 and 3, where the click was.
    Open(in);
    ChooseKeyAndSeal("multiRadio", 2, 3);
    ClickPage(0, click, Qt::LeftButton);
    const QString range = Path("out/range.pdf");
    Save(range);
    EXPECT_TRUE(RunTool("pdfsig", {range}).contains("Signature is Valid.")) << RunTool("pdfsig", {range}).toStdString();
    QVector<QImage> pages = RenderPages(range, Path("out/range"), 3);
    ASSERT_EQ(pages.size(), 3);
    EXPECT_FALSE(InkBox(pages[0]).isValid());
    for (int i = 1; i < 3; ++i) {
        SCOPED_TRACE(i);
        const QRect ink = InkBox(pages[i]);
        EXPECT_NEAR(ink.center().x(), 300, 3);
        EXPECT_NEAR(ink.center().y(), 375, 3);
    }

    // A seal cut into slices along the edge of pages 1 to 3 on the side of
    // the click (the right half: the right edge).
    Open(in);
    ChooseKeyAndSeal("crossRadio", 1, 3, 6);
    ClickPage(0, QPoint(600, 500), Qt::LeftButton);
    const QString cross = Path("out/cross.pdf");
    Save(cross);
    EXPECT_TRUE(RunTool("pdfsig", {cross}).contains("Signature is Valid.")) << RunTool("pdfsig", {cross}).toStdString();
    pages = RenderPages(cross, Path("out/cross"), 3);
    ASSERT_EQ(pages.size(), 3);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const QRect ink = InkBox(pages[i]);
        ASSERT_TRUE(ink.isValid());
        EXPECT_GE(ink.right(), 590);        // on the right edge
        EXPECT_NEAR(ink.width(), 119 / 3, 3);  // a third of the seal each
    }
}

// Documents made by other software sign like our own.
TEST_F(RoadTest, SignsOutsideFixtures)
{
    const char* fixtures[] = {"minimal.pdf", "minimal-hybrid-xref.pdf", "minimal-two-pages.pdf",
                              "minimal-with-field.pdf", "no-mediabox.pdf"};
    for (const char* name : fixtures) {
        SCOPED_TRACE(name);
        const QString in = Path(QString("fixture-") + name);
        QFile::remove(in);
        ASSERT_TRUE(QFile::copy(QString(TIRVO_SHARED_DIR "/fixtures/pdf/") + name, in));
        // Read-only, as outside files may come: the seal goes on the working copy.
        ASSERT_TRUE(QFile::setPermissions(in, QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther));
        const QString out = Path(QString("out/fixture-") + name);
        Open(in);
        ASSERT_GT(view->pageCount(), 0);
        const QSize size = view->GetPageSize(0);
        ChooseKeyAndSeal();
        ClickPage(0, QPoint(size.width() / 2, size.height() / 2), Qt::LeftButton);
        Save(out);
        ASSERT_TRUE(QFile::exists(out));
        const QString sig = RunTool("pdfsig", {out});
        EXPECT_TRUE(sig.contains("Signature is Valid.")) << sig.toStdString();
        int code = -1;
        const QString check = RunTool("qpdf", {"--check", out}, &code);
        EXPECT_TRUE(code == 0 || code == 3) << check.toStdString();  // 3: warnings only
    }
}

TEST_F(RoadTest, SealModeRefusesBorderClicksAndEndsWithOtherButtons)
{
    const QString in = Path("seal-mode.pdf");
    ASSERT_TRUE(TestPdf::Write(in, TestPdf::MakeA4(1)));
    Open(in);
    ChooseKeyAndSeal();
    EXPECT_TRUE(KeyLoggedIn());
    EXPECT_EQ(window->cursor().shape(), Qt::BitmapCursor);

    // A 42 mm seal is 159 pixels wide at zoom 1: centred 20 pixels from the
    // corner it would cross the border, so nothing happens.
    ClickPage(0, QPoint(20, 20), Qt::LeftButton);
    EXPECT_TRUE(KeyLoggedIn());
    EXPECT_EQ(window->cursor().shape(), Qt::BitmapCursor);

    ClickPage(0, QPoint(400, 400), Qt::RightButton);
    EXPECT_FALSE(KeyLoggedIn());
    EXPECT_EQ(window->cursor().shape(), Qt::ArrowCursor);
    ClickPage(0, QPoint(400, 400), Qt::LeftButton);  // no longer sealing

    // Nothing was signed, so closing asks nothing.
    EXPECT_TRUE(window->close());
    window->show();

    // After a seal the close asks to save; OK saves and lets the window close.
    ChooseKeyAndSeal();
    ClickPage(0, QPoint(400, 400), Qt::LeftButton);
    EXPECT_FALSE(KeyLoggedIn());
    QString question;
    const QString out = Path("out/saved-on-close.pdf");
    driver.Expect("save question", RoadDriver::ConfirmMessage(&question));
    driver.Expect("save dialog", RoadDriver::ChooseFile(out));
    EXPECT_TRUE(window->close());
    EXPECT_TRUE(driver.WaitAnswered());
    EXPECT_EQ(question, QString::fromUtf8("当前文档尚未保存，是否现在保存？"));
    EXPECT_TRUE(RunTool("pdfsig", {out}).contains("Signature is Valid."));
}

// Escape leaves seal mode wherever the focus is; a key pulled out in seal
// mode is named in the failure, not given as a code.
TEST_F(RoadTest, EscapeAndAPulledKeyEndSealMode)
{
    const QString in = Path("pulled.pdf");
    ASSERT_TRUE(TestPdf::Write(in, TestPdf::MakeA4(1)));
    Open(in);
    ChooseKeyAndSeal();
    ASSERT_EQ(window->cursor().shape(), Qt::BitmapCursor);
    window->activateWindow();  // as under the user's hand
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get(), 60000));
    QTest::keyClick(window->findChild<QLineEdit*>(), Qt::Key_Escape);  // the focus in the page field
    EXPECT_EQ(window->cursor().shape(), Qt::ArrowCursor);
    EXPECT_FALSE(KeyLoggedIn());

    ChooseKeyAndSeal();
    const QString tool = qEnvironmentVariable("TIRVO_SOFTKEY");
    int code = -1;
    RunTool(tool, {"--root", Path("keys"), "unplug", "ROADTEST01"}, &code);
    ASSERT_EQ(code, 0);
    QString text;
    driver.Expect("error box", RoadDriver::ConfirmMessage(&text));
    ClickPage(0, QPoint(400, 400), Qt::LeftButton);
    EXPECT_TRUE(driver.WaitAnswered());
    RunTool(tool, {"--root", Path("keys"), "plug", "ROADTEST01"}, &code);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(text, QString::fromUtf8("签章失败：KEY已拔出"));
    EXPECT_EQ(window->cursor().shape(), Qt::ArrowCursor);
}

// A reversed page range is refused before the seal cursor, and the login
// made for it does not stay.
TEST_F(RoadTest, ReversedPageRangeIsRefusedBeforeSealMode)
{
    const QString in = Path("four-pages.pdf");
    ASSERT_TRUE(TestPdf::Write(in, TestPdf::Make({TestPage(), TestPage(), TestPage(), TestPage()})));
    Open(in);
    for (const char* type : {"multiRadio", "crossRadio"}) {
        SCOPED_TRACE(type);
        QString text;
        driver.Expect("key dialog", RoadDriver::SignWithKey(kPin, type, 4, 2, 6));
        driver.Expect("error box", RoadDriver::ConfirmMessage(&text));
        QTest::mouseClick(Button(window.get(), "签 章"), Qt::LeftButton);
        ASSERT_TRUE(driver.WaitAnswered());
        EXPECT_EQ(text, QString::fromUtf8("页码范围无效"));
        EXPECT_EQ(window->cursor().shape(), Qt::ArrowCursor);
        EXPECT_FALSE(KeyLoggedIn());
    }
}

// A self-signed RSA signer made with openssl, as other software signs.
void OutsideSigner(const QString& key, const QString& cert)
{
    int code = -1;
    RunTool("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert, "-subj",
                        "/CN=Outside Signer", "-days", "3"},
            &code);
    ASSERT_EQ(code, 0);
}

// Answers the result window: its verdict title, and every label text.
RoadDriver::Answer ReadResultWindow(QString* title, QStringList* texts = nullptr)
{
    return [title, texts](QWidget* w) {
        VRWindow* dialog = qobject_cast<VRWindow*>(w);
        if (!dialog)
            return false;
        for (QLabel* label : dialog->findChildren<QLabel*>()) {
            if (label->text().startsWith(QString::fromUtf8("签名")) && label->text().endsWith(QString::fromUtf8("！")))
                *title = label->text();
            if (texts)
                texts->append(label->text());
        }
        QTimer::singleShot(0, dialog, [dialog] { dialog->accept(); });
        return true;
    };
}

// A signature without a visible box is named in the status line with its
// verdict, and its link opens its result window; a document whose seals
// all show has no such line.
TEST_F(RoadTest, SignaturesWithoutABoxAreListed)
{
    const QString key = Path("outside-key.pem");
    const QString cert = Path("outside-cert.pem");
    OutsideSigner(key, cert);
    int code = -1;
    const QString script = QStringLiteral(TIRVO_SOURCE_DIR "/Applications/pdfbench/tests/signed_pdf.py");
    const QString hidden = Path("no-box.pdf");
    const QString shown = Path("box.pdf");
    RunTool(TIRVO_TEST_PYTHON, {script, "detached", hidden, key, cert, "--rect", "0 0 0 0"}, &code);
    ASSERT_EQ(code, 0);
    RunTool(TIRVO_TEST_PYTHON, {script, "detached", shown, key, cert}, &code);
    ASSERT_EQ(code, 0);

    UnseenSignatureLine* line = window->findChild<UnseenSignatureLine*>();
    ASSERT_NE(line, nullptr);
    Open(hidden);
    ASSERT_TRUE(line->isVisibleTo(window.get()));
    ASSERT_EQ(line->Items().size(), 1);
    const UnseenSignatureLine::Item item = line->Items()[0];
    EXPECT_EQ(item.name, QString("Signature1"));
    EXPECT_EQ(item.verdict, int(UnseenSignatureLine::VALID));
    EXPECT_TRUE(line->text().startsWith(QString::fromUtf8("本文档有 1 个签名没有显示印章：")))
        << line->text().toStdString();
    EXPECT_TRUE(line->text().contains(QString::fromUtf8("签名 Signature1：有效"))) << line->text().toStdString();
    const QString shot = Shot("pdfbench-unseen-signatures.png");
    if (!shot.isEmpty())
        window->grab().save(shot);
    QString title;
    driver.Expect("result window", ReadResultWindow(&title));
    emit line->linkActivated(QString::number(item.signId));
    EXPECT_TRUE(driver.WaitAnswered());
    EXPECT_EQ(title, QString::fromUtf8("签名有效！"));

    Open(shown);
    EXPECT_FALSE(line->isVisibleTo(window.get()));
    EXPECT_TRUE(line->Items().isEmpty());
}

// A document time stamp is a kind this program does not check: the status
// line says "未验证" (not "无效"), and its result window invents no time.
TEST_F(RoadTest, DocumentTimeStampReadsNotVerified)
{
    const QString key = Path("stamp-key.pem");
    const QString cert = Path("stamp-cert.pem");
    OutsideSigner(key, cert);
    const QString stamped = Path("time-stamp.pdf");
    int code = -1;
    RunTool(TIRVO_TEST_PYTHON, {QStringLiteral(TIRVO_SOURCE_DIR "/Applications/pdfbench/tests/signed_pdf.py"),
                                "detached", stamped, key, cert, "--subfilter", "ETSI.RFC3161", "--rect", "0 0 0 0"},
            &code);
    ASSERT_EQ(code, 0);
    Open(stamped);
    UnseenSignatureLine* line = window->findChild<UnseenSignatureLine*>();
    ASSERT_EQ(line->Items().size(), 1);
    EXPECT_EQ(line->Items()[0].verdict, int(UnseenSignatureLine::UNVERIFIED));
    EXPECT_TRUE(line->text().contains(QString::fromUtf8("签名 Signature1：未验证"))) << line->text().toStdString();
    QString title;
    QStringList texts;
    driver.Expect("result window", ReadResultWindow(&title, &texts));
    emit line->linkActivated(QString::number(line->Items()[0].signId));
    EXPECT_TRUE(driver.WaitAnswered());
    EXPECT_EQ(title, QString::fromUtf8("签名未验证！"));
    for (const QString& text : texts)
        EXPECT_FALSE(text.startsWith("1970/01/01")) << text.toStdString();
}

// A cross-page seal takes the page edge on the side of the click, and a
// click near an edge (where such a seal is aimed) places it there, kept on
// the page along the edge.
TEST_F(RoadTest, CrossPageSealTakesTheEdgeOfTheClick)
{
    const QString in = Path("cross-edge.pdf");
    ASSERT_TRUE(TestPdf::Write(in, TestPdf::Make({TestPage(), TestPage()})));
    struct Case
    {
        const char* name;
        QPoint click;  // page pixels at zoom 1 (4/3 per point); the page is 793 x 1123
        bool right;
        int top;  // expected top of the slices in points, -1: the click's height less half the seal
    } const cases[] = {
        // Right of the centre, with the seal's left half still left of it.
        {"right of centre", {440, 500}, true, -1},
        {"left edge, top corner", {10, 10}, false, 0},
        {"right edge, bottom corner", {785, 1115}, true, 842 - 119},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Open(in);
        ChooseKeyAndSeal("crossRadio", 1, 2, 4);
        ClickPage(0, c.click, Qt::LeftButton);
        const QString out = Path(QString("out/cross-edge-%1.pdf").arg(c.click.x()));
        Save(out);
        ASSERT_TRUE(QFile::exists(out));
        const QVector<QImage> pages = RenderPages(out, Path(QString("out/cross-edge-%1").arg(c.click.x())), 2);
        for (int i = 0; i < 2; ++i) {
            SCOPED_TRACE(i);
            const QRect ink = InkBox(pages[i]);
            ASSERT_TRUE(ink.isValid());
            if (c.right)
                EXPECT_GE(ink.right(), 590);
            else
                EXPECT_LE(ink.left(), 4);
            EXPECT_NEAR(ink.width(), 119 / 2, 3);
            const int top = c.top >= 0 ? c.top : int(c.click.y() * 0.75) - 119 / 2;
            EXPECT_NEAR(ink.top(), top, 3);
        }
    }
}

}  // namespace
