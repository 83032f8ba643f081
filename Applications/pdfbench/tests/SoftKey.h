#pragma once

#include <QString>

// A software key for tests, made with tirvo-softkey (path in $TIRVO_SOFTKEY):
// an RSA-SHA1 key ("adbe.pkcs7.sha1" signatures) with a certificate from the
// tool's test authority and one seal, a red disc
// of sealMM x sealMM millimetres on a transparent background.
namespace SoftKey {
bool Make(const QString& root, const QString& sealPng, const QString& pin, int sealMM, QString* error);
}
