#include "KeyJournal.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "FileUtil.h"
#include "KeyFolder.h"
#include "tirvo_crypto_errors.h"

namespace tc {

namespace {

constexpr char kDecided[] = ".install";
constexpr char kStagingPrefix[] = ".install-";
constexpr char kPlan[] = "plan";

std::vector<std::string> Parts(const std::string& rel)
{
    std::vector<std::string> parts;
    size_t pos = 0;
    for (;;) {
        const size_t slash = rel.find('/', pos);
        parts.push_back(rel.substr(pos, slash == std::string::npos ? std::string::npos : slash - pos));
        if (slash == std::string::npos)
            return parts;
        pos = slash + 1;
    }
}

// A path below the key whose parts are names of the key's own (no dot names,
// nothing that leaves the folder or breaks a plan line).
bool IsKeyPath(const std::string& rel)
{
    for (const std::string& p : Parts(rel))
        if (!IsSafeName(p) || p[0] == '.')
            return false;
    return true;
}

// The folder of rel's last part below key (made when missing and make is
// set); -1 when it cannot be opened.
int OpenParent(int key, const std::string& rel, bool make, std::string& base)
{
    std::vector<std::string> parts = Parts(rel);
    base = parts.back();
    parts.pop_back();
    int fd = fcntl(key, F_DUPFD_CLOEXEC, 0);
    for (const std::string& p : parts) {
        if (fd < 0 || (make && !MakeDirAt(fd, p))) {
            if (fd >= 0)
                close(fd);
            return -1;
        }
        const int next = OpenDirAt(fd, p);
        close(fd);
        fd = next;
    }
    return fd;
}

struct PlanLine {
    bool put = false;
    std::string staged, rel;  // staged: the file's name in the journal (puts)
};

std::vector<PlanLine> ParsePlan(const std::string& text)
{
    std::vector<PlanLine> lines;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t eol = text.find('\n', pos);
        if (eol == std::string::npos)
            eol = text.size();
        const std::string line = text.substr(pos, eol - pos);
        pos = eol + 1;
        PlanLine l;
        if (line.compare(0, 4, "put ") == 0) {
            const size_t space = line.find(' ', 4);
            if (space == std::string::npos)
                continue;
            l.put = true;
            l.staged = line.substr(4, space - 4);
            l.rel = line.substr(space + 1);
        } else if (line.compare(0, 5, "drop ") == 0) {
            l.rel = line.substr(5);
        }
        if (IsKeyPath(l.rel) && (!l.put || IsSafeName(l.staged)))
            lines.push_back(l);
    }
    return lines;
}

// One step of the roll forward: the staged file into its place, or a
// dropped name away; what was done before is not done again.
bool Apply(int key, int journal, const PlanLine& l)
{
    if (l.put && !IsFileAt(journal, l.staged))
        return true;  // moved already
    std::string base;
    const int parent = OpenParent(key, l.rel, l.put, base);
    if (parent < 0)
        return !l.put;  // nothing to drop where there is no folder
    bool ok;
    if (l.put)
        ok = StepAllowed("rename") && renameat(journal, l.staged.c_str(), parent, base.c_str()) == 0;
    else
        ok = !IsFileAt(parent, base) || (StepAllowed("remove") && unlinkat(parent, base.c_str(), 0) == 0);
    ok = SyncDir(parent) && ok;
    close(parent);
    return ok;
}

} // namespace

bool KeyJournal::IsJournalName(const char* name)
{
    return strncmp(name, kDecided, sizeof kDecided - 1) == 0;  // also ".install-*"
}

int KeyJournal::Commit()
{
    for (const auto& p : m_puts)
        if (!IsKeyPath(p.first))
            return TC_ERR_INVALID_PARAM;
    for (const std::string& d : m_drops)
        if (!IsKeyPath(d))
            return TC_ERR_INVALID_PARAM;
    const int key = m_lock.Dir();
    const std::string name = UniqueName(kStagingPrefix);
    if (!MakeDirAt(key, name))
        return m_lock.Failure(TC_ERR_IO);
    const int staging = OpenDirAt(key, name);
    int rc = staging < 0 ? TC_ERR_IO : Stage(staging);
    if (staging >= 0)
        close(staging);
    if (rc == TC_OK && !m_lock.AtItsPath())
        rc = TC_ERR_KEY_REMOVED;
    // The decision: a name that only a whole journal gets.
    if (rc == TC_OK && !(StepAllowed("rename") && renameat(key, name.c_str(), key, kDecided) == 0))
        rc = m_lock.Failure(TC_ERR_IO);
    if (rc != TC_OK) {
        RemoveTreeAt(key, name);
        return rc;
    }
    SyncDir(key);
    RollForward(key);  // a step that fails here is finished by the next holder of the lock
    return TC_OK;
}

int KeyJournal::Stage(int staging) const
{
    std::string plan;
    for (size_t i = 0; i < m_puts.size(); ++i) {
        const std::string staged = std::to_string(i);
        const Bytes& data = m_puts[i].second;
        if (!WriteFileAtomicAt(staging, staged, data.data(), data.size()))
            return TC_ERR_IO;
        plan += "put " + staged + " " + m_puts[i].first + "\n";
    }
    for (const std::string& d : m_drops)
        plan += "drop " + d + "\n";
    return WriteFileAtomicAt(staging, kPlan, (const unsigned char*)plan.data(), plan.size()) ? TC_OK : TC_ERR_IO;
}

bool KeyJournal::RollForward(int key)
{
    const int journal = OpenDirAt(key, kDecided);
    if (journal < 0)
        return false;
    Bytes raw;
    bool ok = ReadFileBytesAt(journal, kPlan, kMaxSmallFile, raw);
    const std::vector<PlanLine> plan = ParsePlan(std::string(raw.begin(), raw.end()));
    for (const PlanLine& l : plan)  // puts first: a name is dropped only once its copy is in place
        ok = ok && (!l.put || Apply(key, journal, l));
    for (const PlanLine& l : plan)
        ok = ok && (l.put || Apply(key, journal, l));
    close(journal);
    if (!ok || !StepAllowed("remove"))
        return false;
    RemoveTreeAt(key, kDecided);
    SyncDir(key);
    return true;
}

void KeyJournal::Recover(int key)
{
    for (const std::string& n : ListDirAt(key, true)) {
        if (n == kDecided && IsDirAt(key, n))
            RollForward(key);
        else if (n.compare(0, sizeof kStagingPrefix - 1, kStagingPrefix) == 0 && IsDirAt(key, n))
            RemoveTreeAt(key, n);  // undecided: the key is as it was
    }
}

} // namespace tc
