// Working files of the programs live in a folder of their own under the
// system temporary directory: "<temp>/tirvo-<uid>", mode 0700, owned by the
// user and no symbolic link; a folder that fails these checks is not used.
#pragma once

#include <QString>
#include <QStringList>

namespace WorkFolder {

// The private folder (made when missing), without a final "/"; empty when it
// cannot be made safe.
QString PrivateDir();
// A folder of that name inside the private folder (made when missing), with
// a final "/"; empty when it cannot be made safe.
QString SubDir(const QString& name);
// dir + stamp + "-" + process id + "-" + a per-process counter + suffix: a
// name no other signer of this or another process uses.
QString UniqueName(const QString& dir, const QString& stamp, const QString& suffix);
// The files (not folders) of dir named by UniqueName for a process that no
// longer runs, as full paths.
QStringList StaleFiles(const QString& dir);
// Removes the files and folders (with all they hold) of dir named by
// UniqueName for a process that no longer runs (left behind by a crash or a
// kill), also with a further suffix ("x-12-3.ofd.new"); links are left alone.
// Returns how many were removed.
int RemoveStale(const QString& dir);

} // namespace WorkFolder
