// Signing and decryption with the private keys of a key: raw and PKCS#7
// signatures, decryption and opening of envelopes, from request data or
// from local files.
#include <QFile>

#include <openssl/crypto.h>
#include <unistd.h>

#include "ConnectApp.h"
#include "OutputJournal.h"
#include "ResponseHelper.h"
#include "TBuffer.h"
#include "TransProc.h"
#include "tirvo_crypto_global.h"

namespace {

// Plaintext of a decryption is wiped once it has been encoded or written.
void Wipe(TCommon::TBuffer& buffer)
{
    // OPENSSL_cleanse is used because a compiler may drop a plain memset on memory that is not
    // read again. An empty buffer has nothing to wipe and is left alone.
    if (buffer.GetLength() > 0)
        OPENSSL_cleanse(buffer.GetData(), buffer.GetLength());
}

} // namespace

// Callers need to test just ref.key: when it is null, reply already holds the finished error
// answer, either from FindKeyObject or for a key that is not logged in.
TransProc::KeyRef TransProc::FindLoggedInKey(QJsonObject& request, ServerCache* cache, const QString& origin,
                                             QString& reply)
{
    KeyRef ref = FindKeyObject(request, cache, origin, reply);
    if (ref.key && ref.key->IsLogin() == 0) {
        reply = ResponseHelper::Instance()->MakeErrorResponse(RequestID(request), TC_ERR_NOT_LOGGED_IN,
                                                              QStringLiteral("密钥未登录！"));
        // Emptying the reference turns a key that was found but is logged out into the same result
        // as no key, so a caller cannot go on to use it.
        ref = KeyRef();
    }
    return ref;
}

QString TransProc::OnSignP1(QJsonObject& request, ServerCache* cache, const QString& origin)
{
    const QJsonObject args = Arguments(request);
    // Data in the request wins over a file and is handed on before any key lookup, because
    // SignP1Data does its own lookup and treats the login check differently.
    if (IsGiven(args, "plaintextData"))
        return SignP1Data(request, cache, origin);
    QString reply;
    KeyRef ref = FindLoggedInKey(request, cache, origin, reply);
    if (!ref.key)
        return reply;
    ResponseHelper* rh = ResponseHelper::Instance();
    const QString requestID = RequestID(request);
    // This test follows the key lookup, so a request with neither data nor file on a logged-out
    // key is answered with the login error and not with 607.
    if (Text(args, "plaintextFile").isEmpty())
        return rh->MakeErrorResponsePreset(requestID, 607);
    TCommon::TBuffer signature;
    TIRVO_CRYPTO::IKeyObject* key = ref.key;
    void* context = nullptr;
    // The functions capture by reference: context is filled by the first and used by the others,
    // and signature is written by the third, so both must outlive the stream. The last one passes
    // nullptr for the signature, which ends the operation without delivering one.
    Stream stream{[&]() { return key->SignP1Init(&context, pbUserID, kUserIDLength); },
                  QStringLiteral("SignP1Init Failed."),
                  [&](const unsigned char* d, unsigned int n) { return key->SignP1Update(context, d, n); },
                  QStringLiteral("SignP1Update Failed."),
                  [&]() { return key->SignP1Final(context, &signature); },
                  QStringLiteral("SignP1Final Failed."),
                  [&]() { key->SignP1Final(context, nullptr); }};
    if (!StreamFile(requestID, Text(args, "plaintextFile"), stream, reply))
        return reply;
    QJsonObject data{{"signature", Base64Text(signature)}};
    return rh->MakeResponse(requestID, data);
}

QString TransProc::SignP1Data(QJsonObject& request, ServerCache* cache, const QString& origin)
{
    QString reply;
    KeyRef ref = FindKeyObject(request, cache, origin, reply);
    if (!ref.key)
        return reply;
    // SignP1 makes the login check itself (the key present, its session
    // logged in) and signs nothing otherwise; the login state is looked at
    // again only when something failed, so that the answer is the one a
    // check made first would give.
    ResponseHelper* rh = ResponseHelper::Instance();
    const QString requestID = RequestID(request);
    TCommon::TBuffer data, signature;
    const bool decoded = Base64Field(Arguments(request), "plaintextData", data);
    // Text that did not decode is not signed; rc is then 0, and decoded alone carries the failure
    // to the test below.
    const int rc = decoded ? ref.key->SignP1(data.GetData(), data.GetLength(), &signature, pbUserID, kUserIDLength)
                           : 0;
    if (!decoded || rc != 0) {
        // The login error comes before the other two. Bad Base64 sent to a logged-out key is
        // answered with the login error; on a logged-in key the same text gives 608.
        if (ref.key->IsLogin() == 0)
            return rh->MakeErrorResponse(requestID, TC_ERR_NOT_LOGGED_IN, QStringLiteral("密钥未登录！"));
        return decoded ? rh->MakeErrorResponse(requestID, rc, QStringLiteral("SignP1 Failed."))
                       : rh->MakeErrorResponsePreset(requestID, 608);
    }
    QJsonObject result{{"signature", Base64Text(signature)}};
    return rh->MakeResponse(requestID, result);
}

// Signs request data in one call, or a local file piece by piece. The data form takes precedence
// and returns the signature in the reply, without looking at targetFilePath; the file form can
// also write it to that path.
QString TransProc::OnSignP7(QJsonObject& request, ServerCache* cache, const QString& origin)
{
    QString reply;
    KeyRef ref = FindLoggedInKey(request, cache, origin, reply);
    if (!ref.key)
        return reply;
    ResponseHelper* rh = ResponseHelper::Instance();
    const QJsonObject args = Arguments(request);
    const QString requestID = RequestID(request);
    // Without the member the signature is made detached, so a client that wants the content inside
    // it must send false.
    const int detached = Flag(args, "detached", true) ? 1 : 0;
    const QString failed = QStringLiteral("SignP7 Failed.");
    TCommon::TBuffer signature;
    if (IsGiven(args, "plaintextData")) {
        TCommon::TBuffer data;
        if (!Base64Field(args, "plaintextData", data))
            return rh->MakeErrorResponsePreset(requestID, 608);
        int rc = ref.key->SignP7(data.GetData(), data.GetLength(), detached, &signature, pbUserID, kUserIDLength);
        if (rc != 0)
            return rh->MakeErrorResponse(requestID, rc, failed);
        QJsonObject result{{"signature", Base64Text(signature)}};
        return rh->MakeResponse(requestID, result);
    }
    if (!IsGiven(args, "plaintextFile"))
        return rh->MakeErrorResponsePreset(requestID, 607);
    TIRVO_CRYPTO::IKeyObject* key = ref.key;
    void* context = nullptr;
    // The three stages share one message with each other and with the data form above, so in a
    // failure reply it is the code that can tell them apart.
    Stream stream{[&]() { return key->SignP7Init(detached, &context, pbUserID, kUserIDLength); }, failed,
                  [&](const unsigned char* d, unsigned int n) { return key->SignP7Update(context, d, n); }, failed,
                  [&]() { return key->SignP7Final(context, &signature); }, failed,
                  [&]() { key->SignP7Final(context, nullptr); }};
    if (!StreamFile(requestID, Text(args, "plaintextFile"), stream, reply))
        return reply;
    const QString target = Text(args, "targetFilePath");
    QJsonObject result;
    // Here a non-empty target path alone decides the first argument, whereas OnDecrypt passes
    // whether its input came from a file.
    if (const int code = WriteOutput(!target.isEmpty(), target, "signature", signature, result))
        return rh->MakeErrorResponsePreset(requestID, code);
    return rh->MakeResponse(requestID, result);
}

QString TransProc::OnDecrypt(QJsonObject& request, ServerCache* cache, const QString& origin)
{
    QString reply;
    KeyRef ref = FindLoggedInKey(request, cache, origin, reply);
    if (!ref.key)
        return reply;
    ResponseHelper* rh = ResponseHelper::Instance();
    const QJsonObject args = Arguments(request);
    const QString requestID = RequestID(request);
    TCommon::TBuffer cipher, plain;
    bool fromFile = false;
    // The whole ciphertext is read into memory before decryption, also when it comes from a file.
    // ReadInput reports which source it was, and that choice carries over to the output below.
    if (const int code = ReadInput(args, "ciphertextData", "ciphertextFile", cipher, &fromFile))
        return rh->MakeErrorResponsePreset(requestID, code);
    int rc = ref.key->Decrypt(cipher.GetData(), cipher.GetLength(), &plain);
    if (rc != 0)
        return rh->MakeErrorResponse(requestID, rc, QStringLiteral("Decrypt Failed."));
    QJsonObject data;
    const int code = WriteOutput(fromFile, Text(args, "targetFilePath"), "plaintextData", plain, data);
    // The wipe stands between writing the output and testing its code, so the plaintext is cleared
    // both when the write succeeded and when it failed.
    Wipe(plain);
    if (code != 0)
        return rh->MakeErrorResponsePreset(requestID, code);
    return rh->MakeResponse(requestID, data);
}

// Opens an envelope given in the request, with the plaintext returned in the reply, or one given
// as a file, with the plaintext written to a target file. In both forms the encrypted content may
// lie inside the envelope or be supplied apart from it.
QString TransProc::OnDecryptEnvelope(QJsonObject& request, ServerCache* cache, const QString& origin)
{
    QString reply;
    KeyRef ref = FindLoggedInKey(request, cache, origin, reply);
    if (!ref.key)
        return reply;
    ResponseHelper* rh = ResponseHelper::Instance();
    const QJsonObject args = Arguments(request);
    const QString requestID = RequestID(request);
    TCommon::TBuffer envelope;
    if (IsGiven(args, "contentEnvelop")) {
        TCommon::TBuffer encrypted, plain;
        if (!Base64Field(args, "contentEnvelop", envelope))
            return rh->MakeErrorResponsePreset(requestID, 608);
        const bool apart = !Text(args, "contentEncrypt").isEmpty();
        if (apart && !Base64Field(args, "contentEncrypt", encrypted))
            return rh->MakeErrorResponsePreset(requestID, 608);
        // Without separate content the key gets nullptr and 0, and the ciphertext has to be in the
        // envelope itself.
        int rc = ref.key->DecryptEnvelope(envelope.GetData(), envelope.GetLength(), apart ? encrypted.GetData() : nullptr,
                                          apart ? encrypted.GetLength() : 0, &plain);
        if (rc != 0)
            return rh->MakeErrorResponse(requestID, rc, QStringLiteral("DecryptEnvelope Failed."));
        QJsonObject data{{"dataContent", Base64Text(plain)}};
        // The reply holds its own Base64 copy by now, so the buffer can be cleared.
        Wipe(plain);
        return rh->MakeResponse(requestID, data);
    }
    if (!IsGiven(args, "filePathEnvelop"))
        return rh->MakeErrorResponsePreset(requestID, 607);

    // Both inputs are checked before the target is touched, so a missing input file gives 610 and
    // leaves the target path alone. Once the encrypted file is open, each early return up to the
    // streaming must close its descriptor.
    const QString envelopePath = Text(args, "filePathEnvelop");
    const QString encryptedPath = Text(args, "filePathEncrypt");
    int encryptedFd = -1;
    if (!encryptedPath.isEmpty()) {
        encryptedFd = OpenInputFile(encryptedPath);
        if (encryptedFd < 0)
            return rh->MakeErrorResponsePreset(requestID, 610);
    }
    if (!LoadFileContent(envelopePath, envelope)) {
        if (encryptedFd >= 0)
            ::close(encryptedFd);
        return rh->MakeErrorResponsePreset(requestID, 610);
    }
    const QString given = Text(args, "targetFilePath");
    // The key writes to the path that WritableTarget returns, while the reply at the end repeats
    // the path as the client gave it.
    const QString target = WritableTarget(given);
    if (target.isEmpty()) {
        if (encryptedFd >= 0)
            ::close(encryptedFd);
        return rh->MakeErrorResponsePreset(requestID, 611);
    }
    // The journal entry is a named local set up before the key receives the path, and it lives
    // until the function returns, so it spans the whole time in which the file is written.
    const OutputJournal journal(kOutputJournal, {target});
    void* context = nullptr;
    int rc = ref.key->DecryptEnvelopeInitFile(envelope.GetData(), envelope.GetLength(),
                                              QFile::encodeName(target).constData(), &context);
    if (rc != 0) {
        if (encryptedFd >= 0)
            ::close(encryptedFd);
        // The failure may come from the file and not from the envelope. If no file can be made at
        // the target the client gets 611, otherwise the key's own code.
        return CanMakeFileIn(target)
                   ? rh->MakeErrorResponse(requestID, rc, QStringLiteral("DecryptEnvelopeInitFile Failed."))
                   : rh->MakeErrorResponsePreset(requestID, 611);
    }
    // With no separate file there is nothing to feed in, so the operation goes from its start
    // straight to its end.
    if (encryptedFd < 0) {
        rc = ref.key->DecryptEnvelopeFinal(context);
        if (rc != 0)
            return rh->MakeErrorResponse(requestID, rc, QStringLiteral("DecryptEnvelopeFinal Failed."));
    } else {
        TIRVO_CRYPTO::IKeyObject* key = ref.key;
        // The stream has no start function because DecryptEnvelopeInitFile has already run and
        // filled context. The end and the abort function make the same call, as
        // DecryptEnvelopeFinal has no output argument to leave out.
        Stream stream{nullptr, QString(),
                      [&](const unsigned char* d, unsigned int n) { return key->DecryptEnvelopeUpdate(context, d, n); },
                      QStringLiteral("DecryptEnvelopeUpdate Failed."),
                      [&]() { return key->DecryptEnvelopeFinal(context); },
                      QStringLiteral("DecryptEnvelopeFinal Failed."),
                      [&]() { key->DecryptEnvelopeFinal(context); }};
        // The descriptor is handed over here; this function does not close it after this call.
        if (!StreamInput(requestID, encryptedFd, stream, reply))
            return reply;
    }
    QJsonObject data{{"targetFilePath", given}};
    return rh->MakeResponse(requestID, data);
}
