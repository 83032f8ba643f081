/*
 * Drives a certificate renewal from a small PIN dialog and keeps the key recoverable when a step
 * fails. SetDownData hands over the order and notes the key's serial, slotStartDown verifies the
 * PIN, and DownAndInstall then runs the steps in a fixed order, each reporting 0 for success. The
 * steps share the pinned serial, the files read by BackupFile and the old signing certificate, so
 * they rely on DownAndInstall having reset these first. A failure after the opening checks still
 * passes through one common tail that puts files back and settles the report to the authority.
 */
#include "formcertdown.h"

#include <QApplication>
#include <QFile>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSslConfiguration>
#include <QVBoxLayout>

#include "configctrl.h"
#include "keybackup.h"
#include "keyctrl.h"
#include "monitorlog.h"
#include "newcertcheck.h"
#include "uihelpers.h"

namespace {

// VerifyUserPin's result for a PIN that breaks the key's rules; slotStartDown answers it with a
// request to change the PIN instead of the wrong-PIN message.
const unsigned int kPinRule = 0x4021000;

// The busy cursor while the authority is waited for.
struct WaitCursor {
    // Qt keeps override cursors on a stack, so each set needs exactly one restore. Tying the pair
    // to the object's lifetime keeps them balanced on early returns too, and copying is deleted
    // because a copy would restore twice for one set.
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};

// Accepts 1 to maxLength bytes without ASCII control characters. The limit counts bytes, so a
// three-byte UTF-8 character uses up three of it.
bool PrintableText(const std::string& s, size_t maxLength)
{
    if (s.empty() || s.size() > maxLength)
        return false;
    // Read as unsigned char so that UTF-8 bytes pass: 0xE4 stays 228, while a signed char would
    // make it -28 and fail the test against 0x20.
    for (unsigned char c : s) {
        if (c < 0x20 || c == 0x7F)
            return false;
    }
    return true;
}

} // namespace

// Builds the controls in code inside the body widget from MonitorUi::FormBody, then wires the
// slots. The style sheet is applied once the children have their object names, and a sheet that
// fails to load is only logged, so the dialog is still built without it.
FormCertDown::FormCertDown(QWidget* parent) : QWidget(parent)
{
    resize(302, 298);
    setWindowTitle("Form");
    QVBoxLayout* layout = MonitorUi::FormBody(this, "DownCertwidget", 10, QMargins(10, 10, 10, 20));
    // The controls created below take the body widget as their parent, not the form itself; Qt
    // deletes them along with it.
    QWidget* inner = layout->parentWidget();
    btnCloseCertDown = MonitorUi::TitleRow(layout, "labelDownCertTitle", QStringLiteral("下载证书"), "btnCloseCertDown", 0);
    layout->addStretch();
    auto* pinRow = new QHBoxLayout();
    pinRow->setObjectName("horizontalLayout_2");
    edtUserPin = new QLineEdit(inner);
    edtUserPin->setObjectName("edtUserPin");
    edtUserPin->setMinimumSize(100, 18);
    edtUserPin->setFrame(false);
    edtUserPin->setEchoMode(QLineEdit::Password);
    edtUserPin->setPlaceholderText(QStringLiteral("请先输入UKEY密码，点击下载"));
    edtUserPin->setToolTip(edtUserPin->placeholderText());
    pinRow->addWidget(edtUserPin);
    btCertDown = new QPushButton(QStringLiteral("下载"), inner);
    btCertDown->setObjectName("btCertDown");
    btCertDown->setFixedSize(52, 30); // the PIN field's hint must fit beside it
    pinRow->addWidget(btCertDown);
    layout->addLayout(pinRow);
    const QStringList notes = {QStringLiteral("1.证书下载过程中，请勿拔出USB-KEY；"),
                               QStringLiteral("2.证书下载过程中，请勿切断网络；"),
                               QStringLiteral("3.证书下载过程中，请根据提示输入PIN码；"),
                               QStringLiteral("4.证书下载需要2~3分钟，请耐心等待...")};
    // Object names start at label_2: note 0 becomes label_2 and note 3 becomes label_5, so
    // inserting a note shifts the names after it.
    for (int i = 0; i < notes.size(); ++i) {
        auto* note = new QLabel(notes[i], inner);
        note->setObjectName(QString("label_%1").arg(i + 2));
        layout->addWidget(note);
    }
    layout->addStretch();
    progBarCertDown = new QProgressBar(inner);
    progBarCertDown->setObjectName("progBarCertDown");
    progBarCertDown->setOrientation(Qt::Horizontal);
    progBarCertDown->setRange(0, 100);
    progBarCertDown->setValue(1);
    progBarCertDown->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    layout->addWidget(progBarCertDown);
    connect(btCertDown, &QPushButton::clicked, this, &FormCertDown::slotStartDown);
    connect(btnCloseCertDown, &QPushButton::clicked, this, &FormCertDown::slotCloseCertDown);

    if (!MonitorUi::ApplyStyleSheet(this, ":/qss/qssStyle/FormChild.qss"))
        WriteLocalLog("FormCertDown qss open failed");
    m_pEchoButton = MonitorUi::AddEchoButton(edtUserPin);
    connect(m_pEchoButton, &QPushButton::clicked, this, &FormCertDown::slotEchoMode);
    edtUserPin->clear();
}

// Must run before the user starts a renewal: slotStartDown goes on only while the serial noted
// here is still the current key's. The records are kept as members because the renewal writes into
// them.
void FormCertDown::SetDownData(const RequestCertDownLoad& req, const ResponseCertDownLoad& resp)
{
    m_request = req;
    m_response = resp;
    m_strKeySN = KeyCtrl::GetInstance()->m_curKeyData.strKeySN;
    // A new renewal: nothing of the last run's progress stays shown.
    progBarCertDown->setValue(1);
    // SetProgBar replaces the bar's format with the step text; this brings back Qt's default
    // percentage.
    progBarCertDown->resetFormat();
    edtUserPin->clear();
}

void FormCertDown::slotEchoMode()
{
    MonitorUi::ToggleEcho(edtUserPin, m_pEchoButton);
}

// Ignored during a renewal, since it would hide the dialog while steps are still running on the
// key. The PIN is cleared explicitly because closing a widget does not empty its fields.
void FormCertDown::slotCloseCertDown()
{
    if (m_bRunning)
        return;
    close();
    edtUserPin->clear();
}

// Shows the step and the number in the bar's own text: a value of 10 gives the step text followed
// by "进度:10%". The format stays in place until the next call or until SetDownData resets it.
void FormCertDown::SetProgBar(int value, const QString& text)
{
    progBarCertDown->setValue(value);
    progBarCertDown->setFormat(text + QStringLiteral(",进度:") + QString::number(value) + "%");
}

// The checks go from cheap to binding: no renewal running, a PIN typed, the right key present, and
// only then the PIN sent to the key. This order keeps the PIN from being tried on a different key.
void FormCertDown::slotStartDown()
{
    // The waits for the authority deliver input: one renewal at a time.
    if (m_bRunning)
        return;
    const QString pin = edtUserPin->text();
    if (pin.isEmpty()) {
        MonitorUi::ShowInfo(QStringLiteral("请先输入UKEY密码"));
        return;
    }
    KeyCtrl* keys = KeyCtrl::GetInstance();
    // The key may have been pulled or swapped while the dialog stood open. Closing through
    // slotCloseCertDown works here because m_bRunning is still false.
    if (!keys->IsCurrentKey(m_strKeySN)) {
        MonitorUi::ShowInfo(QStringLiteral("KEY已拔出"));
        slotCloseCertDown();
        return;
    }
    unsigned int retries = 10;
    const int rc = keys->VerifyUserPin(pin, &retries);
    // Tested ahead of the general failure, because the rule code is non-zero too and would
    // otherwise be reported as a wrong PIN.
    if (rc == static_cast<int>(kPinRule)) {
        MonitorUi::ShowInfo(QStringLiteral("密码不符合规则,请先按规则修改密码"));
        return;
    }
    if (rc != 0) {
        MonitorUi::ShowInfo(QStringLiteral("密码错误"));
        return;
    }
    // The busy state covers everything from the first step to the logout, so no second renewal
    // starts in between. DownAndInstall takes the members by reference, so a retry in the same
    // dialog starts from records that carry the last attempt's values.
    SetBusy(true);
    const unsigned int result = DownAndInstall(m_request, m_response);
    keys->Logout();
    SetBusy(false);
    if (result == 0)
        emit CertDownSuccess();
    else
        emit CertDownFailed();
    close();
    edtUserPin->clear();
}

// m_bRunning is the lock that slotStartDown and slotCloseCertDown test; the disabled controls make
// it visible. Both change here together so that they cannot drift apart.
void FormCertDown::SetBusy(bool busy)
{
    m_bRunning = busy;
    btCertDown->setEnabled(!busy);
    btnCloseCertDown->setEnabled(!busy);
    // The close button is a picture: dimmed while it does nothing.
    btnCloseCertDown->setGraphicsEffect(nullptr); // deletes the last one
    if (busy) {
        auto* dim = new QGraphicsOpacityEffect(btnCloseCertDown);
        dim->setOpacity(0.35);
        btnCloseCertDown->setGraphicsEffect(dim);
    }
    edtUserPin->setEnabled(!busy);
}

// The serial comparison catches a swap to another key, the plug test a removal. An empty pinned
// serial counts as changed, so two empty serials do not pass as a match.
bool FormCertDown::KeyUnchanged() const
{
    KeyCtrl* keys = KeyCtrl::GetInstance();
    return !m_strPinnedSN.empty() && keys->m_curKeyData.strKeySN == m_strPinnedSN && keys->IsKeyPlugged(m_strPinnedSN);
}

// Request, response and pinned key must all name the same serial. A length of 512 is refused, and
// so is an application id of 2 characters, while 3 pass. The parsed subject is thrown away: it
// matters only that the name can be parsed.
bool FormCertDown::OrderIsSound(const RequestCertDownLoad& req, const ResponseCertDownLoad& resp) const
{
    const int bits = resp.nKeyLength;
    const bool lengthOk = bits == 256 || bits == 1024 || bits == 2048 || bits == 3072 || bits == 4096;
    QMap<QString, QStringList> subject;
    return lengthOk && PrintableText(resp.strCertDN, 1024) && NewCertCheck::ParseName(resp.strCertDN, subject) &&
           PrintableText(resp.strApplyId, 128) &&
           resp.strApplyId.size() > 2 && req.strKeySN == m_strPinnedSN && resp.strKeySN == m_strPinnedSN;
}

// Returns 0 or the code of the step that failed. The caller must have verified the PIN and logs
// out afterwards. The current key is pinned once at the start, and later steps compare against
// that serial. The checks before the loop return directly because nothing has been changed by
// then.
unsigned int FormCertDown::DownAndInstall(RequestCertDownLoad& req, ResponseCertDownLoad& resp)
{
    KeyCtrl* keys = KeyCtrl::GetInstance();
    m_strPinnedSN = keys->m_curKeyData.strKeySN;
    // The dialog can run more than once, so what an earlier run left is dropped. Otherwise a
    // backup that fails before reading the key would let the tail put back the files of the
    // previous run, perhaps from another key.
    m_files.clear();
    m_oldSignCert.clear();
    m_bCallbackNoted = false;
    const QString desc = QString::fromStdString(keys->m_curKeyData.strKeyDesc);
    // Keys whose description contains either text take only 256-bit orders here; an order for 2048
    // bits is refused before the backup starts.
    if ((desc.contains("3000GM") || desc.contains(QStringLiteral("文鼎创"))) && resp.nKeyLength != 256) {
        MonitorUi::ShowInfo(QStringLiteral("暂不支持RSA证书下载"));
        return 1;
    }
    if (!KeyUnchanged() || !OrderIsSound(req, resp)) {
        WriteLocalLog("DownAndInstall order does not belong to this key or is malformed...");
        MonitorUi::ShowInfo(QStringLiteral("证书订单信息异常，无法更新证书"));
        return 1;
    }
    QString message;
    unsigned int rc = 0;
    // Only records the code and the message; the caller still has to break. The code comes by
    // value, so passing rc itself does no harm.
    auto failed = [&](unsigned int code, const QString& text) {
        rc = code;
        message = text;
    };
    auto keyGone = [&]() {
        if (KeyUnchanged())
            return false;
        WriteLocalLog("DownAndInstall key changed, renewal stopped...");
        failed(1, QStringLiteral("证书更新过程中KEY已更换，请插入原KEY重新下载证书"));
        return true;
    };
    // Reports a failed download at once. DeliverCallback is not reached in that case, because
    // downloaded stays false.
    auto sendFailure = [&]() {
        req.strStatus = "-3";
        CertDownCallBack(req, resp);
    };

    // Restores at key insertion leave this key alone until the renewal ends;
    // then whatever the renewal left on disk goes back onto the key.
    keys->m_strRenewingSN = m_strPinnedSN;
    bool downloaded = false;
    // A loop that runs once, so that break jumps to the shared tail. A return from inside would
    // skip it and leave m_strRenewingSN set and the files off the key.
    do {
        SetProgBar(10, QStringLiteral("正在备份数据"));
        if (BackupFile() != 0) {
            failed(1, QStringLiteral("备份KEY数据失败，证书更新未开始，KEY上的数据未改动"));
            break;
        }
        // Both requests first: a subject the key cannot write stops the
        // renewal before anything of the key is deleted. The new pairs wait
        // beside the old ones, which keep their certificates and sign on
        // until the new certificates are installed: a renewal that fails
        // leaves the key working as before.
        SetProgBar(20, QStringLiteral("正在创建P10"));
        if (keyGone())
            break;
        if ((rc = CreateP10(req, resp)) != 0) {
            WriteLocalLog("DownAndInstall CreateP10 failed,err:" + HexCode(rc));
            failed(rc, QStringLiteral("创建P10失败,请拔插一下UKEY重新下载证书"));
            break;
        }
        SetProgBar(30, QStringLiteral("正在清理数据"));
        if (keyGone())
            break;
        // Placed after the backup and the requests: by now the files are on disk and in m_files,
        // so a stop from here on can put them back.
        DeleteKeyFile();
        SetProgBar(50, QStringLiteral("正在下载证书"));
        if ((rc = DownLoadCert(req, resp)) != 0) {
            WriteLocalLog("DownAndInstall DownLoadCert failed,err:" + HexCode(rc));
            sendFailure();
            failed(rc, QStringLiteral("下载证书失败,请拔插一下UKEY重新下载证书"));
            break;
        }
        // From here on the authority learns the outcome from what the key
        // holds, now or when it is next seen: the call-back is kept with the
        // backup until it is delivered.
        downloaded = true;
        m_bCallbackNoted = KeyBackup::NoteCallback(m_strPinnedSN, resp.strApplyId, resp.strSignCertSN);
        SetProgBar(60, QStringLiteral("正在安装证书"));
        // Noted before the installation so that the messages below can tell a swapped key from a
        // failed install. If the key changed, InstallCert is skipped and installed keeps its 1.
        const bool sameKey = KeyUnchanged();
        unsigned int installed = 1;
        if (sameKey && (installed = InstallCert(resp)) != 0)
            WriteLocalLog("DownAndInstall InstallCert failed,err:" + HexCode(installed));
        SetProgBar(70, QStringLiteral("正在检测新证书"));
        // What the key holds decides the outcome, not InstallCert's code: if that reports 5 but
        // the new certificate is found, rc stays 0 and the renewal counts as successful. A
        // negative answer means the key could not be asked, zero that the certificate is not
        // there.
        const int holds = KeyBackup::HoldsCertificate(m_strPinnedSN, resp.strSignCertSN);
        if (holds < 0) {
            WriteLocalLog("DownAndInstall key gone after the download, outcome judged at its return...");
            failed(1, QStringLiteral("证书更新过程中KEY已拔出，请插入原KEY，更新结果将在插入后确认"));
            break;
        }
        if (holds == 0 && !sameKey) {
            failed(1, QStringLiteral("证书更新过程中KEY已更换，请插入原KEY重新下载证书"));
            break;
        }
        if (holds == 0) {
            WriteLocalLog("CheckCertExist, not find new cert...");
            // If installed is 0, the install reported success but the certificate is missing, and
            // the code becomes 1; a 5 from InstallCert is passed on as 5.
            failed(installed != 0 ? installed : 1, installed != 0
                                                       ? QStringLiteral("安装证书失败,请拔插一下UKEY重新下载证书")
                                                       : QStringLiteral("未检测到新证书,请拔插一下UKEY重新下载证书"));
            break;
        }
        WriteLocalLog("InstallCert success...");
        // The files go back before the call-back, which may wait long.
        SetProgBar(80, QStringLiteral("正在恢复数据"));
        // Files that could not be written back change only the message. rc stays 0, because the
        // new certificate is on the key.
        if (BackWriteFile() == 0) {
            message = QStringLiteral("证书更新成功");
        } else {
            QString path;
            GetFilePath(QString::fromStdString(m_strPinnedSN), path);
            message = QStringLiteral("证书更新成功，但部分KEY数据未能写回，备份已保留：") + path;
        }
    } while (false);
    keys->m_strRenewingSN.clear();
    // A stopped renewal puts the files back at once when the key is still
    // there (else at its next insertion); the old certificate serials stay.
    if (rc != 0 && keys->IsKeyPlugged(m_strPinnedSN))
        KeyBackup::PutBack(m_strPinnedSN, m_files);
    // After a download, DeliverCallback takes care of the report and the backup together. The
    // other branch covers renewals stopped earlier, which have no new outcome to note.
    if (downloaded) {
        SetProgBar(90, QStringLiteral("正在回调服务"));
        DeliverCallback(req, resp);
    } else if (rc != 0 && keys->IsKeyPlugged(m_strPinnedSN)) {
        KeyBackup::Restore(m_strPinnedSN);
    }
    SetProgBar(99, QStringLiteral("证书更新完成"));
    MonitorUi::ShowInfo(message);
    return rc;
}

// Through the backup's record (sent and dropped, or kept for the next
// insertion or start); without one, straight from what the key holds.
void FormCertDown::DeliverCallback(RequestCertDownLoad& req, ResponseCertDownLoad& resp)
{
    KeyCtrl* keys = KeyCtrl::GetInstance();
    // The backup's record already holds this call-back, so sending it is left to Restore; sending
    // it here as well would report the same outcome twice.
    if (m_bCallbackNoted) {
        if (keys->IsKeyPlugged(m_strPinnedSN))
            KeyBackup::Restore(m_strPinnedSN);
        return;
    }
    // A negative answer leaves the outcome open, so nothing is reported. Otherwise a certificate
    // found on the key gives status "1" and a missing one "-3".
    const int holds = KeyBackup::HoldsCertificate(m_strPinnedSN, resp.strSignCertSN);
    if (holds < 0)
        return;
    req.strStatus = holds > 0 ? "1" : "-3";
    const unsigned int cb = CertDownCallBack(req, resp);
    if (cb != 0)
        WriteLocalLog("DownAndInstall CertDownCallBack failed,err:" + HexCode(cb));
    if (keys->IsKeyPlugged(m_strPinnedSN))
        KeyBackup::Restore(m_strPinnedSN);
}

// The result is 0 even when there is no folder to use; an empty path is the sign of that, and
// BackupFile tests for it.
unsigned int FormCertDown::GetFilePath(const QString& keySN, QString& path)
{
    path = KeyBackup::FilePath(keySN.toStdString());
    return 0;
}

// Saves the key's files and certificate serials and checks the written copy before DeleteKeyFile
// gets its turn. It also fills m_files and m_oldSignCert, which the later steps work from.
unsigned int FormCertDown::BackupFile()
{
    KeyCtrl* keys = KeyCtrl::GetInstance();
    QString path;
    GetFilePath(QString::fromStdString(m_strPinnedSN), path);
    if (path.isEmpty()) {
        WriteLocalLog("BackupFile no private backup folder...");
        return 1;
    }
    // A backup left by an earlier attempt goes back first; one whose files
    // cannot be written back is never replaced.
    KeyInfoSave old;
    const bool restored = !QFile::exists(path) || KeyBackup::Restore(m_strPinnedSN) == 0;
    // Asked again after Restore, which may have dropped the file. A backup that remains must be
    // readable into old, because its serials and its pending call-back are carried over below.
    const bool hadBackup = QFile::exists(path);
    if (!restored || (hadBackup && !KeyBackup::Read(path, old))) {
        WriteLocalLog("BackupFile an earlier backup cannot be written back...");
        return 1;
    }
    // The files as they are on the key now: exactly these are saved and deleted.
    if (keys->ReadKeyFiles(m_strPinnedSN, m_files) != 0) {
        WriteLocalLog("BackupFile the key's files cannot be read...");
        return 1;
    }
    KeyInfoSave save;
    save.strKeySN = m_strPinnedSN;
    save.vecSaveFiles = m_files;
    // Sorts the serials by kind of certificate; with several of one kind, the last in the list
    // wins. The certificate text is kept for the signing one only, as TrustedIssuers needs it to
    // find the issuer.
    for (const KeyCertData& c : keys->m_curKeyData.vecCertData) {
        (c.bSignCert ? save.strSignCertSN : save.strEncCertSN) = c.strCertSN;
        if (c.bSignCert)
            save.strOldSignCert = c.strCertB64;
    }
    if (save.strSignCertSN.empty() && save.strEncCertSN.empty()) {
        // A key left without certificates: the serials the order was made for.
        save.strSignCertSN = old.strSignCertSN;
        save.strEncCertSN = old.strEncCertSN;
        save.strOldSignCert = old.strOldSignCert;
    }
    // A call-back of an earlier renewal that the authority has not had yet.
    save.strCallbackApplyId = old.strCallbackApplyId;
    save.strCallbackSignCertSN = old.strCallbackSignCertSN;
    m_oldSignCert = save.strOldSignCert;
    if (!KeyBackup::Write(path, save)) {
        WriteLocalLog("BackupFile WriteFileToLocal failed...");
        return 1;
    }
    WriteLocalLog("BackupFile WriteFileToLocal success...");
    // Nothing on the key is deleted until the backup reads back whole.
    KeyInfoSave back;
    // Names and contents must match in the same order. The count is compared first, and a mismatch
    // keeps the loop from starting, so back.vecSaveFiles[i] stays in range.
    bool same = KeyBackup::Read(path, back) && back.strKeySN == save.strKeySN &&
                back.vecSaveFiles.size() == save.vecSaveFiles.size();
    for (size_t i = 0; same && i < save.vecSaveFiles.size(); ++i) {
        same = back.vecSaveFiles[i].strFileName == save.vecSaveFiles[i].strFileName &&
               back.vecSaveFiles[i].strFileData == save.vecSaveFiles[i].strFileData;
    }
    if (!same) {
        WriteLocalLog("BackupFile backup differs from the key's files...");
        // A backup that does not read back is no record: the earlier one
        // goes back in its place, or it goes.
        if (hadBackup ? !KeyBackup::Write(path, old) : !QFile::remove(path))
            WriteLocalLog("BackupFile the failed backup stays...");
        return 1;
    }
    return 0;
}

unsigned int FormCertDown::BackWriteFile()
{
    // From memory: a backup folder gone meanwhile loses nothing. The backup
    // goes with the call-back.
    return KeyBackup::PutBack(m_strPinnedSN, m_files) == 0 ? 0 : 1;
}

// Works from the saved list and not from a fresh look at the key, so a file that has no copy in
// the backup is not deleted.
unsigned int FormCertDown::DeleteKeyFile()
{
    KeyCtrl* keys = KeyCtrl::GetInstance();
    for (const KeyFileData& f : m_files)
        keys->DeleteFile(QString::fromUtf8(f.strFileName.c_str()));
    if (!m_files.empty())
        WriteLocalLog("DeleteKeyFile Delete Files from Key...");
    return 0;
}

// Hands on KeyCtrl's code. The cast keeps a failure non-zero: -1 becomes 4294967295.
unsigned int FormCertDown::DeleteExistCerts()
{
    const int rc = KeyCtrl::GetInstance()->DeleteCerts();
    if (rc != 0)
        WriteLocalLog("DeleteExistCerts DeleteCerts Failed,err:" + HexCode(static_cast<unsigned int>(rc)));
    return static_cast<unsigned int>(rc);
}

// Has the key build the signing and encryption requests for the order's subject and stores them in
// req for DownLoadCert. A length of 256 also sets the flag passed before it; 2048 leaves that flag
// false.
unsigned int FormCertDown::CreateP10(RequestCertDownLoad& req, ResponseCertDownLoad& resp)
{
    std::string signP10, encP10;
    const int rc = KeyCtrl::GetInstance()->CreateP10(resp.strCertDN, resp.nKeyLength == 256,
                                                     static_cast<unsigned int>(resp.nKeyLength), signP10, encP10);
    if (rc != 0) {
        WriteLocalLog("CreateP10 failed");
        return static_cast<unsigned int>(rc);
    }
    if (signP10.size() > 1 && encP10.size() > 1) {
        req.strSignP10 = signP10;
        req.strKmcP10 = encP10;
    }
    return 0;
}

unsigned int FormCertDown::DownLoadCert(RequestCertDownLoad& req, ResponseCertDownLoad& resp)
{
    QString url;
    {
        // The inner block destroys the config object before the request, so it does not live
        // through the network wait.
        ConfigCtrl config;
        url = config.Get("ServerConfig", "CertDownLoad").toString();
    }
    req.strApplyId = resp.strApplyId;
    const WaitCursor busy;
    const unsigned int rc = m_httpCtrl.CertDownLoad(url, req, resp);
    // On success the reply record is stamped with the request's serial, because InstallCert
    // compares resp.strKeySN with the current key.
    if (rc != 0)
        WriteLocalLog("DownLoadCert CertDownLoad Failed,err:" + HexCode(rc));
    else
        resp.strKeySN = req.strKeySN;
    return rc;
}

// Codes 2, 4 and 6 are refusals made before anything is written to the key, while 5 means that
// KeyCtrl's installation failed. The checks have to come first because installing replaces the old
// certificates.
unsigned int FormCertDown::InstallCert(ResponseCertDownLoad& resp)
{
    KeyCtrl* keys = KeyCtrl::GetInstance();
    if (resp.strKeySN != keys->m_curKeyData.strKeySN) {
        WriteLocalLog("InstallCert Failed, KeySN is not this...");
        return 2;
    }
    if (resp.strSignCertSN.size() < 2 || resp.strSignP7b.size() < 2) {
        WriteLocalLog("InstallCert Failed, SignSN or SignP7b is null...");
        return 4;
    }
    if (!CertsAreRight(resp))
        return 6;
    const int rc = keys->InstallCert(resp);
    if (rc != 0) {
        WriteLocalLog("InstallCert InstallCert Failed,err:" + HexCode(static_cast<unsigned int>(rc)));
        return 5;
    }
    return 0;
}

// Both bundles are judged by the same rules and both must come out Good. A reply without an
// encryption bundle passes on that side, but the signing bundle is checked in every case.
bool FormCertDown::CertsAreRight(const ResponseCertDownLoad& resp) const
{
    const QByteArray signBundle = QByteArray::fromBase64(QByteArray::fromStdString(resp.strSignP7b));
    const QByteArray encBundle = QByteArray::fromBase64(QByteArray::fromStdString(resp.strKmcP7b));
    NewCertCheck::Rules rules;
    rules.now = QDateTime::currentDateTimeUtc();
    // Candidates come from both bundles, so an issuer enclosed in only one of them is considered
    // for the other too.
    rules.issuers = TrustedIssuers(NewCertCheck::BundleCertificates(signBundle) +
                                   NewCertCheck::BundleCertificates(encBundle));
    if (rules.issuers.isEmpty())
        WriteLocalLog("InstallCert no trusted issuer: neither configured nor the old certificate's found...");
    const auto sign = NewCertCheck::Check(signBundle, resp.strSignCertSN, resp.strCertDN, rules);
    const auto enc = resp.strKmcP7b.empty() ? NewCertCheck::Good
                                            : NewCertCheck::Check(encBundle, resp.strKmcCertSN, resp.strCertDN, rules);
    if (sign == NewCertCheck::Good && enc == NewCertCheck::Good)
        return true;
    WriteLocalLog(QString("InstallCert Failed, certificate untrusted, not valid now or not issued to the order's subject,sign:%1,enc:%2")
                      .arg(sign)
                      .arg(enc));
    return false;
}

QList<QSslCertificate> FormCertDown::TrustedIssuers(const QList<QSslCertificate>& bundle) const
{
    QString configured;
    {
        ConfigCtrl config;
        configured = config.Get("ServerConfig", "CertIssuer").toString();
    }
    // The format of the configured file is not known here, so it is read as PEM and as DER and the
    // results are joined. A setting that yields no certificate gives an empty list; the old
    // certificate is not consulted then.
    if (!configured.isEmpty())
        return QSslCertificate::fromPath(configured, QSsl::Pem) + QSslCertificate::fromPath(configured, QSsl::Der);
    // The authority that issued the key's old certificate, found among the
    // bundle's and the trusted certificates by its signature on that one.
    const QSslCertificate old(QByteArray::fromBase64(QByteArray::fromStdString(m_oldSignCert)), QSsl::Der);
    // An empty m_oldSignCert ends here as well, as with a key that had no signing certificate, and
    // leaves CertsAreRight without issuers.
    if (old.isNull())
        return {};
    return NewCertCheck::IssuersOf(old, bundle + QSslConfiguration::defaultConfiguration().caCertificates() +
                                            QSslConfiguration::systemCaCertificates());
}

// The caller sets req.strStatus first: "1" for a certificate found on the key, "-3" for a failure.
// The wait cursor lasts until the reply or the error is back.
unsigned int FormCertDown::CertDownCallBack(RequestCertDownLoad& req, ResponseCertDownLoad& resp)
{
    QString url;
    {
        ConfigCtrl config;
        url = config.Get("ServerConfig", "CertDownCallBack").toString();
    }
    const WaitCursor busy;
    const unsigned int rc = m_httpCtrl.CertDownCallBack(url, req, resp);
    if (rc != 0)
        WriteLocalLog("CertDownCallBack Failed...");
    return rc;
}
