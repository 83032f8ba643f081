#include "LockHolder.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

namespace tc {

namespace {

// /proc/locks has one line per lock; a busy machine has thousands.
constexpr int kMaxLockLines = 200000;
constexpr size_t kStatBytes = 4096;
// The kernel builds the list as it is read; with hundreds of thousands of
// locks (any account can take them on its own files) a whole read costs
// seconds, so a look that takes longer gives up and knows no holder.
constexpr auto kMaxLookTime = std::chrono::milliseconds(200);
constexpr int kLinesPerClockLook = 512;

// "N: FLOCK  ADVISORY  WRITE <pid> <maj>:<min>:<ino> 0 EOF"; waiters carry
// "->" after the number and are skipped.
long HolderPid(dev_t dev, ino_t ino)
{
    FILE* f = fopen("/proc/locks", "re");
    if (!f)
        return -1;
    long found = -1;
    char line[512];
    const auto until = std::chrono::steady_clock::now() + kMaxLookTime;
    for (int n = 0; n < kMaxLockLines && found < 0 && fgets(line, sizeof line, f); ++n) {
        if (n % kLinesPerClockLook == 0 && n > 0 && std::chrono::steady_clock::now() > until)
            break;
        char kind[16], mode[16], access[16];
        long pid = 0;
        unsigned maj = 0, min = 0;
        unsigned long long inode = 0;
        if (sscanf(line, "%*[^:]: %15s %15s %15s %ld %x:%x:%llu", kind, mode, access, &pid, &maj, &min, &inode) == 7
            && strcmp(kind, "FLOCK") == 0 && maj == major(dev) && min == minor(dev) && inode == (unsigned long long)ino
            && pid > 0)
            found = pid;
    }
    fclose(f);
    return found;
}

// The state letter of /proc/<pid>/stat, after the name in parentheses
// (which may itself hold ")").
char ProcessState(long pid)
{
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    FILE* f = fopen(path.c_str(), "re");
    if (!f)
        return 0;
    char buf[kStatBytes];
    size_t n = fread(buf, 1, sizeof buf - 1, f);
    fclose(f);
    buf[n] = 0;
    const char* close = strrchr(buf, ')');
    return close && close[1] == ' ' ? close[2] : 0;
}

} // namespace

HolderState FlockHolderState(int fd)
{
    struct stat st;
    if (fstat(fd, &st) != 0)
        return HolderState::Unknown;
    const long pid = HolderPid(st.st_dev, st.st_ino);
    if (pid <= 0)
        return HolderState::Unknown;
    switch (ProcessState(pid)) {
    case 0: return HolderState::Unknown;  // gone meanwhile
    case 'T':
    case 't': return HolderState::Stopped;
    // A leader that has exited may leave other threads, or a child that
    // inherited the lock, still at work under its number.
    case 'Z':
    case 'X':
    case 'x': return HolderState::Unknown;
    default: return HolderState::Working;
    }
}

} // namespace tc
