// An output file written through a temporary file beside it (mode 0600) and
// renamed over the target only by Commit, which gives it the permission bits
// of the file it replaces: a failed or abandoned write leaves the old target
// untouched and no partial file behind.
#pragma once

#include <string>

namespace tc {

class OutFile {
public:
    OutFile() = default;
    ~OutFile();
    OutFile(const OutFile&) = delete;
    OutFile& operator=(const OutFile&) = delete;

    bool Open(const std::string& path);
    bool Write(const unsigned char* p, size_t n);
    // fsync, close, rename; false when any write failed.
    bool Commit();
    // Drops the temporary file.
    void Abandon();
    bool IsOpen() const { return m_fd >= 0; }

private:
    int m_fd = -1;
    bool m_failed = false;
    std::string m_path, m_tmp;
};

} // namespace tc
