// Front end of logging. One log site is one statement:
//   TCommon::TLogger().Info(__FILE__, __FUNCTION__, __LINE__)->operator<<("x");
// or, shorter, with the macros below:
//   TLOG_INFO << "opened " << path << " (" << size << " bytes)";
//   TLOG_WRITE(TCommon::LVL_ERROR, "open failed: 0x%08x", code);
// The line is written when the statement ends. Lines go to
// "/tmp/tirvo_log/<program>_<yyyy-mm-dd>.log" unless SetLogFilePath chose
// another folder or a fixed file ($TIRVO_LOG_DIR, an absolute path, takes
// the default folder's place).
#pragma once

#include <functional>
#include <string>

#include "TLogStream.h"

namespace TCommon {

class TLogger {
public:
    TLogger();
    TLogger(const TLogger&) = delete;
    TLogger& operator=(const TLogger&) = delete;
    // Deletes the stream, which writes its line.
    ~TLogger();

    // A line stream of that level, or an empty stream below the threshold;
    // owned by this logger. One logger makes one line.
    TStream* Debug(const char* file, const char* function, int line);
    TStream* Info(const char* file, const char* function, int line);
    TStream* Warning(const char* file, const char* function, int line);
    TStream* Error(const char* file, const char* function, int line);

    static void SetLogLevel(TLOGLVL level);
    static TLOGLVL GetLogLevel();
    // A folder path (with or without a final "/") keeps daily files there; a
    // path whose last component has an extension fixes one file.
    static void SetLogFilePath(const char* path);
    // 0 below the threshold (nothing formatted), else writes one line and
    // returns 1.
    static int WriteLog(const char* file, const char* function, int line, TLOGLVL level,
                        const char* format, ...) __attribute__((format(printf, 5, 6)));
    // A bound a program sets on its log: gate is called for every line that
    // passes the threshold, with its length, under the writer's lock (it
    // must not log), before it is written; the line is written only when it
    // returns true, and a non-empty note is written first as a line of its
    // own (a summary of lines dropped), whether the line is or not. An empty
    // gate writes every line.
    static void SetLogGate(std::function<bool(size_t bytes, std::string* note)> gate);
    // The file the last line went to (or the fixed file), NULL before the
    // first line. The text is a per-thread copy, valid until the next call
    // on the same thread.
    static const char* GetLogFilePath();

private:
    TStream* Make(TLOGLVL level, const char* file, const char* function, int line);

    TStream* m_pStream;
};

} // namespace TCommon

#if defined(__FILE_NAME__)
#define TLOG_SITE_FILE __FILE_NAME__
#else
#define TLOG_SITE_FILE __FILE__
#endif

#define TLOG_DEBUG (*TCommon::TLogger().Debug(TLOG_SITE_FILE, __FUNCTION__, __LINE__))
#define TLOG_INFO (*TCommon::TLogger().Info(TLOG_SITE_FILE, __FUNCTION__, __LINE__))
#define TLOG_WARNING (*TCommon::TLogger().Warning(TLOG_SITE_FILE, __FUNCTION__, __LINE__))
#define TLOG_ERROR (*TCommon::TLogger().Error(TLOG_SITE_FILE, __FUNCTION__, __LINE__))
#define TLOG_WRITE(level, ...) \
    TCommon::TLogger::WriteLog(TLOG_SITE_FILE, __FUNCTION__, __LINE__, (level), __VA_ARGS__)
