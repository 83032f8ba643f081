// Packs a working folder into a zip package: every regular file below it,
// hidden ones (names starting with ".") included, names relative to the
// folder, stored as UTF-8.
#pragma once

#include <QString>

namespace PackageZip {

// Writes the package to target (created or replaced); false on any read
// or write failure, then target may hold a partial file.
bool Compress(const QString& folder, const QString& target);

} // namespace PackageZip
