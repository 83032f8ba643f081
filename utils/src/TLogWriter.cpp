/*
 * Formats log lines and appends them to a file, opening and closing it for each message. Write
 * holds m_lock while it builds the line, asks the optional gate, has CheckLogPath choose and open
 * the file, and calls Append. The path is chosen when none is set or, with daily names, when a new
 * day begins; SetFilePath clears it to force a new choice. One instance serves the whole process
 * and is not deleted.
 */
#include "TLogWriter.h"

#include <boost/filesystem/path.hpp>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include "LogClock.h"
#include "LogFolder.h"

namespace TCommon {

namespace {

const char kDefaultDir[] = "/tmp/tirvo_log/";
const char* const LVLSTRING[] = {"DEBUG", "INFO", "WARNING", "ERROR"};

// TIRVO_LOG_DIR (an absolute path) takes the place of the default folder:
// the tests keep their programs' logs in folders of their own.
std::string DefaultDir()
{
    const char* dir = getenv("TIRVO_LOG_DIR");
    return dir && *dir == '/' ? std::string(dir) : std::string(kDefaultDir);
}

std::string ProgramName()
{
    char path[PATH_MAX];
    // readlink does not terminate its result, so one byte is held back for the zero.
    // "/usr/bin/tool" gives "tool".
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return "program";
    path[n] = 0;
    const char* slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

struct tm LocalTime(std::chrono::system_clock::time_point t)
{
    time_t secs = std::chrono::system_clock::to_time_t(t);
    struct tm local = {};
    localtime_r(&secs, &local);
    return local;
}

// The year decides first, because the day of the year falls back to 0 on 1 January. A clock set
// back a day is not later, so the current file stays in use.
bool LaterDay(const struct tm& a, const struct tm& b)
{
    if (a.tm_year != b.tm_year)
        return a.tm_year > b.tm_year;
    return a.tm_yday > b.tm_yday;
}

// "2021-03-03 09:05:07" plus ".000120" when the microseconds are not zero.
std::string TimeText(std::chrono::system_clock::time_point t)
{
    struct tm local = LocalTime(t);
    // The remainder is negative for times before 1970 and is then lifted into 0..999999.
    auto us = std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count() % 1000000;
    if (us < 0)
        us += 1000000;
    char text[40];
    size_t n = strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    if (us != 0)
        snprintf(text + n, sizeof text - n, ".%06ld", static_cast<long>(us));
    return text;
}

std::string DayText(std::chrono::system_clock::time_point t)
{
    struct tm local = LocalTime(t);
    char text[16];
    strftime(text, sizeof text, "%Y-%m-%d", &local);
    return text;
}

// "/a.log" splits into "/" and "a.log"; "a.log" splits into "." and "a.log".
void SplitPath(const std::string& path, std::string& dir, std::string& name)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        dir = ".";
        name = path;
    } else {
        dir = slash == 0 ? "/" : path.substr(0, slash);
        name = path.substr(slash + 1);
    }
}

// Control characters would let logged outside text start a line of its own
// or hide one on a terminal; they are written as escapes.
void AppendEscaped(std::string& out, const std::string& text)
{
    static const char kHex[] = "0123456789abcdef";
    for (char ch : text) {
        // Without the cast, UTF-8 bytes from 0x80 up could be negative and be escaped; as unsigned
        // they pass unchanged. An escape byte 1B becomes the four characters \x1b.
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c >= 0x20 && c != 0x7F) {
            out += ch;
        } else if (c == '\t') {
            out += ch;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
}

} // namespace

TLogWriter* TLogWriter::m_pIntance = nullptr;
TLogWriter::CGarbo TLogWriter::Garbo;

// The writer stays alive until the process ends: threads (and destructors of
// other libraries) may still log while static objects are destroyed.
TLogWriter::CGarbo::~CGarbo() {}

TLogWriter* TLogWriter::Intance()
{
    // A local static is initialized once even when several threads arrive together.
    static TLogWriter* const instance = (m_pIntance = new TLogWriter);
    return instance;
}

TLogWriter::TLogWriter()
    : m_strLogDir(DefaultDir()), m_strProgramName(ProgramName()), m_lastDay(LogClock::Read()),
      m_bFixedFile(false), m_pFile(nullptr)
{
}

TLogWriter::~TLogWriter()
{
    std::lock_guard<std::mutex> guard(m_lock);
    CloseFile();
}

// A trailing slash means a folder, a name with an extension means one fixed file, and anything
// else means a folder for daily files. "/var/app.log" is a fixed file, "/var/app" a folder, and
// "/var/app.d/" a folder despite its dot. A bare "app.log" has no parent and goes to the default
// folder.
void TLogWriter::SetFilePath(const char* path)
{
    std::lock_guard<std::mutex> guard(m_lock);
    std::string text = path ? path : "";
    boost::filesystem::path p(text);
    bool fixed = false;
    std::string dir;
    if (!text.empty() && text.back() == '/') {
        dir = text.substr(0, text.size() - 1);
    } else if (p.has_extension()) {
        fixed = true;
        dir = p.parent_path().string();
    } else {
        dir = text;
    }
    if (dir.empty())
        dir = DefaultDir();
    m_strLogDir = dir;
    m_bFixedFile = fixed;
    m_strFixedName = fixed ? p.filename().string() : std::string();
    m_strFilePath.clear();
    CloseFile();
}

std::string TLogWriter::CurrentFilePath()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_strFilePath;
}

// Opens the file relative to the folder's descriptor. Failure shows only as a null m_pFile, which
// CheckLogPath turns into false.
void TLogWriter::OpenFile()
{
    CloseFile();
    if (m_strFilePath.empty())
        return;
    int fd = -1;
    std::string dir, name;
    SplitPath(m_strFilePath, dir, name);
    int dirFd = LogFolder::OpenOwned(dir);
    if (dirFd >= 0) {
        fd = LogFolder::OpenLogFile(dirFd, name);
        close(dirFd);
    }
    if (fd < 0)
        return;
    // On success the FILE owns fd and fclose releases it; on failure it must be closed here.
    m_pFile = fdopen(fd, "a");
    if (!m_pFile)
        close(fd);
}

void TLogWriter::CloseFile()
{
    if (m_pFile) {
        fclose(m_pFile);
        m_pFile = nullptr;
    }
}

// Makes m_pFile ready for Append; call it with m_lock held. When no folder can be used, m_lastDay
// is unchanged, so the next message tries again.
bool TLogWriter::CheckLogPath()
{
    auto now = LogClock::Read();
    const bool newDay = !m_bFixedFile && LaterDay(LocalTime(now), LocalTime(m_lastDay));
    if (m_strFilePath.empty() || newDay) {
        CloseFile();
        // A folder that is a symlink, someone else's or writable by others is not used.
        std::string dir = m_strLogDir;
        int dirFd = LogFolder::OpenOwned(dir);
        if (dirFd < 0) {
            dir = LogFolder::Fallback();
            dirFd = dir.empty() ? -1 : LogFolder::OpenOwned(dir);
        }
        if (dirFd < 0)
            return false;
        // This descriptor only proves that the folder can be used; OpenFile opens the folder
        // again.
        close(dirFd);
        if (dir.back() != '/')
            dir += '/';
        if (m_bFixedFile) {
            m_strFilePath = dir + m_strFixedName;
        } else {
            // Program "tool" on 3 March 2021 gives "tool_2021-03-03.log".
            m_strFilePath = dir + m_strProgramName + "_" + DayText(now) + ".log";
            m_lastDay = now;
        }
    }
    if (!m_pFile)
        OpenFile();
    return m_pFile != nullptr;
}

// Builds, for example, "[2021-03-03 09:05:07] a.cpp(12): [ main ] > INFO>> hello" and a line feed.
// A level outside the known range gets an empty name instead of reading past LVLSTRING.
std::string TLogWriter::Line(const TLOGLVL& level, const std::string& file, const std::string& function,
                             const int& line, const std::string& text)
{
    const char* name = (level >= LVL_DEBUG && level <= LVL_ERROR) ? LVLSTRING[level] : "";
    std::string out;
    out.reserve(64 + file.size() + function.size() + text.size());
    out += "[";
    out += TimeText(LogClock::Read());
    out += "] ";
    out += file;
    out += "(";
    out += std::to_string(line);
    out += "): [ ";
    out += function;
    out += " ] > ";
    out += name;
    out += ">> ";
    AppendEscaped(out, text);
    out += "\n";
    return out;
}

// Needs an open m_pFile. It writes straight to the descriptor, past the stdio buffer, and loops
// only after a short or interrupted write; on an error the rest of the line is dropped.
void TLogWriter::Append(const std::string& out)
{
    // One write per line keeps lines of other processes from splitting it.
    int fd = fileno(m_pFile);
    const char* data = out.data();
    size_t left = out.size();
    while (left > 0) {
        ssize_t n = write(fd, data, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        data += n;
        left -= size_t(n);
    }
}

// The gate is called with m_lock held, and std::mutex is not recursive, so a gate must not log or
// call back into the writer.
void TLogWriter::SetGate(Gate gate)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_gate = std::move(gate);
}

void TLogWriter::Write(const TLOGLVL& level, const std::string& file, const std::string& function,
                       const int& line, const std::string& text)
{
    std::lock_guard<std::mutex> guard(m_lock);
    try {
        const std::string out = Line(level, file, function, line, text);
        std::string note;
        // The line is built first because the gate judges its size. A refused line may still leave
        // a note, which is then written alone; with both, the note comes first. A refusal without
        // a note touches no file.
        const bool keep = !m_gate || m_gate(out.size(), &note);
        if ((keep || !note.empty()) && CheckLogPath()) {
            if (!note.empty())
                Append(Line(LVL_WARNING, "TLog", "bound", 0, note));
            if (keep)
                Append(out);
        }
    } catch (...) {
    }
    // Closing after each message, also after an exception, makes the next one open the path
    // afresh, so a log file removed meanwhile is not written to any more.
    CloseFile();
}

} // namespace TCommon
