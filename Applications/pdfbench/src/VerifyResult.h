// What is known about one signature of the loaded PDF: the PKCS#7 check, how
// much of the file the signature covers, signing time, field name, ID and the
// places of its seal. Read through the IKXVOESEAL queries, so a PDF result and
// an electronic-seal result are shown alike.
//
// Built with TIRVO_SERVICE_BUILD for the signing service: positions are five
// plain integers and there is no hit test.
#pragma once

#include <ctime>
#include <vector>

#include "TString.h"
#include "tirvo_crypto.h"

#ifndef TIRVO_SERVICE_BUILD
#include <QList>
#include <QRect>
#endif

class VerifyResult : public TIRVO_CRYPTO::IKXVOESEAL {
public:
#ifdef TIRVO_SERVICE_BUILD
    struct KXSignPos {
        int nPage;
        int nX;
        int nY;
        int nWidth;
        int nHeight;
    };
#else
    struct KXSignPos {
        int nPage;   // 0-based
        QRect rcPos; // PDF points, top-left origin, as the signature library reports
    };
#endif

    // How the file relates to the signed revision.
    enum DocChange {
        CHANGE_UNCHECKED = 0,    // not yet checked: the signature does not read valid
        CHANGE_NONE = 1,         // the signature covers the whole file
        CHANGE_UPDATES_PASS = 2, // later updates follow and pass the structure check
        CHANGE_UPDATES_FAIL = 3, // later updates follow and fail it: the document was changed
        CHANGE_MODIFIED = 4,     // later updates changed the content beyond further seals
    };

    VerifyResult();
    ~VerifyResult() override;

    // Valid only when the PKCS#7 result says so and the later updates, if
    // any, passed the structure check; else the electronic-seal result decides.
    int IsValid() override;
    int GetSignedCertCount() override;
    int IsSignedValid(long signer) override;
    const char* GetSignedCert(long signer) override;
    // The signing time read from the signature, for any signer index.
    time_t GetSignedTime(long signer) override;
    int HasTimestamp(long signer) override;
    int IsTimestampValid(long signer) override;
    const char* GetTimestampCert(long signer) override;
    time_t GetTimestampTime(long signer) override;
    TIRVO_CRYPTO::IKXSealInfo* GetSealInfo() override;
    virtual int IsVerified();

    void SetVerifiedFlag(int verified);
    void SetSignTime(time_t t);
    int GetSignID() const;
    const char* GetSignFieldName() const;
    void SetDocChange(DocChange change);
    DocChange GetDocChange() const;
    // The signature covers the whole file ("total document signed").
    bool IsWholeDocument() const;

    // Why the check could not run (0: it ran). A signature that could not be
    // checked is not valid, but nothing says its document was changed.
    void SetCheckError(unsigned int code);
    unsigned int GetCheckError() const;
    bool CouldNotVerify() const;
    // The user's text for a reason the check could not run (UTF-8).
    static const char* CheckErrorText(unsigned int code);

    void AppendSignPos(KXSignPos& pos);
    unsigned int GetPositionCount() const;
    // NULL when index is not below the count.
    const KXSignPos* GetSignPosition(unsigned int index) const;

    // Takes ownership of result (released with ReleaseVerification); NULL
    // leaves the record without a PKCS#7 result, which reads not valid.
    void SetPkcs7SignVerifyResult(TIRVO_CRYPTO::IKXVOS* result);
    // Not owned.
    void SetESealSignVerifyResult(TIRVO_CRYPTO::IKXVOESEAL* result);
    // Not owned.
    void SetSealInfo(TIRVO_CRYPTO::IKXSealInfo* seal);
    // Drops the PKCS#7 result (released), seal and electronic-seal result;
    // flag, time, ID, name, positions and the change state stay.
    void ResetState();

    int m_nSignID;
    TCommon::TString m_strFieldName;

private:
    VerifyResult(const VerifyResult&) = delete;
    VerifyResult& operator=(const VerifyResult&) = delete;

    int m_nVerified;
    TIRVO_CRYPTO::IKXVOS* m_pPkcs7Result;
    TIRVO_CRYPTO::IKXSealInfo* m_pSealInfo;
    TIRVO_CRYPTO::IKXVOESEAL* m_pESealResult;
    time_t m_tSignTime;
    DocChange m_docChange;
    unsigned int m_nCheckError;
#ifdef TIRVO_SERVICE_BUILD
    std::vector<KXSignPos> m_positions;
#else
    QList<KXSignPos> m_positions;
#endif
};
