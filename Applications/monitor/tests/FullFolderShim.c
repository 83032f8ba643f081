/* Preloaded into a test child where no mount can be made: every write of
 * data into a regular file below $TIRVO_FULL_FOLDER fails with ENOSPC, as
 * on a full disk. Files can still be made, renamed and removed there (a
 * full tmpfs allows that too). Calls that go round these entry points
 * (stdio inside the C library, mmap) are not caught, so a writer using them
 * would make its test fail, never pass unseen. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

static char g_folder[PATH_MAX];
static size_t g_folderLen;

__attribute__((constructor)) static void FullFolderInit(void)
{
    const char* folder = getenv("TIRVO_FULL_FOLDER");
    if (!folder || !realpath(folder, g_folder)) {
        fprintf(stderr, "full-folder shim: TIRVO_FULL_FOLDER names no folder\n");
        _exit(125);
    }
    g_folderLen = strlen(g_folder);
    if (access("/proc/self/fd", R_OK) != 0) {
        fprintf(stderr, "full-folder shim: /proc is not mounted, so written files cannot be told apart\n");
        _exit(125);
    }
}

/* True when fd is a regular file below the full folder. */
static int InFullFolder(int fd)
{
    struct stat st;
    if (g_folderLen == 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return 0;
    char link[64], path[PATH_MAX];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, path, sizeof path - 1);
    if (n <= 0)
        return 0;
    path[n] = '\0';
    return (size_t)n > g_folderLen && strncmp(path, g_folder, g_folderLen) == 0 && path[g_folderLen] == '/';
}

#define REAL(name) ((__typeof__(&name))dlsym(RTLD_NEXT, #name))
#define FULL_OR(fd, call)      \
    do {                       \
        if (InFullFolder(fd)) { \
            errno = ENOSPC;    \
            return -1;         \
        }                      \
        return call;           \
    } while (0)

ssize_t write(int fd, const void* buf, size_t n)
{
    if (n == 0)
        return REAL(write)(fd, buf, n);
    FULL_OR(fd, REAL(write)(fd, buf, n));
}

ssize_t pwrite(int fd, const void* buf, size_t n, off_t off)
{
    FULL_OR(fd, REAL(pwrite)(fd, buf, n, off));
}

ssize_t pwrite64(int fd, const void* buf, size_t n, off64_t off)
{
    FULL_OR(fd, REAL(pwrite64)(fd, buf, n, off));
}

ssize_t writev(int fd, const struct iovec* iov, int count)
{
    FULL_OR(fd, REAL(writev)(fd, iov, count));
}

ssize_t pwritev(int fd, const struct iovec* iov, int count, off_t off)
{
    FULL_OR(fd, REAL(pwritev)(fd, iov, count, off));
}

int fallocate(int fd, int mode, off_t off, off_t len)
{
    FULL_OR(fd, REAL(fallocate)(fd, mode, off, len));
}

int posix_fallocate(int fd, off_t off, off_t len)
{
    if (InFullFolder(fd))
        return ENOSPC;
    return REAL(posix_fallocate)(fd, off, len);
}

ssize_t copy_file_range(int in, off64_t* inOff, int out, off64_t* outOff, size_t n, unsigned flags)
{
    FULL_OR(out, REAL(copy_file_range)(in, inOff, out, outOff, n, flags));
}

ssize_t sendfile(int out, int in, off_t* off, size_t n)
{
    FULL_OR(out, REAL(sendfile)(out, in, off, n));
}
