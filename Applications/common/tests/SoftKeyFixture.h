// Software keys for tests, made with the tirvo-softkey tool (path in the
// environment variable TIRVO_SOFTKEY) below a temporary key root.
#pragma once

#include <QColor>
#include <QString>
#include <QStringList>

namespace SoftKeyFixture {

// Runs the tool with --root root; false (and the tool's error text in
// output) when it fails.
bool Run(const QString& root, const QStringList& args, QString* output = nullptr);
// Makes a key ("rsa" or "sm2") and returns its serial, empty on failure.
QString MakeKey(const QString& root, const QString& alg, const QString& pin, const QString& commonName,
                const QString& serial);
// Writes a PNG seal picture (a ring with a star, transparent background) of
// size x size pixels and returns its path.
QString MakeSealPicture(const QString& dir, const QString& name, const QColor& colour, int size);
bool AddSeal(const QString& root, const QString& serial, const QString& picture, const QString& name,
             int widthMm, int heightMm);
// Overwrites the signing certificates of a key with bytes that are no certificate.
bool BreakCertificate(const QString& root, const QString& serial);

} // namespace SoftKeyFixture
