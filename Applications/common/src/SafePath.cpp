/*
 * Walks paths one name at a time through open folder descriptors and refuses folders or links that
 * another ordinary account controls. Resolve follows links itself and returns a path free of them;
 * OpenFolder walks such a path again and hands back a descriptor the caller must close.
 * ForeignFolder judges each folder once it is open. An empty *why means success, otherwise it
 * holds the reason for the refusal.
 */
#include "SafePath.h"

#include <QList>

#include <algorithm>
#include <climits>
#include <deque>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace SafePath {

namespace {

// "/" opened and checked as every folder on the way is.
int OpenRoot(QByteArray* why)
{
    const int fd = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    *why = fd < 0 ? QByteArray("is missing: /") : ForeignFolder(fd, "/");
    if (!why->isEmpty() && fd >= 0)
        close(fd);
    return why->isEmpty() ? fd : -1;
}

} // namespace

// A relative path is taken from "/", not from the working directory. Every name must exist, the
// last one too; on failure the result is empty.
QByteArray Resolve(const QByteArray& path, QByteArray* why)
{
    const int kMostLinks = 40;
    std::deque<QByteArray> names;
    for (const QByteArray& name : path.split('/'))
        names.push_back(name);
    QByteArray done;  // "" for "/"
    // The folder done names, held while its names are looked at: each one is
    // checked before anything in it is, so no other account can rename or
    // replace a name in it between the look and the use (a link is read
    // from the folder it was seen in). -1 past a name that is no folder.
    int folder = OpenRoot(why);
    int links = 0;
    while (folder >= 0 && !names.empty()) {
        const QByteArray name = names.front();
        names.pop_front();
        if (name.isEmpty() || name == ".")
            continue;
        if (name == "..") {
            // "/a/b" becomes "/a" and "/a" becomes ""; at the root lastIndexOf gives -1, which max
            // turns into 0, so ".." stays there.
            done.truncate(std::max(done.lastIndexOf('/'), 0));
            close(folder);
            // The parent is reached again from the root by name, so every folder above is checked
            // anew.
            folder = OpenFolder(done.isEmpty() ? QByteArray("/") : done, why);
            continue;
        }
        const QByteArray next = done + "/" + name;
        struct stat st;
        if (fstatat(folder, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            *why = "is missing: " + next;
            break;
        }
        if (S_ISLNK(st.st_mode)) {
            if (st.st_uid != getuid() && st.st_uid != 0) {
                *why = "goes through a link of another account (uid " + QByteArray::number(st.st_uid) + "): " + next;
                break;
            }
            char target[PATH_MAX];
            const ssize_t size = readlinkat(folder, name.constData(), target, sizeof target);
            // readlinkat cuts long targets silently, so a completely filled buffer is treated as
            // too long. The link count ends loops: the 41st link is refused.
            if (++links > kMostLinks || size <= 0 || size >= static_cast<ssize_t>(sizeof target)) {
                *why = "goes through links that cannot be followed: " + next;
                break;
            }
            const QList<QByteArray> inner = QByteArray(target, static_cast<int>(size)).split('/');
            // The target's names go before those still waiting: a link to "../b" followed by "x"
            // leaves "..", "b", "x". A relative target continues from the folder holding the link,
            // which is why done is not extended.
            names.insert(names.begin(), inner.begin(), inner.end());
            if (target[0] == '/') {
                done.clear();
                close(folder);
                folder = OpenRoot(why);
            }
            continue;
        }
        done = next;
        // A non-folder leaves folder at -1 and ends the loop. That is accepted only as the last
        // name: "/a/file" resolves, "/a/file/x" does not.
        const int inner = S_ISDIR(st.st_mode)
                              ? openat(folder, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)
                              : -1;
        close(folder);
        folder = inner;
        if (S_ISDIR(st.st_mode))
            *why = folder < 0 ? "is missing or replaced by a link: " + next : ForeignFolder(folder, next);
        else if (std::any_of(names.begin(), names.end(), [](const QByteArray& n) { return !n.isEmpty(); }))
            *why = "is missing (not a folder): " + next;
        if (!why->isEmpty())
            break;
    }
    if (folder >= 0)
        close(folder);
    return why->isEmpty() ? (done.isEmpty() ? QByteArray("/") : done) : QByteArray();
}

QByteArray ForeignFolder(int fd, const QByteArray& path)
{
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode))
        return "is missing: " + path;
    // Mode 0777 is refused but 1777 passes, because the sticky bit keeps other users from renaming
    // or deleting entries they don't own. Group write counts as well as write by others.
    if ((st.st_mode & 022) != 0 && (st.st_mode & S_ISVTX) == 0)
        return "goes through a folder writable by others without the sticky bit: " + path;
    if (st.st_uid != getuid() && st.st_uid != 0)
        return "goes through a folder of another account (uid " + QByteArray::number(st.st_uid) + "): " + path;
    return QByteArray();
}

// Expects a path from Resolve: O_NOFOLLOW makes any link met here an error, including one put in
// place since. Returns -1 with *why set on failure.
int OpenFolder(const QByteArray& resolved, QByteArray* why)
{
    int fd = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    QByteArray path;
    *why = fd < 0 ? QByteArray("is missing: /") : ForeignFolder(fd, "/");
    for (const QByteArray& name : resolved.split('/')) {
        if (!why->isEmpty())
            break;
        if (name.isEmpty())
            continue;
        path += "/" + name;
        const int next = openat(fd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        close(fd);
        fd = next;
        *why = fd < 0 ? "is missing or replaced by a link: " + path : ForeignFolder(fd, path);
    }
    if (!why->isEmpty() && fd >= 0) {
        close(fd);
        fd = -1;
    }
    return fd;
}

} // namespace SafePath
