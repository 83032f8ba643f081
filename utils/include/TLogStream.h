// Streams of one log line: TLogStream collects the line and writes it when
// destroyed; TEmptyStream swallows a line below the threshold.
#pragma once

#include <sstream>
#include <string>

namespace TCommon {

// Levels of a line. The threshold TCommon::_LogThresh (initially LVL_INFO)
// drops every line below it; any int is a valid value, 4 silences all.
enum TLOGLVL : int {
    LVL_DEBUG = 0,
    LVL_INFO = 1,
    LVL_WARNING = 2,
    LVL_ERROR = 3,
};

extern int _LogThresh;

class TStream {
public:
    virtual ~TStream() {}
    virtual TStream& operator<<(bool v) = 0;
    virtual TStream& operator<<(char v) = 0;
    virtual TStream& operator<<(unsigned char v) = 0;
    virtual TStream& operator<<(short v) = 0;
    virtual TStream& operator<<(unsigned short v) = 0;
    virtual TStream& operator<<(int v) = 0;
    virtual TStream& operator<<(unsigned int v) = 0;
    virtual TStream& operator<<(long v) = 0;
    virtual TStream& operator<<(unsigned long v) = 0;
    virtual TStream& operator<<(long long v) = 0;
    virtual TStream& operator<<(float v) = 0;
    virtual TStream& operator<<(double v) = 0;
    // A NULL text adds nothing and drops the rest of the line's insertions.
    virtual TStream& operator<<(const char* v) = 0;
    virtual TStream& operator<<(const wchar_t* v) = 0;
    virtual TStream& operator<<(unsigned long long v) = 0;
};

class TEmptyStream : public TStream {
public:
    TStream& operator<<(bool) override { return *this; }
    TStream& operator<<(char) override { return *this; }
    TStream& operator<<(unsigned char) override { return *this; }
    TStream& operator<<(short) override { return *this; }
    TStream& operator<<(unsigned short) override { return *this; }
    TStream& operator<<(int) override { return *this; }
    TStream& operator<<(unsigned int) override { return *this; }
    TStream& operator<<(long) override { return *this; }
    TStream& operator<<(unsigned long) override { return *this; }
    TStream& operator<<(long long) override { return *this; }
    TStream& operator<<(float) override { return *this; }
    TStream& operator<<(double) override { return *this; }
    TStream& operator<<(const char*) override { return *this; }
    TStream& operator<<(const wchar_t*) override { return *this; }
    TStream& operator<<(unsigned long long) override { return *this; }
};

class TLogStream : public TStream {
public:
    // NULL file or function names count as empty.
    TLogStream(const char* file, const char* function, int line, TLOGLVL level);
    TLogStream(const wchar_t* file, const wchar_t* function, int line, TLOGLVL level);
    TLogStream(const TLogStream&) = delete;
    TLogStream& operator=(const TLogStream&) = delete;
    // Hands the line to the writer.
    ~TLogStream() override;

    TStream& operator<<(bool v) override;
    TStream& operator<<(char v) override;
    TStream& operator<<(unsigned char v) override;
    TStream& operator<<(short v) override;
    TStream& operator<<(unsigned short v) override;
    TStream& operator<<(int v) override;
    TStream& operator<<(unsigned int v) override;
    TStream& operator<<(long v) override;
    TStream& operator<<(unsigned long v) override;
    TStream& operator<<(long long v) override;
    TStream& operator<<(float v) override;
    TStream& operator<<(double v) override;
    TStream& operator<<(const char* v) override;
    TStream& operator<<(const wchar_t* v) override;
    TStream& operator<<(unsigned long long v) override;

private:
    std::ostringstream m_stream;
    std::string m_strFile;
    std::string m_strFunction;
    int m_nLine;
    TLOGLVL m_level;
};

} // namespace TCommon
