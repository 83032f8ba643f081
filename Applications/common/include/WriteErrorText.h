// The user's text for a write that failed, with its cause when the system
// named one the user can act on, for both programs' saves and seals.
#pragma once

#include <QString>

namespace WriteErrorText {

// "what：cause" when errnum names no room to write (the disk or the user's
// quota is full, the file size limit is reached); `what` alone otherwise.
QString Of(const QString& what, int errnum);

}  // namespace WriteErrorText
