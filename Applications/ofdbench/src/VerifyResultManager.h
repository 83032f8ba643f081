// Verification state of the open document's signatures, by signature ID.
// Guarded by the main window's results mutex.
#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

#include <ctime>

namespace TIRVO_CRYPTO {
class IKXVOESEAL;
class IKXSealInfo;
}

// One signature: whether the run has checked it, the package digests'
// verdict and the signature value's result (first signer).
class VerifyResult {
public:
    VerifyResult() = default;
    virtual ~VerifyResult();

    int IsVerified() const { return m_nVerified; }
    void SetVerified(int verified) { m_nVerified = verified; }
    int IsOfdValid() const { return m_nOfdValid; }
    void SetOfdValid(int valid) { m_nOfdValid = valid; }
    int IsValid() const;
    // Why the signature value could not be checked (a bare value without a
    // certificate, a form or algorithm the library cannot check); 0 when
    // it was checked.
    unsigned int GetCheckError() const { return m_nCheckError; }
    void SetCheckError(unsigned int code) { m_nCheckError = code; }
    // The signed files kept their digests but the value could not be
    // checked: not valid, and nothing says the document changed.
    bool CouldNotVerify() const { return IsOfdValid() && !m_pESeal && m_nCheckError != 0; }
    // The user's text for a reason the check could not run; empty for a
    // code that says the value is wrong.
    static QString CheckErrorText(unsigned int code);
    // The signature value verified and every signed file kept its digest.
    bool IsWhollyValid() const { return IsValid() && IsOfdValid(); }
    // Files the document loads that the signature does not list (package
    // locations); a wholly valid signature with some covers only part of
    // what is shown.
    const QStringList& GetUncovered() const { return m_uncovered; }
    void SetUncovered(const QStringList& files) { m_uncovered = files; }
    // Signatures were added after this one: what it signed may be intact,
    // but the document is no longer the one it signed.
    bool HasLaterSignatures() const { return m_bLaterSignatures; }
    void SetLaterSignatures(bool later) { m_bLaterSignatures = later; }
    // Base64 DER, owned by the result; null without one.
    const char* GetSignedCert() const;
    time_t GetSignedTime() const { return m_tSignTime; }
    void SetSignTime(const time_t& t) { m_tSignTime = t; }
    // The signing time as the file writes it, shown when it cannot be read.
    const QString& GetSignTimeText() const { return m_strSignTimeText; }
    void SetSignTimeText(const QString& text) { m_strSignTimeText = text; }
    int HasTimestamp() const;
    int IsTimestampValid() const;
    const char* GetTimestampCert() const;
    time_t GetTimestampTime() const;
    TIRVO_CRYPTO::IKXSealInfo* GetSealInfo() const;
    // Takes ownership (released with KXFreeVOESeal); replaces one held.
    void SetKXVOESEAL(TIRVO_CRYPTO::IKXVOESEAL* result);
    void ResetState();

private:
    VerifyResult(const VerifyResult&) = delete;
    VerifyResult& operator=(const VerifyResult&) = delete;

    int m_nVerified = 0;
    int m_nOfdValid = 0;
    unsigned int m_nCheckError = 0;
    TIRVO_CRYPTO::IKXVOESEAL* m_pESeal = nullptr;
    time_t m_tSignTime = 0;
    QString m_strSignTimeText;
    QStringList m_uncovered;
    bool m_bLaterSignatures = false;
};

class VerifyResultManager {
public:
    VerifyResultManager() = default;
    virtual ~VerifyResultManager();

    void Clear();
    // Null when id < 0 or absent.
    VerifyResult* GetVerifyResult(int id) const;
    // The existing result or a new one; null when id < 0.
    VerifyResult* AppendVerifyResult(int id);
    bool RemoveVerifyResult(int id);
    int Count() const { return m_results.size(); }

private:
    VerifyResultManager(const VerifyResultManager&) = delete;
    VerifyResultManager& operator=(const VerifyResultManager&) = delete;

    QMap<int, VerifyResult*> m_results;
};
