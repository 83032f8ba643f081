#include "BuildFolder.h"

#include <fcntl.h>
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

// The lock is held while the folder is removed, so a builder that made it
// meanwhile finds it gone once it has the lock, and makes it again.
void BuildFolder::RemoveIfDead(int rootFd, const std::string& name)
{
    int fd = openat(rootFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return;
    if (flock(fd, LOCK_EX | LOCK_NB) == 0)
        RemoveTreeAt(rootFd, name);
    close(fd);
}

} // namespace tc
