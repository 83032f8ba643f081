// Unpacks an OFD package into an empty working folder, refusing packages
// that could write outside it or exhaust the disk: names that are absolute,
// hold "..", a backslash or a drive prefix; links and special entries;
// encrypted entries; too many entries; entries or totals too large or
// compressed too well. Only regular files and folders are created.
#pragma once

#include <QString>

class QIODevice;

namespace PackageUnzip {

const int kMaxEntries = 65536;
const qint64 kMaxEntryBytes = 512LL * 1024 * 1024;
const qint64 kMaxTotalBytes = 2LL * 1024 * 1024 * 1024;
// Ratio of unpacked to packed size, checked for entries above kRatioFloor.
const qint64 kMaxRatio = 200;
const qint64 kRatioFloor = 1024 * 1024;

// True when every entry was unpacked into folder (which ends with "/");
// on false the caller removes what was written. error gets the reason.
bool Extract(QIODevice* zip, const QString& folder, QString* error);

} // namespace PackageUnzip
