/*
 * Prepares the folder and file that log lines go to. OpenOwned strips final slashes, has Create
 * make the missing parts, then opens and checks the folder; its descriptor is what OpenLogFile
 * opens names under. Both check the opened descriptor, not the path, so what was checked is what
 * gets used.
 */
#include "LogFolder.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace TCommon {
namespace LogFolder {

bool Create(const std::string& dir)
{
    if (dir.empty())
        return false;
    // Starting at 1 skips the root slash: "/tmp/a" tries "/tmp", then "/tmp/a". EEXIST is accepted
    // for any kind of entry, so the final stat decides whether dir is a folder.
    for (size_t pos = 1; pos <= dir.size(); ++pos) {
        if (pos < dir.size() && dir[pos] != '/')
            continue;
        std::string part = dir.substr(0, pos);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    struct stat st;
    return stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int OpenOwned(const std::string& path)
{
    // A final "/" would make the kernel follow a symlink despite O_NOFOLLOW.
    std::string dir = path;
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    if (!Create(dir))
        return -1;
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -1;
    // Mode 0755 passes the 022 mask, while 0775 is refused.
    struct stat st;
    // Others able to write into it could swap files under us.
    if (fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 022) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

std::string Fallback()
{
    // A variable that is unset, empty or relative is passed over for the next one.
    const char* runtime = getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime == '/')
        return std::string(runtime) + "/tirvo_log";
    const char* cache = getenv("XDG_CACHE_HOME");
    if (cache && *cache == '/')
        return std::string(cache) + "/tirvo_log";
    const char* home = getenv("HOME");
    if (home && *home == '/')
        return std::string(home) + "/.cache/tirvo_log";
    return std::string();
}

int OpenLogFile(int dirFd, const std::string& name)
{
    int fd = openat(dirFd, name.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
        close(fd);
        return -1;
    }
    return fd;
}

} // namespace LogFolder
} // namespace TCommon
