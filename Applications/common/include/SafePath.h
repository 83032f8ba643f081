// Paths that no other account of this computer can turn elsewhere: every
// link on the way belongs to the user or root (the user's own choice), and
// every folder on the way belongs to the user or root and, when others may
// write into it, has the sticky bit (else they could rename what it holds
// and put another folder or a link in its place). The working folder's
// temporary directory and every file the service reads or writes for a
// request are taken through these rules. Texts returned in why say what is
// wrong with the path and where, without a subject ("goes through a link of
// another account (uid 65534): /tmp/shared/proj"); callers name the path.
#pragma once

#include <QByteArray>

namespace SafePath {

// The absolute path without links that path (absolute) names, found one name
// at a time from "/" through folder descriptors: each folder passed through
// (those holding a link too) is checked by ForeignFolder before a name in it
// is looked at, and each link on the way, and on the way of what it points
// to, is read from the folder it was seen in and followed (at most 40); one
// that another account owns (it may point it elsewhere at any time) is
// refused. ".." goes up from where the links led, as the file system does.
// Empty, and why, when it cannot serve (a name missing, a link of another
// account, a folder another account may rename things in, too many links).
QByteArray Resolve(const QByteArray& path, QByteArray* why);

// Why no one else may rename what the folder held by fd (at path) holds,
// or an empty text: it belongs to the user or root, and when others may
// write into it it has the sticky bit. The owner of a folder may rename
// what it holds, sticky bit or not.
QByteArray ForeignFolder(int fd, const QByteArray& path);

// The folder at resolved (an absolute path without links), opened from "/"
// one name at a time without following a link, each folder on the way and
// itself checked by ForeignFolder through its descriptor; the descriptor
// (the caller closes it), or -1 and why.
int OpenFolder(const QByteArray& resolved, QByteArray* why);

} // namespace SafePath
