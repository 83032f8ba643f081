// The user's texts for what a key's call reported, in one place for the key
// dialog and the sealing roads of both programs.
#pragma once

#include <QString>

namespace KeyErrorText {

// The text of a key failure the user can act on (the key was pulled out,
// is busy, is locked); empty for any other code.
QString Of(int code);

// The text of a failed login. triesLeft is what the key reported and is
// shown only for a wrong PIN; a key that was pulled or is busy says so.
QString Login(int code, unsigned int triesLeft);

// "签章失败：" with the key's text when code is one of Of's; otherwise the
// caller's own text.
QString SealFailure(int code, const QString& otherwise);

}  // namespace KeyErrorText
