// Object references and keys read from a file's bytes, and cross-reference
// tables whose short gaps are closed.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "PdfRevisionScan.h"
#include "PdfXRefCompactor.h"

using namespace PoDoFo;

namespace {

// The nesting limit handed to References and Keys. The inputs nested 70 deep must stay above it,
// or their rows would no longer be refused.
const int kNesting = 64;

// "N G path" of each reference, or "not plain" when the reader gives up.
std::vector<std::string> Read(const std::string& body) {
    // "%PDF-1.7\n" is 9 bytes long, so the object's header is at offset 9, the position given to
    // the scan here and in the tests below.
    const std::string bytes = "%PDF-1.7\n12 0 obj " + body + "\nendobj\n";
    std::vector<PdfRevisionScan::Reference> refs;
    if (!PdfRevisionScan(bytes.data(), bytes.size()).References(9, kNesting, &refs)) return {"not plain"};
    std::vector<std::string> out;
    for (const auto& r : refs)
        out.push_back(std::to_string(r.number) + " " + std::to_string(r.generation) + " " + r.path +
                      (r.widths ? " widths" : ""));
    // A reference that is the value itself, or stands in an array outside any dictionary, has an
    // empty path, so its text ends in a space, as in "12 0 ".
    return out;
}

TEST(PdfRevisionScanTest, ReferencesAreReadAsAParserReadsTheValue) {
    const std::string deep = std::string(70, '[') + "1 0 R" + std::string(70, ']');
    std::string deepKeys = "1 0 R";
    // Each turn wraps the text so far in one more dictionary, which tests the limit on
    // dictionaries apart from the one on arrays.
    for (int i = 0; i < 70; ++i) deepKeys = "<< /A " + deepKeys + " >>";
    // References are expected in the order of their keys, not of the file: AP/D/On comes before
    // AP/N although /N is written first. Array items share the path of their key. In the escaped
    // string, "\)" closes nothing and "(x)" is balanced, so 8 0 R is still text and only 4 0 R
    // counts. Widths are marked even where /Type /Font follows them, so the mark depends on the
    // whole dictionary. One bad value anywhere makes the whole object "not plain".
    const struct {
        const char* name;
        std::string body;
        std::vector<std::string> expected;
    } rows[] = {
        {"keys and arrays", "<< /A 1 0 R /B [2 0 R (3 0 R) <34> 5 0 R] >>", {"1 0 A", "2 0 B", "5 0 B"}},
        {"a string with escapes", "<< /S (a\\) 9 0 R (x) 8 0 R) /T 4 0 R >>", {"4 0 T"}},
        {"nested keys", "<< /AP << /N 7 0 R /D << /On 8 1 R >> >> >>", {"8 1 AP/D/On", "7 0 AP/N"}},
        {"escaped name", "<< /A#20B 3 0 R >>", {"3 0 A B"}},
        {"a later key replaces an earlier one", "<< /K 1 0 R /K 2 0 R >>", {"2 0 K"}},
        {"font widths marked", "<< /Type /Font /W [1 [5 0 R]] /FontFile 6 0 R >>", {"6 0 FontFile", "5 0 W widths"}},
        {"font named after its widths", "<< /Widths 8 0 R /Type /Font >>", {"8 0 Widths widths"}},
        {"widths of anything else kept", "<< /W 8 0 R /Type /XObject >>", {"8 0 W"}},
        {"stream data skipped", "<< /Length 10 /R 3 0 R >>\nstream\n9 0 R 9 0 R\nendstream", {"3 0 R"}},
        {"comment skipped", "<< /A % 5 0 R\n 6 0 R >>", {"6 0 A"}},
        {"the value itself", "12 0 R", {"12 0 "}},
        {"numbers and keywords", "[1 2.5 -3 true null /N 4 0 R]", {"4 0 "}},
        {"negative number", "<< /A -1 0 R >>", {"not plain"}},
        {"real number", "<< /A 1.0 0 R >>", {"not plain"}},
        {"unknown keyword", "<< /A foo >>", {"not plain"}},
        {"key that is no name", "<< 5 /A >>", {"not plain"}},
        {"generation out of range", "<< /A 1 70000 R >>", {"not plain"}},
        {"nested too deep", deep, {"not plain"}},
        {"dictionaries nested too deep", deepKeys, {"not plain"}},
        {"a bad value inside a nested dictionary", "<< /Type /Page /R << /S << /T foo >> >> >>", {"not plain"}},
        {"an unbalanced nested dictionary", "<< /Type /Page /R << /S 1 >>", {"not plain"}},
        {"empty object", "", {"not plain"}},
        {"dictionary left open", "<< /A 1 0 R", {"not plain"}},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(row.expected, Read(row.body)) << row.name;
        // The keys of a dictionary are read only where its references are.
        if (row.body.compare(0, 2, "<<") != 0) continue;
        const std::string bytes = "%PDF-1.7\n12 0 obj " + row.body + "\nendobj\n";
        std::map<std::string, std::string> keys;
        // The verdict is derived from the expected references, so one table serves both calls:
        // Keys must refuse exactly the dictionaries that References refuses, including those whose
        // fault lies deep in a nested value.
        const bool plain = row.expected != std::vector<std::string>{"not plain"};
        EXPECT_EQ(plain, PdfRevisionScan(bytes.data(), bytes.size()).Keys(9, kNesting, &keys)) << row.name;
    }
}

TEST(PdfRevisionScanTest, KeysAndHeadersOfAnObject) {
    const std::string bytes =
        "%PDF-1.7\n12 0 obj\n<< /Type /Pages /Annots [1 0 R] /Type /Page /C 2 0 R /R << /Type /Font /Annots 3 >> "
        "/N#20a /x#41 >>\nendobj\n13 0 obj [1 2] endobj\n";
    const PdfRevisionScan scan(bytes.data(), bytes.size());
    std::map<std::string, std::string> keys;
    ASSERT_TRUE(scan.Keys(9, kNesting, &keys));
    // A name gives its text with escapes decoded, so /N#20a /x#41 becomes "N a" and "xA"; a value
    // of another kind gives an empty string. The later /Type wins, and the /Type and /Annots
    // inside /R stay out of the outer dictionary's keys.
    EXPECT_EQ((std::map<std::string, std::string>{
                  {"Annots", ""}, {"C", ""}, {"N a", "xA"}, {"R", ""}, {"Type", "Page"}}),
              keys);
    const size_t array = bytes.find("13 0 obj");
    // Object 13 holds an array, which has no keys to give, so the call fails instead of returning
    // an empty map.
    EXPECT_FALSE(scan.Keys(array, kNesting, &keys));

    // The object library keeps either the header's offset or the one after "obj".
    size_t header = 0;
    EXPECT_TRUE(scan.HeaderOf(9, 12, 0, &header));
    EXPECT_EQ(9u, header);
    // "12 0 obj" is 8 bytes long, so 9 + 8 is the place right after "obj". From there the header
    // is found by reading backwards, and its start at 9 is given back.
    EXPECT_TRUE(scan.HeaderOf(9 + 8, 12, 0, &header));
    EXPECT_EQ(9u, header);
    EXPECT_TRUE(scan.HeaderOf(array + 8, 13, 0, &header));
    EXPECT_EQ(array, header);
    // Both the number and the generation must match the header found. An offset in the middle of
    // it, here the space before "obj", is refused even with the right numbers.
    EXPECT_FALSE(scan.HeaderOf(9, 13, 0, &header));
    EXPECT_FALSE(scan.HeaderOf(9 + 8, 12, 1, &header));
    EXPECT_FALSE(scan.HeaderOf(9 + 4, 12, 0, &header));
}

// Where an object's definition ends, after "%PDF-1.7\n12 0 obj " and the
// body: the text marked "|" is where the end must be, none when unknown.
TEST(PdfRevisionScanTest, DefinitionEndsWhereAParserStopsReading) {
    // With endobj the end lies right after the keyword; without it, at the first byte of the next
    // header or table. An endobj inside a string or inside stream data of a known length does not
    // count: "endobj 1 2" is the 10 bytes that /Length announces. A string that never closes
    // swallows all later objects, and a stream length that is wrong or held elsewhere leaves the
    // end unknown.
    const struct {
        const char* name;
        std::string tail;  // after the header; "|" marks the end, if any
    } rows[] = {
        {"closed", "<< /A (x) >>\nendobj|\n13 0 obj 1 endobj\n"},
        {"endobj inside a string", "<< /A (endobj) >> endobj|\n"},
        {"no endobj: the next object", "<< /A 1 >>\n|13 0 obj 1 endobj\n"},
        {"no endobj: the table", "[1 2]\n|xref\n0 1\n"},
        {"a string left open to the end", "<< /A (x endobj 13 0 obj 1 endobj\n"},
        {"a string closed by later text", "<< /A (x endobj\n) /B 1 >> endobj|\n"},
        {"a dictionary open at the next object", "<< /A 1\n|13 0 obj 1 endobj\n"},
        {"an array open at endobj", "[1 2 endobj|\n"},
        {"nothing ends it", "<< /A 1 >>\n"},
        {"stream of its own length", "<< /Length 10 >>\nstream\nendobj 1 2\nendstream\nendobj|\n"},
        {"stream shorter than its length", "<< /Length 90 >>\nstream\n0123\nendstream\nendobj\n"},
        {"stream of a length held elsewhere", "<< /Length 13 0 R >>\nstream\n0123\nendstream\nendobj\n"},
    };
    for (const auto& row : rows) {
        const std::string head = "%PDF-1.7\n12 0 obj ";
        std::string bytes = head + row.tail;
        const size_t mark = bytes.find('|');
        // Removing the mark leaves the bytes before it in place, so its old index is exactly the
        // offset where the end is expected.
        if (mark != std::string::npos) bytes.erase(mark, 1);
        const PdfRevisionScan scan(bytes.data(), bytes.size());
        // 0 stands for an unknown end. It cannot be mistaken for a real one, because a definition
        // starts after the file header.
        EXPECT_EQ(mark == std::string::npos ? 0 : mark, scan.DefinitionEnd(9)) << row.name;
    }
    const std::string none = "%PDF-1.7\n<< /A 1 >> endobj\n";
    // Offset 9 holds a dictionary here and no "N G obj" header, so there is no definition whose
    // end could be given.
    EXPECT_EQ(0u, PdfRevisionScan(none.data(), none.size()).DefinitionEnd(9));
}

// "N G @offset" of each definition.
std::vector<std::string> Listed(const std::vector<PdfRevisionScan::Definition>& defs) {
    std::vector<std::string> out;
    for (const auto& d : defs)
        out.push_back(std::to_string(d.number) + " " + std::to_string(d.generation) + " @" + std::to_string(d.offset));
    return out;
}

// A scan that ends at a stop and one started there read, together, what one
// scan reads; it ends there only where nothing read before can still count.
TEST(PdfRevisionScanTest, DefinitionsReadInPiecesAsInOneScan) {
    // A stop is refused where a scan started there would read something else. After the stop in
    // the string, "3 0 obj" would look like a definition; after "5 0 ", the keyword would have
    // lost its numbers. In the /Length rows the 21 bytes of data contain both "endstream" and "3 0
    // obj", which only a scan that has seen the length can skip. White space on either side of a
    // stop does no harm.
    const struct {
        const char* name;
        std::string bytes;  // '|' marks the stop, then removed
        bool stops;
    } rows[] = {
        {"after an update's end", "1 0 obj <<>> endobj\nstartxref\n9\n%%EOF\n|2 0 obj <<>> endobj\n", true},
        {"between objects", "1 0 obj [1 2] endobj\n|2 0 obj <<>> endobj\n", true},
        {"white space before the stop", "1 0 obj (a) endobj  \n\n|\n 2 0 obj 5 endobj\n", true},
        {"inside a string", "1 0 obj (a |3 0 obj) endobj 2 0 obj 1 endobj\n", false},
        {"inside stream data", "1 0 obj <</Length 12>> stream\n3 0 obj |4 0 obj\nendstream endobj 2 0 obj 1 endobj\n",
         false},
        {"inside a comment", "1 0 obj 1 endobj % |3 0 obj\n2 0 obj 1 endobj\n", false},
        {"a header's numbers before it", "1 0 obj 1 endobj 5 0 |obj 1 endobj\n", false},
        {"a header's number before it", "1 0 obj 1 endobj 5 |0 obj 1 endobj\n", false},
        {"inside a dictionary",
         "1 0 obj << /S [1] |/Length 21 >> stream\nx endstream 3 0 obj y\nendstream endobj 2 0 obj 1 endobj\n", false},
        {"a stream's length before it",
         "1 0 obj << /Length |21 >> stream\nx endstream 3 0 obj y\nendstream endobj 2 0 obj 1 endobj\n", false},
        {"a length named by reference before it",
         "1 0 obj << /Length |7 0 R >> stream\n3 0 obj\nendstream endobj 2 0 obj 1 endobj\n", false},
        {"inside a token", "1 0 obj 1 endobj 2 0 ob|j 1 endobj\n", false},
    };
    for (const auto& row : rows) {
        std::string bytes = row.bytes;
        const size_t stop = bytes.find('|');
        // Ends the test when a row lacks its mark, since erasing at npos would throw.
        ASSERT_NE(std::string::npos, stop) << row.name;
        bytes.erase(stop, 1);
        const PdfRevisionScan scan(bytes.data(), bytes.size());
        const std::vector<std::string> whole = Listed(scan.Definitions(0, bytes.size()));
        size_t stoppedAt = 0;
        std::vector<std::string> pieces = Listed(scan.Definitions(0, bytes.size(), {stop}, &stoppedAt));
        // When the first scan did not stop, stoppedAt is the size of the file and this second scan
        // covers nothing, so the comparison below holds for both kinds of row.
        const std::vector<std::string> rest = Listed(scan.Definitions(stoppedAt, bytes.size()));
        pieces.insert(pieces.end(), rest.begin(), rest.end());
        EXPECT_EQ(whole, pieces) << row.name;
        // The scan must end at the stop itself, not at the next token, or else run to the end of
        // the bytes.
        EXPECT_EQ(row.stops ? stop : bytes.size(), stoppedAt) << row.name;
    }
}

// A definition is strict only where every reader reads it alike, with
// nothing to mend: the grammar's tokens, one value, a stream's data ending
// at its length. "%PDF-1.7\n12 0 obj" comes before each body; object 9
// holds 5 and gives an indirect length.
TEST(PdfRevisionScanTest, StrictDefinitionsTakeOnlyTheGrammar) {
    // StrictDefinition is given no nesting limit, so the 70 arrays are measured against a limit of
    // its own.
    const std::string deep = std::string(70, '[') + std::string(70, ']');
    // Many rows come in pairs on either side of a limit: names of 127 and 128 bytes, integers of
    // ten and eleven digits, nine and ten digits before a point. Stream data starts after LF or CR
    // LF, not after CR alone, and endstream may follow it without a line end. In strings, a
    // backslash before LF is accepted but one before CR LF is not. The long hex strings go wrong
    // only after 35 or 50 good digits, so checking just their beginning would let them through.
    const struct {
        const char* name;
        std::string body;
        bool strict;
    } rows[] = {
        {"a dictionary", " << /A [1 -2 +3 .5 6. -.5] /B (s) /C <41 42> /D true /E null /F 3 0 R >>\nendobj", true},
        {"a comment inside", " << /A 1 % note\n/B 2 >> endobj", true},
        {"a stream of its length", " << /Length 5 >>\nstream\nhello\nendstream\nendobj", true},
        {"after CR LF, endstream right after the data", " << /Length 5 >>\nstream\r\nhelloendstream endobj", true},
        {"a length held elsewhere", " << /Length 9 0 R >>\nstream\nhello\nendstream\nendobj", true},
        {"a length held nowhere", " << /Length 8 0 R >>\nstream\nhello\nendstream\nendobj", false},
        {"data past its length", " << /Length 5 >>\nstream\nhello world\nendstream\nendobj", false},
        {"data short of its length", " << /Length 9 >>\nstream\nhello\nendstream\nendobj", false},
        {"no length", " << /N 5 >>\nstream\nhello\nendstream\nendobj", false},
        {"a carriage return alone after stream", " << /Length 5 >>\nstream\rhello\nendstream\nendobj", false},
        {"spaces after stream", " << /Length 5 >>\nstream \nhello\nendstream\nendobj", false},
        {"a keyword glued to endstream", " << /Length 5 >>\nstream\nhello\nendstreamx endobj", false},
        {"no endobj", " << /A 1 >>\n13 0 obj", false},
        {"no endobj after the stream", " << /Length 5 >>\nstream\nhello\nendstream\n", false},
        {"a stream after no dictionary", " [1] stream\nhello\nendstream endobj", false},
        {"an escape of two hexadecimal digits", " << /X#31 1 >> endobj", true},
        {"a broken escape", " << /X#3! 1 >> endobj", false},
        {"an escape at the end", " << /X# 1 >> endobj", false},
        {"an escape of NUL", " << /X#00 1 >> endobj", false},
        {"an empty name", " << / 1 >> endobj", false},
        {"a name of 127 bytes", " << /" + std::string(127, 'n') + " 1 >> endobj", true},
        {"a name of 128 bytes", " << /" + std::string(128, 'n') + " 1 >> endobj", false},
        {"a second point", " [ -1000.5. ] endobj", false},
        {"a second fraction", " [ -1000.5.7 ] endobj", false},
        {"an exponent", " [ 1e5 ] endobj", false},
        {"a sign inside", " [ 1-2 ] endobj", false},
        {"two signs", " [ --5 ] endobj", false},
        {"a point alone", " [ . ] endobj", false},
        {"ten digits", " [ 1234567890 ] endobj", true},
        {"eleven digits", " [ 12345678901 ] endobj", false},
        {"nine digits before a point", " [ 123456789.5 ] endobj", true},
        {"ten digits before a point", " [ 1234567890.5 ] endobj", false},
        {"the named escapes", " (a\\n\\r\\t\\b\\f\\(\\)\\\\\\101\\7 b\\\nc) endobj", true},
        {"an escape the grammar does not name", " (a\\qb) endobj", false},
        {"a backslash before CR LF", " (a\\\r\nb) endobj", false},
        {"a bare carriage return", " (a\rb) endobj", false},
        {"a string left open", " (a (b) endobj", false},
        {"a hex string with a letter past F", " <4G> endobj", false},
        {"a long hex string with a letter past F late", " <" + std::string(35, 'a') + "G" + std::string(40, 'F') + "> endobj", false},
        {"a long hex string with a byte past ASCII late", " <" + std::string(50, '0') + "\xC1" + std::string(9, '9') + "> endobj",
         false},
        {"a long hex string with white space", " <" + std::string(20, 'A') + " \n" + std::string(41, 'f') + "> endobj", true},
        {"a keyword as a value", " [ nullx ] endobj", false},
        {"a brace", " [ { } ] endobj", false},
        {"a reference with a sign", " [ -1 0 R ] endobj", false},
        {"a generation past 16 bits", " [ 1 65536 R ] endobj", false},
        {"nested too deep", " " + deep + " endobj", false},
    };
    // Stands in for looking up an indirect length. Only object 9 of generation 0 is known, with
    // the value 5 that matches "hello"; for 8 0 R it returns false, and the stream cannot be
    // strict without a length.
    const PdfRevisionScan::LengthOf lengthOf = [](long long number, long long generation, long long* length) {
        if (number != 9 || generation != 0) return false;
        *length = 5;
        return true;
    };
    for (const auto& row : rows) {
        // Another object follows each body, so a definition lacking endobj runs into the next
        // header rather than the end of the bytes.
        const std::string bytes = "%PDF-1.7\n12 0 obj" + row.body + "\n13 0 obj 1 endobj\n";
        size_t end = 0;
        EXPECT_EQ(row.strict, PdfRevisionScan(bytes.data(), bytes.size()).StrictDefinition(9, lengthOf, &end, nullptr))
            << row.name;
        // The end lies just after the first endobj behind the header, 6 bytes past its start. It
        // is checked only for strict rows. This search works because no strict body holds the word
        // earlier, so a new row with "endobj" in a string would need another way to find the end.
        if (row.strict) EXPECT_EQ(bytes.find("endobj", bytes.find("12 0 obj")) + 6, end) << row.name;
    }
}

// The decoded data of an object stream: pairs of numbers and offsets, then
// one value at each offset.
TEST(PdfRevisionScanTest, StrictObjectStreamsHoldOneValueAtEachOffset) {
    // Offsets count from First, not from the start of the data. In the first row the pairs take 9
    // bytes, so First is 9, and the dictionary with its line feed takes 11, which puts object 6 at
    // 11. The row with falling offsets points at two real values, yet is refused for their order.
    // The number of pairs must equal `count` exactly, neither more nor fewer.
    const struct {
        const char* name;
        std::string data;  // '|' marks "First"
        long long count;
        bool strict;
    } rows[] = {
        {"two objects", "5 0 6 11 |<< /A 1 >>\n[1 2 3] ", 2, true},
        {"a number alone", "5 0 |42 ", 1, true},
        {"a reference as the object", "5 0 |3 0 R ", 1, false},
        {"two values at one offset", "5 0 |1 2 ", 1, false},
        {"offsets falling", "5 8 6 0 |[1 2 3] << /A 1 >>", 2, false},
        {"an offset past the data", "5 0 6 90 |<< /A 1 >>", 2, false},
        {"fewer pairs than objects", "5 0 |<< /A 1 >>", 2, false},
        {"a pair too many", "5 0 6 3 7 6 |1 2 3", 2, false},
        {"a broken name in an object", "5 0 |<< /X#3! 1 >>", 1, false},
        {"a comment after an object", "5 0 |<< /A 1 >> % note\n", 1, true},
        {"the keyword endobj after an object", "5 0 |<< /A 1 >> endobj", 1, false},
    };
    for (const auto& row : rows) {
        std::string data = row.data;
        // The index of the mark becomes First once the mark is erased, as the pairs before it do
        // not move.
        const size_t first = data.find('|');
        data.erase(first, 1);
        std::vector<long long> numbers;
        const bool strict =
            PdfRevisionScan::StrictObjectStream(data.data(), data.size(), row.count, static_cast<long long>(first), &numbers);
        EXPECT_EQ(row.strict, strict) << row.name;
        // The numbers are looked at only after success; each accepted row starts with object 5.
        if (strict) EXPECT_EQ(5, numbers.front()) << row.name;
    }
}

TEST(PdfXRefCompactorTest, ShortGapsAreListedWhereTheObjectsAre) {
    // Compact must carry this text over unchanged, with its /Prev and startxref, so the same
    // string ends both the input and the expected result.
    const std::string trailer = "trailer\n<< /Size 40 /Prev 9 >>\nstartxref\n500\n%%EOF\n";
    const std::string table = "xref\n0 1\n0000000000 65535 f \n2 1\n0000000700 00000 n \n4 1\n0000000800 00000 n \n"
                              "6 1\n0000000900 00000 n \n30 1\n0000001000 00000 n \n" + trailer;
    // The table has one subsection each for objects 0, 2, 4, 6 and 30.
    EXPECT_EQ(5, PdfXRefCompactor::Subsections(table));
    // Objects 1, 3 and 5 are listed again at their offsets; 7 to 29 are too
    // many to list; nothing is known of object 8 and beyond.
    const auto listed = [](long long number, long long* generation, size_t* offset) {
        // Object 7 does get an answer, but the gap from 7 to 29 cannot be filled as a whole, so 7
        // must not appear in the result either.
        if (number > 7) return false;
        *generation = 0;
        *offset = static_cast<size_t>(100 * number);
        return true;
    };
    const std::string compact = PdfXRefCompactor::Compact(table, listed);
    // The gaps at 1, 3 and 5 are filled from the callback with offsets 100, 300 and 500, while the
    // entries already present keep theirs. Objects 0 to 6 thus form one subsection of 7, and
    // object 30 stays in its own.
    EXPECT_EQ("xref\n0 7\n0000000000 65535 f \n0000000100 00000 n \n0000000700 00000 n \n0000000300 00000 n \n"
              "0000000800 00000 n \n0000000500 00000 n \n0000000900 00000 n \n30 1\n0000001000 00000 n \n" + trailer,
              compact);
    EXPECT_EQ(2, PdfXRefCompactor::Subsections(compact));

    // A gap holding one object that cannot be listed stays a gap.
    const auto notThree = [&](long long number, long long* generation, size_t* offset) {
        return number != 3 && listed(number, generation, offset);
    };
    // Filling 1 and 5 but not 3 leaves the subsections 0 to 2, 4 to 6 and 30, so one gap that
    // cannot be closed does not keep the others from closing.
    EXPECT_EQ(3, PdfXRefCompactor::Subsections(PdfXRefCompactor::Compact(table, notThree)));
    // Nothing to join, or no table: nothing written.
    EXPECT_EQ("", PdfXRefCompactor::Compact(table, [](long long, long long*, size_t*) { return false; }));
    EXPECT_EQ("", PdfXRefCompactor::Compact("xref\n0 1\n0000000000 65535 f \n", listed));
    // Text that does not start with a table gives -1, which cannot be confused with a count.
    EXPECT_EQ(-1, PdfXRefCompactor::Subsections("1 0 obj"));
}

}  // namespace
