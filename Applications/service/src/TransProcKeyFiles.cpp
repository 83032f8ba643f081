// Key files and key administration: data files, random bytes and symmetric
// keys made by the key, formatting, PIN reset, key pairs and certificates.
#include <QJsonArray>

#include <openssl/crypto.h>

#include "ConnectApp.h"
#include "ResponseHelper.h"
#include "TBuffer.h"
#include "TString.h"
#include "TransProc.h"

namespace {

// A PIN or name for the key; PINs are wiped when the holder goes.
class SecretText {
public:
    // The text is converted to the local 8-bit encoding once and kept, so the library call and the
    // wipe work on the same bytes.
    explicit SecretText(const QString& text) : m_bytes(text.toLocal8Bit()) {}
    // size() does not count the ending zero byte, and an empty text simply cleanses zero bytes.
    ~SecretText() { OPENSSL_cleanse(m_bytes.data(), static_cast<size_t>(m_bytes.size())); }
    // The pointer is good only while this object lives, so a holder needs a name in the calling
    // scope and must not be a temporary whose pointer is stored.
    const char* c_str() const { return m_bytes.constData(); }

private:
    QByteArray m_bytes;
};

// Returns a request field for the reply with its JSON type unchanged. A missing field becomes
// null, because an undefined value would make QJsonObject leave the name out.
QJsonValue Echo(const QJsonObject& args, const char* name)
{
    const QJsonValue v = args.value(QLatin1String(name));
    return v.isUndefined() ? QJsonValue(QJsonValue::Null) : v;
}

} // namespace

// Asks the key for its file count, then for each name by index. Only a failed count is an error;
// the names come back in index order, so with a count of 3 the array holds the entries for 0, 1
// and 2.
QString TransProc::OnGetFileList(QJsonObject& request, ServerCache* cache, const QString& origin)
{
    QString reply;
    KeyRef ref = FindKeyObject(request, cache, origin, reply);
    // Without a key, reply already holds the response to send. This test must come before any use
    // of ref.key.
    if (!ref.key)
        return reply;
    ResponseHelper* rh = ResponseHelper::Instance();
    unsigned int count = 0;
    int rc = ref.key->GetFileCount(&count);
    if (rc != 0)
        return rh->MakeErrorResponse(RequestID(request), rc, QStringLiteral("读取密钥中的文件出差！"));
    QJsonArray files;
    for (unsigned int i = 0; i < count; ++i) {
        TCommon::TString name;
        ref.key->GetFileName(i, &name);
        // fromUtf8 copies the text while name is still in scope, and a null pointer becomes an
        // empty entry, which keeps array positions equal to file indexes.
        const char* text = name.GetAnsi();
        files.append(QString::fromUtf8(text ? text : ""));
    }
    QJsonObject data{{"files", files}};
    return rh->MakeResponse(RequestID(request), data);
}

// Reads one file by name and hands both the result code and the reply fields to Answer. The fields
// are built before Answer is entered, so on a failed read they are made from whatever content then
// holds.
QString TransProc::OnReadFile(QJsonObject& request, ServerCache* cache, const QString& origin)
{
    QString reply;
    KeyRef ref = FindKeyObject(request, cache, origin, reply);
    if (!ref.key)
        return reply;
    const QString name = Text(Arguments(request), "fileName");
    TCommon::TBuffer content;
    int rc = ref.key->ReadFile(name.toLocal8Bit().constData(), &content);
    return Answer(RequestID(request), rc, QStringLiteral("ReadFile Failed."),
                  QJsonObject{{"fileName", name},
                              {"fileContent", Base64Text(content)},
                              {"fileSize", static_cast<qint64>(content.GetLength())}});
}

// Looks up the key before checking fileContent, so a key problem is reported ahead of a missing
// field (607) or one that does not decode (608). Nothing is written to the key until both checks
// have passed.
QString TransProc::OnWriteFile(QJsonObject& request, ServerCache* cache, const QString& origin)
{
    QString reply;
    KeyRef ref = FindKeyObject(request, cache, origin, reply);
    if (!ref.key)
        return reply;
    const QJsonObject args = Arguments(request);
    if (!IsGiven(args, "fileContent"))
        return ResponseHelper::Instance()->MakeErrorResponsePreset(RequestID(request), 607);
    TCommon::TBuffer content;
    if (!Base64Field(args, "fileContent", content))
        return ResponseHelper::Instance()->MakeErrorResponsePreset(RequestID(request), 608);
    int rc = ref.key->WriteFile(Text(args, "fileName").toLocal8Bit().constData(), content.GetData(),
                                content.GetLength());
    return Answer(RequestID(request), rc, QStringLiteral("WriteFile Failed."));
}

QString TransProc::OnDeleteFile(QJsonObject& request, ServerCache* cache, const QString& origin)
{
    // The lambda only makes the call and returns its code. Key lookup, the error text and the
    // reply are left to OnKeyCall, as in the other requests that return no data of their own.
    return OnKeyCall(request, cache, origin, [](TIRVO_CRYPTO::IKeyObject* key, const QJsonObject& args) {
        return key->DeleteFile(Text(args, "fileName").toLocal8Bit().constData());
    }, QStringLiteral("DeleteFile Failed."));
}

// The length goes to the key as a number, while the reply repeats len exactly as the caller sent
// it, or null if it was missing.
QString TransProc::OnGenerateRandom(QJsonObject& request, ServerCache* cache, const QString& origin)
{
    QString reply;
    KeyRef ref = FindKeyObject(request, cache, origin, reply);
    if (!ref.key)
        return reply;
    const QJsonObject args = Arguments(request);
    TCommon::TBuffer random;
    int rc = ref.key->GenerateRandom(static_cast<unsigned int>(Number(args, "len")), &random);
    return Answer(RequestID(request), rc, QStringLiteral("GenerateRandom Failed."),
                  QJsonObject{{"len", Echo(args, "len")}, {"content", Base64Text(random)}});
}

// Here the key device makes the symmetric key, unlike OnGenerateSymmKey, which needs no device.
// The reply fields are the same, so a caller can read both answers alike.
QString TransProc::OnKeyGenerateSymmKey(QJsonObject& request, ServerCache* cache, const QString& origin)
{
    QString reply;
    KeyRef ref = FindKeyObject(request, cache, origin, reply);
    if (!ref.key)
        return reply;
    const QJsonObject args = Arguments(request);
    TCommon::TBuffer key;
    int rc = ref.key->GenerateSymmKey(static_cast<unsigned int>(Number(args, "symmKeyType")), &key);
    // Encode first, wipe second, answer last. Swapping the first two would return zeros as the
    // key, and wiping after Answer would need its result held in a variable.
    QJsonObject data{{"symmKeyType", Echo(args, "symmKeyType")}, {"content", Base64Text(key)}};
    if (key.GetLength() > 0)
        OPENSSL_cleanse(key.GetData(), key.GetLength());
    return Answer(RequestID(request), rc, QStringLiteral("GenerateSymmKey Failed."), data);
}

QString TransProc::OnKeyFormat(QJsonObject& request, ServerCache* cache, const QString& origin)
{
    return OnKeyCall(request, cache, origin, [](TIRVO_CRYPTO::IKeyObject* key, const QJsonObject& args) {
        // Named holders keep both PINs valid through InitToken. The return value is computed
        // before the locals are destroyed, so the wipe follows the call. The SO PIN comes before
        // the user PIN in the call.
        SecretText soPin(Text(args, "soPIN")), userPin(Text(args, "userPIN"));
        return key->InitToken(Text(args, "tokenName").toLocal8Bit().constData(), soPin.c_str(), userPin.c_str());
    }, QStringLiteral("Key Format Failed."));
}

QString TransProc::OnUnlockUserPin(QJsonObject& request, ServerCache* cache, const QString& origin)
{
    return OnKeyCall(request, cache, origin, [](TIRVO_CRYPTO::IKeyObject* key, const QJsonObject& args) {
        // As in OnKeyFormat, the holders must outlive the call that uses their pointers, and both
        // are wiped when the lambda returns.
        SecretText soPin(Text(args, "soPIN")), userPin(Text(args, "userPIN"));
        return key->UnlockUserPin(soPin.c_str(), userPin.c_str());
    }, QStringLiteral("Unlock user pin Failed."));
}

// Makes certificate requests on the key. keyType 1 asks for signP10, 2 for encP10 and 3 for both;
// the same number 1 or 2 is passed to GenerateP10 to choose between them. Algorithm, subject and
// key length are shared, so with keyType 3 the two requests differ only in that argument.
QString TransProc::OnGeneratePkcs10(QJsonObject& request, ServerCache* cache, const QString& origin)
{
    QString reply;
    KeyRef ref = FindKeyObject(request, cache, origin, reply);
    if (!ref.key)
        return reply;
    ResponseHelper* rh = ResponseHelper::Instance();
    const QJsonObject args = Arguments(request);
    const unsigned int algorithm = static_cast<unsigned int>(Number(args, "algoType"));
    const QByteArray subject = Text(args, "subject").toLocal8Bit();
    const unsigned int keyLength = static_cast<unsigned int>(Number(args, "keyLength"));
    // Kept at 64 bits until the range test. Narrowed to unsigned int first, 4294967297 would wrap
    // to 1 and pass as a valid type.
    const qint64 keyType = Number(args, "keyType");
    if (keyType < 1 || keyType > 3)
        return rh->MakeErrorResponse(RequestID(request), TC_ERR_BAD_VALUE, QStringLiteral("GenerateP10  Failed."));

    TCommon::TBuffer signP10, encP10;
    int rc = 0;
    // The signing request is made first and checked at once, because rc is reused: without the
    // check, a successful second call would hide its failure.
    if (keyType == 3) {
        rc = ref.key->GenerateP10(algorithm, subject.constData(), 1, keyLength, &signP10);
        if (rc != 0)
            return rh->MakeErrorResponse(RequestID(request), rc, QStringLiteral("GenerateP10  Failed."));
        rc = ref.key->GenerateP10(algorithm, subject.constData(), 2, keyLength, &encP10);
    } else if (keyType == 1) {
        rc = ref.key->GenerateP10(algorithm, subject.constData(), 1, keyLength, &signP10);
    } else {
        rc = ref.key->GenerateP10(algorithm, subject.constData(), 2, keyLength, &encP10);
    }
    // Checks the last GenerateP10 call of whichever branch ran.
    if (rc != 0)
        return rh->MakeErrorResponse(RequestID(request), rc, QStringLiteral("GenerateP10 Failed."));
    QJsonObject data;
    // The filled buffers decide what is returned. For keyType 1, encP10 was never written and
    // stays empty, so the reply contains signP10 alone.
    if (signP10.GetLength() > 0)
        data.insert(QStringLiteral("signP10"), Base64Text(signP10));
    if (encP10.GetLength() > 0)
        data.insert(QStringLiteral("encP10"), Base64Text(encP10));
    return rh->MakeResponse(RequestID(request), data);
}

// Passes the signing and encryption certificates to the key in one call, together with the session
// key and the encrypted private key. Because undecodable fields go on as empty buffers, the key's
// own result code is what tells the caller that something was unusable.
QString TransProc::OnInstallCerts(QJsonObject& request, ServerCache* cache, const QString& origin)
{
    return OnKeyCall(request, cache, origin, [](TIRVO_CRYPTO::IKeyObject* key, const QJsonObject& args) {
        // Fields that are missing or do not decode are passed on empty.
        TCommon::TBuffer signP7b, encP7b, sessionKey, encPriKey;
        Base64Field(args, "signP7b", signP7b);
        Base64Field(args, "encP7b", encP7b);
        Base64Field(args, "encSessKey", sessionKey);
        Base64Field(args, "encPriKey", encPriKey);
        // The result is stored instead of returned directly, so that encPriKey can be wiped after
        // the key has used it. The converted strings are temporaries that last until this call
        // ends.
        int rc = key->InstallCertificate(
            static_cast<unsigned int>(Number(args, "algoType")), Text(args, "subject").toLocal8Bit().constData(),
            signP7b.GetData(), signP7b.GetLength(), Text(args, "signSN").toLocal8Bit().constData(), encP7b.GetData(),
            encP7b.GetLength(), sessionKey.GetData(), sessionKey.GetLength(), encPriKey.GetData(),
            encPriKey.GetLength(), Text(args, "encSN").toLocal8Bit().constData(),
            static_cast<unsigned int>(Number(args, "symmAlgoType")));
        if (encPriKey.GetLength() > 0)
            OPENSSL_cleanse(encPriKey.GetData(), encPriKey.GetLength());
        return rc;
    }, QStringLiteral("Install Certificate Failed."));
}

QString TransProc::OnDeleteCerts(QJsonObject& request, ServerCache* cache, const QString& origin)
{
    // The arguments are unnamed because no request field narrows the deletion: the key alone
    // determines which certificate is affected.
    return OnKeyCall(request, cache, origin, [](TIRVO_CRYPTO::IKeyObject* key, const QJsonObject&) {
        return key->DeleteExistCertificate();
    }, QStringLiteral("Delete Certificate Failed."));
}
