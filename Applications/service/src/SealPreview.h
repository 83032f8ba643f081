// The seal pictures of the selection request, made small enough for the
// exchange with sealpick: the dialog shows them, while the seal signed with
// is read from the key again, whole.
#pragma once

#include <QJsonObject>

namespace SealPreview {

// Shrinks the "sealImage" pictures of request's "keys" (scaled down, as PNG)
// until the compact request is shorter than limit bytes; the ones already
// small enough stay as they are. False when it cannot fit (a picture that
// cannot be read, or too many seals for the room).
bool Fit(QJsonObject& request, int limit);

} // namespace SealPreview
