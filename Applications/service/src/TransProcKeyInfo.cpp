// Key information and login: name, serial number, certificates, algorithm,
// current certificate, login, logout, session state and seals.
#include <QFile>
#include <QJsonArray>

#include <openssl/crypto.h>

#include "ConnectApp.h"
#include "ResponseHelper.h"
#include "TBuffer.h"
#include "TransProc.h"

namespace {

// Copies the library's text into a QString, so the reply does not depend on how long the pointer
// stays valid. Null becomes an empty string.
QString FromLibrary(const char* text)
{
    return QString::fromUtf8(text ? text : "");
}

} // namespace

// GetKeyName gives no result code, so a null name is not reported as an error: the caller receives
// a successful reply with an empty keyName.
QString TransProc::OnGetKeyName(QJsonObject& request, ServerCache* cache, const QString& origin)
{
    QString reply;
    KeyRef ref = FindKeyObject(request, cache, origin, reply);
    if (!ref.key)
        return reply;
    QJsonObject data{{"keyName", FromLibrary(ref.key->GetKeyName())}};
    return ResponseHelper::Instance()->MakeResponse(RequestID(request), data);
}

QString TransProc::OnGetKeySerialNumber(QJsonObject& request, ServerCache* cache, const QString& origin)
{
    QString reply;
    KeyRef ref = FindKeyObject(request, cache, origin, reply);
    if (!ref.key)
        return reply;
    // As with the name, a null serial number is answered as an empty string in a successful reply.
    QJsonObject data{{"keySerialNumber", FromLibrary(ref.key->GetKeySerialNumber())}};
    return ResponseHelper::Instance()->MakeResponse(RequestID(request), data);
}

// Reads the count, then each certificate by index, and returns them as base64. A failed count ends
// the request; with a count of 2 the array has exactly two entries, for indexes 0 and 1.
QString TransProc::OnGetCertList(QJsonObject& request, ServerCache* cache, const QString& origin)
{
    QString reply;
    KeyRef ref = FindKeyObject(request, cache, origin, reply);
    if (!ref.key)
        return reply;
    ResponseHelper* rh = ResponseHelper::Instance();
    unsigned int count = 0;
    int rc = ref.key->GetCertificateCount(&count);
    if (rc != 0)
        return rh->MakeErrorResponse(RequestID(request), rc, QStringLiteral("GetCertificateCount Failed."));
    QJsonArray certs;
    for (unsigned int i = 0; i < count; ++i) {
        // A new buffer for each index keeps one certificate's bytes from being carried over into
        // the next entry.
        TCommon::TBuffer der;
        ref.key->GetCertificate(i, &der);
        certs.append(Base64Text(der));
    }
    QJsonObject data{{"certs", certs}};
    return rh->MakeResponse(RequestID(request), data);
}

QString TransProc::OnGetCurrentAlgo(QJsonObject& request, ServerCache* cache, const QString& origin)
{
    QString reply;
    KeyRef ref = FindKeyObject(request, cache, origin, reply);
    if (!ref.key)
        return reply;
    // Starts at zero so that the reply field has a defined value even if the call fails, since the
    // data object is built before Answer gets to look at rc.
    unsigned int algorithm = 0;
    int rc = ref.key->GetCurrentAlgorithm(&algorithm);
    return Answer(RequestID(request), rc, QStringLiteral("GetCurrentAlgorithm Failed."),
                  QJsonObject{{"algoType", static_cast<qint64>(algorithm)}});
}

QString TransProc::OnSetCurrentAlgo(QJsonObject& request, ServerCache* cache, const QString& origin)
{
    return OnKeyCall(request, cache, origin, [](TIRVO_CRYPTO::IKeyObject* key, const QJsonObject& args) {
        return key->SetCurrentAlgorithm(static_cast<unsigned int>(Number(args, "algoType")));
    }, QStringLiteral("SetCurrentAlgorithm Failed."));
}

// Selects a certificate by serial number or by index, and certSN wins when both are given. The
// lambda tests certSN again because it receives only the key and the arguments.
QString TransProc::OnSetCurrentCert(QJsonObject& request, ServerCache* cache, const QString& origin)
{
    const QJsonObject args = Arguments(request);
    if (!IsGiven(args, "certSN") && !IsGiven(args, "certIndex")) {
        // The key is looked up first: its errors come before the missing field.
        QString reply;
        // The KeyRef found here is used just for this test and then dropped. Requests that do name
        // a certificate skip this block and have their key looked up by OnKeyCall.
        if (!FindKeyObject(request, cache, origin, reply).key)
            return reply;
        return ResponseHelper::Instance()->MakeErrorResponsePreset(RequestID(request), 607);
    }
    return OnKeyCall(request, cache, origin, [](TIRVO_CRYPTO::IKeyObject* key, const QJsonObject& args) {
        if (IsGiven(args, "certSN"))
            return key->SelectCertificate(Text(args, "certSN").toLocal8Bit().constData());
        // The cast picks the overload that takes an index; the call above, with a char pointer,
        // picks the one for a serial number.
        return key->SelectCertificate(static_cast<unsigned int>(Number(args, "certIndex")));
    }, QStringLiteral("SelectCertificate Failed."));
}

// Logs in with the PIN from the request. A failure still carries data, the retry count, so it is
// built with the MakeResponse form that takes a code and a message rather than with
// MakeErrorResponse.
QString TransProc::OnLogin(QJsonObject& request, ServerCache* cache, const QString& origin)
{
    QString reply;
    KeyRef ref = FindKeyObject(request, cache, origin, reply);
    if (!ref.key)
        return reply;
    ResponseHelper* rh = ResponseHelper::Instance();
    // Not const, because the bytes are overwritten after the login.
    QByteArray pin = Text(Arguments(request), "PIN").toLocal8Bit();
    unsigned int retries = 0;
    int rc = ref.key->Login(pin.constData(), &retries);
    // Placed before rc is examined, so the PIN bytes are wiped on both the success and the failure
    // path.
    OPENSSL_cleanse(pin.data(), static_cast<size_t>(pin.size()));
    QJsonObject data;
    if (rc != 0) {
        data.insert(QStringLiteral("retrycount"), static_cast<qint64>(retries));
        return rh->MakeResponse(RequestID(request), rc, QStringLiteral("Login Failed"), data);
    }
    return rh->MakeResponse(RequestID(request), data);
}

QString TransProc::OnLogout(QJsonObject& request, ServerCache* cache, const QString& origin)
{
    return OnKeyCall(request, cache, origin, [](TIRVO_CRYPTO::IKeyObject* key, const QJsonObject&) {
        return key->Logout();
    }, QStringLiteral("Logout Failed."));
}

QString TransProc::OnGetLoginState(QJsonObject& request, ServerCache* cache, const QString& origin)
{
    QString reply;
    KeyRef ref = FindKeyObject(request, cache, origin, reply);
    if (!ref.key)
        return reply;
    // The comparison turns the library's value into a JSON true or false; without it the field
    // would be sent as whatever type IsLogin returns.
    QJsonObject data{{"logined", ref.key->IsLogin() != 0}};
    return ResponseHelper::Instance()->MakeResponse(RequestID(request), data);
}

// Reads the seals into a handle, copies each one into the reply and releases the handle. Once
// KXReadSeals has succeeded, each way out has to pass through KXReleasesSeals.
QString TransProc::OnReadSeal(QJsonObject& request, ServerCache* cache, const QString& origin)
{
    QString reply;
    KeyRef ref = FindKeyObject(request, cache, origin, reply);
    if (!ref.key)
        return reply;
    ResponseHelper* rh = ResponseHelper::Instance();
    void* seals = nullptr;
    int rc = TIRVO_CRYPTO::KXReadSeals(0, ref.key, &seals);
    if (rc != 0)
        return rh->MakeErrorResponse(RequestID(request), rc, QStringLiteral("Read Seal Failed."));
    unsigned int count = 0;
    rc = TIRVO_CRYPTO::KXGetSealCount(seals, &count);
    if (rc != 0) {
        // The early return needs its own release, as the one after the loop is not reached.
        TIRVO_CRYPTO::KXReleasesSeals(seals);
        return rh->MakeErrorResponse(RequestID(request), rc, QStringLiteral("Read Seal Failed."));
    }
    QJsonArray list;
    for (unsigned int i = 0; i < count; ++i) {
        TIRVO_CRYPTO::IKXSealInfo* seal = nullptr;
        // An unreadable seal is skipped instead of failing the request, so the list can be shorter
        // than count: if index 1 of 3 fails, two seals are returned and their positions no longer
        // match the library's indexes.
        if (TIRVO_CRYPTO::KXGetSealObject(seals, i, &seal) != 0 || !seal)
            continue;
        unsigned int length = 0;
        const unsigned char* picture = seal->GetPicture(&length);
        TCommon::TBuffer bytes;
        // Without a picture the buffer stays empty, and the seal is still listed with its name and
        // size.
        if (picture && length > 0)
            bytes.Assign(picture, length);
        list.append(QJsonObject{{"name", FromLibrary(seal->GetSealName())},
                                {"image", Base64Text(bytes)},
                                {"width", static_cast<qint64>(seal->GetWidth())},
                                {"height", static_cast<qint64>(seal->GetHeight())}});
    }
    // Release only after the loop, since the seal objects are obtained from this handle. The list
    // holds its own converted values by now, so the reply can be built afterwards.
    TIRVO_CRYPTO::KXReleasesSeals(seals);
    QJsonObject data{{"Seals", list}};
    return rh->MakeResponse(RequestID(request), data);
}
