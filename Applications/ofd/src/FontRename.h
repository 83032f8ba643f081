// Embedded fonts under a family name of our choosing: an OpenType or
// TrueType file whose naming table is replaced, so that a document's font
// is found by no other document's font name.
#pragma once

#include <QByteArray>
#include <QString>

namespace FontRename {

// The font with its family, full and PostScript names set to family (ASCII
// without spaces); empty for anything but a single sfnt font that reads
// whole (a collection, Type 1, a table outside the file).
QByteArray WithFamily(const QByteArray& font, const QString& family);

} // namespace FontRename
