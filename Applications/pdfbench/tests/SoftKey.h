#pragma once

#include <QString>

// A software key for tests, made with tirvo-softkey (path in $TIRVO_SOFTKEY):
// an RSA certificate from the tool's test authority and one seal, a red disc
// of sealMM x sealMM millimetres on a transparent background.
namespace SoftKey {
bool Make(const QString& root, const QString& sealPng, const QString& pin, int sealMM, QString* error);
}
