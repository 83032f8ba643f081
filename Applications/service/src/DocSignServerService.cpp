// The service's part of the PDF signer: the task, the choice of key, seal
// and PIN in sealpick, pictures from the web page and the sign entry points.
#include "DocSignServer.h"

#include <QBuffer>
#include <QDateTime>
#include <QFont>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMutexLocker>
#include <QPainter>

#include <openssl/crypto.h>

#include "KXImage.h"
#include "ResponseHelper.h"
#include "KeySealExchange.h"
#include "SealPickRunner.h"
#include "SealPreview.h"
#include "SealPicture.h"
#include "SysConfig.h"
#include "TIRVOVerCertValidity.h"
#include "TLog.h"

using namespace TIRVO_CRYPTO;

namespace {

// Failures are returned as one of these codes with a text for the user in m_strMessage; 0 means
// success.
const unsigned int kErrNotLoaded = 0x4100002;
const unsigned int kErrCancelled = 0x4000010;
const unsigned int kErrBadValue = 0x4000012;
const unsigned int kErrNoKeys = 0x4000018;
const unsigned int kErrNoChoice = 0x4000022;
const unsigned int kErrCertInvalid = 0x4080003;
const unsigned int kErrNoSeal = 0x4102001;
const unsigned int kErrNoPicture = 0x4102005;
const unsigned int kErrSignFailed = 0x4100001;
// Another page's dialog is open: the service's own reply code.
const unsigned int kDialogBusy = 618;

QString Text(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

QString FromLibrary(const char* text)
{
    return QString::fromUtf8(text ? text : "");
}

// OPENSSL_cleanse is not optimised away as a plain memset before a release could be. data()
// detaches a shared array, so the wipe reaches the real buffer only while the caller holds the
// sole copy.
void WipeBytes(QByteArray& bytes)
{
    if (!bytes.isEmpty())
        OPENSSL_cleanse(bytes.data(), static_cast<size_t>(bytes.size()));
}

// Whether the request listed the key of this serial number as logged in.
bool ListedAsLoggedIn(const QJsonObject& request, const QString& serial)
{
    // The first entry with this serial number decides. A number the request did not list counts as
    // not logged in, which leaves the answer's PIN in place.
    for (const QJsonValue& key : request.value("keys").toArray())
        if (key.toObject().value("keySN").toString() == serial)
            return key.toObject().value("isLogin").toBool(false);
    return false;
}

} // namespace

// The application's key box is shared, so it lives at least as long as this signer and the key
// pointers in the task stay tied to it. A null box is replaced by one of the signer's own,
// destroyed with its last holder.
DocSignServer::DocSignServer(std::shared_ptr<void> keyBox) : DocSignServer()
{
    m_pKeyBox = keyBox ? std::move(keyBox) : std::shared_ptr<void>(CreateKeyBox(), DestroyKeyBox);
}

// The old picture goes first, so a null or empty input clears the seal image. CheckBeforSign then
// reports it as not set for SEAL_FROM_PAGE.
void DocSignServer::SetSealImage(const unsigned char* data, unsigned int len)
{
    m_sealImageData.Empty();
    if (data && len > 0)
        m_sealImageData.Assign(data, len);
}

// Renders the text centred on white and stores it as a BMP, the same way a picture from the page
// is stored. A refused size or a failed save leaves the stored picture empty. The product is
// formed in 64 bits because it can overflow 32: 70000 by 70000 is 4,900,000,000.
void DocSignServer::SetSealText(const char* text, int width, int height, int color, int pointSize,
                                const char* fontName)
{
    m_sealImageData.Empty();
    // The size comes from the page: held to the seal picture limit.
    if (width <= 0 || height <= 0 ||
        static_cast<unsigned long long>(width) * static_cast<unsigned long long>(height) > KXImage::kSealPixelLimit)
        return;
    QImage image(width, height, QImage::Format_RGB888);
    image.fill(Qt::white);
    {
        // The painter lives in its own block so that it has finished with the image before the
        // image is saved.
        QPainter painter(&image);
        QFont font(QString::fromUtf8(fontName ? fontName : ""));
        if (pointSize > 0)
            font.setPointSize(pointSize);
        painter.setFont(font);
        // Only the low 24 bits count as red, green and blue, so 0xFF0000 gives red, and a negative
        // value from the page is harmlessly masked.
        painter.setPen(QColor::fromRgb(static_cast<QRgb>(0xFF000000u | (static_cast<unsigned int>(color) & 0xFFFFFFu))));
        painter.drawText(image.rect(), Qt::AlignCenter, QString::fromUtf8(text ? text : ""));
    }
    QByteArray bmp;
    QBuffer buffer(&bmp);
    buffer.open(QIODevice::WriteOnly);
    if (image.save(&buffer, "BMP"))
        m_sealImageData.Assign(reinterpret_cast<const unsigned char*>(bmp.constData()),
                               static_cast<unsigned int>(bmp.size()));
}

// Compares pointers and never looks into the key, so it may be asked about a key that has been
// pulled. It answers from the key box's current list and does not rescan: callers that need the
// present state call EnumUKeys first.
int DocSignServer::IsKeyPresent(IKeyObject* key)
{
    if (!key || !m_pKeyBox)
        return 0;
    unsigned int count = 0;
    GetUKeyCount(m_pKeyBox.get(), &count);
    for (unsigned int i = 0; i < count; ++i)
        if (GetUKey(m_pKeyBox.get(), i) == key)
            return 1;
    return 0;
}

int DocSignServer::IsSealSeleced()
{
    return m_task.pSeal ? 1 : 0;
}

// The task keeps ownership. The pointer is valid until ResetSignParam frees the seal, which also
// happens when a new choice is made.
IKXSealInfo* DocSignServer::GetTaskSeal()
{
    return m_task.pSeal;
}

// Types without an entry, among them 7 to 10, get the general name.
QString DocSignServer::GetSealTypeName(unsigned int type)
{
    switch (type) {
    case 0: return Text("测试专用章");
    case 1: return Text("单位专用章");
    case 2: return Text("财务专用章");
    case 3: return Text("合同专用章");
    case 4: return Text("税务专用章");
    case 5: return Text("法定代表人名章");
    case 6: return Text("手写签名");
    case 11: return Text("企业资质章");
    case 12: return Text("职业资质章");
    case 13: return Text("机构个人代表名章");
    default: return Text("其它类型印章");
    }
}

// The seal was detached from its list and is freed here; the key belongs to the key box and is
// only forgotten. Sign type and page values are left alone on purpose of order: the sign methods
// set them before the choice, which calls this, and SignDoc reads them afterwards.
void DocSignServer::ResetSignParam(_tagTask& task)
{
    task.pKey = nullptr;
    if (task.pSeal) {
        KXFreeSealInfo(task.pSeal);
        task.pSeal = nullptr;
    }
    task.bHasParam = 0;
    task.bKeepLogin = 0;
}

// Runs before any dialog opens, so the user is not asked to choose when signing cannot follow. The
// rescan makes the count reflect the keys plugged in now. Only SEAL_FROM_PAGE must have its
// picture at this point; SEAL_FROM_PAGE_LATE is checked in InitSealImage.
unsigned int DocSignServer::CheckBeforSign(int source)
{
    if (!m_pPdfLib || m_pPdfLib->GetPageCount() == 0) {
        m_strMessage = Text("PDF文件未加载！");
        return kErrNotLoaded;
    }
    EnumUKeys(m_pKeyBox.get());
    unsigned int count = 0;
    GetUKeyCount(m_pKeyBox.get(), &count);
    if (count == 0) {
        m_strMessage = Text("当前电脑未插入可识别的密钥介质！");
        return kErrNoKeys;
    }
    if (source == SEAL_FROM_PAGE && m_sealImageData.GetLength() == 0) {
        m_strMessage = Text("签章图像未设置！");
        return kErrNoPicture;
    }
    return 0;
}

// Describes each plugged key for the dialog: serial number, login state, certificate name and, if
// asked, its seals with their pictures. Without any key it returns before "keys" is added to the
// request.
unsigned int DocSignServer::MakeLoginParam(bool withSeals, QJsonObject& request)
{
    void* box = m_pKeyBox.get();
    EnumUKeys(box);
    unsigned int count = 0;
    GetUKeyCount(box, &count);
    if (count == 0) {
        m_strMessage = Text("当前电脑未插入可识别的密钥介质！");
        return kErrNoKeys;
    }
    X509Reader* reader = X509ReaderCreate();
    QJsonArray keys;
    for (unsigned int i = 0; i < count; ++i) {
        IKeyObject* key = GetUKey(box, i);
        if (!key)
            continue;
        QJsonObject entry;
        entry.insert("keySN", FromLibrary(key->GetKeySerialNumber()));
        entry.insert("isLogin", key->IsLogin() != 0);
        TCommon::TBuffer cert;
        QString cn;
        // The conditions run from left to right and stop at the first failure, so a missing reader
        // or an unreadable certificate leaves the name empty and the key is still listed.
        if (reader && key->GetCurrentCertificate(1, &cert) == 0 && cert.GetLength() > 0 &&
            reader->Load(cert.GetData(), cert.GetLength()))
            cn = FromLibrary(reader->GetSubject(0));
        entry.insert("certCN", cn);
        if (withSeals) {
            void* seals = nullptr;
            // Leaves out the whole key, since continue skips the append below. A key that can be
            // read but holds no seal is listed with an empty array instead.
            if (KXReadSeals(key->GetKeyType(), key, &seals) != 0)
                continue;
            unsigned int sealCount = 0;
            KXGetSealCount(seals, &sealCount);
            QJsonArray list;
            for (unsigned int s = 0; s < sealCount; ++s) {
                IKXSealInfo* seal = nullptr;
                if (KXGetSealObject(seals, s, &seal) != 0 || !seal)
                    continue;
                unsigned int length = 0;
                const unsigned char* picture = seal->GetPicture(&length);
                // The picture belongs to the seal, so its bytes are copied and encoded before the
                // seal list is released after the loop.
                QByteArray bytes = picture && length > 0
                                       ? QByteArray(reinterpret_cast<const char*>(picture), static_cast<int>(length))
                                       : QByteArray();
                list.append(QJsonObject{{"sealName", FromLibrary(seal->GetSealName())},
                                        {"sealID", FromLibrary(seal->GetSealID())},
                                        {"sealImage", QString::fromLatin1(bytes.toBase64())}});
            }
            KXReleasesSeals(seals);
            entry.insert("seals", list);
        }
        keys.append(entry);
    }
    if (reader)
        X509ReaderRelease(reader);
    request.insert("keys", keys);
    return 0;
}

// Carries out the dialog's answer: finds the key by serial number, logs in if needed and takes the
// seal. Returns 1 when all of it worked. On 0 the task may already hold the key, and ChooseKey
// resets it.
int DocSignServer::SelectKeyAndSeal(QJsonObject& answer)
{
    void* box = m_pKeyBox.get();
    EnumUKeys(box);
    unsigned int count = 0;
    GetUKeyCount(box, &count);
    const QByteArray wanted = answer.value("key").toString().toUtf8();
    IKeyObject* key = nullptr;
    for (unsigned int i = 0; i < count && !key; ++i) {
        IKeyObject* candidate = GetUKey(box, i);
        const char* sn = candidate ? candidate->GetKeySerialNumber() : nullptr;
        // Keys without a serial number are passed over. The loop ends at the first match.
        if (sn && wanted == sn)
            key = candidate;
    }
    if (!key)
        return 0;
    if (key->IsLogin() == 0) {
        // Without a PIN the user typed there is nothing to log in with.
        if (!answer.value("pin").isString())
            return 0;
        QByteArray pin = answer.value("pin").toString().toLocal8Bit();
        unsigned int retries = 10;
        int rc = key->Login(pin.constData(), &retries);
        // Wiped before the result is looked at, so the PIN's bytes go on success and failure
        // alike.
        WipeBytes(pin);
        if (rc != 0)
            return 0;
    }
    m_task.pKey = key;
    // An answer without a seal comes from the login-only form; a logged-in key is all it asks for.
    if (!answer.contains("seal"))
        return 1;
    void* seals = nullptr;
    if (KXReadSeals(key->GetKeyType(), key, &seals) != 0)
        return 0;
    const QByteArray sealID = answer.value("seal").toString().toUtf8();
    unsigned int sealCount = 0;
    KXGetSealCount(seals, &sealCount);
    int found = 0;
    for (unsigned int s = 0; s < sealCount && !found; ++s) {
        IKXSealInfo* seal = nullptr;
        if (KXGetSealObject(seals, s, &seal) != 0 || !seal || !seal->GetSealID() || sealID != seal->GetSealID())
            continue;
        // The chosen seal has to leave the list before the list is released, because the task goes
        // on using it until ResetSignParam frees it. A failed detach leaves found at 0, and the
        // choice fails.
        if (KXSealObjectDetach(seals, seal) == 0) {
            m_task.pSeal = seal;
            found = 1;
        }
    }
    KXReleasesSeals(seals);
    return found;
}

// Loads the picture to be stamped for the given source. The previous image is dropped first, so an
// error return cannot leave an earlier seal ready for signing.
unsigned int DocSignServer::InitSealImage(sealfromtype source)
{
    m_pSealImage->FreeImage();
    switch (source) {
    case SEAL_FROM_KEY:
        if (!m_task.pSeal) {
            m_strMessage = Text("未选择电子印章！");
            return kErrNoSeal;
        }
        // An unreadable picture leaves the image empty; signing then fails.
        InitSealImage(m_task.pSeal);
        return 0;
    case SEAL_FROM_PAGE:
    case SEAL_FROM_PAGE_LATE:
        if (m_sealImageData.GetLength() == 0) {
            m_strMessage = Text("签章图像未设置！");
            return kErrNoPicture;
        }
        SealPicture::PrepareOwnResolution(m_sealImageData.GetData(), m_sealImageData.GetLength(), m_pSealImage);
        return 0;
    default:
        m_pSealImage->ChangeBpp(24);
        return 0;
    }
}

unsigned int DocSignServer::GetKeyAndSeal(sealfromtype source, unsigned int paramState)
{
    return ChooseKey(source, paramState, true);
}

unsigned int DocSignServer::GetKeyAndLogin(sealfromtype source, unsigned int paramState)
{
    return ChooseKey(source, paramState, false);
}

// Reuses the last choice or runs the dialog, then turns its answer into the task. paramState 2
// lets the user edit the page options and therefore always asks. The presence test must come
// before IsLogin(), because the stored pointer may belong to a key that is gone.
unsigned int DocSignServer::ChooseKey(sealfromtype source, unsigned int paramState, bool withSeals)
{
    // The last choice serves again while its key is plugged in and logged in.
    if (paramState != 2 && IsKeyPresent(m_task.pKey) && m_task.pKey->IsLogin() != 0 &&
        (!withSeals || m_task.pSeal))
        return InitSealImage(source);

    QJsonObject request;
    request.insert("uiType", withSeals ? 2 : 1);
    request.insert("paramState", static_cast<int>(paramState));
    request.insert("pageCount", m_pPdfLib ? m_pPdfLib->GetPageCount() : 0);
    // Page options go along only when the task has some, set by a sign method or by an earlier
    // choice. Otherwise the dialog fills in its own defaults.
    if (m_task.bHasParam) {
        request.insert("pageFrom", m_task.nPageFrom);
        request.insert("pageTo", m_task.nPageTo);
        request.insert("cross", m_task.nCross);
        request.insert("signType", m_task.nSignType);
    }
    request.insert("keepLogin", SysConfig::Instance()->GetKeepLogin());
    MakeLoginParam(withSeals, request);
    // The exchange segment has a fixed size, so a request too large for it is refused before the
    // dialog starts.
    if (!SealPreview::Fit(request, KeySealExchange::kSegmentSize)) {
        TLOG_ERROR << "The seal pictures of the plugged keys do not fit the selection exchange of "
                   << KeySealExchange::kSegmentSize << " bytes";
        m_strMessage = Text("选择证书和印章失败");
        return kErrNoChoice;
    }

    bool busy = false;
    QByteArray text = SealPickRunner::Exchange(QJsonDocument(request).toJson(QJsonDocument::Compact), &busy);
    if (busy) {
        m_strMessage = ResponseHelper::Instance()->Message(kDialogBusy);
        return kDialogBusy;
    }
    QJsonParseError error;
    QJsonDocument document = QJsonDocument::fromJson(text, &error);
    // The answer can hold a PIN, so its text is wiped as soon as it is parsed. The wipe overwrites
    // bytes without changing the length and skips an empty array, so the isNull() test below still
    // works.
    WipeBytes(text);
    if (text.isNull() || error.error != QJsonParseError::NoError || !document.isObject()) {
        m_strMessage = Text("选择证书和印章失败");
        return kErrNoChoice;
    }
    QJsonObject answer = document.object();
    // A cancel returns before the reset, so the previous choice stays in the task. A missing
    // "code" reads as 0 here and is caught further down.
    if (answer.value("code").toInt(0) == 1) {
        m_strMessage = Text("用户取消签章");
        return kErrCancelled;
    }
    // Frees the seal of the last choice before SelectKeyAndSeal stores a new one in its place.
    ResetSignParam(m_task);
    // A key the dialog showed as logged in got a placeholder, not a PIN:
    // should its login have ended meanwhile, the choice fails rather than
    // spend a PIN try on that text.
    if (ListedAsLoggedIn(request, answer.value("key").toString()))
        answer.remove(QStringLiteral("pin"));
    // An answer without "code" is the request itself: the program never answered.
    if (!answer.contains("code") || SelectKeyAndSeal(answer) == 0) {
        // Undoes a half-made choice, for example when the key was found and logged in but its seal
        // was not.
        ResetSignParam(m_task);
        m_strMessage = Text("选择证书和印章失败");
        return kErrNoChoice;
    }
    m_task.bKeepLogin = answer.value("keepLogin").toBool(false) ? 1 : 0;
    // Page values are taken over only when the user could edit them. The answer holds them in the
    // other states too, but there the caller's values count. A single-page answer has only
    // signType 1, so both page ends and the slices become 0.
    if (paramState == 2) {
        m_task.nSignType = answer.value("signType").toInt(0);
        m_task.nPageFrom = answer.value("pageFrom").toInt(0);
        m_task.nPageTo = answer.value("pageTo").toInt(0);
        m_task.nCross = answer.value("corss").toInt(0);
    }
    // The reset above cleared this flag. Set again, it makes the next request carry these page
    // options.
    m_task.bHasParam = 1;
    // The tick is stored for good, so the next dialog's request starts from the user's latest
    // decision.
    SysConfig::Instance()->SetKeepLogin(m_task.bKeepLogin != 0);
    return InitSealImage(source);
}

// Opens a signing session: preconditions, then the choice, then the certificate. editable maps to
// paramState 2, which always shows the dialog; otherwise 0 is passed and a choice that still holds
// is reused.
unsigned int DocSignServer::SignBegin(int source, int editable)
{
    unsigned int rc = CheckBeforSign(source);
    if (rc != 0)
        return rc;
    rc = ChooseFor(source, editable ? 2 : 0);
    if (rc != 0)
        return rc;
    // ChooseFor returns 0 without choosing anything for an unknown source, so the key can still be
    // null here and must be tested before it is used.
    if (!IsKeyPresent(m_task.pKey)) {
        m_strMessage = Text("选择证书和印章失败");
        return kErrNoChoice;
    }
    TCommon::TBuffer cert;
    m_task.pKey->GetCurrentCertificate(1, &cert);
    const QString address = SysConfig::Instance()->GetCertVerifySever();
    // With a verification address configured, that check decides alone and the local date test
    // below is skipped.
    if (!address.isEmpty()) {
        const QByteArray url = address.toLocal8Bit();
        if (VerifyCertValidity(url.constData(), cert.GetData(), cert.GetLength()) != 0) {
            m_strMessage = Text("证书有效性验证不通过：") + FromLibrary(GetLastErrorMsg());
            return kErrCertInvalid;
        }
        return 0;
    }
    X509Reader* reader = X509ReaderCreate();
    bool inDates = false;
    if (reader && cert.GetLength() > 0 && reader->Load(cert.GetData(), cert.GetLength())) {
        const time_t now = QDateTime::currentSecsSinceEpoch();
        // Both ends are inclusive: a certificate whose end time equals the current second still
        // passes.
        inDates = !(reader->GetNotAfter() < now || now < reader->GetNotBefore());
    }
    if (reader)
        X509ReaderRelease(reader);
    // inDates starts as false, so a certificate that is empty or cannot be parsed is refused in
    // the same way as an expired one.
    if (!inDates) {
        m_strMessage = Text("证书有效性验证不通过: 证书已过期");
        return kErrCertInvalid;
    }
    return 0;
}

// The choice by seal source; sources outside 1 to 5 choose nothing.
unsigned int DocSignServer::ChooseFor(int source, unsigned int paramState)
{
    if (source == SEAL_FROM_KEY)
        return GetKeyAndSeal(SEAL_FROM_KEY, paramState);
    if (source >= SEAL_FROM_PAGE && source <= SEAL_FROM_PAGE_LATE)
        return GetKeyAndLogin(static_cast<sealfromtype>(source), paramState);
    return 0;
}

// The task is filled before the choice so that a dialog, if one opens, shows these values. nPageTo
// keeps its old value, since signing a single page does not read it.
unsigned int DocSignServer::SignSinglePage(int source, int page, int x, int y)
{
    unsigned int rc = CheckBeforSign(source);
    if (rc != 0)
        return rc;
    m_task.nSignType = 1;
    m_task.nPageFrom = page;
    m_task.bHasParam = 1;
    // Page options shown but fixed: the caller's values stay.
    if ((rc = ChooseFor(source, 1)) != 0)
        return rc;
    return SignDoc(page, x, y);
}

unsigned int DocSignServer::SignMultiPage(int source, int pageFrom, int pageTo, int x, int y)
{
    unsigned int rc = CheckBeforSign(source);
    if (rc != 0)
        return rc;
    m_task.nSignType = 2;
    m_task.nPageFrom = pageFrom;
    m_task.nPageTo = pageTo;
    m_task.bHasParam = 1;
    // Page options shown but fixed: the caller's values stay.
    if ((rc = ChooseFor(source, 1)) != 0)
        return rc;
    return SignDoc(pageFrom, x, y);
}

// The page list is not stored in the task, only its type 3, so the arrays go straight to
// DoSignDoc. SignDoc has no branch for this type.
unsigned int DocSignServer::SignMultiPage(int source, int* pages, int* xs, int* ys, unsigned int count)
{
    unsigned int rc = CheckBeforSign(source);
    if (rc != 0)
        return rc;
    m_task.nSignType = 3;
    m_task.bHasParam = 1;
    // Page options shown but fixed: the caller's values stay.
    if ((rc = ChooseFor(source, 1)) != 0)
        return rc;
    return DoSignDoc(pages, xs, ys, count);
}

// pageFrom serves twice: as the start of the range and as the page whose size SignDoc uses to find
// the edge to stamp.
unsigned int DocSignServer::SignPaging(int source, int pageFrom, int pageTo, int x, int y, int cross)
{
    unsigned int rc = CheckBeforSign(source);
    if (rc != 0)
        return rc;
    m_task.nSignType = 4;
    m_task.nPageFrom = pageFrom;
    m_task.nPageTo = pageTo;
    m_task.nCross = cross;
    m_task.bHasParam = 1;
    // Page options shown but fixed: the caller's values stay.
    if ((rc = ChooseFor(source, 1)) != 0)
        return rc;
    return SignDoc(pageFrom, x, y);
}

// The common frame of both signing paths: under the lock it rescans, checks the key, prepares the
// library and runs sign. The callback's result decides the outcome: above 0 is success, 0 is a
// failure in the library, below 0 is a sign type that cannot be handled.
unsigned int DocSignServer::SignWith(const char* beginText, const char* endText, const std::function<int()>& sign)
{
    QMutexLocker lock(&m_mutex);
    // A key pulled since the choice leaves the key box at the rescan: it
    // is never used again.
    EnumUKeys(m_pKeyBox.get());
    if (!IsKeyPresent(m_task.pKey)) {
        m_strMessage = Text("选择证书和印章失败");
        return kErrNoChoice;
    }
    if (!m_pPdfLib || m_strTargetPath.isEmpty()) {
        m_strMessage = Text("初始化签章信息失败！");
        return kErrNoChoice;
    }
    m_pKeyObject = m_task.pKey;
    unsigned int algorithm = 0;
    m_task.pKey->GetCurrentAlgorithm(&algorithm);
    unsigned int rc = ReadySignDoc(algorithm);
    if (rc != 0) {
        m_strMessage = Text("初始化签章信息失败！");
        return rc;
    }
    TLOG_INFO << beginText;
    const int result = sign();
    TLOG_INFO << endText << (result > 0 ? 1 : 0);
    m_pKeyObject = nullptr;
    if (result > 0)
        return 0;
    rc = result < 0 ? kErrBadValue : LibraryError(kErrSignFailed);
    // The code appears in decimal, so kErrBadValue (0x4000012) is shown as 67108882.
    m_strMessage = Text("签章失败：%1").arg(rc);
    return rc;
}

// Chooses the library call by the task's sign type, which may be the user's and not the caller's.
// Page is read for types 1 and 4; type 2 takes its range from the task.
unsigned int DocSignServer::SignDoc(int page, int x, int y)
{
    return SignWith("DoSign Begin...", "DoSign End... reture=", [&]() -> int {
        switch (m_task.nSignType) {
        case 1:
            return m_pPdfLib->SignSeal(page, x, y) ? 1 : 0;
        case 2:
            return m_pPdfLib->SignSealBatch(m_task.nPageFrom, m_task.nPageTo, x, y) ? 1 : 0;
        case 4: {
            const int w = m_pPdfLib->GetSealWidth(), h = m_pPdfLib->GetSealHeight();
            // The edge is found from the middle of the stamp, so x 100 with a width of 40 tests at
            // 120. The offset passed on is the plain x or y: x when the result is 2 or 3, y
            // otherwise.
            const int side = m_pPdfLib->HitTestPageSize(page, x + w / 2, y + h / 2);
            const int offset = (side == 2 || side == 3) ? x : y;
            return m_pPdfLib->SignPagingSeal(m_task.nPageFrom, m_task.nPageTo, side, offset, m_task.nCross) ? 1 : 0;
        }
        // Reached with type 3, which needs the page list, and with 0, which an answer without
        // "signType" leaves behind. Both end as kErrBadValue.
        default:
            return -1;
        }
    });
}

// Each of the three arrays must hold at least count entries. The lambda may capture by reference
// because SignWith calls it before returning.
unsigned int DocSignServer::DoSignDoc(int* pages, int* xs, int* ys, unsigned int count)
{
    return SignWith("SignMultiPage_SP Begin... ", "SignMultiPage_SP End... reture=", [&]() -> int {
        return m_pPdfLib->SignSealBatch(pages, xs, ys, count) ? 1 : 0;
    });
}

// Logs out unless the user ticked keep-login. The choice itself stays in the task, but after a
// logout ChooseKey finds the key not logged in and asks again.
unsigned int DocSignServer::SignEnd()
{
    if (IsKeyPresent(m_task.pKey) && !m_task.bKeepLogin)
        m_task.pKey->Logout();
    return 0;
}

// Tests against the key list of the last scan, without a rescan. An error from the key itself is
// passed on unchanged.
unsigned int DocSignServer::GetTaskCert(TCommon::TBuffer* cert)
{
    if (!IsKeyPresent(m_task.pKey)) {
        m_strMessage = Text("选择证书和印章失败");
        return kErrNoChoice;
    }
    int rc = m_task.pKey->GetCurrentCertificate(1, cert);
    if (rc != 0) {
        m_strMessage = Text("读取签章证书出错");
        return static_cast<unsigned int>(rc);
    }
    return 0;
}

// Delivers the seal as a PNG scaled to 96 dots per inch, with its size. On any early return the
// buffer and both sizes are left as the caller set them.
void DocSignServer::GetTaskImage(TCommon::TBuffer* png, unsigned int* width, unsigned int* height)
{
    unsigned char* bytes = nullptr;
    unsigned int size = 0;
    QImage image;
    if (m_pSealImage->Encode(bytes, size, 1) && bytes) {
        // fromData decodes into memory of its own, so the encoder's buffer can be freed right
        // after it.
        image = QImage::fromData(bytes, static_cast<int>(size), "BMP");
        KXImage::FreeMemory(bytes);
    }
    if (image.isNull())
        return;
    const int xdpi = m_pSealImage->GetXDPI() > 0 ? m_pSealImage->GetXDPI() : 96;
    const int ydpi = m_pSealImage->GetYDPI() > 0 ? m_pSealImage->GetYDPI() : 96;
    // 600 pixels at 300 dpi become 192. A missing resolution counts as 96 and leaves the size as
    // it is. A side can round down to 0, as 1 pixel at 300 dpi does, hence the test below.
    const int w = static_cast<int>(image.width() * 96.0 / xdpi + 0.5);
    const int h = static_cast<int>(image.height() * 96.0 / ydpi + 0.5);
    if (w <= 0 || h <= 0)
        return;
    image = image.scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // A picture without alpha gets its white made transparent so that the page shows through. Only
    // pure white counts; a shade such as 0xFEFEFE stays opaque. The conversion comes first because
    // the loop reads each line as 32-bit pixels.
    if (!image.hasAlphaChannel()) {
        image = image.convertToFormat(QImage::Format_ARGB32);
        for (int y = 0; y < image.height(); ++y) {
            QRgb* line = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < image.width(); ++x)
                line[x] = (line[x] & 0xFFFFFFu) == 0xFFFFFFu ? qRgba(255, 255, 255, 0) : (line[x] | 0xFF000000u);
        }
    }
    QByteArray encoded;
    QBuffer buffer(&encoded);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG"))
        return;
    png->Append(reinterpret_cast<const unsigned char*>(encoded.constData()), static_cast<unsigned int>(encoded.size()));
    if (width)
        *width = static_cast<unsigned int>(w);
    if (height)
        *height = static_cast<unsigned int>(h);
}
