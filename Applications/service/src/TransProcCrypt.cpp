// Requests without a key: digests, symmetric keys and encryption, public-key
// encryption and envelopes for a certificate.
#include <QFile>

#include <openssl/crypto.h>

#include "OutputJournal.h"
#include "ResponseHelper.h"
#include "TBuffer.h"
#include "TransProc.h"
#include "tirvo_crypto_global.h"

using TIRVO_CRYPTO::DigestType;
using TIRVO_CRYPTO::EncryptType;

// Hashes either inline base64 data in one GetDigest call or a file fed through StreamFile, and
// answers both with the same hex field. dataContent wins when both sources are given, and preset
// 607 answers a request that has neither. Both routes pass pbUserID and kUserIDLength and no
// certificate or key buffer, so the same bytes are hashed under the same settings whichever way
// they arrive.
QString TransProc::OnDigest(QJsonObject& request, ServerCache*, const QString&)
{
    ResponseHelper* rh = ResponseHelper::Instance();
    const QJsonObject args = Arguments(request);
    const QString requestID = RequestID(request);
    const DigestType type = static_cast<DigestType>(Number(args, "hashID"));
    TCommon::TBuffer digest;
    if (IsGiven(args, "dataContent")) {
        TCommon::TBuffer data;
        // A field that is present but does not decode is answered with 608, which callers can tell
        // apart from 607 for a missing source.
        if (!Base64Field(args, "dataContent", data))
            return rh->MakeErrorResponsePreset(requestID, 608);
        int rc = TIRVO_CRYPTO::GetDigest(type, data.GetData(), data.GetLength(), &digest, nullptr, 0, pbUserID,
                                         kUserIDLength);
        if (rc != 0)
            return rh->MakeErrorResponse(requestID, rc, QStringLiteral("GetDigest Failed."));
    } else if (IsGiven(args, "filePath")) {
        // The lambdas below capture context by reference. It is still null when the Stream is
        // built and gets its value only when the DigestInit step runs, so it must stay declared
        // before the stream and outlive the StreamFile call.
        void* context = nullptr;
        QString reply;
        Stream stream{[&]() { return TIRVO_CRYPTO::DigestInit(type, &context, nullptr, 0, pbUserID, kUserIDLength); },
                      QStringLiteral("GetDigest Failed."),
                      [&](const unsigned char* d, unsigned int n) { return TIRVO_CRYPTO::DigestUpdate(context, d, n); },
                      QStringLiteral("DigestUpdate Failed."),
                      [&]() { return TIRVO_CRYPTO::DigestFinal(context, &digest); },
                      QStringLiteral("DigestFinal Failed."),
                      [&]() { TIRVO_CRYPTO::DigestFinal(context, nullptr); }};
        // On failure reply already holds the finished error response, so it is returned unchanged.
        if (!StreamFile(requestID, Text(args, "filePath"), stream, reply))
            return reply;
    } else {
        return rh->MakeErrorResponsePreset(requestID, 607);
    }
    // An empty digest or a null hex pointer becomes an empty string, so fromLatin1 gets a valid
    // pointer. The text is then lower-cased, so bytes 0A 3F are sent as "0a3f" whatever case
    // HexEncodeA uses.
    const char* hex = digest.GetLength() > 0 ? digest.HexEncodeA() : "";
    QJsonObject data{{"hash", QString::fromLatin1(hex ? hex : "").toLower()}};
    return rh->MakeResponse(requestID, data);
}

// Makes a key without any key device: the library fills a local buffer, the buffer is encoded into
// the reply data, and then the buffer is wiped.
QString TransProc::OnGenerateSymmKey(QJsonObject& request, ServerCache*, const QString&)
{
    ResponseHelper* rh = ResponseHelper::Instance();
    const QJsonObject args = Arguments(request);
    TCommon::TBuffer key;
    int rc = TIRVO_CRYPTO::GenerateSymmKey(static_cast<EncryptType>(Number(args, "symmKeyType")), &key);
    if (rc != 0)
        return rh->MakeErrorResponse(RequestID(request), rc, QStringLiteral("GenerateSymmKey Failed."));
    // The caller's own JSON value is echoed, not the converted number. A missing field is turned
    // into null because QJsonObject drops entries whose value is undefined, and the reply would
    // then lack symmKeyType altogether.
    const QJsonValue type = args.value(QStringLiteral("symmKeyType"));
    QJsonObject data{{"symmKeyType", type.isUndefined() ? QJsonValue(QJsonValue::Null) : type},
                     {"content", Base64Text(key)}};
    // The wipe has to follow Base64Text above, since encoding a cleansed buffer would send zeros.
    // An empty buffer is skipped.
    if (key.GetLength() > 0)
        OPENSSL_cleanse(key.GetData(), key.GetLength());
    return rh->MakeResponse(RequestID(request), data);
}

// Encrypts or decrypts with a key supplied in the request, choosing the direction once and using
// it for the inline call, the file steps and the error texts alike. Inline data is answered as
// base64 in dataContent; a file is streamed to targetFilePath, and only that path is returned.
// dataContent takes precedence over filePath.
QString TransProc::OnSymmEncrypt(QJsonObject& request, ServerCache*, const QString&)
{
    ResponseHelper* rh = ResponseHelper::Instance();
    const QJsonObject args = Arguments(request);
    const QString requestID = RequestID(request);
    const EncryptType type = static_cast<EncryptType>(Number(args, "encType"));
    // The fallback is false, so a request that leaves out encrypt asks for decryption.
    const bool encrypt = Flag(args, "encrypt", false);
    TCommon::TBuffer key;
    if (!Base64Field(args, "symmKey", key))
        return rh->MakeErrorResponsePreset(requestID, 608);
    // The key is wiped however the request ends.
    struct Wiper {
        TCommon::TBuffer& b;
        // The wiper is declared after key, and locals are destroyed in reverse order, so this runs
        // while the buffer still exists. Moving it above key would not compile, and holding a copy
        // instead of a reference would wipe the wrong bytes.
        ~Wiper() { OPENSSL_cleanse(b.GetData(), b.GetLength()); }
    } wipeKey{key};

    // This prefix is joined with each step's suffix, so a failed file start while encrypting reads
    // "EncryptSymmInit Failed." and a failed inline decryption reads "DecryptSymm Failed.".
    const QString direction = encrypt ? QStringLiteral("EncryptSymm") : QStringLiteral("DecryptSymm");
    if (IsGiven(args, "dataContent")) {
        TCommon::TBuffer data, out;
        if (!Base64Field(args, "dataContent", data))
            return rh->MakeErrorResponsePreset(requestID, 608);
        int rc = encrypt ? TIRVO_CRYPTO::EncryptSymm(type, data.GetData(), data.GetLength(), key.GetData(),
                                                     key.GetLength(), &out)
                         : TIRVO_CRYPTO::DecryptSymm(type, data.GetData(), data.GetLength(), key.GetData(),
                                                     key.GetLength(), &out);
        if (rc != 0)
            return rh->MakeErrorResponse(requestID, rc, direction + QStringLiteral(" Failed."));
        QJsonObject result{{"dataContent", Base64Text(out)}};
        return rh->MakeResponse(requestID, result);
    }
    if (!IsGiven(args, "filePath"))
        return rh->MakeErrorResponsePreset(requestID, 607);
    void* context = nullptr;
    // Empty at this point. Its address goes to StreamFile with the requested target, and the init
    // lambda calls constData() only when it runs, so it sees the name stored by then rather than a
    // pointer taken too early.
    QByteArray targetPath;
    // Ends the context with the call that matches the direction. It serves twice below: as the
    // normal final step, whose result counts, and inside the last lambda, which drops the result.
    auto finish = [&]() {
        return encrypt ? TIRVO_CRYPTO::EncryptSymmFinal(context) : TIRVO_CRYPTO::DecryptSymmFinal(context);
    };
    QString reply;
    Stream stream{[&]() {
                      return encrypt ? TIRVO_CRYPTO::EncryptSymmInit(type, targetPath.constData(), nullptr,
                                                                     key.GetData(), key.GetLength(), &context)
                                     : TIRVO_CRYPTO::DecryptSymmInit(type, targetPath.constData(), nullptr,
                                                                     key.GetData(), key.GetLength(), &context);
                  },
                  direction + QStringLiteral("Init Failed."),
                  [&](const unsigned char* d, unsigned int n) {
                      return encrypt ? TIRVO_CRYPTO::EncryptSymmUpdate(context, d, n)
                                     : TIRVO_CRYPTO::DecryptSymmUpdate(context, d, n);
                  },
                  direction + QStringLiteral("Update Failed."), finish, direction + QStringLiteral("Final Failed."),
                  [&]() { finish(); }};
    // The output list pairs the path asked for in the request with the variable that the init step
    // reads, so both must name the same target.
    if (!StreamFile(requestID, Text(args, "filePath"), stream, reply, {{Text(args, "targetFilePath"), &targetPath}}))
        return reply;
    // The reply repeats the path as the caller wrote it, not the encoded name used for the
    // library.
    QJsonObject result{{"targetFilePath", args.value(QStringLiteral("targetFilePath"))}};
    return rh->MakeResponse(requestID, result);
}

// Encrypts for the certificate in certData. Inline data takes one Encrypt call; a file is loaded
// whole into memory and passed in a single EncryptUpdate, so unlike the other file requests here
// it does not go through StreamFile and has to close its context itself. Memory use therefore
// grows with the input file.
QString TransProc::OnDataEncrypt(QJsonObject& request, ServerCache*, const QString&)
{
    ResponseHelper* rh = ResponseHelper::Instance();
    const QJsonObject args = Arguments(request);
    const QString requestID = RequestID(request);
    TCommon::TBuffer cert;
    if (!Base64Field(args, "certData", cert))
        return rh->MakeErrorResponsePreset(requestID, 608);
    if (IsGiven(args, "plaintextData")) {
        TCommon::TBuffer data, out;
        if (!Base64Field(args, "plaintextData", data))
            return rh->MakeErrorResponsePreset(requestID, 608);
        int rc = TIRVO_CRYPTO::Encrypt(data.GetData(), data.GetLength(), cert.GetData(), cert.GetLength(), &out);
        if (rc != 0)
            return rh->MakeErrorResponse(requestID, rc, QStringLiteral("Encrypt Failed."));
        QJsonObject result{{"dataContent", Base64Text(out)}};
        return rh->MakeResponse(requestID, result);
    }
    if (!IsGiven(args, "plaintextFile"))
        return rh->MakeErrorResponsePreset(requestID, 607);
    TCommon::TBuffer content;
    // The input is read before the target is looked at, so when both are bad the caller gets 610
    // and not 611.
    if (!LoadFileContent(Text(args, "plaintextFile"), content))
        return rh->MakeErrorResponsePreset(requestID, 610);
    const QString target = WritableTarget(Text(args, "targetFilePath"));
    if (target.isEmpty())
        return rh->MakeErrorResponsePreset(requestID, 611);
    // Created before the library is given the target name and held until the method returns, so
    // its lifetime covers each library call that works on that file. Building it as an unnamed
    // temporary would end it at once.
    const OutputJournal journal(kOutputJournal, {target});
    void* context = nullptr;
    // The encoded name is a temporary that lives until this full expression ends, so its pointer
    // is valid for this call only.
    int rc = TIRVO_CRYPTO::EncryptInitFile(cert.GetData(), cert.GetLength(), QFile::encodeName(target).constData(),
                                           &context);
    // A failed start can come from the crypto call or from the target's folder. CanMakeFileIn
    // separates them: the library's code is reported if a file can be made there, otherwise 611.
    if (rc != 0)
        return CanMakeFileIn(target) ? rh->MakeErrorResponse(requestID, rc, QStringLiteral("EncryptInitFile Failed."))
                                     : rh->MakeErrorResponsePreset(requestID, 611);
    rc = TIRVO_CRYPTO::EncryptUpdate(context, content.GetData(), content.GetLength());
    if (rc != 0) {
        // EncryptFinal is called here only to end the context. Its result is ignored so that rc
        // still carries the error from the update.
        TIRVO_CRYPTO::EncryptFinal(context);
        return rh->MakeErrorResponse(requestID, rc, QStringLiteral("EncryptUpdate Failed."));
    }
    // A successful update is not enough: the reply is sent only after the final step has also
    // returned zero.
    rc = TIRVO_CRYPTO::EncryptFinal(context);
    if (rc != 0)
        return rh->MakeErrorResponse(requestID, rc, QStringLiteral("EncryptFinal Failed."));
    QJsonObject result{{"targetFilePath", args.value(QStringLiteral("targetFilePath"))}};
    return rh->MakeResponse(requestID, result);
}

// Builds an envelope for the certificate in certData, from inline data or from a streamed file.
// With split, the encrypted content is delivered apart from the envelope, as a second field or a
// second file; without it a null second output is passed to the library.
QString TransProc::OnDataEnvelope(QJsonObject& request, ServerCache*, const QString&)
{
    ResponseHelper* rh = ResponseHelper::Instance();
    const QJsonObject args = Arguments(request);
    const QString requestID = RequestID(request);
    TCommon::TBuffer cert;
    if (!Base64Field(args, "certData", cert))
        return rh->MakeErrorResponsePreset(requestID, 608);
    const bool split = Flag(args, "split", false);

    // The default stays unless the certificate loads and its key is SM2. A certificate that the
    // reader cannot load is not refused here, so its error comes from the envelope call that
    // receives the same bytes.
    EncryptType type = TIRVO_CRYPTO::ENC_DEFAULT;
    if (TIRVO_CRYPTO::X509Reader* reader = TIRVO_CRYPTO::X509ReaderCreate()) {
        // The order matters: && stops after a failed Load, so the algorithm is asked only of a
        // loaded certificate.
        if (reader->Load(cert.GetData(), cert.GetLength()) && reader->GetKeyAlgorithm() == TIRVO_CRYPTO::KEY_ALG_SM2)
            type = TIRVO_CRYPTO::ENC_SM2_ENVELOPE;
        // Runs whether or not Load succeeded, as the reader exists in both cases.
        TIRVO_CRYPTO::X509ReaderRelease(reader);
    }

    if (IsGiven(args, "plaintextData")) {
        TCommon::TBuffer data, encrypted, envelope;
        if (!Base64Field(args, "plaintextData", data))
            return rh->MakeErrorResponsePreset(requestID, 608);
        int rc = TIRVO_CRYPTO::Envelope(type, data.GetData(), data.GetLength(), cert.GetData(), cert.GetLength(),
                                        split ? &encrypted : nullptr, &envelope);
        if (rc != 0)
            return rh->MakeErrorResponse(requestID, rc, QStringLiteral("Envelope Failed."));
        QJsonObject result{{"contentEnvelop", Base64Text(envelope)}};
        // contentEncrypt is left out when the library returned no separate content, so a caller
        // that asked for split has to allow for its absence.
        if (split && encrypted.GetLength() > 0)
            result.insert(QStringLiteral("contentEncrypt"), Base64Text(encrypted));
        return rh->MakeResponse(requestID, result);
    }
    if (!IsGiven(args, "plaintextFile"))
        return rh->MakeErrorResponsePreset(requestID, 607);
    const QString envelopePath = Text(args, "targetFilePath");
    const QString encryptedPath = Text(args, "targetFilePathEncrypt");
    // Both names are empty until StreamFile gets their addresses through outputs. The init lambda
    // reads them by reference when it runs, and it tests split again to pass null rather than a
    // pointer to an empty name.
    QByteArray envelopeName, encryptedName;
    void* context = nullptr;
    QString reply;
    Stream stream{[&]() {
                      return TIRVO_CRYPTO::EnvelopeInitFile(type, cert.GetData(), cert.GetLength(),
                                                            split ? encryptedName.constData() : nullptr,
                                                            envelopeName.constData(), &context);
                  },
                  QStringLiteral("EnvelopeInitFile Failed."),
                  [&](const unsigned char* d, unsigned int n) { return TIRVO_CRYPTO::EnvelopeUpdate(context, d, n); },
                  QStringLiteral("EnvelopeUpdate Failed."),
                  [&]() { return TIRVO_CRYPTO::EnvelopeFinal(context); },
                  QStringLiteral("EnvelopeFinal Failed."),
                  [&]() { TIRVO_CRYPTO::EnvelopeFinal(context); }};
    // The envelope is always the first output. The second is added only for split, so
    // targetFilePathEncrypt is not used as an output otherwise, even if the request contains it.
    std::vector<Output> outputs{{envelopePath, &envelopeName}};
    if (split)
        outputs.push_back({encryptedPath, &encryptedName});
    if (!StreamFile(requestID, Text(args, "plaintextFile"), stream, reply, outputs))
        return reply;
    QJsonObject result{{"targetFilePath", envelopePath}};
    // Uses the same condition as the output list, so the reply names exactly the files that were
    // requested as outputs.
    if (split)
        result.insert(QStringLiteral("targetFilePathEncrypt"), encryptedPath);
    return rh->MakeResponse(requestID, result);
}
