#include "BuildFolder.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "FileUtil.h"

namespace tc {

BuildFolder::BuildFolder(std::string path) : m_path(std::move(path))
{
    // A scan may take the new folder before it is locked; then it is made
    // again.
    for (int attempt = 0; attempt < 3 && m_fd < 0; ++attempt) {
        if (!MakeDir0700(m_path))
            return;
        int fd = OpenDir(m_path);
        if (fd < 0)
            continue;
        struct stat held, now;
        if (flock(fd, LOCK_EX) == 0 && fstat(fd, &held) == 0 && lstat(m_path.c_str(), &now) == 0
            && held.st_ino == now.st_ino && held.st_dev == now.st_dev)
            m_fd = fd;
        else
            close(fd);
    }
}

BuildFolder::~BuildFolder()
{
    if (m_fd >= 0)
        close(m_fd);
}

namespace {

// True while the process whose id ends the name (".tmp-<serial>-<pid>")
// runs here. Between making its folder and locking it a builder holds no
// lock yet; on a slow machine a scan woken by the new folder falls into
// that gap again and again.
bool BuilderRuns(const std::string& name)
{
    const size_t dash = name.rfind('-');
    if (dash == std::string::npos || dash + 1 >= name.size() || name.size() - dash > 11)
        return false;
    char* end = nullptr;
    const long pid = strtol(name.c_str() + dash + 1, &end, 10);
    if (*end != '\0' || pid <= 0 || pid == getpid())
        return false;
    return kill((pid_t)pid, 0) == 0 || errno == EPERM;
}

} // namespace

// The lock is held while the folder is removed, so a builder that made it
// meanwhile finds it gone once it has the lock, and makes it again. A
// builder that runs here is left alone even before it has its lock; one of
// another process namespace is known only by its lock.
void BuildFolder::RemoveIfDead(int rootFd, const std::string& name)
{
    if (BuilderRuns(name))
        return;
    int fd = openat(rootFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return;
    if (flock(fd, LOCK_EX | LOCK_NB) == 0)
        RemoveTreeAt(rootFd, name);
    close(fd);
}

} // namespace tc
