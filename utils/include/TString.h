// Text of the suite's interfaces: UTF-8 inside, a wide (UTF-32) copy on demand,
// GBK input accepted. Positions and counts are in UTF-8 bytes unless stated.
#pragma once

#include <cstddef>
#include <string>

namespace TCommon {

class TString {
public:
    TString();
    explicit TString(char c);
    // The UTF-8 form of one code point; empty when c is not one.
    explicit TString(wchar_t c);
    TString(const TString& other);
    // UTF-8 text, invalid sequences dropped; 0 < count < code points keeps the
    // first count code points, any other count keeps all. NULL is empty.
    TString(const char* text, int count);
    // UTF-32 text, invalid code points dropped; count as above.
    TString(const wchar_t* text, int count);
    virtual ~TString();

    static TString FromUTF8(const char* text);
    static TString FromAnsi(const char* gbkText);
    static TString FromUnicode(const wchar_t* text);

    size_t GetLength() const;
    bool IsEmpty() const;
    // The UTF-8 text, never NULL; valid until the next change of the text.
    operator const char*() const;
    // The UTF-8 text, NULL when empty.
    const char* GetUTF8() const;
    // The UTF-8 text (no code page conversion), NULL when empty; empties the
    // wide view.
    const char* GetAnsi();
    // The text as code points, NULL when empty; valid until the view is
    // emptied or rebuilt.
    const wchar_t* GetUnicode();
    // Byte i; 0 outside the text.
    char operator[](int i) const;

    // Narrow texts are taken byte for byte; wide ones converted to UTF-8.
    TString& operator=(const TString& other);
    TString& operator=(const char* text);
    TString& operator=(char c);
    TString& operator=(wchar_t c);
    TString& operator=(const wchar_t* text);
    TString& operator+=(const TString& other);
    TString& operator+=(const char* text);
    TString& operator+=(char c);
    TString& operator+=(wchar_t c);
    TString& operator+=(const wchar_t* text);
    TString operator+(const TString& other) const;
    TString operator+(const char* text) const;
    TString operator+(char c) const;
    TString operator+(wchar_t c) const;
    TString operator+(const wchar_t* text) const;

    // Replaces the text by the UTF-8 form of GBK bytes; 0 and no change for
    // NULL or empty input, else 1.
    int GBKPut(const char* gbkText);
    // printf-style; the result replaces the text; returns the formatted length
    // (negative on a format error, text unchanged then).
    int Format(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // Does nothing, returns 0.
    int Format(const wchar_t* format, ...);
    void MakeUpper();
    void MakeLower();
    void Replace(const TString& from, const TString& to);
    void Empty();
    void ResetCache();

    // strcmp order of the UTF-8 bytes.
    int Compare(const TString& other) const;
    bool operator==(const TString& other) const { return Compare(other) == 0; }
    bool operator!=(const TString& other) const { return Compare(other) != 0; }
    bool operator<(const TString& other) const { return Compare(other) < 0; }
    bool operator<=(const TString& other) const { return Compare(other) <= 0; }
    bool operator>(const TString& other) const { return Compare(other) > 0; }
    bool operator>=(const TString& other) const { return Compare(other) >= 0; }
    bool CompareNoCase(const TString& other) const;
    // Byte position of what at or after start, -1 when none.
    int Find(const TString& what, int start = 0) const;
    int ReverseFind(const TString& what) const;
    TString Left(int n) const;
    TString Mid(int start, int count) const;
    TString Right(int n) const;

private:
    std::string* m_pUtf8;
    std::wstring* m_pWide;
};

} // namespace TCommon
