/*
 * Keeps one heap-allocated result per signature ID and frees it on removal, on Clear or with the
 * manager. Each result owns at most one decoded seal value and passes questions about signer,
 * timestamp and seal on to it, answering 0 or null while none is held. Pointers handed out
 * therefore last only until the entry is removed or the value replaced.
 */
#include "VerifyResultManager.h"

#include "tirvo_crypto.h"

using TIRVO_CRYPTO::IKXVOESEAL;

VerifyResult::~VerifyResult()
{
    ResetState();
}

int VerifyResult::IsValid() const
{
    return m_pESeal ? m_pESeal->IsValid() : 0;
}

QString VerifyResult::CheckErrorText(unsigned int code)
{
    switch (code) {
    case TC_ERR_SEAL_PARSE:
    case TC_ERR_P7_PARSE:
        return QString::fromUtf8("签名值不含证书，或是无法验证的格式");
    case TC_ERR_CERT_PARSE:
    case TC_ERR_KEY_PARSE:
        return QString::fromUtf8("签名值中的证书或公钥无法读取");
    case TC_ERR_UNKNOWN_ALGORITHM:
    case TC_ERR_NOT_SUPPORTED:
        return QString::fromUtf8("不支持的签名算法或格式");
    default:
        return QString();
    }
}

const char* VerifyResult::GetSignedCert() const
{
    return m_pESeal ? m_pESeal->GetSignedCert(0) : nullptr;
}

int VerifyResult::HasTimestamp() const
{
    return m_pESeal ? m_pESeal->HasTimestamp(0) : 0;
}

int VerifyResult::IsTimestampValid() const
{
    return m_pESeal ? m_pESeal->IsTimestampValid(0) : 0;
}

const char* VerifyResult::GetTimestampCert() const
{
    return m_pESeal ? m_pESeal->GetTimestampCert(0) : nullptr;
}

time_t VerifyResult::GetTimestampTime() const
{
    return m_pESeal ? m_pESeal->GetTimestampTime(0) : 0;
}

TIRVO_CRYPTO::IKXSealInfo* VerifyResult::GetSealInfo() const
{
    return m_pESeal ? m_pESeal->GetSealInfo() : nullptr;
}

void VerifyResult::SetKXVOESEAL(IKXVOESEAL* result)
{
    // Setting the value already held must change nothing: ResetState would free the very object
    // about to be stored.
    if (result == m_pESeal)
        return;
    ResetState();
    m_pESeal = result;
}

// Frees the seal value only; the digest verdict, check error, times and uncovered files keep what
// was set.
void VerifyResult::ResetState()
{
    if (m_pESeal)
        TIRVO_CRYPTO::KXFreeVOESeal(m_pESeal);
    m_pESeal = nullptr;
}

VerifyResultManager::~VerifyResultManager()
{
    Clear();
}

void VerifyResultManager::Clear()
{
    // qDeleteAll leaves the dangling pointers in the map, so the clear has to follow.
    qDeleteAll(m_results);
    m_results.clear();
}

VerifyResult* VerifyResultManager::GetVerifyResult(int id) const
{
    return id < 0 ? nullptr : m_results.value(id, nullptr);
}

VerifyResult* VerifyResultManager::AppendVerifyResult(int id)
{
    if (id < 0)
        return nullptr;
    // operator[] inserts a null pointer for a new ID, and the reference lets the new result go
    // straight into that entry.
    VerifyResult*& slot = m_results[id];
    if (!slot)
        slot = new VerifyResult;
    return slot;
}

bool VerifyResultManager::RemoveVerifyResult(int id)
{
    if (id < 0 || !m_results.contains(id))
        return false;
    delete m_results.take(id);
    return true;
}
