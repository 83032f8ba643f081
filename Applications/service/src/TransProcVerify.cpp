// Signature verification without a key: raw signatures against a
// certificate, detached and attached PKCS#7 signatures.
#include <QJsonArray>


#include "ResponseHelper.h"
#include "TBuffer.h"
#include "TransProc.h"
#include "tirvo_crypto_global.h"

// Checks raw and PKCS#7 signatures and turns the library's verdict into the JSON reply. The input
// is decoded or read first, then the plaintext goes to the library in one call or, for a file,
// through a Stream of start, update and end functions. PKCS#7 checks yield a result object owned
// by the handler, which must be copied into the reply here before it is released. A failed call
// gives an error reply, while a check that ran gives a normal reply whose valid member carries the
// verdict.
void TransProc::InitDataNode(TIRVO_CRYPTO::IKXVOS* result, QJsonObject& data)
{
    // This is the verdict on the signature as a whole; the signers below carry their own, so a
    // client can see which of them failed.
    data.insert(QStringLiteral("valid"), result->IsValid() != 0);
    QJsonArray signers;
    const int count = result->GetSignedCertCount();
    for (long i = 0; i < count; ++i) {
        const char* cert = result->GetSignedCert(i);
        // A null certificate becomes an empty string, which keeps the entry in the list, so the
        // order and number of entries match the library's signers.
        QJsonObject signer{{"valid", result->IsSignedValid(i) != 0},
                           {"cert", QString::fromLatin1(cert ? cert : "")}};
        // A signer without a time stamp gets no timestamp member, which lets a client tell a
        // missing stamp from one that is present but not valid.
        if (result->HasTimestamp(i)) {
            const char* tsaCert = result->GetTimestampCert(i);
            const TCommon::TString time = GeneralizedTimeFormat(static_cast<long>(result->GetTimestampTime(i)));
            signer.insert(QStringLiteral("timestamp"),
                          QJsonObject{{"valid", result->IsTimestampValid(i) != 0},
                                      {"time", QString::fromUtf8(static_cast<const char*>(time))},
                                      {"cert", QString::fromLatin1(tsaCert ? tsaCert : "")}});
        }
        signers.append(signer);
    }
    data.insert(QStringLiteral("signersInfo"), signers);
}

QString TransProc::OnVerifySignedP1(QJsonObject& request, ServerCache*, const QString&)
{
    ResponseHelper* rh = ResponseHelper::Instance();
    const QJsonObject args = Arguments(request);
    const QString requestID = RequestID(request);
    TCommon::TBuffer cert, signature;
    // Certificate and signature are needed for both kinds of plaintext, so they are decoded first;
    // if either fails the answer is 608, whatever else is in the request.
    if (!Base64Field(args, "certData", cert) || !Base64Field(args, "signature", signature))
        return rh->MakeErrorResponsePreset(requestID, 608);
    int valid = 1;
    if (IsGiven(args, "plaintextData")) {
        TCommon::TBuffer data;
        if (!Base64Field(args, "plaintextData", data))
            return rh->MakeErrorResponsePreset(requestID, 608);
        int rc = TIRVO_CRYPTO::VerifySignatureP1(data.GetData(), data.GetLength(), signature.GetData(),
                                                 signature.GetLength(), cert.GetData(), cert.GetLength(), &valid,
                                                 pbUserID, kUserIDLength);
        // A non-zero rc becomes an error reply and valid is not looked at. The verdict is reported
        // just for a call that returned 0.
        if (rc != 0)
            return rh->MakeErrorResponse(requestID, rc, QStringLiteral("VerifySignatureP1 Failed."));
    } else if (IsGiven(args, "plaintextFile")) {
        void* context = nullptr;
        QString reply;
        // Certificate and signature go in at the start, the file follows in pieces, and the end
        // function writes the verdict to valid. The functions capture these by reference, so the
        // buffers must live until StreamFile returns. The abort function passes nullptr, so ending
        // early does not deliver a verdict.
        Stream stream{[&]() {
                          return TIRVO_CRYPTO::VerifySignatureP1Init(cert.GetData(), cert.GetLength(), signature.GetData(),
                                                                     signature.GetLength(), &context, pbUserID,
                                                                     kUserIDLength);
                      },
                      QStringLiteral("VerifySignatureP1Init Failed."),
                      [&](const unsigned char* d, unsigned int n) { return TIRVO_CRYPTO::VerifySignatureP1Update(context, d, n); },
                      QStringLiteral("VerifySignatureP1Update Failed."),
                      [&]() { return TIRVO_CRYPTO::VerifySignatureP1Final(context, &valid); },
                      QStringLiteral("VerifySignatureP1Final Failed."),
                      [&]() { TIRVO_CRYPTO::VerifySignatureP1Final(context, nullptr); }};
        if (!StreamFile(requestID, Text(args, "plaintextFile"), stream, reply))
            return reply;
    } else {
        return rh->MakeErrorResponsePreset(requestID, 607);
    }
    QJsonObject data{{"valid", valid != 0}};
    return rh->MakeResponse(requestID, data);
}

// Reads the signature from the request or from a file for both PKCS#7 handlers. It returns true
// with p7 filled, or false with reply holding the finished error answer; on success reply is left
// untouched.
bool TransProc::ReadSignatureP7(const QJsonObject& args, const QString& requestID, TCommon::TBuffer& p7,
                                QString& reply)
{
    const int code = ReadInput(args, "signatureData", "signatureFile", p7);
    if (code != 0)
        reply = ResponseHelper::Instance()->MakeErrorResponsePreset(requestID, code);
    return code == 0;
}

QString TransProc::OnVerifySignedP7(QJsonObject& request, ServerCache*, const QString&)
{
    ResponseHelper* rh = ResponseHelper::Instance();
    const QJsonObject args = Arguments(request);
    const QString requestID = RequestID(request);
    QString reply;
    TCommon::TBuffer p7;
    if (!ReadSignatureP7(args, requestID, p7, reply))
        return reply;
    // Starts as null because not every path sets it, and the release below is given whatever it
    // holds.
    TIRVO_CRYPTO::IKXVOS* result = nullptr;
    // Data in the request wins over a file. The signature has been read by now, so an error in it
    // is reported before one in the plaintext.
    if (IsGiven(args, "plaintextData")) {
        TCommon::TBuffer data;
        if (!Base64Field(args, "plaintextData", data))
            return rh->MakeErrorResponsePreset(requestID, 608);
        int rc = TIRVO_CRYPTO::VerifySignatureP7(data.GetData(), data.GetLength(), p7.GetData(), p7.GetLength(),
                                                 &result, pbUserID, kUserIDLength);
        if (rc != 0) {
            // The result is released on failure too, since the call was given its address and may
            // have set it before returning an error.
            TIRVO_CRYPTO::ReleaseVerification(result);
            return rh->MakeErrorResponse(requestID, rc, QStringLiteral("VerifySignatureP7 Failed."));
        }
    } else if (IsGiven(args, "plaintextFile")) {
        void* context = nullptr;
        // The start function takes the signature alone; the result object appears at the end
        // function, after the last piece of the file. The abort function passes nullptr for it, so
        // no object is handed out when the run is broken off.
        Stream stream{[&]() {
                          return TIRVO_CRYPTO::VerifySignatureP7Init(p7.GetData(), p7.GetLength(), &context, pbUserID,
                                                                     kUserIDLength);
                      },
                      QStringLiteral("VerifySignatureP7Init Failed."),
                      [&](const unsigned char* d, unsigned int n) { return TIRVO_CRYPTO::VerifySignatureP7Update(context, d, n); },
                      QStringLiteral("VerifySignatureP7Update Failed."),
                      [&]() { return TIRVO_CRYPTO::VerifySignatureP7Final(context, &result); },
                      QStringLiteral("VerifySignatureP7Final Failed."),
                      [&]() { TIRVO_CRYPTO::VerifySignatureP7Final(context, nullptr); }};
        if (!StreamFile(requestID, Text(args, "plaintextFile"), stream, reply)) {
            TIRVO_CRYPTO::ReleaseVerification(result);
            return reply;
        }
    } else {
        return rh->MakeErrorResponsePreset(requestID, 607);
    }
    QJsonObject data;
    // Without a result object the data of the reply stays empty, with neither valid nor
    // signersInfo in it.
    if (result)
        InitDataNode(result, data);
    // The release must follow InitDataNode, which reads strings owned by the result. They are
    // copied into QString there, so the reply does not depend on the object any more.
    TIRVO_CRYPTO::ReleaseVerification(result);
    return rh->MakeResponse(requestID, data);
}

QString TransProc::OnVerifySignature(QJsonObject& request, ServerCache*, const QString&)
{
    ResponseHelper* rh = ResponseHelper::Instance();
    const QString requestID = RequestID(request);
    QString reply;
    TCommon::TBuffer p7;
    if (!ReadSignatureP7(Arguments(request), requestID, p7, reply))
        return reply;
    TIRVO_CRYPTO::IKXVOS* result = nullptr;
    // The content is inside an attached signature, so the plaintext is passed as nullptr with
    // length 0. A plaintextData or plaintextFile in the request is not looked at.
    int rc = TIRVO_CRYPTO::VerifySignatureP7(nullptr, 0, p7.GetData(), p7.GetLength(), &result, pbUserID,
                                             kUserIDLength);
    if (rc != 0) {
        // As in OnVerifySignedP7, the object is given back on the error path as well as after a
        // successful check.
        TIRVO_CRYPTO::ReleaseVerification(result);
        return rh->MakeErrorResponse(requestID, rc, QStringLiteral("VerifySignatureP7 Failed."));
    }
    QJsonObject data;
    if (result)
        InitDataNode(result, data);
    TIRVO_CRYPTO::ReleaseVerification(result);
    return rh->MakeResponse(requestID, data);
}
