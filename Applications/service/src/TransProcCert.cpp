// Certificates and time stamps: certificate checks (OCSP, root, CRL), the
// fields of a certificate, and time-stamp tokens from an authority.
#include <QJsonArray>
#include <QUrl>

#include <openssl/crypto.h>

#include <vector>

#include "ResponseHelper.h"
#include "TBuffer.h"
#include "TransProc.h"
#include "tirvo_crypto_global.h"

namespace {

// Addresses that pages hand in are used only for plain web requests.
bool IsWebAddress(const QString& text)
{
    // Strict parsing makes malformed text invalid instead of repairing it. The host is checked
    // separately because an address can be valid without one. A file or ftp address is refused by
    // its scheme.
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

QString FromReader(const char* text)
{
    return QString::fromUtf8(text ? text : "");
}

} // namespace

// "ocsp" selects a branch of its own, in which "rootCert" is required and "clrData" is not read.
// Without it, the root and CRL checks each run when their field is given, root first, and the
// first failure is the reply.
QString TransProc::OnVerifyCert(QJsonObject& request, ServerCache*, const QString&)
{
    ResponseHelper* rh = ResponseHelper::Instance();
    const QJsonObject args = Arguments(request);
    const QString requestID = RequestID(request);
    TCommon::TBuffer cert, root, crl;
    if (!Base64Field(args, "certData", cert))
        return rh->MakeErrorResponsePreset(requestID, 608);
    if (IsGiven(args, "ocsp")) {
        // The OCSP call takes the root certificate as well as the address, so its absence is
        // answered with 607 here, while one that is given but does not decode is 608.
        if (!IsGiven(args, "rootCert"))
            return rh->MakeErrorResponsePreset(requestID, 607);
        if (!Base64Field(args, "rootCert", root))
            return rh->MakeErrorResponsePreset(requestID, 608);
        const QString address = Text(args, "ocsp");
        // Refused before the library is called, so no request goes out. The reply has the text of
        // a failed check, and only the code TC_ERR_INVALID_PARAM sets it apart.
        if (!IsWebAddress(address))
            return rh->MakeErrorResponse(requestID, TC_ERR_INVALID_PARAM, QStringLiteral("CheckCertificateWithOCSP Failed."));
        int rc = TIRVO_CRYPTO::CheckCertificateWithOCSP(cert.GetData(), cert.GetLength(), root.GetData(),
                                                        root.GetLength(), address.toLocal8Bit().constData());
        if (rc != 0)
            return rh->MakeErrorResponse(requestID, rc, QStringLiteral("CheckCertificateWithOCSP Failed."));
    } else {
        if (IsGiven(args, "rootCert")) {
            if (!Base64Field(args, "rootCert", root))
                return rh->MakeErrorResponsePreset(requestID, 608);
            int rc = TIRVO_CRYPTO::CheckCertificateWithRoot(cert.GetData(), cert.GetLength(), root.GetData(),
                                                            root.GetLength());
            if (rc != 0)
                return rh->MakeErrorResponse(requestID, rc, QStringLiteral("CheckCertificateWithRoot Failed."));
        }
        if (IsGiven(args, "clrData")) {
            if (!Base64Field(args, "clrData", crl))
                return rh->MakeErrorResponsePreset(requestID, 608);
            int rc = TIRVO_CRYPTO::CheckCertificateWithCRL(cert.GetData(), cert.GetLength(), crl.GetData(),
                                                           crl.GetLength());
            if (rc != 0)
                return rh->MakeErrorResponse(requestID, rc, QStringLiteral("CheckCertificateWithCRL Failed."));
        }
    }
    QJsonObject data;
    return rh->MakeResponse(requestID, data);
}

QString TransProc::OnParseCert(QJsonObject& request, ServerCache*, const QString&)
{
    ResponseHelper* rh = ResponseHelper::Instance();
    const QJsonObject args = Arguments(request);
    const QString requestID = RequestID(request);
    TCommon::TBuffer cert;
    if (!Base64Field(args, "certData", cert))
        return rh->MakeErrorResponsePreset(requestID, 608);
    // The reader is owned here and must be released on every way out, both after a failed load and
    // at the end. A new early return in between has to release it as well.
    TIRVO_CRYPTO::X509Reader* reader = TIRVO_CRYPTO::X509ReaderCreate();
    if (!reader || !reader->Load(cert.GetData(), cert.GetLength())) {
        TIRVO_CRYPTO::X509ReaderRelease(reader);
        return rh->MakeErrorResponsePreset(requestID, 612);
    }
    const TCommon::TString from = GeneralizedTimeFormat(static_cast<long>(reader->GetNotBefore()));
    const TCommon::TString to = GeneralizedTimeFormat(static_cast<long>(reader->GetNotAfter()));
    // FromReader copies each text into a QString, so the reply stays valid after the reader is
    // released below. A version text that is not a number becomes 0.
    QJsonObject data{{"ver", FromReader(reader->GetVersion()).toInt()},
                     {"sn", FromReader(reader->GetSerialNumber())},
                     {"issuer", FromReader(reader->GetIssuer(TIRVO_CRYPTO::X509_PART_ALL))},
                     {"subject", FromReader(reader->GetSubject(TIRVO_CRYPTO::X509_PART_ALL))},
                     {"fromDate", QString::fromUtf8(static_cast<const char*>(from))},
                     {"expireDate", QString::fromUtf8(static_cast<const char*>(to))},
                     {"userage", reader->GetKeyUsage()},
                     {"algoType", reader->GetKeyAlgorithm()}};
    if (IsGiven(args, "extends")) {
        // If "extends" is not an array, this is an empty one and the reply holds an empty object.
        const QJsonArray wanted = args.value(QStringLiteral("extends")).toArray();
        QJsonObject found;
        for (const QJsonValue& item : wanted) {
            const QString oid = item.isString() ? item.toString() : QString();
            const QByteArray oidText = oid.toLocal8Bit();
            unsigned int length = 0;
            // The first call passes no buffer and only asks for the length. An extension that
            // cannot be read is left out of the reply and does not fail the request, so the client
            // has to look for each OID it asked for.
            if (reader->GetExtension(oidText.constData(), nullptr, &length) != 0)
                continue;
            std::vector<unsigned char> value(length, 0);
            // Skipped for an empty extension, which is then listed with an empty text.
            if (length > 0 && reader->GetExtension(oidText.constData(), value.data(), &length) != 0)
                continue;
            // The second call may report fewer bytes than the first; the value is cut to that, and
            // the comparison keeps it from ever growing past what was allocated.
            value.resize(length < value.size() ? length : value.size());
            // In DER, 12 is the UTF8String tag, and a second byte below 128 is the length itself.
            // The bytes 12 3 97 98 99 have size 5, and 3 is within 5 - 2, so "abc" is taken and
            // goes out as "YWJj". With a length byte of 4 the test fails and all five bytes are
            // sent as they are. The size is tested first because size() - 2 would wrap round for a
            // shorter value.
            TCommon::TBuffer taken;
            // A short UTF8String gives its text; its length never reaches past the value.
            if (value.size() >= 2 && value[0] == 12 && value[1] < 128 && value[1] <= value.size() - 2)
                taken.Assign(value.data() + 2, value[1]);
            else if (!value.empty())
                taken.Assign(value.data(), static_cast<unsigned int>(value.size()));
            // Keyed by the OID, so one asked for twice appears once.
            found.insert(oid, Base64Text(taken));
        }
        data.insert(QStringLiteral("extends"), found);
    }
    TIRVO_CRYPTO::X509ReaderRelease(reader);
    return rh->MakeResponse(requestID, data);
}

QString TransProc::OnTimestamp(QJsonObject& request, ServerCache*, const QString&)
{
    ResponseHelper* rh = ResponseHelper::Instance();
    const QJsonObject args = Arguments(request);
    const QString requestID = RequestID(request);
    // "hashID" must be checked for presence here, because Number turns an absent field into 0,
    // which would then pass as a digest type.
    if (!IsGiven(args, "hashID") || !IsGiven(args, "dataContent") || !IsGiven(args, "timestampUrl"))
        return rh->MakeErrorResponsePreset(requestID, 608);
    const TIRVO_CRYPTO::DigestType type = static_cast<TIRVO_CRYPTO::DigestType>(Number(args, "hashID"));
    TCommon::TBuffer data, token;
    if (!Base64Field(args, "dataContent", data))
        return rh->MakeErrorResponsePreset(requestID, 608);
    const QString address = Text(args, "timestampUrl");
    if (!IsWebAddress(address))
        return rh->MakeErrorResponse(requestID, TC_ERR_INVALID_PARAM, QStringLiteral("TimestampSign Failed."));
    // User and password are optional: when absent they reach the library as empty texts, not as
    // null pointers, since constData of an empty QByteArray still points to a terminator.
    QByteArray user = Text(args, "timestampUser").toLocal8Bit();
    QByteArray password = Text(args, "timestampPassword").toLocal8Bit();
    int rc = TIRVO_CRYPTO::TimestampSign(data.GetData(), data.GetLength(), type, address.toLocal8Bit().constData(),
                                         user.constData(), password.constData(), &token);
    // Done before rc is looked at, so this copy of the password is wiped on failure as well as on
    // success. OPENSSL_cleanse is used because a plain memset on a buffer that is not read again
    // may be optimised away.
    OPENSSL_cleanse(password.data(), static_cast<size_t>(password.size()));
    if (rc != 0)
        return rh->MakeErrorResponse(requestID, rc, QStringLiteral("TimestampSign Failed."));
    QJsonObject result{{"tsinfo", Base64Text(token)}};
    return rh->MakeResponse(requestID, result);
}
