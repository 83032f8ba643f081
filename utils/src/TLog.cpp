/*
 * Turns log calls into stream objects or finished lines, depending on a process-wide threshold.
 * The level methods go through Make, which gives back a TLogStream that collects a message, or a
 * stream for messages below the threshold. The logger owns that stream, and its destruction sends
 * the message to TLogWriter. WriteLog takes printf arguments and uses a short-lived TLogStream for
 * the same path.
 */
#include "TLog.h"

#include <cstdarg>
#include <cstdio>
#include <new>
#include <vector>

#include "TLogWriter.h"
#include "TString.h"

namespace TCommon {

int _LogThresh = LVL_INFO;

namespace {

// Stands in for a stream that could not be allocated.
TEmptyStream g_nullStream;

} // namespace

TLogger::TLogger() : m_pStream(nullptr) {}

TLogger::~TLogger()
{
    delete m_pStream;
}

// Deleting the previous stream first finishes its message, so a pointer from an earlier call on
// this logger is dead afterwards. The result is never null: g_nullStream steps in when allocation
// fails, and it is not stored in m_pStream because the destructor would delete it.
TStream* TLogger::Make(TLOGLVL level, const char* file, const char* function, int line)
{
    delete m_pStream;
    m_pStream = nullptr;
    if (level < _LogThresh)
        m_pStream = new (std::nothrow) TEmptyStream;
    else {
        try {
            m_pStream = new TLogStream(file, function, line, level);
        } catch (...) {
            m_pStream = nullptr;
        }
    }
    return m_pStream ? m_pStream : &g_nullStream;
}

TStream* TLogger::Debug(const char* file, const char* function, int line)
{
    return Make(LVL_DEBUG, file, function, line);
}

TStream* TLogger::Info(const char* file, const char* function, int line)
{
    return Make(LVL_INFO, file, function, line);
}

TStream* TLogger::Warning(const char* file, const char* function, int line)
{
    return Make(LVL_WARNING, file, function, line);
}

TStream* TLogger::Error(const char* file, const char* function, int line)
{
    return Make(LVL_ERROR, file, function, line);
}

void TLogger::SetLogLevel(TLOGLVL level)
{
    _LogThresh = level;
}

TLOGLVL TLogger::GetLogLevel()
{
    return static_cast<TLOGLVL>(_LogThresh);
}

void TLogger::SetLogFilePath(const char* path)
{
    try {
        TString text(path, -1);
        TLogWriter::Intance()->SetFilePath(text.GetUTF8());
    } catch (...) {
        // Logging must never stop the program.
    }
}

// Returns 0 for a level below the threshold and 1 otherwise, even when the line was lost.
int TLogger::WriteLog(const char* file, const char* function, int line, TLOGLVL level, const char* format, ...)
{
    if (level < _LogThresh)
        return 0;
    try {
        // One zero byte serves as the empty message when format is null or formatting yields
        // nothing or fails.
        std::vector<char> block(1, '\0');
        if (format) {
            va_list args;
            va_start(args, format);
            // Measuring uses up args, so the second pass needs its own copy.
            va_list again;
            va_copy(again, args);
            int n = vsnprintf(nullptr, 0, format, args);
            va_end(args);
            if (n > 0) {
                block.resize(size_t(n) + 1);
                vsnprintf(block.data(), block.size(), format, again);
            }
            va_end(again);
        }
        TLogStream stream(file, function, line, level);
        stream << block.data();
    } catch (...) {
    }
    return 1;
}

void TLogger::SetLogGate(std::function<bool(size_t bytes, std::string* note)> gate)
{
    try {
        TLogWriter::Intance()->SetGate(std::move(gate));
    } catch (...) {
    }
}

// Each thread has its own copy, so the pointer holds until that thread calls again. Null means
// that no path is set at the moment.
const char* TLogger::GetLogFilePath()
{
    static thread_local std::string path;
    try {
        path = TLogWriter::Intance()->CurrentFilePath();
    } catch (...) {
        path.clear();
    }
    return path.empty() ? nullptr : path.c_str();
}

} // namespace TCommon
