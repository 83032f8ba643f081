// Working files of the programs live in a folder of the user's own, mode
// 0700, owned by the user and no symbolic link: "$XDG_RUNTIME_DIR/tirvo" when
// that folder is set and private, else a folder with a random name made
// exclusively under the system temporary directory ("tirvo-<uid>-XXXXXX"),
// once per run and held open (a folder put in its place under that name is
// noticed, and a new one made). A temporary directory that others may write
// into without the sticky bit, or that belongs to another account than the
// user or root, or that lies in such a folder, is refused (they could swap
// the folder). The random folders of
// runs that are gone are removed at the next start; each run notes its own in
// the user's data folder ("tirvo/work-folders/<pid>").
#pragma once

#include <QString>
#include <QStringList>

namespace WorkFolder {

// The private folder (made when missing), without a final "/"; empty when it
// cannot be made safe.
QString PrivateDir();
// Removes the random folders, with all they hold, of runs whose process is
// gone, and their notes; returns how many folders were removed. PrivateDir
// does this once per run.
int RemoveLeftoverFolders();
// A private folder of that name (made when missing) that outlives a run, for
// what a later run must find: "$XDG_RUNTIME_DIR/tirvo/<name>" when that is
// private, else "<user data folder>/tirvo/<name>"; no final "/", empty when
// it cannot be made safe.
QString StateDir(const QString& name);
// "<user data folder>/tirvo/<name>", private (made when missing), kept also
// across a restart of the computer; empty when it cannot be made safe.
QString DataDir(const QString& name);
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
