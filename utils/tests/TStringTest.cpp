/*
 * Exercises TString, which holds UTF-8 text, through construction, conversion, editing, slicing,
 * searching and formatting. Each test builds its own strings, but statements inside a test often
 * work on the result of the previous ones, so their order matters. Most checks hand a TString
 * straight to EXPECT_STREQ, relying on its implicit conversion to const char*. Lengths, slice
 * bounds and find positions are in bytes, whereas the constructor's count is in characters.
 */
#include <cstring>
#include <gtest/gtest.h>
#include <string>

#include "TString.h"

using TCommon::TString;

TEST(TString, ConstructorsCleanUtf8AndCountCodePoints)
{
    // The literal is split because a hex escape takes every hex digit after it, so "\xadb" would
    // be read as one escape.
    const char mixed[] = "a\xe4\xb8\xad" "b";  // a, 中, b
    struct Case {
        int count;
        // A count of 2 keeps four bytes, "a" plus one three-byte character. Zero, negative and
        // oversized counts all take the whole text.
        const char* expect;
    } cases[] = {{2, "a\xe4\xb8\xad"}, {1, "a"}, {-1, mixed}, {0, mixed}, {3, mixed}, {40, mixed}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        EXPECT_STREQ(TString(mixed, c.count), c.expect);
    }

    const char stray[] = "ab\x80" "cd";
    EXPECT_STREQ(TString(stray, -1), "abcd");
    TString assigned;
    assigned = stray;
    EXPECT_STREQ(assigned, stray);  // assignment takes bytes unchecked

    EXPECT_STREQ(TString(L"x\x4e2d\xD800y", -1), "x\xe4\xb8\xady");  // surrogate dropped
    EXPECT_STREQ(TString(L"x\x4e2dy", 2), "x\xe4\xb8\xad");
    EXPECT_STREQ(TString(static_cast<wchar_t>(0x20AC)), "\xe2\x82\xac");
    // 0x110000 lies just past the last Unicode code point, so nothing is stored.
    EXPECT_TRUE(TString(static_cast<wchar_t>(0x110000)).IsEmpty());
    EXPECT_STREQ(TString('z'), "z");
    EXPECT_TRUE(TString(static_cast<const char*>(nullptr), -1).IsEmpty());
    EXPECT_TRUE(TString(static_cast<const wchar_t*>(nullptr), -1).IsEmpty());
}

TEST(TString, EmptyTextAccessors)
{
    TString s;
    EXPECT_EQ(s.GetUTF8(), nullptr);
    EXPECT_EQ(s.GetAnsi(), nullptr);
    EXPECT_EQ(s.GetUnicode(), nullptr);
    // Unlike the getters, the conversion operator gives "" for empty text, never null.
    EXPECT_STREQ(static_cast<const char*>(s), "");
    EXPECT_EQ(s.GetLength(), 0u);
}

TEST(TString, WideViewIsASnapshot)
{
    TString s = TString::FromUTF8("\xe4\xb8\xad" "1");
    EXPECT_EQ(std::wstring(s.GetUnicode()), L"\x4e2d" L"1");
    const wchar_t* view = s.GetUnicode();
    s += "2";
    // The old pointer must stay readable after the append; only the next GetUnicode call shows the
    // new text.
    EXPECT_EQ(std::wstring(view), L"\x4e2d" L"1");  // appending leaves the view
    EXPECT_EQ(std::wstring(s.GetUnicode()), L"\x4e2d" L"12");
    EXPECT_STREQ(s.GetAnsi(), "\xe4\xb8\xad" "12");
    EXPECT_EQ(s.GetLength(), 5u);
}

TEST(TString, AssignAndAppend)
{
    TString s;
    s = L"\x4e2d";
    EXPECT_STREQ(s, "\xe4\xb8\xad");
    s += L'!';
    s += 'a';
    s += "bc";
    s += static_cast<const char*>(nullptr);
    s += TString::FromUnicode(L"d");
    EXPECT_STREQ(s, "\xe4\xb8\xad!abcd");
    // The source is also the destination: 8 bytes double to the 16 checked below.
    s += s;
    EXPECT_STREQ(s, "\xe4\xb8\xad!abcd\xe4\xb8\xad!abcd");
    TString& same = s;
    s = same;
    EXPECT_EQ(s.GetLength(), 16u);
    // The source pointer lies inside the string's own buffer, so its bytes must be copied before
    // that buffer is overwritten or released.
    s = static_cast<const char*>(s) + 3;  // a piece of its own text
    EXPECT_STREQ(s, "!abcd\xe4\xb8\xad!abcd");

    TString base("x", -1);
    EXPECT_STREQ(base + "y", "xy");
    EXPECT_STREQ(base + 'y', "xy");
    EXPECT_STREQ(base + L"\x4e2d", "x\xe4\xb8\xad");
    EXPECT_STREQ(base + TString("z", -1), "xz");
    EXPECT_STREQ(base, "x");
}

TEST(TString, SlicesTable)
{
    TString s("hello", -1);
    EXPECT_TRUE(s.Left(0).IsEmpty());
    EXPECT_STREQ(s.Left(2), "he");
    EXPECT_STREQ(s.Left(99), "hello");
    EXPECT_TRUE(s.Right(0).IsEmpty());
    EXPECT_STREQ(s.Right(3), "llo");
    EXPECT_STREQ(s.Right(99), "hello");
    EXPECT_STREQ(s.Mid(2, -1), "llo");
    EXPECT_STREQ(s.Mid(1, 2), "el");
    EXPECT_STREQ(s.Mid(3, 99), "lo");
    EXPECT_TRUE(s.Mid(5, 1).IsEmpty());
    EXPECT_TRUE(s.Mid(9, -1).IsEmpty());

    TString chinese("a\xe4\xb8\xad" "b", -1);
    // Left(2) takes 'a' and a lone lead byte; Right(2) takes a lone continuation byte and 'b'.
    // Both fragments are discarded.
    EXPECT_STREQ(chinese.Left(2), "a");  // cut through a character drops it
    EXPECT_STREQ(chinese.Right(2), "b");
}

TEST(TString, SearchAndCompare)
{
    TString s("abcabc", -1), bc("bc", -1), none("x", -1), empty;
    EXPECT_EQ(s.Find(bc, 0), 1);
    EXPECT_EQ(s.Find(bc, 2), 4);
    EXPECT_EQ(s.Find(none, 0), -1);
    // An empty needle matches even at the end, position 6, but not beyond it.
    EXPECT_EQ(s.Find(empty, 6), 6);
    EXPECT_EQ(s.Find(bc, 6), -1);
    EXPECT_EQ(s.Find(empty, 7), -1);
    EXPECT_EQ(s.Find(bc, -1), -1);
    EXPECT_EQ(s.ReverseFind(bc), 4);
    EXPECT_EQ(s.ReverseFind(none), -1);

    TString a("Hello", -1), b("hELLO", -1), c("Hello!", -1);
    // CompareNoCase returns true for equality, while Compare returns an ordering below, at or
    // above zero.
    EXPECT_TRUE(a.CompareNoCase(b));
    EXPECT_FALSE(a.CompareNoCase(c));
    EXPECT_TRUE(empty.CompareNoCase(TString()));
    EXPECT_FALSE(empty.CompareNoCase(a));
    EXPECT_LT(a.Compare(b), 0);
    EXPECT_TRUE(a < c);
    EXPECT_TRUE(a != b);
    EXPECT_TRUE(a == TString("Hello", -1));
    EXPECT_TRUE(c >= a);
}

TEST(TString, CaseReplaceAndFormat)
{
    TString s("Ab\xe4\xb8\xad" "c", -1);
    s.MakeUpper();
    EXPECT_STREQ(s, "AB\xe4\xb8\xad" "C");
    s.MakeLower();
    EXPECT_STREQ(s, "ab\xe4\xb8\xad" "c");

    TString r("aaa-aaa", -1), from("aa", -1), to("aab", -1), empty;
    r.Replace(from, to);
    // Scanning resumes after the inserted text: "aaa" becomes "aab" plus the leftover "a", and the
    // new "aa" is not matched again.
    EXPECT_STREQ(r, "aaba-aaba");
    r.Replace(empty, to);
    EXPECT_STREQ(r, "aaba-aaba");
    r.Replace(r, empty);  // replacing itself by nothing
    EXPECT_TRUE(r.IsEmpty());

    TString f("old text", -1);
    EXPECT_EQ(f.Format("%s-%d-%05.1f", "x", 42, 3.14159), 10);
    EXPECT_STREQ(f, "x-42-003.1");
    // A wide format returns 0 and leaves the text untouched.
    EXPECT_EQ(f.Format(L"%d", 1), 0);
    EXPECT_STREQ(f, "x-42-003.1");
    std::string big(5000, 'q');
    EXPECT_EQ(f.Format("%s", big.c_str()), 5000);
    EXPECT_EQ(f.GetLength(), 5000u);
}

TEST(TString, GbkInput)
{
    TString s("keep", -1);
    EXPECT_EQ(s.GBKPut(nullptr), 0);
    EXPECT_EQ(s.GBKPut(""), 0);
    EXPECT_STREQ(s, "keep");
    // The result 1 is neither the two GBK bytes read nor the three UTF-8 bytes stored.
    EXPECT_EQ(s.GBKPut("\xd6\xd0"), 1);  // 中
    EXPECT_STREQ(s, "\xe4\xb8\xad");
    EXPECT_STREQ(TString::FromAnsi("ab\xb9\xfa"), "ab\xe5\x9b\xbd");  // 国
}
