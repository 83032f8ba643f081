// sealpick under QtTest: the page-option table, the checks at OK, the answer
// bytes in the segment for OK and for close (written as the service writes a
// request, read as it reads an answer), and the program's exit codes.
#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QtTest>

#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>

#include "SegmentFixture.h"
#include "widget.h"

namespace {

// The picture is one solid colour in a format without alpha, and PNG is lossless, so a test can
// compare a pixel of the drawn thumbnail with this exact colour.
QString PngBase64(int w, int h, QColor colour)
{
    QImage picture(w, h, QImage::Format_RGB32);
    picture.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    return QString::fromLatin1(bytes.toBase64());
}

// The default size is square. Tests pass unequal sides, such as 50 by 100, to see how the list
// fits a picture that does not fill its thumbnail.
QJsonObject Seal(const QString& id, const QString& name, int w = 60, int h = 60)
{
    return QJsonObject{{"sealID", id}, {"sealName", name}, {"sealImage", PngBase64(w, h, QColor(200, 20, 30))}};
}

// isLogin decides what the dialog puts in the PIN field for this key: the placeholder when true,
// nothing when false. An empty seals array is a valid entry and stands for a key that holds no
// seal.
QJsonObject Key(const QString& sn, const QString& cn, bool isLogin, const QJsonArray& seals)
{
    return QJsonObject{{"keySN", sn}, {"certCN", cn}, {"isLogin", isLogin}, {"seals", seals}};
}

// A request as the service writes it: one key with two seals by default.
QJsonObject Request(int uiType, int paramState, int pageCount)
{
    const QJsonArray seals{Seal("S1", QString::fromUtf8("公章")), Seal("S2", QString::fromUtf8("合同章"), 40, 80)};
    return QJsonObject{{"uiType", uiType},   {"paramState", paramState},
                       {"pageCount", pageCount}, {"keepLogin", false},
                       {"keys", QJsonArray{Key("K-001", QString::fromUtf8("张三"), false, seals)}}};
}

// The dialog on the fixture's segment, filled (its deferred fill has run).
class Dialog
{
public:
    // Constructing the widget does not touch the request yet, so the number of keys can still be
    // read from the segment here. A request that is not an object, or has no "keys", gives 0.
    explicit Dialog(ServiceSegment& segment)
        : widget(segment.Key()), keys(QJsonDocument::fromJson(segment.Text()).object().value("keys").toArray().size())
    {
    }
    bool Open()
    {
        if (!widget.Init()) return false;
        widget.show();
        // With no keys in the request the condition below holds at once, so this fixed wait is
        // what gives the deferred fill time to run in that case.
        QTest::qWait(250);
        // The fill runs on a timer; a busy machine can start it late.
        return QTest::qWaitFor([this] { return Child<QComboBox>("certCombo")->count() == keys; }, 120000);
    }
    // Looks a child up by its object name, which makes those names part of what the tests rely on.
    // The result is null when the form has no such child; the helpers below use it unchecked, so
    // they need a form that has the field.
    template <class T> T* Child(const char* name) { return widget.findChild<T*>(name); }
    QLineEdit* Field(const char* name) { return Child<QLineEdit>(name); }
    QString Message() { return Child<QLabel>("message")->text(); }
    void Ok() { QTest::mouseClick(Child<QPushButton>("okButton"), Qt::LeftButton); }
    void Close() { QTest::mouseClick(Child<QPushButton>("closeButton"), Qt::LeftButton); }
    // Clears the field first, then sends single key presses, so the field's own input rules apply
    // as they do to a user. An empty text just leaves the field empty.
    void Type(const char* field, const QString& text)
    {
        Field(field)->clear();
        QTest::keyClicks(Field(field), text);
    }
    // The radio buttons are found by their label, not by an object name. Ids follow the order
    // single page, page range, cross-page (0, 1, 2), and a changed label makes this return null.
    QRadioButton* Option(int id)
    {
        const QList<QRadioButton*> all = widget.findChildren<QRadioButton*>();
        for (QRadioButton* b : all)
            if (b->text() == QString::fromUtf8(id == 0 ? "单页" : id == 1 ? "多页" : "骑缝章")) return b;
        return nullptr;
    }

    Widget widget;
    // Kept as a member because the answer later replaces the request in the segment, after which
    // the keys could no longer be counted.
    const int keys;
};

} // namespace

// QtTest runs the private slots in the order declared and pairs a slot with the one of the same
// name ending in _data. The tests share no state: each makes its own segments, and the last but
// one and the one before it start the real program instead of the widget class.
class WidgetTest : public QObject
{
    Q_OBJECT

private slots:
    void pageOptions_data();
    void pageOptions();
    void okChecksInOrder();
    void answerBytesForOkAndClose();
    void loggedInKeyKeepsItsPlaceholder();
    void sealsFollowTheChosenKey();
    void requestThatIsNotAnObject();
    void foreignSegmentsRefused_data();
    void foreignSegmentsRefused();
    void programExitCodes();
    void killedProgramLeavesTheRequest();
    void screenshots();
};

// Each row overrides members of Request(1, 2, 1). Pages count from zero in the request and in the
// answer but from one in the fields, so "10" typed or shown stands for 9 in the segment.
void WidgetTest::pageOptions_data()
{
    QTest::addColumn<QJsonObject>("extra");   // request members besides the defaults
    QTest::addColumn<int>("option");          // option clicked, -1 none
    QTest::addColumn<QStringList>("typed");   // from, to, slices; "-" keeps the field
    QTest::addColumn<QStringList>("shown");   // from, to, slices as filled from the request
    QTest::addColumn<int>("checked");         // option checked after the fill
    QTest::addColumn<QJsonObject>("answer");  // page members of the answer

    const QStringList keep{"-", "-", "-"};
    QTest::newRow("defaults: one page") << QJsonObject{{"pageCount", 10}} << -1 << keep
                                        << QStringList{"1", "10", "8"} << 0 << QJsonObject{{"signType", 1}};
    // pageFrom 5 would read 6 in the field and is held to the 3 pages there are. The to field also
    // shows 3, although pageTo 1 alone would read 2.
    QTest::newRow("pageFrom beyond the count shows the count")
        << QJsonObject{{"pageCount", 3}, {"pageFrom", 5}, {"pageTo", 1}} << -1 << keep
        << QStringList{"3", "3", "8"} << 0 << QJsonObject{{"signType", 1}};
    // The empty from field answers 0, the first page. 999 is held to page 10 and answers 9. The
    // shown column still holds 1 and 10, because it is compared before anything is typed.
    QTest::newRow("range: empty from, to 999 of 10")
        << QJsonObject{{"pageCount", 10}} << 1 << QStringList{"", "999", "-"} << QStringList{"1", "10", "8"} << 0
        << QJsonObject{{"signType", 2}, {"pageFrom", 0}, {"pageTo", 9}};
    // 7 and 3 answer 6 and 2: each end is converted by itself and the two are not swapped.
    QTest::newRow("range: from 7 to 3 stays reversed")
        << QJsonObject{{"pageCount", 10}} << 1 << QStringList{"7", "3", "-"} << QStringList{"1", "10", "8"} << 0
        << QJsonObject{{"signType", 2}, {"pageFrom", 6}, {"pageTo", 2}};
    // An empty slice field answers 0, not the 8 it was filled with. The answer spells this member
    // "corss" while the request says "cross"; ChooseKey in the service reads the same spelling, so
    // both sides must change together.
    QTest::newRow("cross-page with an empty slice field")
        << QJsonObject{{"pageCount", 4}} << 2 << QStringList{"-", "-", ""} << QStringList{"1", "4", "8"} << 0
        << QJsonObject{{"signType", 4}, {"pageFrom", 0}, {"pageTo", 3}, {"corss", 0}};
    // Nothing is clicked here, so the answer shows that the request's values survive the way
    // through the fields: pageFrom 1 is shown as 2 and answered as 1, and the absent pageTo
    // becomes the last page, shown as 6 and answered as 5.
    QTest::newRow("request's cross-page choice and slices")
        << QJsonObject{{"pageCount", 6}, {"signType", 4}, {"pageFrom", 1}, {"cross", 5}} << -1 << keep
        << QStringList{"2", "6", "5"} << 2 << QJsonObject{{"signType", 4}, {"pageFrom", 1}, {"pageTo", 5}, {"corss", 5}};
    // The form has no option for signType 3. It checks the range option instead, and the answer
    // then says 2 with the full range 0 to 4.
    QTest::newRow("list of pages shows as a range")
        << QJsonObject{{"pageCount", 5}, {"signType", 3}} << -1 << keep << QStringList{"1", "5", "8"} << 1
        << QJsonObject{{"signType", 2}, {"pageFrom", 0}, {"pageTo", 4}};
    QTest::newRow("slices typed are not clamped")
        << QJsonObject{{"pageCount", 2}} << 2 << QStringList{"-", "-", "99"} << QStringList{"1", "2", "8"} << 0
        << QJsonObject{{"signType", 4}, {"pageFrom", 0}, {"pageTo", 1}, {"corss", 99}};
    // The click lands on a disabled option, so the single-page choice stays and the answer has no
    // range.
    QTest::newRow("one page: range and cross-page disabled")
        << QJsonObject{{"pageCount", 1}} << 1 << keep << QStringList{"1", "1", "8"} << 0
        << QJsonObject{{"signType", 1}};
    // The click on the single-page option has no effect because the whole option area is disabled,
    // yet the answer still carries the request's signType 2 and its range.
    QTest::newRow("paramState 0: options shown but fixed")
        << QJsonObject{{"pageCount", 9}, {"paramState", 0}, {"signType", 2}} << 0 << keep
        << QStringList{"1", "9", "8"} << 1 << QJsonObject{{"signType", 2}, {"pageFrom", 0}, {"pageTo", 8}};
}

void WidgetTest::pageOptions()
{
    QFETCH(QJsonObject, extra);
    QFETCH(int, option);
    QFETCH(QStringList, typed);
    QFETCH(QStringList, shown);
    QFETCH(int, checked);
    QFETCH(QJsonObject, answer);

    ServiceSegment segment;
    QVERIFY(segment.IsReady());
    // The row's members are inserted over these defaults, so a row only names what it changes.
    QJsonObject request = Request(1, 2, 1);
    for (auto it = extra.begin(); it != extra.end(); ++it) request.insert(it.key(), it.value());
    QVERIFY(segment.WriteRequest(request));
    Dialog dialog(segment);
    QVERIFY(dialog.Open());

    QCOMPARE(dialog.Field("fromEdit")->text(), shown[0]);
    QCOMPARE(dialog.Field("toEdit")->text(), shown[1]);
    QCOMPARE(dialog.Field("crossEdit")->text(), shown[2]);
    QVERIFY(dialog.Option(checked)->isChecked());
    // The page range belongs to both the range and the cross-page option, the slice field to
    // cross-page alone. isVisible() also needs the window itself to be shown, which Open() has
    // done.
    QCOMPARE(dialog.Child<QWidget>("pageRange")->isVisible(), checked >= 1);
    QCOMPARE(dialog.Child<QWidget>("crossGroup")->isVisible(), checked == 2);
    const bool editable = request.value("paramState").toInt() == 2;
    QCOMPARE(dialog.Child<QWidget>("paramWidget")->isEnabled(), editable);
    const bool onePage = request.value("pageCount").toInt() == 1;
    // A child of a disabled parent reports itself disabled, so with paramState 0 these options are
    // off whatever the page count is.
    QCOMPARE(dialog.Option(1)->isEnabled(), editable && !onePage);
    QCOMPARE(dialog.Option(2)->isEnabled(), editable && !onePage);

    // The click aims at the button's left edge, where the indicator is. A radio button reacts only
    // on its indicator and label, and the centre of a wide one can miss both.
    if (option >= 0) QTest::mouseClick(dialog.Option(option), Qt::LeftButton, {}, QPoint(4, 8));
    const char* fields[] = {"fromEdit", "toEdit", "crossEdit"};
    // Typing comes after the option click, since that click is what brings the range and slice
    // fields into view.
    for (int i = 0; i < 3; ++i)
        if (typed[i] != "-") dialog.Type(fields[i], typed[i]);
    dialog.Type("pinEdit", "123456");
    dialog.Ok();
    QCOMPARE(dialog.Message(), QString());
    const QJsonObject got = segment.Answer();
    // The default of -1 keeps a request still lying in the segment, which has no "code", from
    // passing as a successful answer.
    QCOMPARE(got.value("code").toInt(-1), 0);
    // Presence is compared before the value, so a range member sent along with a single-page
    // choice fails the row instead of going unnoticed.
    for (const char* member : {"signType", "pageFrom", "pageTo", "corss"}) {
        QCOMPARE(got.contains(member), answer.contains(member));
        if (answer.contains(member)) QCOMPARE(got.value(member).toInt(), answer.value(member).toInt());
    }
}

// Each row fails one check at OK. The request without keys has no seals either and still gets the
// certificate message, which shows that the key is checked before the seal.
void WidgetTest::okChecksInOrder()
{
    struct Row {
        const char* what;
        QJsonObject request;
        const char* pin;
        QString message;
    };
    QJsonObject noKeys = Request(2, 2, 3);
    noKeys.remove("keys");
    QJsonObject noSeals = Request(2, 2, 3);
    noSeals.insert("keys", QJsonArray{Key("K-9", "nobody", false, QJsonArray{})});
    const Row rows[] = {
        {"no keys", noKeys, "123456", QString::fromUtf8("请选择签名证书！")},
        {"empty PIN", Request(2, 2, 3), "", QString::fromUtf8("请输入PIN码！")},
        {"key without seals", noSeals, "123456", QString::fromUtf8("当前选择的KEY中没有电子印章！")},
    };
    for (const Row& row : rows) {
        ServiceSegment segment;
        QVERIFY2(segment.WriteRequest(row.request), row.what);
        // The exact text is kept so that a failed OK can be shown to leave the request untouched
        // byte for byte.
        const QByteArray request = segment.Text();
        Dialog dialog(segment);
        QVERIFY(dialog.Open());
        dialog.Type("pinEdit", QString::fromLatin1(row.pin));
        dialog.Ok();
        QVERIFY2(dialog.Message() == row.message, row.what);
        QVERIFY2(segment.Text() == request, "nothing is written after a failed check");
        // The dialog stays open after a failed check, so the user can correct the entry. Closing
        // it afterwards must still answer as a cancel.
        QVERIFY(dialog.widget.isVisible());
        dialog.Close();
        QVERIFY2(segment.Text() == "{\"code\":1}", row.what);
    }
}

// QJsonObject keeps its members sorted by name, so the answer's bytes are predictable and can be
// compared as a whole. Seal S1 appears without a click because the first seal is selected after
// the fill.
void WidgetTest::answerBytesForOkAndClose()
{
    // OK: the answer replaces the longer request; every byte after it is zero.
    ServiceSegment segment;
    QVERIFY(segment.WriteRequest(Request(2, 2, 3)));
    // Needed further down: only when the request was longer than the answer does the check for
    // zeros prove that its tail was erased.
    const int requestLength = segment.Text().size();
    {
        Dialog dialog(segment);
        QVERIFY(dialog.Open());
        // The click toggles the box and the answer says false, so the box starts ticked here even
        // though the request has keepLogin false.
        QTest::mouseClick(dialog.Child<QCheckBox>("keepLogin"), Qt::LeftButton, {}, QPoint(4, 7));
        dialog.Type("pinEdit", "12345678");
        dialog.Ok();
        QVERIFY(!dialog.widget.isVisible());
        QCOMPARE(dialog.Field("pinEdit")->text(), QString()); // the dialog's copy is gone
    }
    const QByteArray expected = "{\"code\":0,\"keepLogin\":false,\"key\":\"K-001\",\"pin\":\"12345678\","
                                "\"seal\":\"S1\",\"signType\":1}";
    QCOMPARE(segment.Text(), expected);
    QVERIFY(requestLength > expected.size());
    QVERIFY(segment.ZeroFrom(expected.size()));
    // The wipe has to clear the answer with its PIN as well, so this time the zeros are checked
    // from the first byte.
    KeySealExchange::Wipe(segment.Data(), segment.Size());
    QVERIFY(segment.ZeroFrom(0));

    // Close: {"code":1}, also when the answer is longer than the request.
    ServiceSegment small;
    // The request is 2 bytes long and the answer {"code":1} is 10, so the answer has to bring its
    // own ending; the zeros are checked from byte 10 on.
    QVERIFY(KeySealExchange::WriteRequest(small.Data(), small.Size(), "{}"));
    Dialog dialog(small);
    QVERIFY(dialog.Open());
    dialog.Close();
    QCOMPARE(small.Text(), QByteArray("{\"code\":1}"));
    QVERIFY(small.ZeroFrom(10));
}

// The PIN field depends on the chosen key: the first key is not logged in and leaves it empty, the
// second is and fills in the placeholder. OK sends that placeholder as "pin", and ChooseKey drops
// it for a key its request listed as logged in.
void WidgetTest::loggedInKeyKeepsItsPlaceholder()
{
    QJsonObject request = Request(1, 2, 2);
    request.insert("keys", QJsonArray{Key("K-A", "alpha", false, {}), Key("K-B", "beta", true, {})});
    ServiceSegment segment;
    QVERIFY(segment.WriteRequest(request));
    Dialog dialog(segment);
    QVERIFY(dialog.Open());
    QCOMPARE(dialog.Field("pinEdit")->text(), QString());
    // Text is typed before the key changes to show that a PIN meant for one key is not carried
    // over to another.
    dialog.Type("pinEdit", "typed");
    dialog.Child<QComboBox>("certCombo")->setCurrentIndex(1);
    const QString placeholder = QString::fromLatin1(Widget::kLoggedInPlaceholder);
    QCOMPARE(placeholder.size(), 14);
    QCOMPARE(dialog.Field("pinEdit")->text(), placeholder); // what was typed is replaced
    dialog.Ok();
    const QJsonObject answer = segment.Answer();
    QCOMPARE(answer.value("key").toString(), QString("K-B"));
    QCOMPARE(answer.value("pin").toString(), placeholder);
    QCOMPARE(answer.value("keepLogin").toBool(), true);
    QVERIFY(!answer.contains("seal"));
}

// Changing the key refills the seal list and the answer must name a seal of the key chosen last.
// The two keys have different numbers of seals, so the count tells whose seals are listed.
void WidgetTest::sealsFollowTheChosenKey()
{
    QJsonObject request = Request(2, 2, 1);
    request.insert("keys", QJsonArray{Key("K-1", "one", false, {Seal("A", "a"), Seal("B", "tall", 50, 100)}),
                                      Key("K-2", "two", false, {Seal("C", "c")})});
    ServiceSegment segment;
    QVERIFY(segment.WriteRequest(request));
    Dialog dialog(segment);
    QVERIFY(dialog.Open());
    QListWidget* list = dialog.Child<QListWidget>("sealList");
    QCOMPARE(list->count(), 2);
    QCOMPARE(list->currentRow(), 0);
    QCOMPARE(list->item(1)->text(), QString("tall"));
    // A tall picture is centred with white beside it: 70 wide inside 140.
    const QImage thumb = list->item(1)->icon().pixmap(140, 140).toImage();
    QCOMPARE(thumb.size(), QSize(140, 140));
    // 50 by 100 scales to 70 by 140, which leaves 35 columns free on each side: x 10 lies in the
    // white margin and x 70 in the picture.
    QCOMPARE(QColor(thumb.pixel(10, 70)), QColor(255, 255, 255));
    QCOMPARE(QColor(thumb.pixel(70, 70)), QColor(200, 20, 30));
    // Row 1 is chosen, the key is switched away and back, and the row is chosen again, because the
    // list is built anew at each change. The expected B is therefore looked up in the refilled
    // list.
    list->setCurrentRow(1);
    dialog.Child<QComboBox>("certCombo")->setCurrentIndex(1);
    QCOMPARE(list->count(), 1);
    dialog.Child<QComboBox>("certCombo")->setCurrentIndex(0);
    list->setCurrentRow(1);
    dialog.Type("pinEdit", "654321");
    dialog.Ok();
    QCOMPARE(segment.Answer().value("seal").toString(), QString("B"));
    QCOMPARE(segment.Answer().value("key").toString(), QString("K-1"));
}

// A JSON array is valid JSON, so Init() accepts it, but it has no members to read. Without a
// uiType the dialog builds the form that has no seal list, shows no keys and can still be closed
// with a proper answer.
void WidgetTest::requestThatIsNotAnObject()
{
    ServiceSegment segment;
    QVERIFY(KeySealExchange::WriteRequest(segment.Data(), segment.Size(), "[1,2,3]"));
    Dialog dialog(segment);
    QVERIFY(dialog.Open());
    QVERIFY(!dialog.Child<QListWidget>("sealList"));
    QCOMPARE(dialog.widget.height(), 260);
    QCOMPARE(dialog.Child<QComboBox>("certCombo")->count(), 0);
    dialog.Close();
    QCOMPARE(segment.Text(), QByteArray("{\"code\":1}"));
}

void WidgetTest::foreignSegmentsRefused_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("otherAccount");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("own, 0600") << 0600 << false << true;
    QTest::newRow("own, 0640") << 0640 << false << false;
    QTest::newRow("own, 0666") << 0666 << false << false;
    // Made by another account, then handed to this user at mode 0600.
    QTest::newRow("another account's, given over") << 0600 << true << false;
}

// Only a segment this user made and keeps private carries a request: into
// any other the dialog writes neither a choice nor a PIN.
void WidgetTest::foreignSegmentsRefused()
{
    QFETCH(int, mode);
    QFETCH(bool, otherAccount);
    QFETCH(bool, accepted);
    // This is the same compact text that WriteRequest puts into the segment, so the two can be
    // compared byte for byte at the end.
    const QByteArray request = QJsonDocument(Request(1, 0, 1)).toJson(QJsonDocument::Compact);
    if (!otherAccount) {
        ServiceSegment segment;
        QVERIFY(segment.WriteRequest(Request(1, 0, 1)));
        QVERIFY(segment.SetMode(mode));
        Widget widget(segment.Key());
        QCOMPARE(widget.Init(), accepted);
        // This calls close() directly and does not press the close button. Even in the accepted
        // row the request is then still in place: an answer is written only through the dialog's
        // own buttons.
        widget.close();
        QCOMPARE(segment.Text(), request);
        return;
    }
    // Only root can turn a child process into another account and so get a segment with a
    // different creator.
    if (geteuid() != 0) QSKIP("a segment of another account needs root (it is made as nobody)");
    const passwd* nobody = getpwnam("nobody");
    QVERIFY(nobody);
    QTemporaryDir dir;
    QVERIFY(QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                                  QFileDevice::ExeGroup | QFileDevice::ExeOther));
    const QString file = ServiceSegment::NewKeyFile(dir);
    QVERIFY(!file.isEmpty());
    // The id 'Q' has to be the one KeySealExchange::SegmentId uses for the same file; otherwise
    // the lookup after the fork finds no segment.
    const key_t key = ftok(QFile::encodeName(file).constData(), 'Q');
    // The other account makes the segment, puts a request in it and hands it
    // over to this user: owner and mode look right, only the creator differs.
    const uid_t me = geteuid();
    const gid_t myGroup = getegid();
    const pid_t child = fork();
    // The child leaves with _exit at every end, so it runs none of the parent's destructors or
    // exit handlers, which would delete the shared temporary folder. Each code from 2 to 5 names
    // the step that failed.
    if (child == 0) {
        // Groups are dropped before the user, since a process that has given up root may no longer
        // change its groups.
        if (setgroups(0, nullptr) != 0 || setresgid(nobody->pw_gid, nobody->pw_gid, nobody->pw_gid) != 0 ||
            setresuid(nobody->pw_uid, nobody->pw_uid, nobody->pw_uid) != 0)
            _exit(2);
        // IPC_EXCL makes the call fail if the segment already exists, so success means that this
        // account is the creator.
        const int id = shmget(key, KeySealExchange::kSegmentSize, IPC_CREAT | IPC_EXCL | 0666);
        void* data = id == -1 ? reinterpret_cast<void*>(-1) : shmat(id, nullptr, 0);
        if (data == reinterpret_cast<void*>(-1)) _exit(3);
        // No ending is copied: a new segment is filled with zeros, and the byte after the request
        // ends the text.
        memcpy(data, request.constData(), static_cast<size_t>(request.size()));
        shmdt(data);
        shmid_ds status;
        if (shmctl(id, IPC_STAT, &status) != 0) _exit(4);
        // IPC_SET can change owner, group and mode but not the recorded creator, which is the one
        // trace the dialog has left to refuse by.
        status.shm_perm.uid = me;
        status.shm_perm.gid = myGroup;
        status.shm_perm.mode = static_cast<unsigned short>(mode);
        _exit(shmctl(id, IPC_SET, &status) == 0 ? 0 : 5);
    }
    int status = -1;
    QVERIFY(child > 0 && waitpid(child, &status, 0) == child);
    // The raw wait status is compared, so only a normal exit with code 0 passes. A child that
    // ended with 3 shows up here as 768 (3 times 256).
    QCOMPARE(status, 0);
    const int id = KeySealExchange::SegmentId(file);
    QVERIFY(id != -1);
    // Held by the test meanwhile, as the other account would hold it to read the answer.
    const char* data = static_cast<const char*>(shmat(id, nullptr, SHM_RDONLY));
    QVERIFY(data != reinterpret_cast<const char*>(-1));
    {
        Widget widget(file);
        QCOMPARE(widget.Init(), accepted);
        widget.close();
    }
    // The text is taken before the detach below, after which the pointer is no longer valid.
    const QByteArray after = KeySealExchange::ReadText(data, KeySealExchange::kSegmentSize);
    shmdt(data);
    // A System V segment outlives the processes that used it, so the test has to remove it itself.
    shmctl(id, IPC_RMID, nullptr);
    QCOMPARE(after, request);
}

// An exit code keeps only the low 8 bits of the value returned, which is why -1 and -2 are seen as
// 255 and 254.
void WidgetTest::programExitCodes()
{
    auto run = [](const QStringList& args) {
        QProcess process;
        process.start(SEALPICK_PROGRAM, args);
        // A program that opened its dialog instead of refusing would wait for a user. It is killed
        // after 20 seconds and reported as -1000, which no real exit code can equal.
        if (!process.waitForFinished(20000)) {
            process.kill();
            process.waitForFinished();
            return -1000;
        }
        return process.exitCode();
    };
    QCOMPARE(run({}), 255);                           // -1: no key
    QCOMPARE(run({"1"}), 254);                        // -2: no such segment
    ServiceSegment notJson;
    QVERIFY(KeySealExchange::WriteRequest(notJson.Data(), notJson.Size(), "{\"uiType\":2,"));
    QCOMPARE(run({notJson.Key()}), 254);              // -2: not JSON, segment unchanged
    QCOMPARE(notJson.Text(), QByteArray("{\"uiType\":2,"));
    ServiceSegment unended;
    memset(unended.Data(), '{', unended.Size());      // no zero byte inside the segment
    QCOMPARE(run({unended.Key()}), 254);
    QCOMPARE(unended.Data()[unended.Size() - 1], '{');
}

// A killed process cannot write an answer, so the request has to be recognisable as such.
// ChooseKey does this by the missing "code".
void WidgetTest::killedProgramLeavesTheRequest()
{
    ServiceSegment segment;
    QVERIFY(segment.WriteRequest(Request(2, 2, 3)));
    const QByteArray request = segment.Text();
    QProcess process;
    process.start(SEALPICK_PROGRAM, {segment.Key()});
    QVERIFY(process.waitForStarted());
    // The wait has to time out: a program that ended by itself within 1.5 seconds never showed a
    // dialog to kill.
    QVERIFY(!process.waitForFinished(1500)); // the dialog waits for the user
    process.kill();
    process.waitForFinished();
    // The service reads its own request back: neither "code" nor "key", a failed selection.
    QCOMPARE(segment.Text(), request);
    QVERIFY(!segment.Answer().contains("code"));
}

void WidgetTest::screenshots()
{
    const QString folder = qEnvironmentVariable("SEALPICK_SCREENSHOTS");
    if (folder.isEmpty()) QSKIP("pictures are taken by the sealpick_screenshots test under Xvfb");
    QVERIFY(QDir().mkpath(folder));
    for (int uiType : {2, 1}) {
        QJsonObject request = Request(uiType, 2, 12);
        // The cross-page choice brings both the page range and the slice field into the picture.
        request.insert("signType", 4);
        ServiceSegment segment;
        QVERIFY(segment.WriteRequest(request));
        Dialog dialog(segment);
        QVERIFY(dialog.Open());
        dialog.Type("pinEdit", "123456");
        // The picture is taken from the screen and not from the widget, so the window needs time
        // to be painted with the typed PIN.
        QTest::qWait(300);
        const QPixmap shot = dialog.widget.screen()->grabWindow(0, dialog.widget.x(), dialog.widget.y(),
                                                                dialog.widget.width(), dialog.widget.height());
        QVERIFY(shot.save(folder + (uiType == 2 ? "/sealpick_with_seals.png" : "/sealpick_login_only.png")));
        dialog.Close();
    }
}

// Q_OBJECT is used in a source file here, so the moc output has to be included at the end, after
// the class is defined.
QTEST_MAIN(WidgetTest)
#include "WidgetTest.moc"
