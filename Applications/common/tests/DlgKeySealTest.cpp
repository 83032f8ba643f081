// The key and seal dialog driven as a user would, over software keys made by
// tirvo-softkey in a temporary key root: choosing the key, the seal and the
// PIN, wrong PINs, a key with an open session, the page options.
#include <QtTest>

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>

#include <memory>

#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include "DlgKeySeal.h"
#include "ScopedEnv.h"
#include "SoftKeyFixture.h"
#include "SysConfig.h"
#include "TLog.h"

using namespace TIRVO_CRYPTO;

namespace {

const char kPin[] = "11111111";
const char kWrongPin[] = "00000000";

QString U(const char* text)
{
    return QString::fromUtf8(text);
}

} // namespace

// Qt Test runs the slots in the order declared here, and they share one key box, so login
// sessions, tries left and the stored keep-login setting carry over from one test to the next.
// Tests that depend on such state set it first, by logging in or out or through SysConfig; a
// successful login brings back the full six tries. Keep that in mind when moving or adding a slot:
// wrongPinShowsTheTriesLeft, for one, expects a key on which no try has been spent.
class DlgKeySealTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void offersOnlyKeysWithReadableCertificates();
    void listsTheSealsOfTheChosenKey();
    void emptyPinIsRefusedWithoutLogin();
    void wrongPinShowsTheTriesLeft();
    void rightPinLogsInAndHandsOverTheSeal();
    void loggedInKeyIsNotLoggedInAgain();
    void placeholderFollowsTheBuild();
    void keepPinIsStoredOnConfirmation();
    void signTypeAndPages_data();
    void signTypeAndPages();
    void onePageDocumentOffersSinglePageOnly();
    void keyWithoutSealsCannotConfirm();
    void closingDetachesNothing();
    void lastWrongPinLocksTheKey();
    void dragsWithLeftButtonOnly();
    void returnInThePinFieldConfirms();
    void failedTriesLeaveTheFieldEmpty();
    void refusalsAfterLoginLogOut();
    void disabledChoicesLookDisabled();
    void logsAtTheProgramsLevels();
    void loginFailuresSayWhatHappened();
    void refusedPlaceholderIsCleared();
    void anotherCertificateClearsTheError();
    void longNamesShortenAtACharacterWithTooltips();
    void opensWithTheFocusInThePinField();
    void pinCheckBehindAnotherHolderKeepsTheWindowAlive();

private:
    std::unique_ptr<DlgKeySeal> Open(unsigned int maxPage);
    IKeyObject* Key(const QString& serial);
    void Choose(DlgKeySeal* dlg, const QString& commonName);
    void TypePin(DlgKeySeal* dlg, const QString& pin);
    void ClickOk(DlgKeySeal* dlg);
    QString Error(DlgKeySeal* dlg);

    QTemporaryDir m_dir;
    ScopedEnv m_env;  // restored before the folder goes
    QString m_root;
    // Created in initTestCase and destroyed in cleanupTestCase. The dialogs and Key() work on this
    // same box, which is why a test can compare a dialog's m_pKey with the pointer from Key().
    void* m_box = nullptr;
};

// Prepares what the tests share, in an order that matters: the environment and log path first,
// then the keys on disk, and last the engines, the box and the enumeration that has to find those
// keys. The key root, the configuration folder and the log path lie in the temporary folder, apart
// from the user's own.
void DlgKeySealTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_root = m_dir.filePath("keys");
    QDir().mkpath(m_root);
    QDir().mkpath(m_dir.filePath("config"));
    m_env.Set("TIRVO_KEY_ROOT", QFile::encodeName(m_root).toStdString());
    m_env.Set("XDG_CONFIG_HOME", QFile::encodeName(m_dir.filePath("config")).toStdString());
    QCoreApplication::setOrganizationName("TIRVO");
    QCoreApplication::setApplicationName("PDFBench");
    TCommon::TLogger::SetLogFilePath(QFile::encodeName(m_dir.filePath("log/")).constData());

    QVERIFY(!SoftKeyFixture::MakeKey(m_root, "rsa", kPin, U("张三"), "K1SEALS").isEmpty());
    QString red = SoftKeyFixture::MakeSealPicture(m_dir.path(), "red", Qt::red, 200);
    QString blue = SoftKeyFixture::MakeSealPicture(m_dir.path(), "blue", Qt::blue, 200);
    // The two seals of K1SEALS differ in colour, name and size (40 and 42), so a test can tell
    // which one the dialog handed over.
    QVERIFY(SoftKeyFixture::AddSeal(m_root, "K1SEALS", red, U("合同章"), 40, 40));
    QVERIFY(SoftKeyFixture::AddSeal(m_root, "K1SEALS", blue, U("公章"), 42, 42));
    // This key gets a seal as well, so its absence from the dialog's list is down to the broken
    // certificate. K3NOSEAL below is the opposite case: a readable certificate without a seal,
    // which is listed.
    QVERIFY(!SoftKeyFixture::MakeKey(m_root, "sm2", kPin, "Broken Cert", "K2BROKEN").isEmpty());
    QVERIFY(SoftKeyFixture::AddSeal(m_root, "K2BROKEN", red, U("坏证书章"), 40, 40));
    QVERIFY(SoftKeyFixture::BreakCertificate(m_root, "K2BROKEN"));
    QVERIFY(!SoftKeyFixture::MakeKey(m_root, "sm2", kPin, U("无印章"), "K3NOSEAL").isEmpty());
    // The locking test uses up the tries of this key for good, so it has one of its own and
    // K1SEALS stays usable.
    QVERIFY(!SoftKeyFixture::MakeKey(m_root, "rsa", kPin, U("锁定测试"), "K4LOCK").isEmpty());
    QVERIFY(SoftKeyFixture::AddSeal(m_root, "K4LOCK", red, U("章"), 40, 40));

    QCOMPARE(InitEngines(), 0);
    m_box = CreateKeyBox();
    QVERIFY(m_box);
    QCOMPARE(EnumUKeys(m_box), 0);
}

void DlgKeySealTest::cleanupTestCase()
{
    // m_box is still null when initTestCase stopped at a failed check before creating it. The box
    // goes before the engines are shut down, the reverse of the order in which they were set up.
    if (m_box)
        DestroyKeyBox(m_box);
    UnintEngines();
}

// Looks the key up in the box by serial number and returns null when it is not there. The pointer
// belongs to the box, so callers do not free it; after a new enumeration it is fetched again.
IKeyObject* DlgKeySealTest::Key(const QString& serial)
{
    unsigned int count = 0;
    GetUKeyCount(m_box, &count);
    for (unsigned int i = 0; i < count; ++i) {
        IKeyObject* key = GetUKey(m_box, i);
        if (key && serial == QString::fromUtf8(key->GetKeySerialNumber()))
            return key;
    }
    return nullptr;
}

// Returns a dialog that is shown and filled. It uses show() and not exec(), so the test keeps
// control, drives the widgets itself and reads result() afterwards. The page count is set before
// the lists and fields are filled.
std::unique_ptr<DlgKeySeal> DlgKeySealTest::Open(unsigned int maxPage)
{
    std::unique_ptr<DlgKeySeal> dlg(new DlgKeySeal(m_box));
    dlg->SetMaxPage(maxPage);
    dlg->show();
    // The lists are filled by the first timer event, 100 ms after the dialog is built.
    QLineEdit* to = dlg->findChild<QLineEdit*>("pageToEdit");
    // A failed QTRY_VERIFY executes a bare return, which does not fit a function returning a
    // pointer, so the check sits in a lambda. On a timeout the test is marked as failed, but just
    // the lambda is left and the caller still gets the dialog.
    [&]() { QTRY_VERIFY_WITH_TIMEOUT(!to->text().isEmpty(), 60000); }();
    return dlg;
}

// Selects by the text shown in the list, so it suits names short enough to be shown whole. A
// missing name marks the test as failed, yet the return ends this helper alone and the caller goes
// on with the former choice.
void DlgKeySealTest::Choose(DlgKeySeal* dlg, const QString& commonName)
{
    QComboBox* certs = dlg->findChild<QComboBox*>("certList");
    int index = certs->findText(commonName);
    QVERIFY2(index >= 0, qPrintable(commonName));
    certs->setCurrentIndex(index);
}

// Replaces whatever the field holds, a placeholder included, by key presses. Unlike setText() or
// clear(), these make the line edit emit textEdited, as typing by a user does.
void DlgKeySealTest::TypePin(DlgKeySeal* dlg, const QString& pin)
{
    QLineEdit* edit = dlg->findChild<QLineEdit*>("pinEdit");
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Backspace);
    QTest::keyClicks(edit, pin);
}

void DlgKeySealTest::ClickOk(DlgKeySeal* dlg)
{
    QTest::mouseClick(dlg->findChild<QPushButton*>("okBtn"), Qt::LeftButton);
}

QString DlgKeySealTest::Error(DlgKeySeal* dlg)
{
    return dlg->findChild<QLabel*>("errorLabel")->text();
}

void DlgKeySealTest::offersOnlyKeysWithReadableCertificates()
{
    auto dlg = Open(10);
    QComboBox* certs = dlg->findChild<QComboBox*>("certList");
    QStringList names;
    for (int i = 0; i < certs->count(); ++i)
        names << certs->itemText(i);
    // Both lists are sorted before they are compared, so the test does not depend on the order in
    // which the keys are enumerated.
    names.sort();
    QStringList expected = {U("张三"), U("无印章"), U("锁定测试")};
    expected.sort();
    QCOMPARE(names, expected);
    // The first certificate is chosen from the start, without any action by the user.
    QCOMPARE(certs->currentIndex(), 0);
}

void DlgKeySealTest::listsTheSealsOfTheChosenKey()
{
    auto dlg = Open(10);
    Choose(dlg.get(), U("张三"));
    QListWidget* seals = dlg->findChild<QListWidget*>("sealList");
    QCOMPARE(seals->count(), 2);
    QStringList names = {seals->item(0)->text(), seals->item(1)->text()};
    names.sort();
    QStringList expected = {U("公章"), U("合同章")};
    expected.sort();
    QCOMPARE(names, expected);
    QCOMPARE(seals->item(0)->type(), int(QListWidgetItem::UserType));
    // A seal is preselected too, so a user with one seal can confirm without touching the list.
    QCOMPARE(seals->currentRow(), 0);
    QPixmap thumb = seals->item(0)->icon().pixmap(140, 140);
    QCOMPARE(thumb.size(), QSize(140, 140));
    // The picture's colour shows in the middle of the thumbnail, on white corners.
    QImage image = thumb.toImage();
    QCOMPARE(QColor(image.pixel(2, 2)), QColor(Qt::white));
    // The centre is merely required not to be white: the seals are red and blue, and either may be
    // the first item.
    QColor centre = image.pixel(70, 70);
    QVERIFY(centre != QColor(Qt::white));
}

void DlgKeySealTest::emptyPinIsRefusedWithoutLogin()
{
    IKeyObject* key = Key("K1SEALS");
    QVERIFY(key);
    // Has to come before the dialog is opened, since a key with an open session can show a
    // placeholder and the field would then not be empty.
    key->Logout();
    auto dlg = Open(10);
    Choose(dlg.get(), U("张三"));
    QLineEdit* pin = dlg->findChild<QLineEdit*>("pinEdit");
    QVERIFY(pin->text().isEmpty());
    ClickOk(dlg.get());
    QCOMPARE(Error(dlg.get()), U("请输入PIN码！"));
    // The refusal puts the focus back into the PIN field, so the user can type at once.
    QCOMPARE(dlg->focusWidget(), static_cast<QWidget*>(pin));
    QVERIFY(dlg->isVisible());
    QVERIFY(!key->IsLogin());
}

// Counts from the full six tries, so one wrong PIN has to leave 5. It follows the empty-PIN test
// on purpose: had that one reached the key with a login, the number here would be 4.
void DlgKeySealTest::wrongPinShowsTheTriesLeft()
{
    IKeyObject* key = Key("K1SEALS");
    auto dlg = Open(10);
    Choose(dlg.get(), U("张三"));
    TypePin(dlg.get(), kWrongPin);
    ClickOk(dlg.get());
    // 6 tries, none used before (the empty PIN was not tried).
    QCOMPARE(Error(dlg.get()), U("输入的PIN错误，再错误 5 次后密钥介质将被锁定！"));
    QVERIFY(dlg->m_pKey == nullptr);
    QVERIFY(dlg->isVisible());
    QVERIFY(!key->IsLogin());
}

void DlgKeySealTest::rightPinLogsInAndHandsOverTheSeal()
{
    IKeyObject* key = Key("K1SEALS");
    auto dlg = Open(10);
    Choose(dlg.get(), U("张三"));
    QListWidget* seals = dlg->findChild<QListWidget*>("sealList");
    // The order of the seals is not fixed, so the row is found by name; with two seals, if it is
    // not row 0 it is row 1.
    int blue = seals->item(0)->text() == U("公章") ? 0 : 1;
    seals->setCurrentRow(blue);
    TypePin(dlg.get(), kPin);
    ClickOk(dlg.get());
    QCOMPARE(dlg->result(), int(QDialog::Accepted));
    QVERIFY(!dlg->isVisible());
    // The dialog hands back the box's own key object and not another one for the same key, so the
    // session it opened is visible through key.
    QCOMPARE(dlg->m_pKey, key);
    QVERIFY(key->IsLogin());
    QVERIFY(dlg->m_pSeal);
    QCOMPARE(QString::fromUtf8(dlg->m_pSeal->GetSealName()), U("公章"));
    QCOMPARE(dlg->m_pSeal->GetWidth(), 42u);
    // No radio button was touched; 1 is the value the single-page choice gives in
    // signTypeAndPages_data.
    QCOMPARE(dlg->m_nSignType, 1);
    // The caller owns the detached seal; the dialog's list no longer does.
    IKXSealInfo* seal = dlg->m_pSeal;
    // Destroying the dialog first shows that the seal outlives it: reading the width afterwards
    // would touch freed memory if the dialog still owned it.
    dlg.reset();
    QCOMPARE(seal->GetWidth(), 42u);
    // A confirmed dialog leaves the seal to its caller, so the tests that end in Accepted release
    // it with this call.
    KXFreeSealInfo(seal);
}

void DlgKeySealTest::loggedInKeyIsNotLoggedInAgain()
{
    // With the setting on, both builds show the placeholder for a key with an open session; the
    // OFD build would otherwise leave the field empty.
    SysConfig::Instance()->SetKeepLogin(true);
    IKeyObject* key = Key("K1SEALS");
    unsigned int tries = 0;
    QCOMPARE(key->Login(kPin, &tries), 0);  // a good login restores every try
    {
        auto dlg = Open(10);
        Choose(dlg.get(), U("张三"));
        QLineEdit* pin = dlg->findChild<QLineEdit*>("pinEdit");
        // The placeholder has 14 characters and the test PIN 8, so the length alone tells that the
        // field does not hold the PIN.
        QCOMPARE(pin->text().size(), 14);
        QCOMPARE(pin->echoMode(), QLineEdit::Password);
        ClickOk(dlg.get());
        QCOMPARE(dlg->result(), int(QDialog::Accepted));
        QVERIFY(key->IsLogin());
        KXFreeSealInfo(dlg->m_pSeal);
    }
    // No login was tried with the placeholder: one wrong PIN now leaves 5 tries.
    QVERIFY(key->Login(kWrongPin, &tries) != 0);
    QCOMPARE(tries, 5u);
    // Brings back the try just spent, so the next dialog counts from six again and its one wrong
    // PIN leaves 5.
    QCOMPARE(key->Login(kPin, &tries), 0);
    {
        // Typing into the field makes OK log in with what was typed.
        auto dlg = Open(10);
        Choose(dlg.get(), U("张三"));
        TypePin(dlg.get(), kWrongPin);
        ClickOk(dlg.get());
        QCOMPARE(Error(dlg.get()), U("输入的PIN错误，再错误 5 次后密钥介质将被锁定！"));
        QVERIFY(dlg->isVisible());
        // Choosing a key without a session empties the placeholder.
        Choose(dlg.get(), U("张三"));
    }
    // Logging in and straight out again restores the tries and makes sure that no session is left
    // for the dialog opened next.
    QCOMPARE(key->Login(kPin, &tries), 0);
    key->Logout();
    auto dlg = Open(10);
    Choose(dlg.get(), U("张三"));
    QVERIFY(dlg->findChild<QLineEdit*>("pinEdit")->text().isEmpty());
}

// A key with an open session shows the placeholder in the PDF program's
// build always, in the OFD program's build only while "记住密码" is ticked.
void DlgKeySealTest::placeholderFollowsTheBuild()
{
#ifdef TIRVO_OFD_BUILD
    const bool ofd = true;
#else
    const bool ofd = false;
#endif
    IKeyObject* key = Key("K1SEALS");
    unsigned int tries = 0;
    QCOMPARE(key->Login(kPin, &tries), 0);
    // With the session open and the setting off, the PDF build expects 14 characters and the OFD
    // build 0; with it on, both expect 14. The setting is written before the dialog is built, as
    // the check box has to show the stored value.
    for (bool keep : {false, true}) {
        SysConfig::Instance()->SetKeepLogin(keep);
        auto dlg = Open(10);
        Choose(dlg.get(), U("张三"));
        QCOMPARE(dlg->findChild<QCheckBox*>("keepPinBox")->isChecked(), keep);
        const int shown = (keep || !ofd) ? 14 : 0;
        QCOMPARE(dlg->findChild<QLineEdit*>("pinEdit")->text().size(), shown);
        if (shown == 0) {
            // An empty field is refused as ever: no login, the session stays.
            ClickOk(dlg.get());
            QCOMPARE(Error(dlg.get()), U("请输入PIN码！"));
            QVERIFY(key->IsLogin());
        }
    }
    key->Logout();
}

// Confirms once with the box ticked and once without, and looks at the result twice: in SysConfig
// directly, and in a dialog opened afterwards, which has to start with the box in the stored
// state.
void DlgKeySealTest::keepPinIsStoredOnConfirmation()
{
    for (bool keep : {true, false}) {
        auto dlg = Open(10);
        Choose(dlg.get(), U("张三"));
        QCheckBox* box = dlg->findChild<QCheckBox*>("keepPinBox");
        box->setChecked(keep);
        // The session of the previous round may still be open and its placeholder in the field;
        // TypePin replaces it, so the PIN typed is what the dialog takes.
        TypePin(dlg.get(), kPin);
        ClickOk(dlg.get());
        QCOMPARE(dlg->result(), int(QDialog::Accepted));
        QCOMPARE(SysConfig::Instance()->GetKeepLogin(), keep);
        KXFreeSealInfo(dlg->m_pSeal);
        auto next = Open(10);
        QCOMPARE(next->findChild<QCheckBox*>("keepPinBox")->isChecked(), keep);
    }
}

// The first four columns say what the user does, the last four what the dialog has to report.
// Inputs for fields that a choice keeps hidden stay empty and are not typed.
void DlgKeySealTest::signTypeAndPages_data()
{
    QTest::addColumn<QString>("radio");
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::addColumn<QString>("cross");
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("pageFrom");
    QTest::addColumn<int>("pageTo");
    QTest::addColumn<int>("crossCount");
    // Nothing is typed here, so the row shows the starting values: pages 1 to 10 for a document of
    // 10 pages, and a cross count of 8.
    QTest::newRow("single") << "singleRadio" << "" << "" << "" << 1 << 1 << 10 << 8;
    QTest::newRow("range clamped to 10 pages") << "multiRadio" << "1" << "25" << "" << 2 << 1 << 10 << 8;
    // The range is not put in order: 7 to 3 comes out as 7 to 3, so code that uses it has to cope
    // with a start after the end.
    QTest::newRow("range kept reversed") << "multiRadio" << "7" << "3" << "" << 2 << 7 << 3 << 8;
    // Emptied fields count as page 1, for the end as well, and do not fall back to the last page.
    QTest::newRow("range empty fields") << "multiRadio" << "" << "" << "" << 2 << 1 << 1 << 8;
    // The cross rows show the limits: 3 is raised to 6, 20 is lowered to 12, and 8 lies between
    // them and is kept.
    QTest::newRow("cross 3 gives 6") << "crossRadio" << "1" << "8" << "3" << 4 << 1 << 8 << 6;
    QTest::newRow("cross 20 gives 12") << "crossRadio" << "1" << "8" << "20" << 4 << 1 << 8 << 12;
    QTest::newRow("cross 8 stays") << "crossRadio" << "2" << "9" << "8" << 4 << 2 << 9 << 8;
}

void DlgKeySealTest::signTypeAndPages()
{
    QFETCH(QString, radio);
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(QString, cross);
    QFETCH(int, type);
    QFETCH(int, pageFrom);
    QFETCH(int, pageTo);
    QFETCH(int, crossCount);
    IKeyObject* key = Key("K1SEALS");
    unsigned int tries = 0;
    // No PIN is typed in this test, so the confirmation rests on the session opened here.
    QCOMPARE(key->Login(kPin, &tries), 0);
    auto dlg = Open(10);
    Choose(dlg.get(), U("张三"));
    // Clicks near the left edge, at the button's indicator: a click in the middle, the default,
    // can land beside the label of a wide radio button, where it has no effect.
    QTest::mouseClick(dlg->findChild<QRadioButton*>(radio), Qt::LeftButton, Qt::NoModifier, QPoint(5, 8));
    QWidget* pageGroup = dlg->findChild<QWidget*>("pageGroup");
    QWidget* crossGroup = dlg->findChild<QWidget*>("crossGroup");
    // isVisibleTo() asks whether the group would show with the dialog, so the answer does not
    // depend on the dialog's own visibility. The page range belongs to two choices, the cross
    // count to one.
    QCOMPARE(pageGroup->isVisibleTo(dlg.get()), radio != "singleRadio");
    QCOMPARE(crossGroup->isVisibleTo(dlg.get()), radio == "crossRadio");
    if (radio != "singleRadio") {
        const QPair<const char*, QString> fields[] = {
            {"pageFromEdit", from}, {"pageToEdit", to}, {"crossEdit", cross}};
        for (const auto& f : fields) {
            QLineEdit* edit = dlg->findChild<QLineEdit*>(f.first);
            // For a page range the cross field is hidden and is passed over, so its starting value
            // of 8 remains and is what those rows expect.
            if (!edit->isVisibleTo(dlg.get()))
                continue;
            // Emptied first because the fields come with starting values: typing 25 behind an
            // existing 10 would make 1025.
            edit->clear();
            QTest::keyClicks(edit, f.second);
        }
    }
    ClickOk(dlg.get());
    QCOMPARE(dlg->result(), int(QDialog::Accepted));
    QCOMPARE(dlg->m_nSignType, type);
    QCOMPARE(dlg->m_nPageFrom, pageFrom);
    QCOMPARE(int(dlg->m_nPageTo), pageTo);
    QCOMPARE(int(dlg->m_nCrossCount), crossCount);
    KXFreeSealInfo(dlg->m_pSeal);
}

// With one page there is nothing to range over: both page fields read 1, and the two choices that
// need several pages are disabled, which leaves the single-page one checked.
void DlgKeySealTest::onePageDocumentOffersSinglePageOnly()
{
    auto dlg = Open(1);
    QCOMPARE(dlg->findChild<QLineEdit*>("pageFromEdit")->text(), QString("1"));
    QCOMPARE(dlg->findChild<QLineEdit*>("pageToEdit")->text(), QString("1"));
    QVERIFY(!dlg->findChild<QRadioButton*>("multiRadio")->isEnabled());
    QVERIFY(!dlg->findChild<QRadioButton*>("crossRadio")->isEnabled());
    QVERIFY(dlg->findChild<QRadioButton*>("singleRadio")->isChecked());
}

void DlgKeySealTest::keyWithoutSealsCannotConfirm()
{
    auto dlg = Open(10);
    Choose(dlg.get(), U("无印章"));
    QCOMPARE(dlg->findChild<QListWidget*>("sealList")->count(), 0);
    // The right PIN is typed, so the refusal can come from nothing but the missing seals.
    TypePin(dlg.get(), kPin);
    ClickOk(dlg.get());
    QCOMPARE(Error(dlg.get()), U("当前选择的KEY中没有电子印章！"));
    QVERIFY(dlg->isVisible());
    QVERIFY(dlg->m_pSeal == nullptr);
}

void DlgKeySealTest::closingDetachesNothing()
{
    auto dlg = Open(10);
    Choose(dlg.get(), U("张三"));
    // Chooses a seal before closing, so the null m_pSeal below is not just the result of an empty
    // selection. With nothing handed over, the caller has nothing to free.
    dlg->findChild<QListWidget*>("sealList")->setCurrentRow(1);
    QTest::mouseClick(dlg->findChild<QPushButton*>("closeBtn"), Qt::LeftButton);
    QCOMPARE(dlg->result(), int(QDialog::Rejected));
    QVERIFY(!dlg->isVisible());
    QVERIFY(dlg->m_pSeal == nullptr);
    // Escape rejects as well.
    auto other = Open(10);
    QTest::keyClick(other.get(), Qt::Key_Escape);
    QCOMPARE(other->result(), int(QDialog::Rejected));
    QVERIFY(other->m_pSeal == nullptr);
}

void DlgKeySealTest::lastWrongPinLocksTheKey()
{
    auto dlg = Open(10);
    Choose(dlg.get(), U("锁定测试"));
    // Six tries make five counted refusals, from 5 down to 1; the sixth wrong PIN, after the loop,
    // locks the key. The key stays locked for the rest of the run, and no later test logs in to
    // it.
    for (int left = 5; left >= 1; --left) {
        TypePin(dlg.get(), kWrongPin);
        ClickOk(dlg.get());
        QCOMPARE(Error(dlg.get()), U("输入的PIN错误，再错误 %1 次后密钥介质将被锁定！").arg(left));
    }
    TypePin(dlg.get(), kWrongPin);
    ClickOk(dlg.get());
    QCOMPARE(Error(dlg.get()), U("密钥介质已经被锁定，请联系客服解锁！"));
    // Even the right PIN no longer opens it.
    TypePin(dlg.get(), kPin);
    ClickOk(dlg.get());
    QCOMPARE(Error(dlg.get()), U("密钥介质已经被锁定，请联系客服解锁！"));
    QVERIFY(dlg->isVisible());
}

void DlgKeySealTest::dragsWithLeftButtonOnly()
{
    auto dlg = Open(10);
    dlg->move(50, 60);
    // The position is read back after the move, not assumed, since the platform may place the
    // window elsewhere.
    const QPoint start = dlg->pos();
    // Builds the events the way Qt delivers them: a move names no button of its own but lists the
    // one held down, and a release no longer lists the button just let go. sendEvent() delivers at
    // once, so the position can be checked without waiting.
    auto send = [&](QEvent::Type type, Qt::MouseButton button, QPoint local) {
        QMouseEvent e(type, local, dlg->mapToGlobal(local), type == QEvent::MouseMove ? Qt::NoButton : button,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button),
                      Qt::NoModifier);
        QApplication::sendEvent(dlg.get(), &e);
    };
    send(QEvent::MouseButtonPress, Qt::RightButton, QPoint(300, 20));
    send(QEvent::MouseMove, Qt::RightButton, QPoint(320, 45));
    send(QEvent::MouseButtonRelease, Qt::RightButton, QPoint(320, 45));
    QCOMPARE(dlg->pos(), start);
    send(QEvent::MouseButtonPress, Qt::LeftButton, QPoint(300, 20));
    send(QEvent::MouseMove, Qt::LeftButton, QPoint(320, 45));
    // The point is mapped again after the dialog has moved by (20, 25), so the release lies that
    // much further on the screen than the move did. The dialog must not follow it: the total stays
    // at (20, 25).
    send(QEvent::MouseButtonRelease, Qt::LeftButton, QPoint(320, 45));
    QCOMPARE(dlg->pos(), start + QPoint(20, 25));
}

// Return after typing the PIN logs in and confirms (the close button must
// not be the default button), and Return never closes the dialog unasked.
void DlgKeySealTest::returnInThePinFieldConfirms()
{
    IKeyObject* key = Key("K1SEALS");
    key->Logout();
    auto dlg = Open(10);
    QCOMPARE(dlg->windowTitle(), U("选择印章"));
    QPushButton* close = dlg->findChild<QPushButton*>("closeBtn");
    // Three conditions, because a push button with autoDefault becomes the default once it has the
    // focus, and Return would then press it and close the dialog.
    QVERIFY(close->focusPolicy() == Qt::NoFocus && !close->isDefault() && !close->autoDefault());
    QVERIFY(dlg->findChild<QPushButton*>("okBtn")->isDefault());
    Choose(dlg.get(), U("张三"));
    TypePin(dlg.get(), kPin);
    QTest::keyClick(dlg->findChild<QLineEdit*>("pinEdit"), Qt::Key_Return);
    QCOMPARE(dlg->result(), int(QDialog::Accepted));
    QVERIFY(!dlg->isVisible());
    QCOMPARE(dlg->m_pKey, key);
    QVERIFY(key->IsLogin());
    KXFreeSealInfo(dlg->m_pSeal);
    key->Logout();
}

// After every try the field is empty, so what is typed next is the whole
// PIN (a wrong PIN is not extended); the right PIN typed then logs in.
void DlgKeySealTest::failedTriesLeaveTheFieldEmpty()
{
    IKeyObject* key = Key("K1SEALS");
    key->Logout();
    auto dlg = Open(10);
    Choose(dlg.get(), U("张三"));
    QLineEdit* pin = dlg->findChild<QLineEdit*>("pinEdit");
    QTest::keyClicks(pin, kWrongPin);
    ClickOk(dlg.get());
    QCOMPARE(Error(dlg.get()), U("输入的PIN错误，再错误 5 次后密钥介质将被锁定！"));
    QVERIFY(pin->text().isEmpty());
    // Without undo history the emptied PIN cannot be brought back into the field with Ctrl+Z.
    QVERIFY(!pin->isUndoAvailable());
    QTest::keyClicks(pin, kPin);  // typed, not set: appends to whatever the field holds
    ClickOk(dlg.get());
    QCOMPARE(dlg->result(), int(QDialog::Accepted));
    QVERIFY(key->IsLogin());
    KXFreeSealInfo(dlg->m_pSeal);
    key->Logout();
}

// A login the confirmation made is undone when the confirmation fails after
// it (no seal on the key, no seal chosen), unless the user keeps logins.
void DlgKeySealTest::refusalsAfterLoginLogOut()
{
    IKeyObject* noSeals = Key("K3NOSEAL");
    IKeyObject* withSeals = Key("K1SEALS");
    // One refusal to try out: the key and its certificate name, whether logins are kept, whether
    // the seal selection is removed first, and then the message and the login state expected
    // afterwards.
    struct Case
    {
        const char* name;
        IKeyObject* key;
        QString cn;
        bool keep;
        bool clearSelection;
        const char* error;
        bool loggedIn;
    } const cases[] = {
        {"key without seals", noSeals, U("无印章"), false, false, "当前选择的KEY中没有电子印章！", false},
        {"no seal chosen", withSeals, U("张三"), false, true, "请选择签章使用的印章！", false},
        {"key without seals, logins kept", noSeals, U("无印章"), true, false, "当前选择的KEY中没有电子印章！", true},
    };
    for (const Case& c : cases) {
        // Starts without a session, so a session found after the refusal was made by this
        // confirmation.
        c.key->Logout();
        auto dlg = Open(10);
        Choose(dlg.get(), c.cn);
        dlg->findChild<QCheckBox*>("keepPinBox")->setChecked(c.keep);
        if (c.clearSelection)
            dlg->findChild<QListWidget*>("sealList")->setCurrentItem(nullptr);
        TypePin(dlg.get(), kPin);
        ClickOk(dlg.get());
        QVERIFY2(Error(dlg.get()) == U(c.error), c.name);
        QVERIFY2(dlg->isVisible(), c.name);
        // With logins not kept, the session has to be gone again although the PIN was right; in
        // the third case it has to remain.
        QVERIFY2(bool(c.key->IsLogin()) == c.loggedIn, c.name);
        // Nothing is logged in for the next seal: OK asks for the PIN again.
        if (!c.loggedIn) {
            // The second OK, with nothing typed, proves two things: the field was emptied and no
            // session is left to confirm with.
            ClickOk(dlg.get());
            QVERIFY2(Error(dlg.get()) == U("请输入PIN码！"), c.name);
        }
        // Ends the session that the case with kept logins leaves open, so it does not reach later
        // tests.
        c.key->Logout();
    }
}

// One-page documents disable two choices; they must look disabled.
void DlgKeySealTest::disabledChoicesLookDisabled()
{
    auto dlg = Open(1);
    QRadioButton* multi = dlg->findChild<QRadioButton*>("multiRadio");
    QRadioButton* single = dlg->findChild<QRadioButton*>("singleRadio");
    QVERIFY(!multi->isEnabled());
    const QImage disabled = multi->grab().toImage();
    const QImage enabled = single->grab().toImage();
    // The darkest text pixel of the disabled choice is much lighter.
    auto darkest = [](const QImage& image) {
        int least = 255;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 20; x < image.width(); ++x)
                least = std::min(least, qGray(image.pixel(x, y)));
        return least;
    };
    // The margin rules out small differences in smoothing: if the darkest pixel of the enabled
    // choice is 40, that of the disabled one has to be above 100.
    QVERIFY2(darkest(disabled) > darkest(enabled) + 60,
             qPrintable(QString("%1 vs %2").arg(darkest(disabled)).arg(darkest(enabled))));
    // Pictures are saved on an X11 display alone, for people to look at; no check depends on them.
    if (QGuiApplication::platformName() == "xcb") {
        QDir().mkpath(TIRVO_BINARY_DIR "/screenshots");
        dlg->grab().save(TIRVO_BINARY_DIR "/screenshots/dlgkeyseal-one-page.png");
    }
}

// The PDF program's build writes no line for the certificate list, the OFD
// program's build its INFO lines; both write the confirmation and the
// login at DEBUG, never the PIN.
void DlgKeySealTest::logsAtTheProgramsLevels()
{
    // Set before the dialog is opened, so its DEBUG lines reach the file as well as its INFO
    // lines.
    TCommon::TLogger::SetLogLevel(TCommon::LVL_DEBUG);
    IKeyObject* key = Key("K1SEALS");
    key->Logout();
    auto dlg = Open(10);
    Choose(dlg.get(), U("张三"));
    TypePin(dlg.get(), kPin);
    ClickOk(dlg.get());
    QCOMPARE(dlg->result(), int(QDialog::Accepted));
    KXFreeSealInfo(dlg->m_pSeal);
    key->Logout();
    QFile log(QString::fromUtf8(TCommon::TLogger::GetLogFilePath()));
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(log.readAll());
    for (const char* line : {"DoComfirm", "Login begin", "Login end"})
        QVERIFY2(text.contains(line), line);
    // The whole file is searched, so this also covers whatever earlier tests wrote to it with the
    // same PIN.
    QVERIFY(!text.contains(kPin));
#ifdef TIRVO_OFD_BUILD
    const bool certListLogged = true;
#else
    const bool certListLogged = false;
#endif
    // Comparing with the flag checks both ways: in the OFD build each of these words has to occur,
    // in the PDF build none may.
    for (const char* line : {"InitCertList", "GetUKey", "GetCurrentCertificateData", "Decode", "AppendCert"})
        QVERIFY2(text.contains(line) == certListLogged, line);
}

// A pulled key and a busy key are named as such, with no count of tries,
// and no try is spent; a wrong PIN shows the count the key reports.
void DlgKeySealTest::loginFailuresSayWhatHappened()
{
    IKeyObject* key = Key("K1SEALS");
    unsigned int tries = 0;
    // The count of tries is checked at the end, so it has to start from the full six here.
    QCOMPARE(key->Login(kPin, &tries), 0);  // every try back
    key->Logout();
    struct Case
    {
        const char* name;
        const char* hook;  // the crypto library's test hook, or null
        bool pull;
        const char* error;
    } const cases[] = {
        {"pulled key", nullptr, true, "KEY已拔出"},
        {"busy key", "Login=0x04010006", false, "KEY正忙，请稍后再试"},
        {"wrong PIN", nullptr, false, "输入的PIN错误，再错误 5 次后密钥介质将被锁定！"},
    };
    for (const Case& c : cases) {
        auto dlg = Open(10);
        Choose(dlg.get(), U("张三"));
        // The hook goes also when a check below ends the test early.
        auto hook = std::make_unique<ScopedEnv>();
        if (c.hook) {
            hook->Set("TIRVO_CRYPTO_FAIL", c.hook);
            // The engines are initialised anew once the variable is set, and again below once it
            // is gone. The two calls go together: leaving out the second would risk carrying the
            // failure into later cases.
            QCOMPARE(InitEngines(), 0);
        }
        // Pulled after the dialog has listed and chosen the key, so the failure shows up at the
        // login and not as a missing entry in the list.
        if (c.pull)
            QVERIFY(SoftKeyFixture::Run(m_root, {"unplug", "K1SEALS"}));
        // The pulled and the busy key get the right PIN, so their refusals cannot be blamed on the
        // PIN.
        TypePin(dlg.get(), c.pull || c.hook ? kPin : kWrongPin);
        ClickOk(dlg.get());
        QVERIFY2(Error(dlg.get()) == U(c.error), qPrintable(QString("%1: %2").arg(c.name, Error(dlg.get()))));
        QVERIFY2(dlg->isVisible() && dlg->m_pKey == nullptr, c.name);
        if (c.pull && QGuiApplication::platformName() == "xcb") {
            QDir().mkpath(TIRVO_BINARY_DIR "/screenshots");
            dlg->grab().save(TIRVO_BINARY_DIR "/screenshots/dlgkeyseal-pulled-key.png");
        }
        if (c.hook) {
            hook.reset();
            QCOMPARE(InitEngines(), 0);
        }
        if (c.pull) {
            QVERIFY(SoftKeyFixture::Run(m_root, {"plug", "K1SEALS"}));
            unsigned int certs = 0;
            // Each round enumerates again, fetches the key anew and asks it for its certificates.
            // The pointer from before the enumeration is replaced, and the loop goes on until the
            // key is listed and answers.
            QTRY_VERIFY_WITH_TIMEOUT((EnumUKeys(m_box), key = Key("K1SEALS")) && key->GetCertificateCount(&certs) == 0, 60000);
        }
    }
    // Only the wrong PIN took a try.
    QVERIFY(key->Login(kWrongPin, &tries) != 0);
    // Six tries less the one of the wrong-PIN case and the one just made give 4; a try spent on
    // the pulled or the busy key would give 3.
    QCOMPARE(tries, 4u);
    QCOMPARE(key->Login(kPin, &tries), 0);
    key->Logout();
}

// The placeholder of a session that ended behind the dialog is refused and
// goes: the PIN typed next is taken whole.
void DlgKeySealTest::refusedPlaceholderIsCleared()
{
    // Makes both builds show the placeholder, which this test needs in the field.
    SysConfig::Instance()->SetKeepLogin(true);
    IKeyObject* key = Key("K1SEALS");
    unsigned int tries = 0;
    QCOMPARE(key->Login(kPin, &tries), 0);
    auto dlg = Open(10);
    Choose(dlg.get(), U("张三"));
    QLineEdit* pin = dlg->findChild<QLineEdit*>("pinEdit");
    QCOMPARE(pin->text().size(), 14);
    // Ends the session without the dialog's doing, so the field still holds 14 characters that are
    // no PIN. OK has to notice this and ask for one.
    key->Logout();
    ClickOk(dlg.get());
    QCOMPARE(Error(dlg.get()), U("请输入PIN码！"));
    QVERIFY(pin->text().isEmpty());
    // Typed without clearing the field first: were the placeholder still there, the 8 characters
    // would be added to its 14 and the login would fail.
    QTest::keyClicks(pin, kPin);
    ClickOk(dlg.get());
    QCOMPARE(dlg->result(), int(QDialog::Accepted));
    QVERIFY(key->IsLogin());
    KXFreeSealInfo(dlg->m_pSeal);
    key->Logout();
}

void DlgKeySealTest::anotherCertificateClearsTheError()
{
    auto dlg = Open(10);
    Choose(dlg.get(), U("无印章"));
    TypePin(dlg.get(), kPin);
    ClickOk(dlg.get());
    QCOMPARE(Error(dlg.get()), U("当前选择的KEY中没有电子印章！"));
    Choose(dlg.get(), U("张三"));
    // The message was about the former key, so it has to go as soon as another one is chosen.
    QCOMPARE(Error(dlg.get()), QString());
    // The keep-login setting may still be on from the test before; the refused confirmation then
    // leaves this key logged in.
    Key("K3NOSEAL")->Logout();
}

// Long names are shortened at a whole character (an ellipsis after a
// prefix of the name) and shown whole in their tooltips.
void DlgKeySealTest::longNamesShortenAtACharacterWithTooltips()
{
    const QString cn = U("北京市海淀区某某科技发展有限公司第一分公司财务部");
    const QString sealName = U("北京市海淀区某某科技发展有限公司合同专用章");
    QVERIFY(!SoftKeyFixture::MakeKey(m_root, "sm2", kPin, cn, "K5LONG").isEmpty());
    QString red = SoftKeyFixture::MakeSealPicture(m_dir.path(), "red", Qt::red, 200);
    QVERIFY(SoftKeyFixture::AddSeal(m_root, "K5LONG", red, sealName, 40, 40));
    // The key was made after the box was filled, so the box is enumerated again until the key
    // appears. The comma expression does both in each round, and its second half is what gets
    // checked.
    QTRY_VERIFY_WITH_TIMEOUT((EnumUKeys(m_box), Key("K5LONG") != nullptr), 60000);
    {
        auto dlg = Open(10);
        QComboBox* certs = dlg->findChild<QComboBox*>("certList");
        int index = -1;
        // The list shows a shortened name, so a search for the full text would miss it; the entry
        // is found by its tooltip, which holds the whole name.
        for (int i = 0; i < certs->count(); ++i)
            if (certs->itemData(i, Qt::ToolTipRole).toString() == cn)
                index = i;
        QVERIFY(index >= 0);
        const QString shown = certs->itemText(index);
        // chopped(1) takes off the ellipsis, which is one character; what remains has to be the
        // beginning of the name, so nothing was cut from the middle or altered.
        QVERIFY2(shown.endsWith(QChar(0x2026)) && cn.startsWith(shown.chopped(1)), qPrintable(shown));
        QVERIFY(certs->fontMetrics().horizontalAdvance(shown) <= certs->width());
        certs->setCurrentIndex(index);
        QCOMPARE(certs->toolTip(), cn);
        QListWidget* seals = dlg->findChild<QListWidget*>("sealList");
        QCOMPARE(seals->count(), 1);
        QCOMPARE(seals->item(0)->toolTip(), sealName);
        if (QGuiApplication::platformName() == "xcb") {
            QDir().mkpath(TIRVO_BINARY_DIR "/screenshots");
            dlg->grab().save(TIRVO_BINARY_DIR "/screenshots/dlgkeyseal-long-names.png");
        }
    }
    // Takes the extra key out again for the tests that follow. The inner block has ended by then,
    // so no dialog is open on it.
    QVERIFY(SoftKeyFixture::Run(m_root, {"unplug", "K5LONG"}));
}

// The PIN is typed first; the certificate list's pop-up belongs to the dialog.
void DlgKeySealTest::opensWithTheFocusInThePinField()
{
    auto dlg = Open(10);
    QCOMPARE(dlg->focusWidget(), static_cast<QWidget*>(dlg->findChild<QLineEdit*>("pinEdit")));
    QComboBox* certs = dlg->findChild<QComboBox*>("certList");
    certs->showPopup();
    // The pop-up is a top-level window of its own, so it needs the dialog as its transient parent
    // for the window system to treat the two as belonging together.
    QWidget* popup = certs->view()->window();
    QVERIFY(popup != dlg.get() && popup->isVisible());
    QVERIFY(popup->windowHandle());
    QCOMPARE(popup->windowHandle()->transientParent(), dlg->windowHandle());
    QCOMPARE(popup->geometry().topLeft(), certs->mapToGlobal(QPoint(0, 0)));  // not at a corner of the screen
    certs->hidePopup();
}

// Another program holding the key's lock makes the PIN check wait for it;
// the dialog's thread goes on meanwhile (here a timer ends the holder, as a
// user could by closing that program), and the check then logs in.
void DlgKeySealTest::pinCheckBehindAnotherHolderKeepsTheWindowAlive()
{
    IKeyObject* key = Key("K1SEALS");
    key->Logout();
    const QByteArray lockPath = QFile::encodeName(m_root + "/K1SEALS/.lock");
    // Carries one byte from the child once it holds the lock. The parent waits for that byte, so
    // the dialog cannot reach the lock first and pass without having waited.
    int ready[2];
    QVERIFY(pipe(ready) == 0);
    const pid_t holder = fork();
    QVERIFY(holder >= 0);
    // The child is a copy of the test program. It leaves through _exit(), so no destructors or
    // exit handlers of the copied Qt objects run and the temporary folder is not removed from
    // under the parent.
    if (holder == 0) {
        const int fd = open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0 || flock(fd, LOCK_EX) != 0)
            _exit(2);
        const char one = 1;
        if (write(ready[1], &one, 1) != 1)
            _exit(3);
        sleep(60);  // a holder at work, long enough to tell the two cases apart
        _exit(0);
    }
    // The parent has to close its writing end: otherwise, if the child ended without writing,
    // read() would see no end of file and wait for good.
    close(ready[1]);
    char got = 0;
    // read() returns 0 when the child ends without reporting, so held is then false.
    const bool held = read(ready[0], &got, 1) == 1;
    close(ready[0]);
    if (!held) {
        // Ends and collects the child before the test fails, so neither a process nor its lock is
        // left behind.
        kill(holder, SIGKILL);
        waitpid(holder, nullptr, 0);
        QFAIL("the holder could not take the key's lock");
    }
    auto dlg = Open(10);
    Choose(dlg.get(), U("张三"));
    TypePin(dlg.get(), kPin);
    // Started just before the click, so it can fire in time only if events are handled while OK is
    // waiting. Killing the holder closes its file, which frees the lock and lets the check go on.
    QTimer::singleShot(300, [holder]() { kill(holder, SIGKILL); });
    ClickOk(dlg.get());
    int status = 0;
    // Collects the child and learns how it ended. With a frozen window the timer could not fire;
    // the holder would sleep its 60 seconds and exit by itself, which WIFSIGNALED tells apart from
    // the kill.
    QCOMPARE(waitpid(holder, &status, 0), holder);
    // Ended by the timer: the dialog's thread ran while the check waited.
    QVERIFY2(WIFSIGNALED(status), "the holder ended on its own: the window was frozen behind the check");
    QCOMPARE(dlg->result(), int(QDialog::Accepted));
    QVERIFY(key->IsLogin());
    KXFreeSealInfo(dlg->m_pSeal);
    key->Logout();
}

QTEST_MAIN(DlgKeySealTest)
#include "DlgKeySealTest.moc"
