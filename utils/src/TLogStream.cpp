/*
 * Collects one log message and delivers it when the object is destroyed. The constructors store
 * the source location as UTF-8, the operators append to m_stream and return the object for
 * chaining, and the destructor passes it all to TLogWriter. Nothing is written before that, so the
 * object's lifetime decides when the line appears.
 */
#include "TLogStream.h"

#include <cwchar>

#include "TLogWriter.h"
#include "TextCodec.h"

namespace TCommon {

// Null names become empty strings, since std::string cannot be built from a null pointer.
TLogStream::TLogStream(const char* file, const char* function, int line, TLOGLVL level)
    : m_strFile(file ? file : ""), m_strFunction(function ? function : ""), m_nLine(line), m_level(level)
{
}

TLogStream::TLogStream(const wchar_t* file, const wchar_t* function, int line, TLOGLVL level)
    : m_strFile(file ? TextCodec::WideToUtf8(file, wcslen(file)) : std::string()),
      m_strFunction(function ? TextCodec::WideToUtf8(function, wcslen(function)) : std::string()),
      m_nLine(line), m_level(level)
{
}

// An exception that left a destructor would end the program, so it is swallowed here.
TLogStream::~TLogStream()
{
    try {
        TLogWriter::Intance()->Write(m_level, m_strFile, m_strFunction, m_nLine, m_stream.str());
    } catch (...) {
        // A line that cannot be written is dropped.
    }
}

TStream& TLogStream::operator<<(bool v) { m_stream << v; return *this; }
TStream& TLogStream::operator<<(char v) { m_stream << v; return *this; }
// Goes out as a character, not a number: 65 gives "A".
TStream& TLogStream::operator<<(unsigned char v) { m_stream << static_cast<char>(v); return *this; }
TStream& TLogStream::operator<<(short v) { m_stream << v; return *this; }
TStream& TLogStream::operator<<(unsigned short v) { m_stream << v; return *this; }
TStream& TLogStream::operator<<(int v) { m_stream << v; return *this; }
TStream& TLogStream::operator<<(unsigned int v) { m_stream << v; return *this; }
TStream& TLogStream::operator<<(long v) { m_stream << v; return *this; }
TStream& TLogStream::operator<<(unsigned long v) { m_stream << v; return *this; }
TStream& TLogStream::operator<<(long long v) { m_stream << v; return *this; }
TStream& TLogStream::operator<<(unsigned long long v) { m_stream << v; return *this; }
TStream& TLogStream::operator<<(float v) { m_stream << static_cast<double>(v); return *this; }
TStream& TLogStream::operator<<(double v) { m_stream << v; return *this; }

// Once badbit is set, later insertions do nothing, but the text gathered before the null is still
// written by the destructor.
TStream& TLogStream::operator<<(const char* v)
{
    if (!v)
        m_stream.setstate(std::ios::badbit);  // the rest of the line is dropped
    else
        m_stream << v;
    return *this;
}

TStream& TLogStream::operator<<(const wchar_t* v)
{
    if (!v)
        m_stream.setstate(std::ios::badbit);
    else
        m_stream << TextCodec::WideToUtf8(v, wcslen(v));
    return *this;
}

} // namespace TCommon
