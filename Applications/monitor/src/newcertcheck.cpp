/*
 * Reads certificates out of DER bytes and judges them against an order. Check drives the rest:
 * BundleCertificates walks the bytes with the Der cursor, then each certificate of the wanted
 * serial is tested for signature, dates and subject, in that order. ParseName and SameSubject
 * bring the names of both sides to one set of attribute types before comparing. No changing state
 * is shared, and input that cannot be parsed comes back as an empty list or false.
 */
#include "newcertcheck.h"

#include <QMap>
#include <QStringList>

#include <cstring>

#include "tirvo_crypto.h"
#include "tirvo_crypto_errors.h"

namespace {

// Named limits of the bundle reader.
const int kMaxCertificates = 32;
// Four bytes hold lengths below 4 GiB, so the qint64 sums in Next cannot overflow.
const int kMaxLengthBytes = 4;

// A bounded cursor over DER bytes: every read checks what is left first.
struct Der {
    // Borrowed, not owned: the bytes must outlive the cursor and every content cursor taken from
    // it.
    const unsigned char* p;
    qint64 left;

    // One element: its tag, its content and where it started (for the whole TLV).
    bool Next(unsigned char& tag, Der& content, const unsigned char** start = nullptr)
    {
        if (left < 2)
            return false;
        const unsigned char* begin = p;
        tag = p[0];
        qint64 length = p[1];
        qint64 head = 2;
        // Long form: the low seven bits count the length bytes that follow. For 82 01 0A, n is 2,
        // length becomes 0x010A = 266 and head 4. A count of zero, the indefinite length, is
        // refused.
        if (length & 0x80) {
            const int n = static_cast<int>(length & 0x7F);
            if (n == 0 || n > kMaxLengthBytes || left < 2 + n)
                return false;
            length = 0;
            for (int i = 0; i < n; ++i)
                length = (length << 8) | p[2 + i];
            head += n;
        }
        // Compared with what is left after the header, so content never reaches past the parent
        // element. On failure the cursor has not moved, though tag may have been overwritten.
        if (length > left - head)
            return false;
        content = Der{p + head, length};
        p += head + length;
        left -= head + length;
        if (start)
            *start = begin;
        return true;
    }
};

const unsigned char kSignedDataOid[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x02};

QList<QSslCertificate> FromSignedData(Der all)
{
    QList<QSslCertificate> out;
    unsigned char tag = 0;
    Der info, oid, wrapped, signedData, field;
    // The order of the tests matters: all.left is read after Next has moved past the outer
    // element, so bytes trailing it are refused, and the OID's length is compared before memcmp
    // reads that many bytes.
    if (!all.Next(tag, info) || tag != 0x30 || all.left != 0 || !info.Next(tag, oid) || tag != 0x06 ||
        oid.left != sizeof(kSignedDataOid) || memcmp(oid.p, kSignedDataOid, sizeof(kSignedDataOid)) != 0 ||
        !info.Next(tag, wrapped) || tag != 0xA0 || !wrapped.Next(tag, signedData) || tag != 0x30)
        return out;
    // version, digest algorithms, content info; then the [0] set of certificates.
    for (int i = 0; i < 3; ++i) {
        if (!signedData.Next(tag, field))
            return out;
    }
    if (!signedData.Next(tag, field) || tag != 0xA0)
        return out;
    // Stops quietly after kMaxCertificates; further entries are not looked at.
    while (field.left > 0 && out.size() < kMaxCertificates) {
        Der cert;
        const unsigned char* start = nullptr;
        // One bad entry discards the whole set, including certificates already read, so a caller
        // never judges part of a damaged bundle.
        if (!field.Next(tag, cert, &start) || tag != 0x30)
            return QList<QSslCertificate>();
        // The certificate parser needs the header too, so the slice runs from the element's start
        // to the end of its content.
        const QByteArray der(reinterpret_cast<const char*>(start), static_cast<int>(cert.p + cert.left - start));
        const QSslCertificate parsed(der, QSsl::Der);
        if (parsed.isNull())
            return QList<QSslCertificate>();
        out << parsed;
    }
    return out;
}

QString StripZeros(const std::string& serial)
{
    // "00:0a:1F" becomes "000A1F" and then "A1F". The last digit is kept, so a serial of zero
    // stays "0" instead of becoming empty.
    QString s = QString::fromStdString(serial).toUpper().remove(':');
    while (s.size() > 1 && s.startsWith('0'))
        s.remove(0, 1);
    return s;
}

// One attribute type for its names: the short name Qt gives, for every way
// an order may write it.
QString AttributeType(const QString& name)
{
    static const QMap<QString, QString> kTypes = {
        {"cn", "CN"}, {"commonname", "CN"}, {"2.5.4.3", "CN"},
        {"o", "O"}, {"organizationname", "O"}, {"2.5.4.10", "O"},
        {"ou", "OU"}, {"organizationalunitname", "OU"}, {"2.5.4.11", "OU"},
        {"c", "C"}, {"countryname", "C"}, {"2.5.4.6", "C"},
        {"st", "ST"}, {"s", "ST"}, {"stateorprovincename", "ST"}, {"2.5.4.8", "ST"},
        {"l", "L"}, {"localityname", "L"}, {"2.5.4.7", "L"},
        {"e", "emailAddress"}, {"email", "emailAddress"}, {"emailaddress", "emailAddress"},
        {"1.2.840.113549.1.9.1", "emailAddress"},
        {"street", "street"}, {"streetaddress", "street"}, {"2.5.4.9", "street"},
        {"title", "title"}, {"2.5.4.12", "title"},
        {"serialnumber", "serialNumber"}, {"2.5.4.5", "serialNumber"},
        {"sn", "SN"}, {"surname", "SN"}, {"2.5.4.4", "SN"},
        {"gn", "GN"}, {"givenname", "GN"}, {"2.5.4.42", "GN"},
        {"dc", "DC"}, {"domaincomponent", "DC"}, {"0.9.2342.19200300.100.1.25", "DC"},
        {"uid", "UID"}, {"userid", "UID"}, {"0.9.2342.19200300.100.1.1", "UID"},
    };
    // A type missing from the table is returned as written, case included, so it matches only the
    // same spelling. Note that "SN" is the surname here, while a serial number must be written
    // "serialNumber" or by its OID.
    return kTypes.value(name.toLower(), name);
}

// The parts between unescaped separators, escapes kept.
bool SplitEscaped(const QString& text, QChar sep, QStringList& out)
{
    QString cur;
    bool escaped = false;
    for (const QChar c : text) {
        // The backslash is put back so that Unescape can still tell an escaped space from padding.
        if (escaped) {
            cur += '\\';
            cur += c;
            escaped = false;
        } else if (c == '\\') {
            escaped = true;
        } else if (c == sep) {
            out << cur;
            cur.clear();
        } else {
            cur += c;
        }
    }
    out << cur;
    // A text ending in a lone backslash has nothing to escape and is refused.
    return !escaped;
}

// Padding goes first, while the backslashes still mark which spaces belong to the value; then each
// backslash gives way to the character after it.
QString Unescape(QString raw)
{
    while (raw.startsWith(' '))
        raw.remove(0, 1);
    while (raw.size() > 1 && raw.endsWith(' ') && raw[raw.size() - 2] != '\\')
        raw.chop(1);
    QString value;
    for (int i = 0; i < raw.size(); ++i)
        value += raw[i] == '\\' && i + 1 < raw.size() ? raw[++i] : raw[i];
    return value;
}

} // namespace

namespace NewCertCheck {

QList<QSslCertificate> BundleCertificates(const QByteArray& der)
{
    // The cursor points into der, which lives through the call; the certificates returned are
    // parsed from copies.
    QList<QSslCertificate> out = FromSignedData(Der{reinterpret_cast<const unsigned char*>(der.constData()), der.size()});
    if (out.isEmpty()) {
        const QSslCertificate one(der, QSsl::Der);
        if (!one.isNull())
            out << one;
    }
    return out;
}

bool SameSerial(const std::string& a, const std::string& b)
{
    // An unknown serial matches nothing, not even another empty one.
    return !a.empty() && !b.empty() && StripZeros(a) == StripZeros(b);
}

// Values are added to what parts already holds, and a false return may leave some added, so pass
// an empty map and drop it on failure. "CN=Li\, Wei,O=X" splits at the second comma only and gives
// CN "Li, Wei" and O "X".
bool ParseName(const std::string& dn, QMap<QString, QStringList>& parts)
{
    const QString text = QString::fromUtf8(dn.c_str());
    if (!text.contains('=')) {
        parts["CN"] << text;
        return !text.isEmpty();
    }
    const bool slashes = text.startsWith('/');
    QStringList raw;
    if (!SplitEscaped(text.mid(slashes ? 1 : 0), slashes ? '/' : ',', raw))
        return false;
    for (const QString& part : raw) {
        if (part.trimmed().isEmpty())
            continue;
        // The first "=" ends the type, so the value may contain more of them. A part without a
        // type refuses the whole name, while blank parts, as after a trailing comma, are skipped.
        const int eq = part.indexOf('=');
        if (eq <= 0 || part.left(eq).trimmed().isEmpty())
            return false;
        parts[AttributeType(part.left(eq).trimmed())] << Unescape(part.mid(eq + 1));
    }
    return !parts.isEmpty();
}

bool SignedBy(const QSslCertificate& cert, const QList<QSslCertificate>& issuers)
{
    const QByteArray der = cert.toDer();
    for (const QSslCertificate& issuer : issuers) {
        const QByteArray root = issuer.toDer();
        // The signature is checked before the dates, which are judged here.
        const int rc = TIRVO_CRYPTO::CheckCertificateWithRoot(
            reinterpret_cast<const unsigned char*>(der.constData()), static_cast<unsigned int>(der.size()),
            reinterpret_cast<const unsigned char*>(root.constData()), static_cast<unsigned int>(root.size()));
        // An expired result still proves the signature; Check then compares the dates itself. With
        // no issuers the loop does not run and the answer is false.
        if (rc == 0 || rc == TC_ERR_CERT_EXPIRED)
            return true;
    }
    return false;
}

QList<QSslCertificate> IssuersOf(const QSslCertificate& cert, const QList<QSslCertificate>& candidates)
{
    QList<QSslCertificate> out;
    // Candidates are tried one at a time to learn which of them signed; null ones and repeats are
    // dropped and the order is kept.
    for (const QSslCertificate& c : candidates)
        if (!c.isNull() && !out.contains(c) && SignedBy(cert, {c}))
            out << c;
    return out;
}

bool SameSubject(const QSslCertificate& cert, const std::string& dn)
{
    QMap<QString, QStringList> wanted;
    if (!ParseName(dn, wanted))
        return false;
    int count = 0;
    for (const QByteArray& attribute : cert.subjectInfoAttributes()) {
        const QStringList values = cert.subjectInfo(attribute);
        count += values.size();
        // A type missing from the order yields an empty list, which differs from the certificate's
        // values. Several values of one type, such as two OU entries, must come in the same order.
        if (wanted.value(AttributeType(QString::fromLatin1(attribute))) != values)
            return false;
    }
    int wantedCount = 0;
    for (const QStringList& values : wanted)
        wantedCount += values.size();
    // The loop sees only types the certificate has. An order for CN and O against a certificate
    // with CN alone passes it, but the counts 1 and 2 differ.
    return count == wantedCount;
}

Verdict Check(const QByteArray& bundle, const std::string& serial, const std::string& dn, const Rules& rules)
{
    Verdict verdict = NotFound;
    for (const QSslCertificate& cert : BundleCertificates(bundle)) {
        // An empty serial lets every certificate through, so each one in the bundle must then pass
        // all the tests.
        if (!serial.empty() && !SameSerial(cert.serialNumber().toStdString(), serial))
            continue;
        if (!SignedBy(cert, rules.issuers))
            return UnknownIssuer;
        // At 12:00 a start of 12:05 is still accepted and 12:06 is not.
        if (rules.now.addSecs(kSkewSeconds) < cert.effectiveDate())
            return NotYetValid;
        if (rules.now > cert.expiryDate())
            return Expired;
        // Must follow the Expired test, since an expired certificate would meet this condition as
        // well. Exactly 24 hours left is enough.
        if (rules.now.addSecs(kMinLifetimeSeconds) > cert.expiryDate())
            return ShortLived;
        if (!SameSubject(cert, dn))
            return OtherSubject;
        // The loop goes on: a later certificate with the same serial can still turn the verdict
        // into a refusal.
        verdict = Good;
    }
    return verdict;
}

} // namespace NewCertCheck
