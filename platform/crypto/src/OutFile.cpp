/*
 * Writes a file under a temporary name and renames it over the target at Commit, so readers see
 * the old or the new content, never a part. Open comes first, then the writes, then Commit.
 * Destroying or reopening the object without Commit deletes the temporary file.
 */
#include "OutFile.h"

#include "TFile.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace tc {

OutFile::~OutFile()
{
    Abandon();
}

bool OutFile::Open(const std::string& path)
{
    Abandon();
    if (path.empty() || path.back() == '/')
        return false;
    m_path = path;
    m_tmp = TCommon::TTempPattern(path);
    // mkostemp fills in the name inside m_tmp itself, which later calls rename or unlink.
    m_fd = mkostemp(&m_tmp[0], O_CLOEXEC);
    m_failed = m_fd < 0;
    return m_fd >= 0;
}

bool OutFile::Write(const unsigned char* p, size_t n)
{
    if (m_fd < 0 || m_failed)
        return false;
    while (n > 0) {
        ssize_t w = ::write(m_fd, p, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0) {
            // The failure sticks, so a later Commit discards the incomplete file.
            m_failed = true;
            return false;
        }
        p += w;
        n -= (size_t)w;
    }
    return true;
}

bool OutFile::Commit()
{
    if (m_fd < 0)
        return false;
    // A file of the user's replaced keeps its permission bits; a new one
    // (or one replacing another account's file) stays 0600.
    const int kept = TCommon::TReplacedMode(m_path.c_str());
    if (!m_failed && kept >= 0)
        m_failed = fchmod(m_fd, static_cast<mode_t>(kept)) != 0;
    // Synced before the rename, so a crash can't leave the new name on unwritten data.
    bool ok = !m_failed && fsync(m_fd) == 0;
    ok = ::close(m_fd) == 0 && ok;
    m_fd = -1;
    if (ok && ::rename(m_tmp.c_str(), m_path.c_str()) == 0) {
        m_tmp.clear();
        return true;
    }
    ::unlink(m_tmp.c_str());
    m_tmp.clear();
    return false;
}

void OutFile::Abandon()
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (!m_tmp.empty()) {
        ::unlink(m_tmp.c_str());
        m_tmp.clear();
    }
}

} // namespace tc
