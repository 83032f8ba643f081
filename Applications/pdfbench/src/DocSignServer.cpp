/*
 * Loads a PDF through the PDF library, checks its signatures and adds seal signatures, keeping one
 * check record per signature ID. The object passes itself to the library at creation; OnVerify and
 * OnSign do the cryptographic half of the work and meet the rest only through m_verifyResults and
 * m_pKeyObject. Loading closes the old document, loads, parses and then checks each signature,
 * while m_nDocState goes from 0 (closed) to 1 (loaded) to 2 (parsed). Signing needs a loaded
 * document, then a key, a seal picture and the library's sign settings, in that order.
 */
#include "DocSignServer.h"

#include <QDateTime>
#include <QFile>
#include <QMutexLocker>

#include <vector>

#include "KXImage.h"
#include "SealPicture.h"
#include "SysConfig.h"
#include "TBuffer.h"
#include "TLog.h"
#include "WorkFolder.h"
#include "tirvo_crypto_errors.h"

using namespace TIRVO_CRYPTO;

namespace {

const unsigned int kErrNoLibrary = 0x4100000;
const unsigned int kErrLoad = 0x4100001;
const unsigned int kErrNotLoaded = 0x4100002;
const unsigned int kErrNoContent = 0x4100003;
const unsigned int kErrBadValue = 0x4000012;
const unsigned int kErrTooLarge = 0x4000015;
const unsigned int kErrNoKeyOrSeal = 0x4000022;
const unsigned int kErrNoSealPicture = 0x4102005;
// Passed to the library before signing. OnSign compares the finished PKCS#7 with the room reported
// in outLen, not with this constant.
const unsigned int kSignatureSize = 6144;
const unsigned int kModeDetached = 0;
const unsigned int kModeSha1 = 1;
const unsigned int kModeSm3 = 3;
// Signing and verifying must use the same ID, because SM2 mixes it into the digest. The array is
// 17 bytes long with its terminating zero, so the length is given separately as 16.
const unsigned char kUserId[] = "1234567812345678";
const unsigned int kUserIdLen = 16;

QString Text(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

} // namespace

DocSignServer::DocSignServer()
    : m_pKeyObject(nullptr), m_pPdfLib(nullptr), m_pSealImage(new KXImage()), m_nDocState(0)
{
    m_pPdfLib = IKXPDFLib::CreateInstance(this);
    // A private folder of the user and a name no other signer uses.
    QString stamp = QDateTime::currentDateTime().toString("yyyyMMddhhmmss");
    QString dir = WorkFolder::SubDir("~Cache");
    // Without a cache folder the path stays empty. SignDocumet then refuses to sign, and the
    // destructor has no file to remove.
    if (!dir.isEmpty())
        m_strTargetPath = WorkFolder::UniqueName(dir, stamp, ".pdf");
}

DocSignServer::~DocSignServer()
{
    // Reset closes the document through the library, so it must run before the instance is
    // released. The file goes last, when the library can no longer be holding it open.
    Reset();
    delete m_pSealImage;
    IKXPDFLib::ReleaseInstance(m_pPdfLib);
    if (!m_strTargetPath.isEmpty())
        QFile::remove(m_strTargetPath);
}

// A failed call may leave no error code, and returning 0 would read as success. With a last error
// of 0 and a fallback of 0x4100001, the caller gets 0x4100001.
unsigned int DocSignServer::LibraryError(unsigned int fallback)
{
    unsigned int code = m_pPdfLib ? static_cast<unsigned int>(m_pPdfLib->GetLastError()) : 0;
    return code != 0 ? code : fallback;
}

unsigned int DocSignServer::LoadFile(const QString& path)
{
    // Kept in a named variable because the callback uses its buffer later, inside LoadWith.
    const QByteArray localPath = path.toLocal8Bit();
    return LoadWith("开始加载Pdf文件", [&] { return m_pPdfLib->LoadPDF(localPath.constData()) != 0; });
}

unsigned int DocSignServer::LoadFileContent(const unsigned char* data, unsigned int len)
{
    return LoadWith("开始加载Pdf文件流", [&] {
        // Null or empty input is tested here and not earlier, so it still closes the previous
        // document and ends as kErrLoad.
        return data && len != 0 && m_pPdfLib->LoadPDFSteam(const_cast<unsigned char*>(data), len) != 0;
    });
}

// The steps shared by loading from a file and from memory: the library must
// exist, the previous document is closed, and a loaded one is parsed and verified.
unsigned int DocSignServer::LoadWith(const char* logText, const std::function<bool()>& load)
{
    if (!m_pPdfLib) {
        m_strMessage = Text("PDF组件初始化失败!");
        return kErrNoLibrary;
    }
    TLOG_DEBUG << logText;
    // WaitCloseDoc takes m_mutex itself, so it must finish before the lock below; the other way
    // round would deadlock on a non-recursive mutex.
    WaitCloseDoc();
    QMutexLocker lock(&m_mutex);
    if (!load()) {
        m_strMessage = Text("Pdf文件加载失败！");
        return kErrLoad;
    }
    // Set only after a successful load. After a failed one the state stays 0 and the next close
    // leaves the library alone.
    m_nDocState = 1;
    return ParseAndVerify();
}

// Parses again the document the library already holds, without loading or closing. The records are
// kept, so a signature already found valid only has its later changes checked again.
unsigned int DocSignServer::ReloadFile()
{
    TLOG_DEBUG << "重新加载文件,更新文档签章信息";
    if (!m_pPdfLib)
        return kErrNoLibrary;
    m_nDocState = 1;
    return ParseAndVerify();
}

unsigned int DocSignServer::ParseAndVerify()
{
    // On failure the state stays 1, so the next WaitCloseDoc still cancels the parse and closes
    // the document.
    if (!m_pPdfLib->ParseSignature()) {
        TLOG_ERROR << "解析文档签章信息失败！";
        m_strMessage = Text("签名解析失败！");
        return kErrLoad;
    }
    int count = m_pPdfLib->GetSignatureCount();
    TLOG_DEBUG << "当前文档签名数：" << count;
    // A bad signature does not fail the load: its result is kept in its record, and the return
    // code is dropped here.
    for (int i = 0; i < count; ++i)
        VerifySignField(i);
    m_nDocState = 2;
    return 0;
}

void DocSignServer::WaitCloseDoc()
{
    QMutexLocker lock(&m_mutex);
    if (m_pPdfLib) {
        if (m_nDocState == 1)
            m_pPdfLib->CancelParseSignature();
        if (m_nDocState != 0)
            m_pPdfLib->Close();
    }
    // Records are found by signature ID alone. Left in place, a valid record of the old document
    // could answer for the same ID in the next one and skip its PKCS#7 check.
    m_verifyResults.Clear();
    m_nDocState = 0;
}

void DocSignServer::Reset()
{
    WaitCloseDoc();
#ifdef TIRVO_SERVICE_BUILD
    ResetSignParam(m_task);
    m_sealImageData.Empty();
#endif
}

unsigned int DocSignServer::GetFileContent(TCommon::TBuffer* out)
{
    unsigned int size = 0;
    // The first call, with a null buffer, only asks for the size; the second fills the buffer and
    // may report fewer bytes. The bytes are appended, so earlier content of the caller's buffer
    // remains.
    if (out && m_pPdfLib && m_pPdfLib->GetPDFSteam(nullptr, &size) && size > 0) {
        std::vector<unsigned char> bytes(size);
        unsigned int got = size;
        if (m_pPdfLib->GetPDFSteam(bytes.data(), &got) && got > 0 && got <= size) {
            out->Append(bytes.data(), got);
            return 0;
        }
    }
    // Cleared so that a message from an earlier operation is not shown as the reason for this
    // failure.
    m_strMessage.clear();
    return kErrNoContent;
}

unsigned int DocSignServer::SaveFile(const char* path)
{
    if (!m_pPdfLib) {
        m_strMessage = Text("PDF组件初始化失败!");
        return kErrNoLibrary;
    }
    QMutexLocker lock(&m_mutex);
    m_pPdfLib->SavePDF(path);
    return 0;
}

unsigned int DocSignServer::GetSignatureCount(unsigned int* count)
{
    if (!m_pPdfLib) {
        m_strMessage = Text("PDF组件初始化失败!");
        return kErrNoLibrary;
    }
    QMutexLocker lock(&m_mutex);
    if (m_pPdfLib->GetPageCount() == 0) {
        m_strMessage = Text("PDF文件未加载!");
        return kErrNotLoaded;
    }
    int n = m_pPdfLib->GetSignatureCount();
    // A negative count from the library becomes 0; a plain cast would turn -1 into a huge unsigned
    // number.
    if (count)
        *count = n > 0 ? static_cast<unsigned int>(n) : 0;
    return 0;
}

// The index is a position in the document, while records are keyed by ID, hence the lookup at the
// end. The record stays in m_verifyResults, which WaitCloseDoc clears, so don't keep the pointer
// across a load or reset.
VerifyResult* DocSignServer::GetSignatureInfo(unsigned int index)
{
    unsigned int count = 0;
    if (GetSignatureCount(&count) != 0 || index >= count)
        return nullptr;
    // A signature whose check could not run still has its record, which
    // reads not valid: callers list it as such instead of leaving it out.
    VerifySignField(static_cast<int>(index));
    return m_verifyResults.GetVerifyResult(m_pPdfLib->GetSignatureID(static_cast<int>(index)));
}

unsigned int DocSignServer::CheckBeforSign()
{
    if (!m_pPdfLib || m_pPdfLib->GetPageCount() == 0) {
        m_strMessage = Text("PDF文件未加载！");
        return kErrNotLoaded;
    }
    return 0;
}

bool DocSignServer::IsSignable()
{
    if (m_pPdfLib && m_nDocState != 0 && m_pPdfLib->IsSignable())
        return true;
    // Read straight after IsSignable, before another library call can replace the code. Codes not
    // listed below get the general message about an unreadable document.
    const unsigned int code = m_pPdfLib ? static_cast<unsigned int>(m_pPdfLib->GetLastError()) : 0;
    m_strMessage = Text(code == KXPDF_ERR_NOT_SIGNABLE ? "此文档已加密，可以查看和验证，但不能签章。"
                        : code == KXPDF_ERR_CERTIFIED  ? "此文档已被认证签名锁定，不允许任何修改，不能签章。"
                        : code == KXPDF_ERR_UPDATES_FULL
                            ? "此文档的增量更新已达签章组件能够重新读取的上限，再签章将无法打开，不能签章。"
                            : "签章组件无法读取此文档（文件可能已损坏），不能签章。");
    return false;
}

unsigned int DocSignServer::VerifySignField(int index)
{
    if (!m_pPdfLib)
        return kErrNoLibrary;
    int id = m_pPdfLib->GetSignatureID(index);
    // The record must exist before VerifySignature runs, because OnVerify looks it up by this ID
    // and fails without it.
    VerifyResult* result = m_verifyResults.AppendVerifyResult(id);
    if (!result) {
        // No ID, no record: a failed check.
        m_strMessage = Text("签章签名出错");
        return LibraryError(kErrLoad);
    }
    // The verified flag says only that a check has been recorded, and it is set after failures
    // too. Both tests are needed so that a failed signature is checked again next time.
    if (result->IsVerified() && result->IsValid()) {
        // The PKCS#7 check is not repeated, but updates appended since may
        // have changed what the signature covers.
        result->SetDocChange(CheckDocChange(index));
        return 0;
    }
    unsigned int failure = 0;
    if (!m_pPdfLib->VerifySignature(index)) {
        // Invalid, or the check could not run: the record stays and reads
        // not valid, so the seal on the page can never pass as valid; the
        // code tells the two apart.
        failure = LibraryError(kErrLoad);
        // The reset comes first so that it cannot wipe the error code and change state set after
        // it.
        result->ResetState();
        result->SetCheckError(failure);
        result->SetDocChange(VerifyResult::CHANGE_UNCHECKED);
        m_strMessage = Text("签章签名出错");
    } else {
        result->SetDocChange(CheckDocChange(index));
    }
    // Name, time and positions are read even after a failed check, so the seal can still be
    // located and shown with its state.
    if (!result->IsVerified()) {
        FillResult(result, id, index);
        result->SetVerifiedFlag(1);
    }
    return failure;
}

// Tells whether the document changed after this signature. The last signature has nothing after
// it; for an earlier one the library judges the later updates, and its error code separates a
// modified document from updates that fail for another reason.
VerifyResult::DocChange DocSignServer::CheckDocChange(int index)
{
    if (m_pPdfLib->IsLastSignature(index))
        return VerifyResult::CHANGE_NONE;
    // A false answer has two meanings: with an error code the question could not be answered,
    // without one there are later signatures or updates to judge.
    if (m_pPdfLib->GetLastError() != 0)
        return VerifyResult::CHANGE_UNCHECKED;
    if (m_pPdfLib->CheckSignature(index))
        return VerifyResult::CHANGE_UPDATES_PASS;
    return m_pPdfLib->GetLastError() == KXPDF_ERR_CHANGED_AFTER ? VerifyResult::CHANGE_MODIFIED
                                                                : VerifyResult::CHANGE_UPDATES_FAIL;
}

void DocSignServer::FillResult(VerifyResult* result, int id, int index)
{
    result->m_nSignID = id;
    const char* name = m_pPdfLib->GetSignFieldName(index);
    result->m_strFieldName = name ? name : "";
    result->SetSignTime(m_pPdfLib->GetSignDate(index));
    // With null arrays and a capacity of 0 the call only returns the number of positions, which
    // sizes the arrays for the second call.
    int n = m_pPdfLib->GetSignPositions(index, nullptr, nullptr, nullptr, nullptr, nullptr, 0);
    if (n <= 0)
        return;
    std::vector<int> pages(n), xs(n), ys(n), widths(n), heights(n);
    int filled = m_pPdfLib->GetSignPositions(index, pages.data(), xs.data(), ys.data(), widths.data(),
                                             heights.data(), static_cast<unsigned int>(n));
    // Both limits matter: with n = 3 and filled = 2 only two entries hold data, and a filled above
    // 3 must not run past the arrays.
    for (int i = 0; i < n && i < filled; ++i) {
#ifdef TIRVO_SERVICE_BUILD
        VerifyResult::KXSignPos pos = {pages[i], xs[i], ys[i], widths[i], heights[i]};
#else
        VerifyResult::KXSignPos pos = {pages[i], QRect(xs[i], ys[i], widths[i], heights[i])};
#endif
        result->AppendSignPos(pos);
    }
}

// Kind 0 checks the PKCS#7 against the data itself; kinds 1 and 3 first hash the data with SHA-1
// or SM3 and check against that digest.
unsigned int DocSignServer::OnVerify(int signatureId, unsigned int kind, const unsigned char* data,
                                     unsigned int len, const unsigned char* contents,
                                     unsigned int contentsLen, int)
{
    VerifyResult* result = m_verifyResults.GetVerifyResult(signatureId);
    if (!result)
        return kErrLoad;
    if (kind != 0 && kind != 1 && kind != 3) {
        // A kind of signature this program does not check: not verified.
        result->SetPkcs7SignVerifyResult(nullptr);
        return TC_ERR_NOT_SUPPORTED;
    }
    // Declared at this level because signedData may point into it until VerifySignatureP7 returns.
    TCommon::TBuffer digest;
    const unsigned char* signedData = data;
    unsigned int signedLen = len;
    if (kind == 1 || kind == 3) {
        DigestType type = kind == 1 ? DIGEST_SHA1 : DIGEST_SM3;
        int code = GetDigest(type, data, len, &digest, nullptr, 0, kUserId, kUserIdLen);
        if (code != 0)
            return static_cast<unsigned int>(code);
        signedData = digest.GetData();
        signedLen = digest.GetLength();
    }
    IKXVOS* vos = nullptr;
    int code = VerifySignatureP7(signedData, signedLen, contents, contentsLen, &vos, kUserId, kUserIdLen);
    // On failure the verification object is released here if one was made; on success it is left
    // to the record.
    if (code != 0) {
        if (vos)
            ReleaseVerification(vos);
        return static_cast<unsigned int>(code);
    }
    result->SetPkcs7SignVerifyResult(vos);
    return 0;
}

// On entry outLen holds the room in out, on success the length written. The key comes from
// m_pKeyObject, which SignDocumet sets before it starts the library's signing call.
unsigned int DocSignServer::OnSign(unsigned int mode, const unsigned char* data, unsigned int len,
                                   unsigned char* out, unsigned int* outLen, int)
{
    if (!m_pKeyObject || !out || !outLen)
        return kErrNoKeyOrSeal;
    TCommon::TBuffer digest;
    const unsigned char* content = data;
    unsigned int contentLen = len;
    // Detached means the PKCS#7 does not carry the signed content. In the SHA-1 and SM3 modes the
    // digest is the content and is embedded, so the flag drops to 0.
    int detached = 1;
    if (mode == kModeSha1 || mode == kModeSm3) {
        GetDigest(mode == kModeSha1 ? DIGEST_SHA1 : DIGEST_SM3, data, len, &digest, nullptr, 0, kUserId,
                  kUserIdLen);
        content = digest.GetData();
        contentLen = digest.GetLength();
        detached = 0;
    }
    unsigned int algorithm = 0;
    m_pKeyObject->GetCurrentAlgorithm(&algorithm);
    SysConfig* config = SysConfig::Instance();
    // The timestamp server depends on the key type: one address for SM2, another for the other
    // algorithms.
    QByteArray url = (algorithm == KEY_ALG_SM2 ? config->GetTSAUrlSM2() : config->GetTSAUrlRSA()).toLocal8Bit();
    if (!url.isEmpty()) {
        m_pKeyObject->SetTimestampServer(url.constData(), "", "");
        m_pKeyObject->EnableTimestamp(true);
    } else {
        // Switched off explicitly, since the key object may still have timestamps enabled from an
        // earlier signature.
        m_pKeyObject->EnableTimestamp(false);
    }
    TCommon::TBuffer p7;
    int code = m_pKeyObject->SignP7(content, contentLen, detached, &p7, kUserId, kUserIdLen);
    if (code != 0)
        return static_cast<unsigned int>(code);
    // Must precede the copy. With 6144 bytes of room, a 7000-byte PKCS#7 is refused and neither
    // out nor outLen is touched.
    if (p7.GetLength() > *outLen)
        return kErrTooLarge;
    memcpy(out, p7.GetData(), p7.GetLength());
    *outLen = p7.GetLength();
    return 0;
}

unsigned int DocSignServer::ReadySignDoc(unsigned int algorithm)
{
    if (algorithm == KEY_ALG_SM2) {
        m_pPdfLib->SetSignMode(kModeSm3);
        m_pPdfLib->SetSignatureFieldMode(0);
    } else if (algorithm == KEY_ALG_RSA_SHA1) {
        m_pPdfLib->SetSignMode(kModeSha1);
        m_pPdfLib->SetSignatureFieldMode(0);
    } else if (algorithm == KEY_ALG_RSA_SHA256) {
        // PDF readers check "adbe.pkcs7.sha1" with SHA-1 throughout and call a
        // SHA-256 signer's digest a mismatch, so these keys sign detached.
        m_pPdfLib->SetSignMode(kModeDetached);
        m_pPdfLib->SetSignatureFieldMode(0);
    }
    // The picture is freed on both paths, so InitSealImage has to run again before each signing.
    if (!m_pPdfLib->SetSealStream(static_cast<const unsigned char*>(m_pSealImage->GetDIB()),
                                  m_pSealImage->GetSize(), 1)) {
        m_pSealImage->FreeImage();
        return LibraryError(kErrNoSealPicture);
    }
    m_pPdfLib->SetSignatureSize(kSignatureSize);
    m_pPdfLib->SetTargetPath(m_strTargetPath.toLocal8Bit().constData());
    m_pSealImage->FreeImage();
    return 0;
}

bool DocSignServer::InitSealImage(IKXSealInfo* seal)
{
    if (!seal) {
        // Drops the previous picture, so an old seal cannot be stamped when none is given.
        m_pSealImage->FreeImage();
        return false;
    }
    unsigned int length = 0;
    const unsigned char* picture = seal->GetPicture(&length);
    return SealPicture::Prepare(picture, length, seal->GetWidth(), seal->GetHeight(), m_pSealImage);
}

unsigned int DocSignServer::SignDocumet(const sign_param& param)
{
    // The key is borrowed: the destructor does not delete it, and it must outlive the signing call
    // below because OnSign uses it.
    m_pKeyObject = param.pKey;
    unsigned int code = CheckBeforSign();
    if (code != 0)
        return code;
    if (!m_pKeyObject || !param.pSeal) {
        m_strMessage = Text("初始化签章信息失败！");
        return kErrNoKeyOrSeal;
    }
    if (m_strTargetPath.isEmpty() || !InitSealImage(param.pSeal)) {
        m_strMessage = Text("初始化签章信息失败！");
        return kErrNoSealPicture;
    }
    unsigned int algorithm = 0;
    m_pKeyObject->GetCurrentAlgorithm(&algorithm);
    code = ReadySignDoc(algorithm);
    if (code != 0) {
        m_strMessage = Text("初始化签章信息失败！");
        return code;
    }
    int signedOk = 0;
    switch (param.nSignType) {
    case 1:
        signedOk = m_pPdfLib->SignSeal(param.nParam1, param.nParam2, param.nParam3);
        break;
    case 2:
        signedOk = m_pPdfLib->SignSealBatch(param.nParam1, param.nParam2, param.nParam3, param.nParam4);
        break;
    case 4: {
        // The clicked side picks the offset: side 3 takes nParam3, while side 1 takes nParam4.
        int side = m_pPdfLib->HitTestPageSize(param.nParam1, param.nClickX, param.nClickY);
        int offset = (side == 2 || side == 3) ? param.nParam3 : param.nParam4;
        signedOk = m_pPdfLib->SignPagingSeal(param.nParam1, param.nParam2, side, offset, param.nCrossCount);
        break;
    }
    default:
        m_strMessage = Text("未知的签章类型！");
        return kErrBadValue;
    }
    if (!signedOk) {
        code = LibraryError(kErrLoad);
        // The code is shown as eight hex digits padded with zeros, so 0x4100001 reads 04100001.
        m_strMessage = Text("签章失败：%1").arg(code, 8, 16, QChar('0'));
        return code;
    }
    return 0;
}

#ifndef TIRVO_SERVICE_BUILD
VerifyResult* DocSignServer::HitTest(int page, QPoint point)
{
    return m_verifyResults.HitTest(page, point);
}

QList<VerifyResult*> DocSignServer::ResultsWithoutSeal()
{
    // Without a library the page count is passed as 0.
    return m_verifyResults.WithoutSeal(m_pPdfLib ? m_pPdfLib->GetPageCount() : 0);
}
#endif

int DocSignServer::GetPageWidth(int page)
{
    return m_pPdfLib ? m_pPdfLib->GetPageWidth(page) : 0;
}

int DocSignServer::GetPageHeight(int page)
{
    return m_pPdfLib ? m_pPdfLib->GetPageHeight(page) : 0;
}

// A result of 0 is also an ordinary rotation, so it does not reveal that the library is absent.
int DocSignServer::GetPageRotation(int page)
{
    return m_pPdfLib ? m_pPdfLib->GetPageRotation(page) : 0;
}
