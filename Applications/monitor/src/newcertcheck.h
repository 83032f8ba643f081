// What a renewal checks of the certificates the authority sends before they
// go onto the key: the one with the order's serial is signed by a trusted
// issuer, valid now (a few minutes of clock skew allowed on its start) for
// a sensible time still, and issued to the order's subject, compared
// attribute type by attribute type. The key layer then checks that it
// belongs to the key's new key pair.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QStringList>
#include <QSslCertificate>

#include <string>

namespace NewCertCheck {

enum Verdict {
    Good = 0,
    NotFound,    // no certificate of that serial in the bundle
    NotYetValid,
    Expired,
    OtherSubject,
    UnknownIssuer,  // signed by none of the trusted issuers
    ShortLived,     // ends too soon to be worth installing
};

// Clocks of the authority and the user differ: a start this far ahead is
// taken. A certificate ending sooner than kMinLifetimeSeconds is refused.
constexpr qint64 kSkewSeconds = 300;
constexpr qint64 kMinLifetimeSeconds = 86400;

struct Rules {
    QDateTime now;
    QList<QSslCertificate> issuers;  // empty: nothing is trusted
};

// The certificates of a DER PKCS#7 certs-only bundle, or the one DER
// certificate the bytes are; empty for anything else.
QList<QSslCertificate> BundleCertificates(const QByteArray& der);
// Hexadecimal serials compared as numbers: case and leading zeros do not count.
bool SameSerial(const std::string& a, const std::string& b);
// A name written "CN=..,O=.." (or "/CN=../O=..", or a bare common name;
// a backslash escapes a separator) as the key layer reads it for a request:
// values per attribute type ("commonName", "CN" and "2.5.4.3" are one type;
// E and S stand for emailAddress and ST). False when it cannot be read.
bool ParseName(const std::string& dn, QMap<QString, QStringList>& parts);
// The subject against such a name: the same values for every attribute
// type, in any order of the attributes.
bool SameSubject(const QSslCertificate& cert, const std::string& dn);
// cert's signature is that of one of the issuers.
bool SignedBy(const QSslCertificate& cert, const QList<QSslCertificate>& issuers);
// The candidates whose key signed cert (its issuers among them).
QList<QSslCertificate> IssuersOf(const QSslCertificate& cert, const QList<QSslCertificate>& candidates);
// Judges every certificate of the bundle with that serial (all of them
// when the serial is empty).
Verdict Check(const QByteArray& bundle, const std::string& serial, const std::string& dn, const Rules& rules);

} // namespace NewCertCheck
