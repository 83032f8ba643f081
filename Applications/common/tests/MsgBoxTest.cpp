// The message box driven as a user would: buttons, Escape, close button and
// dragging, under the offscreen platform. Modal runs are answered by a timer.
#include <QtTest>

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <functional>

#include "DesktopResources.h"
#include "MsgBox.h"

namespace {

// Runs action on the message box once it is shown modally.
void WhenShown(std::function<void(MsgBox*)> action)
{
    // A zero timer fires only when an event loop runs, so this must be called before the blocking
    // call that opens the box; the action then runs inside that box's own loop. The action is
    // captured by value because this function has returned by then.
    QTimer::singleShot(0, [action]() {
        QWidget* w = QApplication::activeModalWidget();
        MsgBox* box = qobject_cast<MsgBox*>(w);
        // The active modal widget may be null or of another class; the cast gives null for both,
        // and the same action is queued again.
        if (!box) {
            // Not up yet: try again on the next turn.
            WhenShown(action);
            return;
        }
        action(box);
    });
}

// Sends the event straight to the widget, without going through the platform's pointer. The global
// point is worked out anew on each call, so it follows a widget that an earlier event has moved.
void SendMouse(QWidget* w, QEvent::Type type, Qt::MouseButton button, const QPoint& local)
{
    QPoint global = w->mapToGlobal(local);
    // Qt reports the state after the event: a release leaves no button held, while a move names no
    // causing button but still lists the held one. Dragging code can tell a drag from a plain move
    // only by that list.
    Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
    QMouseEvent e(type, local, global, type == QEvent::MouseMove ? Qt::NoButton : button, buttons,
                  Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

} // namespace

// Qt Test runs each private slot as a test; a slot whose name ends in _data fills the table, and
// its partner runs once for each row of it.
class MsgBoxTest : public QObject {
    Q_OBJECT
private slots:
    void answers_data();
    void answers();
    void saveQuestionHasThreeWays_data();
    void saveQuestionHasThreeWays();
    void returnPressesOkNeverClose();
    void errorBoxHasOnlyCentredOk();
    void iconFollowsType_data();
    void iconFollowsType();
    void longTextWraps();
    void dragsWithLeftButtonOnly();
    void shadowFrameHoldsTheWidgets();
    void resourcesOfTheProgramsLoad_data();
    void resourcesOfTheProgramsLoad();
    void styleSheetOfTheProgramsOpens();
};

// Apart from the two key names, "how" is the object name of the button to click. Closing the box
// or pressing Escape must give the same 0 as Cancel.
void MsgBoxTest::answers_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("expected");
    QTest::newRow("ok") << "okBtn" << 1;
    QTest::newRow("cancel") << "cancelBtn" << 0;
    QTest::newRow("close button") << "closeBtn" << 0;
    QTest::newRow("escape") << "escape" << 0;
    QTest::newRow("return") << "return" << 1;
}

void MsgBoxTest::answers()
{
    QFETCH(QString, how);
    QFETCH(int, expected);
    // Queued first, because ShowMessage does not return until the box is answered.
    WhenShown([how](MsgBox* box) {
        if (how == "escape" || how == "return") {
            // Typed where the focus is, as a user would.
            QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : box;
            QTest::keyClick(target, how == "escape" ? Qt::Key_Escape : Qt::Key_Return);
            return;
        }
        QPushButton* b = box->findChild<QPushButton*>(how);
        QVERIFY(b);
        QTest::mouseClick(b, Qt::LeftButton);
    });
    int result = MsgBox::ShowMessage(MSG_BOX_ASK, QString::fromUtf8("提示"),
                                     QString::fromUtf8("当前文档尚未保存，是否现在保存？"));
    QCOMPARE(result, expected);
}

void MsgBoxTest::saveQuestionHasThreeWays_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("expected");
    // The enum values are stored as int to match the column type; QFETCH needs the same type that
    // addColumn declared.
    QTest::newRow("save") << "okBtn" << int(MsgBox::SAVE_FIRST);
    QTest::newRow("return") << "return" << int(MsgBox::SAVE_FIRST);
    QTest::newRow("do not save") << "cancelBtn" << int(MsgBox::DISCARD);
    // Leaving the question is not an answer to it: the document stays.
    QTest::newRow("escape") << "escape" << int(MsgBox::STAY);
    QTest::newRow("close button") << "closeBtn" << int(MsgBox::STAY);
}

void MsgBoxTest::saveQuestionHasThreeWays()
{
    QFETCH(QString, how);
    QFETCH(int, expected);
    QStringList texts;
    // Capturing texts by reference works because AskSaveDocument blocks in this frame while the
    // action runs. The texts are read before the click or key that ends the box.
    WhenShown([how, &texts](MsgBox* box) {
        for (const char* name : {"textLabel"})
            texts << box->findChild<QLabel*>(name)->text();
        for (const char* name : {"okBtn", "cancelBtn"})
            texts << box->findChild<QPushButton*>(name)->text();
        if (how == "escape" || how == "return") {
            QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : box;
            QTest::keyClick(target, how == "escape" ? Qt::Key_Escape : Qt::Key_Return);
            return;
        }
        QTest::mouseClick(box->findChild<QPushButton*>(how), Qt::LeftButton);
    });
    QCOMPARE(int(MsgBox::AskSaveDocument()), expected);
    // The order is that of the reads above: label, OK button, Cancel button.
    QCOMPARE(texts, QStringList({QString::fromUtf8("当前文档尚未保存，是否现在保存？"), QString::fromUtf8("保 存"),
                                 QString::fromUtf8("不保存")}));
}

// Return presses OK in every kind of box; the close button and the icon
// never take the focus nor become the default button.
void MsgBoxTest::returnPressesOkNeverClose()
{
    // Types 0 to 3 are the ask, prompt, alarm and error boxes, as in the rows of
    // iconFollowsType_data.
    for (int type = 0; type <= 3; ++type) {
        MsgBox box(static_cast<MSG_BOX_TYPE>(type), QString::fromUtf8("提示"), "x");
        QCOMPARE(box.windowTitle(), QString::fromUtf8("提示"));
        QVERIFY(box.findChild<QPushButton*>("okBtn")->isDefault());
        for (const char* name : {"closeBtn", "iconBtn"}) {
            QPushButton* b = box.findChild<QPushButton*>(name);
            QVERIFY2(b->focusPolicy() == Qt::NoFocus && !b->isDefault() && !b->autoDefault(), name);
        }
        QWidget* focused = nullptr;
        WhenShown([&focused](MsgBox* shown) {
            // The widget that has the focus once the box is active.
            shown->activateWindow();
            // Qt gives keyboard focus only within the active window, so reading the focus widget
            // earlier could yield null.
            QTest::qWaitForWindowActive(shown, 60000);
            focused = QApplication::focusWidget();
            // With no focus widget the key goes to the box itself, so the run can still end; the
            // null pointer then fails the comparison after exec.
            QTest::keyClick(focused ? focused : shown, Qt::Key_Return);
        });
        QCOMPARE(box.exec(), 1);
        QCOMPARE(focused, box.findChild<QWidget*>("okBtn"));
    }
}

void MsgBoxTest::errorBoxHasOnlyCentredOk()
{
    MsgBox box(MSG_BOX_ERROR, QString::fromUtf8("错误"), QString::fromUtf8("保存文件失败"));
    QCOMPARE(box.size(), QSize(480, 260));
    // findChild also finds hidden widgets, so this proves that no Cancel button was created at
    // all.
    QVERIFY(!box.findChild<QPushButton*>("cancelBtn"));
    QPushButton* ok = box.findChild<QPushButton*>("okBtn");
    QVERIFY(ok);
    // Centred in the 480 wide box: (480 - 80) / 2 = 200.
    QCOMPARE(ok->geometry(), QRect(200, 210, 80, 40));
    QCOMPARE(ok->text(), QString::fromUtf8("确 定"));
    QVERIFY(box.windowFlags() & Qt::FramelessWindowHint);

    MsgBox ask(MSG_BOX_ASK, "t", "x");
    // With two buttons the row is symmetric: 120 margin, 80 button, 80 gap, 80 button and 120
    // margin add up to 480.
    QCOMPARE(ask.findChild<QPushButton*>("okBtn")->geometry(), QRect(120, 210, 80, 40));
    QCOMPARE(ask.findChild<QPushButton*>("cancelBtn")->geometry(), QRect(280, 210, 80, 40));
}

void MsgBoxTest::iconFollowsType_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("picture");
    QTest::newRow("ask") << 0 << ":/images/msgbox/ic_ask.png";
    QTest::newRow("prompt") << 1 << ":/images/msgbox/ic_prompt.png";
    QTest::newRow("alarm") << 2 << ":/images/msgbox/ic_alarm.png";
    QTest::newRow("error") << 3 << ":/images/msgbox/ic_error.png";
    // A value outside the four known types falls back to the prompt picture.
    QTest::newRow("unknown 7") << 7 << ":/images/msgbox/ic_prompt.png";
}

void MsgBoxTest::iconFollowsType()
{
    QFETCH(int, type);
    QFETCH(QString, picture);
    MsgBox box(static_cast<MSG_BOX_TYPE>(type), "t", "x");
    QPushButton* icon = box.findChild<QPushButton*>("iconBtn");
    QVERIFY(icon);
    QVERIFY2(icon->styleSheet().contains("url(" + picture + ")"), qPrintable(icon->styleSheet()));
    // The style sheet check compares only text and would pass for a missing file; loading the
    // picture proves that the resource exists.
    QVERIFY(!QPixmap(picture).isNull());
}

void MsgBoxTest::longTextWraps()
{
    QString text;
    for (int i = 0; i < 8; ++i)
        text += QString::fromUtf8("证书有效性验证不通过，请联系证书颁发机构。");
    MsgBox box(MSG_BOX_ERROR, "t", text);
    QLabel* label = box.findChild<QLabel*>("textLabel");
    QVERIFY(label);
    QCOMPARE(label->geometry(), QRect(100, 50, 370, 150));
    QVERIFY(label->wordWrap());
    QFontMetrics fm(label->font());
    // Guards the test itself: a text that fitted on one line of 370 pixels would say nothing about
    // wrapping.
    QVERIFY(fm.horizontalAdvance(text) > 370);
    int needed = label->heightForWidth(370);
    QVERIFY2(needed > 2 * fm.height(), "text is laid out on several lines");
}

void MsgBoxTest::dragsWithLeftButtonOnly()
{
    MsgBox box(MSG_BOX_PROMPT, "t", "x");
    box.move(100, 100);
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box, 60000));
    // Read after the window is exposed, so the later checks are relative to wherever it really
    // ended up.
    const QPoint start = box.pos();

    // A complete drag with the right button must leave the box in place.
    SendMouse(&box, QEvent::MouseButtonPress, Qt::RightButton, QPoint(20, 20));
    SendMouse(&box, QEvent::MouseMove, Qt::RightButton, QPoint(60, 50));
    SendMouse(&box, QEvent::MouseButtonRelease, Qt::RightButton, QPoint(60, 50));
    QCOMPARE(box.pos(), start);

    SendMouse(&box, QEvent::MouseButtonPress, Qt::LeftButton, QPoint(20, 20));
    SendMouse(&box, QEvent::MouseMove, Qt::LeftButton, QPoint(60, 50));
    SendMouse(&box, QEvent::MouseButtonRelease, Qt::LeftButton, QPoint(60, 50));
    // The box moves by the pointer's way from press to move: (60, 50) - (20, 20) = (40, 30).
    QCOMPARE(box.pos(), start + QPoint(40, 30));

    // After the release a move no longer drags.
    const QPoint after = box.pos();
    SendMouse(&box, QEvent::MouseMove, Qt::NoButton, QPoint(90, 90));
    QCOMPARE(box.pos(), after);
}

void MsgBoxTest::shadowFrameHoldsTheWidgets()
{
    MsgBox box(MSG_BOX_ASK, "t", "x");
    box.initSetShadow();
    // The frame keeps the plain size of 480 x 260 and gets 6 pixels on each side for the shadow:
    // 480 + 12 = 492 and 260 + 12 = 272.
    QCOMPARE(box.size(), QSize(492, 272));
    QWidget* frame = box.findChild<QWidget*>("widgetShadow");
    QVERIFY(frame);
    QCOMPARE(frame->geometry(), QRect(6, 6, 480, 260));
    QVERIFY(frame->graphicsEffect());
    // Without a translucent background the margin around the frame would be painted as a solid
    // border.
    QVERIFY(box.testAttribute(Qt::WA_TranslucentBackground));
    for (const char* name : {"okBtn", "cancelBtn", "closeBtn", "iconBtn", "textLabel"}) {
        QWidget* w = box.findChild<QWidget*>(name);
        // The widgets must be children of the frame, so their positions count from its corner: the
        // OK button keeps (120, 210) there, which is (126, 216) in the box.
        QVERIFY2(w && w->parentWidget() == frame, name);
    }
    QCOMPARE(box.findChild<QWidget*>("okBtn")->geometry(), QRect(120, 210, 80, 40));
}

void MsgBoxTest::resourcesOfTheProgramsLoad_data()
{
    QTest::addColumn<QString>("path");
    const char* pictures[] = {
        ":/images/pdf.ico", ":/images/ofd.ico", ":/images/open_file.png", ":/images/save.png",
        ":/images/firstpage.png", ":/images/previous.png", ":/images/next.png",
        ":/images/lastpage.png", ":/images/zoom-in-o.png", ":/images/zoom-out-o.png",
        ":/images/sign.png", ":/images/msgbox/close_n.png", ":/images/msgbox/close_h.png",
        ":/images/msgbox/close_p.png", ":/images/verify/verify_pass.bmp",
        ":/images/verify/verify_error.bmp", ":/images/verify/verify_unverified.bmp",
        ":/images/verify/signer_info.bmp",
        ":/images/verify/time_info.bmp",
    };
    for (const char* p : pictures)
        QTest::newRow(p) << QString(p);
}

void MsgBoxTest::resourcesOfTheProgramsLoad()
{
    QFETCH(QString, path);
    InitDesktopResources();
    // A pixmap is null both when the path is not found and when no image reader can decode the
    // data, so this covers the ico, png and bmp formats too.
    QVERIFY2(!QPixmap(path).isNull(), qPrintable(path));
}

void MsgBoxTest::styleSheetOfTheProgramsOpens()
{
    InitDesktopResources();
    QFile qss(":qss/lightblue.qss");
    QVERIFY(qss.open(QIODevice::ReadOnly));
    QString text = QString::fromUtf8(qss.readAll());
    QVERIFY(text.contains("#EAF7FF"));
    // The programs join its words with new lines: the sheet must still parse.
    QString joined = text.split(QRegExp("\\s+"), Qt::SkipEmptyParts).join("\n");
    // A message handler is a plain function pointer, so the lambda cannot capture anything; a
    // static list is reachable without a capture. Being static it outlives the call, hence the
    // clear.
    static QStringList warnings;
    warnings.clear();
    QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType type, const QMessageLogContext&, const QString& msg) {
            if (type == QtWarningMsg)
                warnings << msg;
        });
    qApp->setStyleSheet(joined);
    QWidget w;
    // Polishing applies the style sheet to a widget that is never shown, so that warnings raised
    // at that stage are caught as well.
    w.ensurePolished();
    // The sheet belongs to the whole application and is taken off again. The old handler returns
    // before the check, since a failing QVERIFY2 leaves the function at once and its report should
    // go the normal way.
    qApp->setStyleSheet(QString());
    qInstallMessageHandler(previous);
    QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join("; ")));
}

// Creates the QApplication that widgets need and runs the slots. The moc output is included below
// because the Q_OBJECT class is declared in a source file, not a header.
QTEST_MAIN(MsgBoxTest)
#include "MsgBoxTest.moc"
