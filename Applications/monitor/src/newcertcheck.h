// What a renewal checks of the certificates the authority sends before they
// go onto the key: the one with the order's serial is valid now and is
// issued to the order's subject. The key layer then checks that it belongs
// to the key's new key pair.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QSslCertificate>

#include <string>

namespace NewCertCheck {

enum Verdict {
    Good = 0,
    NotFound,    // no certificate of that serial in the bundle
    NotYetValid,
    Expired,
    OtherSubject,
};

// The certificates of a DER PKCS#7 certs-only bundle, or the one DER
// certificate the bytes are; empty for anything else.
QList<QSslCertificate> BundleCertificates(const QByteArray& der);
// Hexadecimal serials compared as numbers: case and leading zeros do not count.
bool SameSerial(const std::string& a, const std::string& b);
// The subject against a name written "CN=..,O=.." (or "/CN=../O=..", or a
// bare common name): the same values for every attribute, in any order of
// the attributes.
bool SameSubject(const QSslCertificate& cert, const std::string& dn);
// Judges every certificate of the bundle with that serial (all of them
// when the serial is empty), at time now.
Verdict Check(const QByteArray& bundle, const std::string& serial, const std::string& dn, const QDateTime& now);

} // namespace NewCertCheck
