/*
 * Answers queries about one signature by passing them to the check result it holds, the PKCS#7 one
 * first and the electronic-seal one otherwise, with 0 or null when there is neither. Signing time,
 * position list and change state are kept here and filled in by the caller. Both setters for a
 * check result call ResetState first, so at most one result is held at a time. That reset also
 * clears the seal and the check error, so these must be set after the result.
 */
#include "VerifyResult.h"

#include "tirvo_crypto_errors.h"
#include "tirvo_pdf_sign.h"

// A new record reads as not valid: it holds no result, and its change state is still unchecked.
VerifyResult::VerifyResult()
    : m_nSignID(-1),
      m_nVerified(0),
      m_pPkcs7Result(nullptr),
      m_pSealInfo(nullptr),
      m_pESealResult(nullptr),
      m_tSignTime(0),
      m_docChange(CHANGE_UNCHECKED),
      m_nCheckError(0)
{
}

VerifyResult::~VerifyResult()
{
    ResetState();
}

int VerifyResult::IsValid()
{
    if (m_pPkcs7Result) {
        // A good PKCS#7 result is not enough: until SetDocChange stores one of these two states
        // the signature reads as not valid.
        if (m_docChange != CHANGE_NONE && m_docChange != CHANGE_UPDATES_PASS)
            return 0;
        return m_pPkcs7Result->IsValid();
    }
    // For an electronic seal the change state plays no part; its own result decides alone.
    if (m_pESealResult)
        return m_pESealResult->IsValid();
    return 0;
}

int VerifyResult::GetSignedCertCount()
{
    if (m_pPkcs7Result)
        return m_pPkcs7Result->GetSignedCertCount();
    if (m_pESealResult)
        return m_pESealResult->GetSignedCertCount();
    return 0;
}

int VerifyResult::IsSignedValid(long signer)
{
    if (m_pPkcs7Result)
        return m_pPkcs7Result->IsSignedValid(signer);
    if (m_pESealResult)
        return m_pESealResult->IsSignedValid(signer);
    return 0;
}

const char* VerifyResult::GetSignedCert(long signer)
{
    if (m_pPkcs7Result)
        return m_pPkcs7Result->GetSignedCert(signer);
    if (m_pESealResult)
        return m_pESealResult->GetSignedCert(signer);
    return nullptr;
}

time_t VerifyResult::GetSignedTime(long)
{
    // The signer index is ignored; the value is the one given to SetSignTime, or 0 before that.
    return m_tSignTime;
}

int VerifyResult::HasTimestamp(long signer)
{
    if (m_pPkcs7Result)
        return m_pPkcs7Result->HasTimestamp(signer);
    if (m_pESealResult)
        return m_pESealResult->HasTimestamp(signer);
    return 0;
}

int VerifyResult::IsTimestampValid(long signer)
{
    if (m_pPkcs7Result)
        return m_pPkcs7Result->IsTimestampValid(signer);
    if (m_pESealResult)
        return m_pESealResult->IsTimestampValid(signer);
    return 0;
}

const char* VerifyResult::GetTimestampCert(long signer)
{
    if (m_pPkcs7Result)
        return m_pPkcs7Result->GetTimestampCert(signer);
    if (m_pESealResult)
        return m_pESealResult->GetTimestampCert(signer);
    return nullptr;
}

time_t VerifyResult::GetTimestampTime(long signer)
{
    if (m_pPkcs7Result)
        return m_pPkcs7Result->GetTimestampTime(signer);
    if (m_pESealResult)
        return m_pESealResult->GetTimestampTime(signer);
    return 0;
}

TIRVO_CRYPTO::IKXSealInfo* VerifyResult::GetSealInfo()
{
    // A seal stored with SetSealInfo wins over the one in the electronic-seal result. The PKCS#7
    // result is not asked for a seal.
    if (m_pSealInfo)
        return m_pSealInfo;
    if (m_pESealResult)
        return m_pESealResult->GetSealInfo();
    return nullptr;
}

int VerifyResult::IsVerified()
{
    return m_nVerified;
}

void VerifyResult::SetVerifiedFlag(int verified)
{
    m_nVerified = verified;
}

void VerifyResult::SetSignTime(time_t t)
{
    m_tSignTime = t;
}

int VerifyResult::GetSignID() const
{
    return m_nSignID;
}

const char* VerifyResult::GetSignFieldName() const
{
    return m_strFieldName;
}

void VerifyResult::SetDocChange(DocChange change)
{
    m_docChange = change;
}

VerifyResult::DocChange VerifyResult::GetDocChange() const
{
    return m_docChange;
}

bool VerifyResult::IsWholeDocument() const
{
    return m_docChange == CHANGE_NONE;
}

void VerifyResult::SetCheckError(unsigned int code)
{
    m_nCheckError = code;
}

unsigned int VerifyResult::GetCheckError() const
{
    return m_nCheckError;
}

// Code 0 also answers false, so false alone does not mean that a check has taken place.
bool VerifyResult::CouldNotVerify() const
{
    // A signature that does not match its bytes is a verdict, not a failure to check.
    return m_nCheckError != 0 && m_nCheckError != TC_ERR_SIGNATURE_INVALID;
}

const char* VerifyResult::CheckErrorText(unsigned int code)
{
    switch (code) {
    case KXPDF_ERR_BYTE_RANGE:
        return "签名的字节范围或签名数据不可用";
    case TC_ERR_P7_PARSE:
    case TC_ERR_KEY_PARSE:
    case TC_ERR_CERT_PARSE:
        return "签名数据无法读取";
    case TC_ERR_UNKNOWN_ALGORITHM:
    case TC_ERR_NOT_SUPPORTED:
        return "不支持的签名算法或格式";
    case TC_ERR_TOO_LARGE:
        return "签名数据过大";
    // Code 0 lands here too and would read as an error, so ask CouldNotVerify before showing the
    // text.
    default:
        return "验证过程出错";
    }
}

void VerifyResult::AppendSignPos(KXSignPos& pos)
{
    m_positions.push_back(pos);
}

unsigned int VerifyResult::GetPositionCount() const
{
    return static_cast<unsigned int>(m_positions.size());
}

const VerifyResult::KXSignPos* VerifyResult::GetSignPosition(unsigned int index) const
{
    if (index >= GetPositionCount())
        return nullptr;
    // Points into the list itself, so a later AppendSignPos may move the entry and leave the
    // pointer dangling.
    return &m_positions[static_cast<int>(index)];
}

void VerifyResult::SetPkcs7SignVerifyResult(TIRVO_CRYPTO::IKXVOS* result)
{
    // Releases the result held so far, so the argument must not be that same object.
    ResetState();
    m_pPkcs7Result = result;
}

void VerifyResult::SetESealSignVerifyResult(TIRVO_CRYPTO::IKXVOESEAL* result)
{
    ResetState();
    m_pESealResult = result;
}

void VerifyResult::SetSealInfo(TIRVO_CRYPTO::IKXSealInfo* seal)
{
    m_pSealInfo = seal;
}

void VerifyResult::ResetState()
{
    // Only the PKCS#7 result is owned and released; the other two pointers are just forgotten. The
    // change state survives, so a record used again needs a new SetDocChange along with its new
    // result.
    if (m_pPkcs7Result) {
        TIRVO_CRYPTO::ReleaseVerification(m_pPkcs7Result);
        m_pPkcs7Result = nullptr;
    }
    m_pSealInfo = nullptr;
    m_pESealResult = nullptr;
    m_nCheckError = 0;
}
