#include "newcertcheck.h"

#include <QMap>
#include <QStringList>

#include <cstring>

namespace {

// Named limits of the bundle reader.
const int kMaxCertificates = 32;
const int kMaxLengthBytes = 4;

// A bounded cursor over DER bytes: every read checks what is left first.
struct Der {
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
        if (length & 0x80) {
            const int n = static_cast<int>(length & 0x7F);
            if (n == 0 || n > kMaxLengthBytes || left < 2 + n)
                return false;
            length = 0;
            for (int i = 0; i < n; ++i)
                length = (length << 8) | p[2 + i];
            head += n;
        }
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
    while (field.left > 0 && out.size() < kMaxCertificates) {
        Der cert;
        const unsigned char* start = nullptr;
        if (!field.Next(tag, cert, &start) || tag != 0x30)
            return QList<QSslCertificate>();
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
    QString s = QString::fromStdString(serial).toUpper().remove(':');
    while (s.size() > 1 && s.startsWith('0'))
        s.remove(0, 1);
    return s;
}

// "CN=a,O=b" or "/CN=a/O=b" as the key layer reads it for the request; a
// text without "=" is a common name. Values per attribute, in order.
bool ParseName(const std::string& dn, QMap<QString, QStringList>& parts)
{
    const QString text = QString::fromUtf8(dn.c_str());
    if (!text.contains('=')) {
        parts["CN"] << text;
        return !text.isEmpty();
    }
    const bool slashes = text.startsWith('/');
    for (const QString& raw : text.mid(slashes ? 1 : 0).split(slashes ? '/' : ',')) {
        const QString part = raw.trimmed();
        if (part.isEmpty())
            continue;
        const int eq = part.indexOf('=');
        if (eq <= 0)
            return false;
        parts[part.left(eq).trimmed()] << part.mid(eq + 1).trimmed();
    }
    return !parts.isEmpty();
}

} // namespace

namespace NewCertCheck {

QList<QSslCertificate> BundleCertificates(const QByteArray& der)
{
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
    return !a.empty() && !b.empty() && StripZeros(a) == StripZeros(b);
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
        if (wanted.value(QString::fromLatin1(attribute)) != values)
            return false;
    }
    int wantedCount = 0;
    for (const QStringList& values : wanted)
        wantedCount += values.size();
    return count == wantedCount;
}

Verdict Check(const QByteArray& bundle, const std::string& serial, const std::string& dn, const QDateTime& now)
{
    Verdict verdict = NotFound;
    for (const QSslCertificate& cert : BundleCertificates(bundle)) {
        if (!serial.empty() && !SameSerial(cert.serialNumber().toStdString(), serial))
            continue;
        if (now < cert.effectiveDate())
            return NotYetValid;
        if (now > cert.expiryDate())
            return Expired;
        if (!SameSubject(cert, dn))
            return OtherSubject;
        verdict = Good;
    }
    return verdict;
}

} // namespace NewCertCheck
