/*
 * Replaces files so that the target path holds either its old content or the complete new one.
 * SaveThroughTemp has MakeTempBeside create a sibling file, lets the caller's function fill it,
 * forces it to disk and passes it to ReplaceFile for the rename. CopyBytes has no such step: it
 * writes straight into the destination, so a failure can leave a partial file there.
 */
#include "KXFileIO.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace KXFileIO {

namespace {

const size_t kCopyChunk = 4096;
const mode_t kNewFileMode = 0666;

// The process's file-creation mask, read without changing it (umask() would
// change it for every thread for a moment).
mode_t CurrentUmask() {
    if (FILE* status = std::fopen("/proc/self/status", "re")) {
        char line[256];
        unsigned int mask = 0;
        bool found = false;
        while (!found && std::fgets(line, sizeof(line), status)) found = std::sscanf(line, "Umask: %o", &mask) == 1;
        std::fclose(status);
        if (found) return static_cast<mode_t>(mask & 0777);
    }
    // umask can only report the mask by setting a new one, so the old value is put back at once.
    const mode_t mask = umask(022);
    umask(mask);
    return mask;
}

bool WriteAll(FILE* out, const char* data, size_t len) { return std::fwrite(data, 1, len, out) == len; }

}  // namespace

bool MakeTempBeside(const char* target, std::string* tempPath) {
    if (!target || !*target || !tempPath) return false;
    // Staying in the target's folder keeps the later rename within one file system, where it can
    // replace the target in a single step.
    std::string pattern = std::string(target) + ".tmpXXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = mkstemp(name.data());
    if (fd < 0) return false;
    struct stat st;
    // Keep the permissions of a file being replaced; a new one gets what
    // creating it directly would have given (the temporary file is 0600).
    const mode_t mode =
        (stat(target, &st) == 0 && S_ISREG(st.st_mode)) ? (st.st_mode & 07777) : (kNewFileMode & ~CurrentUmask());
    // With a umask of 022 a new target gets 0666 & ~022 = 0644.
    fchmod(fd, mode);
    close(fd);
    *tempPath = name.data();
    return true;
}

bool ReplaceFile(const char* temp, const char* target) {
    if (!temp || !target) return false;
    if (std::rename(temp, target) == 0) return true;
    std::remove(temp);
    return false;
}

bool SaveThroughTemp(const char* target, const std::function<bool(FILE*)>& write) {
    std::string temp;
    if (!MakeTempBeside(target, &temp)) return false;
    FILE* out = std::fopen(temp.c_str(), "wb");
    if (!out) {
        std::remove(temp.c_str());
        return false;
    }
    bool ok = write(out);
    // Each call stands left of && so that it runs even after a failure; fclose must release the
    // stream in any case. fflush precedes fsync because fsync only covers data the stream has
    // already handed to the kernel.
    ok = (std::fflush(out) == 0) && ok;
    ok = (fsync(fileno(out)) == 0) && ok;
    ok = (std::fclose(out) == 0) && ok;
    if (!ok) {
        std::remove(temp.c_str());
        return false;
    }
    return ReplaceFile(temp.c_str(), target);
}

bool CopyBytes(const char* src, const char* dst) {
    if (!src || !dst) return false;
    FILE* in = std::fopen(src, "rb");
    if (!in) return false;
    FILE* out = std::fopen(dst, "wb");
    if (!out) {
        std::fclose(in);
        return false;
    }
    char chunk[kCopyChunk];
    bool ok = true;
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof(chunk), in)) > 0) {
        if (!WriteAll(out, chunk, n)) {
            ok = false;
            break;
        }
    }
    // fread returns 0 both at the end and on an error; only ferror tells them apart.
    if (std::ferror(in)) ok = false;
    std::fclose(in);
    // Buffered bytes may be written only at the close, so its result counts as well.
    if (std::fclose(out) != 0) ok = false;
    return ok;
}

int EnsureDirectory(const char* path) {
    if (!path || !*path) return 0;
    struct stat st;
    if (stat(path, &st) == 0) return 1;
    std::string dir(path);
    if (dir.size() > 1 && (dir.back() == '/' || dir.back() == '\\')) dir.pop_back();
    const size_t cut = dir.find_last_of("/\\");
    // Recursion makes the missing parents first: for "a/b/c" it creates "a", then "a/b". A
    // separator at position 0 leaves no parent to make.
    if (cut != std::string::npos && cut > 0) {
        const std::string parent = dir.substr(0, cut);
        if (stat(parent.c_str(), &st) != 0 && !EnsureDirectory(parent.c_str())) return 0;
    }
    if (mkdir(dir.c_str(), 0777) == 0) return 1;
    // Another process may create the folder between the stat and the mkdir, which still counts as
    // success.
    return errno == EEXIST ? 1 : 0;
}

long long FileSize(const char* path) {
    struct stat st;
    if (!path || stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return static_cast<long long>(st.st_size);
}

}  // namespace KXFileIO
