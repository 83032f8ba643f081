// Our codecs judged by outside implementations: Python's base64/binascii for
// Base64 and hex, the iconv command for GBK.
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "TBuffer.h"
#include "TString.h"
#include "TempDir.h"

using TCommon::TBuffer;
using TCommon::TString;

namespace {

// Runs a shell command and returns its standard output; fails the test on a
// non-zero exit.
std::string Capture(const std::string& command)
{
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        ADD_FAILURE() << "cannot run " << command;
        return out;
    }
    char chunk[4096];
    size_t n;
    // The pipe is drained before pclose, so the command can write all its output without being cut
    // off.
    while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0)
        out.append(chunk, n);
    EXPECT_EQ(pclose(pipe), 0) << command;
    return out;
}

// A closing line feed adds no empty line: "a\nb\n" gives two lines, and so does "a\nb".
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Script and input travel through files, so neither needs shell quoting and the input may hold
// zero bytes. Only the paths appear in the command, inside single quotes.
std::string Python(const TempDir& dir, const std::string& script, const std::string& input)
{
    WriteFile(dir / "script.py", script);
    WriteFile(dir / "input", input);
    return Capture(std::string("'") + TIRVO_TEST_PYTHON + "' '" + (dir / "script.py") + "' < '" + (dir / "input") + "'");
}

// The encoders return null for an empty buffer, which has to compare as empty text.
std::string Str(const char* text)
{
    return text ? text : "";
}

} // namespace

// All inputs go to a single Python run, which prints one line of Base64 and hex for each. Those
// lines are first compared with TBuffer's encodings and then decoded back by TBuffer.
TEST(Checkers, EncodingsAgreeWithPython)
{
    TempDir dir;
    // The fixed seed gives the same inputs in each run, so a failing index can be reproduced.
    std::mt19937 rng(20240601);
    std::vector<std::string> inputs;
    for (int i = 0; i < 400; ++i) {
        // The first 300 inputs cycle through lengths 0 to 69 and so meet each Base64 padding case
        // many times; the last 100 reach up to 4999 bytes.
        size_t len = i < 300 ? size_t(i % 70) : size_t(rng() % 5000);
        std::string bytes(len, '\0');
        for (char& c : bytes)
            c = static_cast<char>(rng() & 0xFF);
        inputs.push_back(bytes);
    }
    std::string framed;
    for (const std::string& b : inputs) {
        uint32_t n = uint32_t(b.size());
        // Random bytes may contain any separator, so each input is preceded by its length. Three
        // bytes are framed as 03 00 00 00 and then the data. The script reads the length as
        // little-endian, so the host must store it that way.
        framed.append(reinterpret_cast<const char*>(&n), 4);
        framed += b;
    }
    std::string out = Python(dir,
                             "import sys, base64, binascii, struct\n"
                             "data = sys.stdin.buffer.read()\n"
                             "pos = 0\n"
                             "while pos < len(data):\n"
                             "    (n,) = struct.unpack('<I', data[pos:pos + 4])\n"
                             "    b = data[pos + 4:pos + 4 + n]\n"
                             "    pos += 4 + n\n"
                             "    print(base64.b64encode(b).decode(), binascii.hexlify(b).decode())\n",
                             framed);
    std::vector<std::string> lines = Lines(out);
    // The loop indexes both lists together, so a missing line has to end the test here.
    ASSERT_EQ(lines.size(), inputs.size());
    for (size_t i = 0; i < inputs.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "input " << i << " of " << inputs[i].size() << " bytes");
        TBuffer b;
        b.Append(reinterpret_cast<const unsigned char*>(inputs[i].data()), unsigned(inputs[i].size()));
        // An empty input gives a lone space on both sides.
        std::string expect = Str(b.Base64EncodeA()) + " " + Str(b.HexEncodeA());
        ASSERT_EQ(lines[i], expect);

        // Python's texts decode back to the same bytes here.
        std::string b64 = lines[i].substr(0, lines[i].find(' '));
        std::string hex = lines[i].substr(lines[i].find(' ') + 1);
        // Empty text is no valid input for Base64Decode, so there is nothing to decode back.
        if (b64.empty())
            continue;
        TBuffer fromB64, fromHex;
        ASSERT_TRUE(fromB64.Base64Decode(b64.c_str()));
        // Python writes lower-case hex, the same as HexEncodeA; raising it tests the decoder on
        // upper-case digits as well.
        for (char& c : hex)
            c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
        ASSERT_TRUE(fromHex.HexDecode(hex.c_str()));
        EXPECT_TRUE(fromB64 == b);
        EXPECT_TRUE(fromHex == b);
    }
}

TEST(Checkers, Base64AcceptanceAgreesWithPythonStrictMode)
{
    // Texts of the alphabet and "=" only, a multiple of four long: what we
    // accept and what we decode must match binascii's strict mode.
    TempDir dir;
    std::mt19937 rng(7);
    const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::vector<std::string> texts;
    for (int i = 0; i < 3000; ++i) {
        // Lengths are 4, 8, 12 or 16.
        size_t len = 4 * (1 + rng() % 4);
        std::string t(len, 'A');
        for (size_t k = 0; k < len; ++k) {
            // The last three places become "=" one time in three, the others one time in twelve.
            // Plausible padding is thus frequent, while misplaced padding still occurs. In a text
            // of 8 the places 5, 6 and 7 count as near the end.
            bool nearEnd = k + 3 >= len;
            t[k] = (rng() % (nearEnd ? 3 : 12) == 0) ? '=' : alphabet[rng() % 64];
        }
        texts.push_back(t);
    }
    std::string input;
    for (const std::string& t : texts)
        input += t + "\n";
    // One refused text must not end the script, so it prints ERR and keeps the output in step with
    // the input.
    std::string out = Python(dir,
                             "import sys, binascii\n"
                             "for line in sys.stdin.read().split():\n"
                             "    try:\n"
                             "        print(binascii.a2b_base64(line.encode(), strict_mode=True).hex())\n"
                             "    except binascii.Error:\n"
                             "        print('ERR')\n",
                             input);
    std::vector<std::string> lines = Lines(out);
    ASSERT_EQ(lines.size(), texts.size());
    int accepted = 0;
    for (size_t i = 0; i < texts.size(); ++i) {
        SCOPED_TRACE(texts[i]);
        // binascii also takes a whole group of padding after the data
        // ("QUJD===="); such a group is not final padding, so we refuse it.
        if (texts[i].size() > 4 && texts[i].compare(texts[i].size() - 4, 4, "====") == 0 &&
            texts[i][texts[i].size() - 5] != '=')
            continue;
        TBuffer b;
        bool ok = b.Base64Decode(texts[i].c_str());
        EXPECT_EQ(ok, lines[i] != "ERR");
        // Bytes are compared only when both sides accept; a disagreement has already been reported
        // above.
        if (ok && lines[i] != "ERR") {
            ++accepted;
            EXPECT_EQ(Str(b.HexEncodeA()), lines[i]);
        }
    }
    EXPECT_GT(accepted, 100);  // the table holds both kinds
}

// The iconv command turns the table into GBK, and both FromAnsi and GBKPut must bring back the
// original UTF-8.
TEST(Checkers, GbkAgreesWithIconv)
{
    TempDir dir;
    const std::vector<std::string> table = {
        "plain ASCII 0123 !#$%",
        "中文文本",
        "签章成功：文档已保存",
        "混合 mixed 文本 with ASCII",
        "全角：ＡＢＣ１２３，。！？“引号”",
        "符号 ·—…※§№℃",
        "日本語かなカナ",
        "Ελληνικα Русский €",
        "制表─│┌┐",
        "罕见字：镕喆珺",
    };
    std::string utf8;
    for (const std::string& t : table)
        utf8 += t + "\n";
    WriteFile(dir / "utf8.txt", utf8);
    std::string gbk = Capture("iconv -f UTF-8 -t GBK '" + (dir / "utf8.txt") + "'");
    // Splitting GBK at line feeds is sound because no byte of a two-byte character has the value
    // 0x0A.
    std::vector<std::string> gbkLines = Lines(gbk);
    ASSERT_EQ(gbkLines.size(), table.size());
    for (size_t i = 0; i < table.size(); ++i) {
        SCOPED_TRACE(table[i]);
        EXPECT_STREQ(TString::FromAnsi(gbkLines[i].c_str()), table[i].c_str());
        TString s;
        EXPECT_EQ(s.GBKPut(gbkLines[i].c_str()), 1);
        EXPECT_STREQ(s, table[i].c_str());
        // And the wide view holds the same characters iconv gives.
        std::wstring wide(s.GetUnicode() ? s.GetUnicode() : L"");
        EXPECT_EQ(TString(wide.c_str(), -1).Compare(s), 0);
    }

    // Bytes that are not GBK are left out, as iconv -c leaves them out.
    std::string broken = "ab\xff" "\xd6\xd0" "\xff" "cd\n";
    // 0xFF starts no GBK character, while D6 D0 between the two is "中". The literals are split so
    // that the last escape does not swallow the "cd" behind it.
    WriteFile(dir / "broken.txt", broken);
    // iconv may report the dropped bytes by its exit status, and Capture would count that as a
    // failure; the closing true hides it.
    std::string fromIconv = Capture("iconv -c -f GBK -t UTF-8 '" + (dir / "broken.txt") + "'; true");
    TString ours = TString::FromAnsi(broken.c_str());
    // Both sides should read "ab中cd" with its line feed.
    EXPECT_EQ(std::string(ours), fromIconv);
}
