#include "SafePath.h"

#include <QList>

#include <algorithm>
#include <climits>
#include <deque>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace SafePath {

QByteArray Resolve(const QByteArray& path, QByteArray* why)
{
    const int kMostLinks = 40;
    std::deque<QByteArray> names;
    for (const QByteArray& name : path.split('/'))
        names.push_back(name);
    QByteArray done;  // "" for "/"
    int links = 0;
    while (!names.empty()) {
        const QByteArray name = names.front();
        names.pop_front();
        if (name.isEmpty() || name == ".")
            continue;
        if (name == "..") {
            done.truncate(std::max(done.lastIndexOf('/'), 0));
            continue;
        }
        const QByteArray next = done + "/" + name;
        struct stat st;
        if (lstat(next.constData(), &st) != 0) {
            *why = "is missing: " + next;
            return QByteArray();
        }
        if (!S_ISLNK(st.st_mode)) {
            done = next;
            continue;
        }
        if (st.st_uid != getuid() && st.st_uid != 0) {
            *why = "goes through a link of another account (uid " + QByteArray::number(st.st_uid) + "): " + next;
            return QByteArray();
        }
        char target[PATH_MAX];
        const ssize_t size = readlink(next.constData(), target, sizeof target);
        if (++links > kMostLinks || size <= 0 || size >= static_cast<ssize_t>(sizeof target)) {
            *why = "goes through links that cannot be followed: " + next;
            return QByteArray();
        }
        const QList<QByteArray> inner = QByteArray(target, static_cast<int>(size)).split('/');
        names.insert(names.begin(), inner.begin(), inner.end());
        if (target[0] == '/')
            done.clear();
    }
    return done.isEmpty() ? QByteArray("/") : done;
}

QByteArray ForeignFolder(int fd, const QByteArray& path)
{
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode))
        return "is missing: " + path;
    if ((st.st_mode & 022) != 0 && (st.st_mode & S_ISVTX) == 0)
        return "goes through a folder writable by others without the sticky bit: " + path;
    if (st.st_uid != getuid() && st.st_uid != 0)
        return "goes through a folder of another account (uid " + QByteArray::number(st.st_uid) + "): " + path;
    return QByteArray();
}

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
