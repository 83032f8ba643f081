// The process-wide log writer: chooses the file, formats the line and appends
// it under a lock. Created once on first use and never destroyed, so threads
// may log until the process ends.
#pragma once

#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>

#include "TLogStream.h"

namespace TCommon {

class TLogWriter {
public:
    static TLogWriter* Intance();

    // A path ending in "/", or without extension, is the folder of daily
    // files; a path whose last component has an extension is one fixed file;
    // NULL or empty means the default folder, "/tmp/tirvo_log/" (or
    // $TIRVO_LOG_DIR when that is an absolute path).
    void SetFilePath(const char* path);
    // Appends one line; drops it when no file can be opened. Control
    // characters in text (CR, LF, ESC, ...) are written escaped ("\n",
    // "\x1b"), so outside text cannot forge or hide lines; tabs stay.
    void Write(const TLOGLVL& level, const std::string& file, const std::string& function,
               const int& line, const std::string& text);
    // The program's bound on its log (TLogger::SetLogGate).
    using Gate = std::function<bool(size_t bytes, std::string* note)>;
    void SetGate(Gate gate);
    // Chooses the day file (or, in the fixed-file mode, the file) when needed
    // and opens the current file. Both modes check the folder the same way:
    // created 0700 when missing; a symlink, someone else's folder or one that
    // others may write to is not used and the per-user fallback folder is;
    // a log file that is a symlink, not regular or someone else's is refused.
    bool CheckLogPath();
    void OpenFile();
    void CloseFile();
    // The current file path (empty before the first line).
    std::string CurrentFilePath();

    TLogWriter(const TLogWriter&) = delete;
    TLogWriter& operator=(const TLogWriter&) = delete;

private:
    TLogWriter();
    virtual ~TLogWriter();
    // A formatted line, control characters escaped, with its line end.
    static std::string Line(const TLOGLVL& level, const std::string& file, const std::string& function,
                            const int& line, const std::string& text);
    // Writes a formatted line to the open file.
    void Append(const std::string& out);

    class CGarbo {
    public:
        ~CGarbo();
    };

    std::string m_strLogDir;
    std::string m_strFilePath;
    std::string m_strFixedName;  // file name of the fixed-file mode
    std::string m_strProgramName;
    std::chrono::system_clock::time_point m_lastDay;
    std::mutex m_lock;
    bool m_bFixedFile;
    FILE* m_pFile;
    Gate m_gate;

    static TLogWriter* m_pIntance;
    static CGarbo Garbo;
};

} // namespace TCommon
