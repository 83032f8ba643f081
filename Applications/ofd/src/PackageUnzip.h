// Unpacks an OFD package into an empty working folder, refusing packages
// that could write outside it or exhaust the disk: names that are absolute,
// hold "..", a backslash or a drive prefix; links and special entries;
// encrypted entries; too many entries; entries or totals too large. The
// whole central directory is judged before anything is written, and each
// entry is cut off at the size it declares. Only regular files and folders
// are created.
#pragma once

#include <QString>

#include <functional>

class QIODevice;

namespace PackageUnzip {

// Absolute limits, far above real documents (whose pictures compress well:
// a white page picture of megabytes packs into kilobytes), so no ratio of
// unpacked to packed size is needed.
const int kMaxEntries = 65536;
const qint64 kMaxEntryBytes = 256LL * 1024 * 1024;
const qint64 kMaxTotalBytes = 1024LL * 1024 * 1024;

// True when every entry was unpacked into folder (which ends with "/");
// on false the caller removes what was written. error gets the reason.
// take is asked for the declared unpacked total before anything is written.
bool Extract(QIODevice* zip, const QString& folder, QString* error, const std::function<bool(qint64)>& take);

} // namespace PackageUnzip
