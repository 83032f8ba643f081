#pragma once
// Runs a check in a child process that is root of a user namespace of its
// own (mapped to the caller's uid and gid), where the files of every other
// account, root's among them, belong to no account the child knows: how a
// test that does not run as root tries what other accounts' files and links
// do. With ownMounts the child also has a mount namespace of its own (its
// mounts private), to put a tmpfs or a bind mount where it likes.

#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

// The exit status a check may not use: no such namespace could be made here.
constexpr int kNoUserNamespace = 3;

// The child's exit status: check's result (0 to 2), kNoUserNamespace, or 2
// when the child did not end by itself.
template <typename Check>
int InUserNamespace(bool ownMounts, Check check)
{
    const uid_t uid = getuid();
    const gid_t gid = getgid();
    const pid_t child = fork();
    if (child < 0)
        return kNoUserNamespace;
    if (child == 0) {
        const auto put = [](const char* file, const std::string& text) {
            const int fd = open(file, O_WRONLY | O_CLOEXEC);
            const bool ok = fd >= 0 && write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
            if (fd >= 0)
                close(fd);
            return ok;
        };
        if (unshare(CLONE_NEWUSER | (ownMounts ? CLONE_NEWNS : 0)) != 0 || !put("/proc/self/setgroups", "deny") ||
            !put("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
            !put("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1") ||
            (ownMounts && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0))
            _exit(kNoUserNamespace);
        _exit(check());
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return 2;
    return WEXITSTATUS(status);
}
