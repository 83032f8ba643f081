#include "FileUtil.h"

#include <dirent.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>

namespace tc {

bool ReadFileBytes(const std::string& path, size_t maxLen, Bytes& out)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (size_t)st.st_size > maxLen) {
        close(fd);
        return false;
    }
    out.resize((size_t)st.st_size);
    size_t got = 0;
    while (got < out.size()) {
        ssize_t r = read(fd, out.data() + got, out.size() - got);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        got += (size_t)r;
    }
    close(fd);
    out.resize(got);
    return got == (size_t)st.st_size;
}

bool WriteFileAtomic(const std::string& path, const unsigned char* data, size_t n)
{
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    std::string dir = path.substr(0, path.rfind('/') + 1);
    std::string tmp = dir + ".tmp-" + std::to_string(getpid()) + "-" + std::to_string(rng());
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return false;
    size_t done = 0;
    bool ok = true;
    while (done < n) {
        ssize_t w = write(fd, data + done, n - done);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0) {
            ok = false;
            break;
        }
        done += (size_t)w;
    }
    ok = ok && fsync(fd) == 0;
    ok = (close(fd) == 0) && ok;
    if (ok && rename(tmp.c_str(), path.c_str()) == 0)
        return true;
    unlink(tmp.c_str());
    return false;
}

bool WriteFileAtomic(const std::string& path, const std::string& text)
{
    return WriteFileAtomic(path, (const unsigned char*)text.data(), text.size());
}

bool MakeDir0700(const std::string& path)
{
    if (mkdir(path.c_str(), 0700) == 0)
        return true;
    return errno == EEXIST && IsDir(path);
}

bool MakeDirs0700(const std::string& path)
{
    for (size_t pos = 1; pos <= path.size(); ++pos) {
        if (pos == path.size() || path[pos] == '/') {
            std::string part = path.substr(0, pos);
            if (!part.empty() && !IsDir(part) && !MakeDir0700(part))
                return false;
        }
    }
    return IsDir(path);
}

bool IsDir(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsFile(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool RemoveTree(const std::string& path)
{
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
        return errno == ENOENT;
    if (S_ISDIR(st.st_mode)) {
        for (const std::string& n : ListDir(path, true))
            RemoveTree(path + "/" + n);
        return rmdir(path.c_str()) == 0;
    }
    return unlink(path.c_str()) == 0;
}

std::vector<std::string> ListDir(const std::string& path, bool withHidden)
{
    std::vector<std::string> names;
    DIR* d = opendir(path.c_str());
    if (!d)
        return names;
    while (struct dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n == "." || n == "..")
            continue;
        if (!withHidden && n[0] == '.')
            continue;
        names.push_back(n);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

bool IsSafeName(const std::string& name)
{
    if (name.empty() || name.size() > 255 || name == "." || name == "..")
        return false;
    for (unsigned char c : name)
        if (c == '/' || c == '\\' || c < 0x20)
            return false;
    return true;
}

KeyValues ParseKeyValues(const std::string& text)
{
    KeyValues kv;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t eol = text.find('\n', pos);
        if (eol == std::string::npos)
            eol = text.size();
        std::string line = text.substr(pos, eol - pos);
        pos = eol + 1;
        size_t eq = line.find('=');
        if (eq == std::string::npos || line[0] == '#')
            continue;
        kv[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return kv;
}

std::string FormatKeyValues(const KeyValues& kv)
{
    std::string out;
    for (const auto& e : kv) {
        std::string v = e.second;
        v.erase(std::remove(v.begin(), v.end(), '\n'), v.end());
        out += e.first + "=" + v + "\n";
    }
    return out;
}

std::string ToHex(const unsigned char* p, size_t n, bool upper)
{
    static const char* lo = "0123456789abcdef";
    static const char* up = "0123456789ABCDEF";
    const char* d = upper ? up : lo;
    std::string s;
    s.reserve(n * 2);
    for (size_t i = 0; i < n; ++i) {
        s.push_back(d[p[i] >> 4]);
        s.push_back(d[p[i] & 15]);
    }
    return s;
}

bool FromHex(const std::string& text, Bytes& out)
{
    if (text.size() % 2)
        return false;
    out.clear();
    auto val = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (size_t i = 0; i < text.size(); i += 2) {
        int h = val(text[i]), l = val(text[i + 1]);
        if (h < 0 || l < 0)
            return false;
        out.push_back((unsigned char)(h * 16 + l));
    }
    return true;
}

std::string Base64(const unsigned char* p, size_t n)
{
    std::string out(4 * ((n + 2) / 3) + 1, '\0');
    int w = n ? EVP_EncodeBlock((unsigned char*)&out[0], p, (int)n) : 0;
    out.resize((size_t)w);
    return out;
}

bool FromBase64(const std::string& text, Bytes& out)
{
    std::string clean;
    clean.reserve(text.size());
    for (char c : text)
        if (!isspace((unsigned char)c))
            clean.push_back(c);
    if (clean.empty() || clean.size() % 4)
        return false;
    out.assign(clean.size() / 4 * 3, 0);
    int n = EVP_DecodeBlock(out.data(), (const unsigned char*)clean.data(), (int)clean.size());
    if (n < 0)
        return false;
    size_t pad = 0;
    if (clean[clean.size() - 1] == '=')
        ++pad;
    if (clean[clean.size() - 2] == '=')
        ++pad;
    out.resize((size_t)n - pad);
    return true;
}

} // namespace tc
