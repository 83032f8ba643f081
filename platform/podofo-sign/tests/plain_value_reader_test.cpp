// The plain value reader must never give another value than the object
// library's own parser: whatever it reads equals the library's value, down
// to the bits of a real and the bytes of a string, and what the library
// reads in a way of its own is left to the library.
#include <gtest/gtest.h>

#include <podofo/podofo.h>

#include <cstring>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "PdfPlainValueReader.h"

using namespace PoDoFo;

namespace {

// Deep equality, stricter than the library's own: types, bits of reals,
// bytes and kinds of strings, names, references, every item and key.
bool Same(const PdfVariant& a, const PdfVariant& b) {
    if (a.GetDataType() != b.GetDataType()) return false;
    switch (a.GetDataType()) {
        case ePdfDataType_Null: return true;
        case ePdfDataType_Bool: return a.GetBool() == b.GetBool();
        case ePdfDataType_Number: return a.GetNumber() == b.GetNumber();
        case ePdfDataType_Real: {
            const double x = a.GetReal(), y = b.GetReal();
            return std::memcmp(&x, &y, sizeof x) == 0;
        }
        case ePdfDataType_Name: return a.GetName().GetName() == b.GetName().GetName();
        case ePdfDataType_Reference: return a.GetReference() == b.GetReference();
        case ePdfDataType_String:
        case ePdfDataType_HexString: {
            const PdfString &s = a.GetString(), &t = b.GetString();
            return s.IsHex() == t.IsHex() && s.IsUnicode() == t.IsUnicode() && s.GetLength() == t.GetLength() &&
                   std::memcmp(s.GetString(), t.GetString(), s.GetLength()) == 0;
        }
        case ePdfDataType_Array: {
            const PdfArray &x = a.GetArray(), &y = b.GetArray();
            if (x.size() != y.size()) return false;
            for (size_t i = 0; i < x.size(); ++i)
                if (!Same(x[i], y[i])) return false;
            return true;
        }
        case ePdfDataType_Dictionary: {
            const TKeyMap &x = a.GetDictionary().GetKeys(), &y = b.GetDictionary().GetKeys();
            if (x.size() != y.size()) return false;
            for (auto i = x.begin(), j = y.begin(); i != x.end(); ++i, ++j)
                if (!(i->first == j->first) || !Same(*i->second, *j->second)) return false;
            return true;
        }
        default: return false;
    }
}

struct Outcome {
    bool libraryRead = false;
    bool plainRead = false;
    bool agree = true;  // false: the reader gave something else than the library
};

// Parses "1 0 obj" + `body` with the library and with the reader.
Outcome Compare(const std::string& body) {
    const std::string file = "1 0 obj" + body;
    Outcome out;
    PdfVecObjects objects;
    PdfRefCountedInputDevice device(file.data(), file.size());
    PdfParserObject parsed(&objects, device, PdfRefCountedBuffer(4096), 0);
    parsed.SetLoadOnDemand(false);
    try {
        parsed.ParseFile(nullptr);
        out.libraryRead = true;
    } catch (const PdfError&) {
    }
    PdfVariant value;
    size_t streamAt = 0;
    out.plainRead = PdfPlainValueReader::Read(file.data(), file.size(), 7, &value, &streamAt);
    if (!out.plainRead) return out;
    if (!out.libraryRead) return out.agree = false, out;
    out.agree = Same(parsed, value) && parsed.HasStreamToParse() == (streamAt != PdfPlainValueReader::kNoStream);
    if (out.agree && streamAt != PdfPlainValueReader::kNoStream)
        out.agree = file.compare(streamAt - 6, 6, "stream") == 0;
    return out;
}

TEST(PlainValueReaderTest, ReadsPlainObjectsAsTheLibraryDoesAndLeavesItsOwnWaysToIt) {
    const std::string contents(16384, 'A');
    static const char kStrings[] = " << /S (a (nested) string) /E () /H <> /O <414> /T (\xfe\xff\x00\x41\r\n) >> endobj";
    struct Case {
        std::string body;
        bool plain;  // read by the reader (else left to the library)
    } cases[] = {
        {" << /Type /Page /Parent 2 0 R /MediaBox [0 0 595.5 842] /Contents 5 0 R >> endobj", true},
        {"<</Type/Sig/Filter/Adobe.PPKLite/ByteRange[ 0 100 200 300]/Contents<" + contents + "0>/M(D:2026)>>endobj",
         true},
        {"\n<< /Annots [ 10 0 R 11 0 R 12 3 R ] /Rect [ -1.5 .25 +3 4. ] /F 4 >>\nendobj", true},
        {" 36 endobj", true},
        {" 7 0 R endobj", true},
        {" [1 2 3 4 0 R 5] endobj", true},
        {" [ 1 2 /N 3 (s) 4 <41> ] endobj", true},
        {" << /Length 5 >> stream\nhello\nendstream endobj", true},
        {std::string(kStrings, sizeof kStrings - 1), true},
        {" << /A#20B /C#2F /N null /T true /F false >> endobj", true},
        {"<</A[[[[]]]]/B<</C<</D 1>>>>>>endobj", true},
        {" /Name endobj", true},
        {" << /T <FEFF0041> /U <41 42\n43> /V <F> >> endobj", true},
        {" << /T <FFFE4100> >> endobj", false},  // made into a string apart from literal ones
        {" << /K 1 >> endobjx", false},      // the library takes "endobj" as a prefix
        {" << /K (a\\)b) >> endobj", false},  // escapes
        {" << /K 1 % a note\n>> endobj", false},
        {" << /K / >> endobj", false},           // empty name
        {" << /K 1 /K 2 >> endobj", false},      // a key named twice
        {" << /Contents <41> /Contents (x) >> endobj", false},
        {" nullx endobj", false},
        {" [ -1 0 R ] endobj", false},           // a sign before a reference
        {" [ 1 2abc R ] endobj", false},
        {" [ 1 70000 R ] endobj", false},        // a generation past 16 bits
        {" << /K 1.2.3 >> endobj", false},
        {" << /K 1e5 >> endobj", false},
        {" << /K <4x1> >> endobj", false},
        {" endobj", false},                      // an empty object
        {" 5 stream endobj", false},
        {" << /K 1 >> 5 endobj", false},
        {" << /K 1 ", false},                    // no end
        {" << /K (open", false},
        {" [ " + std::string(200, '9') + " ] endobj", false},
        {" " + std::string(40, '[') + std::string(40, ']') + " endobj", false},
        {" << /K { } >> endobj", false},
    };
    for (const Case& c : cases) {
        const Outcome o = Compare(c.body);
        EXPECT_TRUE(o.agree) << c.body.substr(0, 80);
        EXPECT_EQ(c.plain, o.plainRead) << c.body.substr(0, 80);
        if (c.plain) {
            EXPECT_TRUE(o.libraryRead) << c.body.substr(0, 80);
        }
    }
}

// Byte changes of plain objects: whatever the reader still reads, the
// library reads alike.
TEST(PlainValueReaderTest, DamagedObjectsAreReadAlikeOrLeftToTheLibrary) {
    const std::vector<std::string> seeds = {
        " << /Type /Annot /Subtype /Widget /Rect [ 10 20.5 30 40 ] /P 4 0 R /FT /Sig /T (Sig1) /V 9 0 R >> endobj",
        "<</Type/Sig/ByteRange[0 10 20 30]/Contents<3082ABCDEF>/Reference[<</Data 1 0 R>>]/M(D:2026)>>endobj",
        " << /T <FEFF00410042> /U <FFFE> /V (\xfe\xff) >> endobj",
        " [ 1 0 R 2 0 R -3 4.5 (x(y)z) <0a1> /N#41 true null ] endobj",
        " << /Length 3 /Filter /FlateDecode >>\nstream\nabc\nendstream\nendobj",
    };
    const std::string alphabet = std::string(" \n\r\t\0<>[]()/%#\\-+.0123456789RaBEFfendobjstream", 46);
    std::mt19937 random(53);
    int plain = 0;
    for (int round = 0; round < 6000; ++round) {
        std::string body = seeds[round % seeds.size()];
        const int edits = 1 + static_cast<int>(random() % 3);
        for (int e = 0; e < edits; ++e) {
            const size_t at = random() % body.size();
            const char c = alphabet[random() % alphabet.size()];
            switch (random() % 3) {
                case 0: body[at] = c; break;
                case 1: body.insert(body.begin() + static_cast<long>(at), c); break;
                default: body.erase(at, 1); break;
            }
        }
        const Outcome o = Compare(body);
        ASSERT_TRUE(o.agree) << body;
        plain += o.plainRead;
    }
    // Most single changes leave a plain object.
    EXPECT_GT(plain, 1000);
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every object of the other software's documents that the library loads
// whole from the file, read again by the reader where it can.
TEST(PlainValueReaderTest, ObjectsOfOtherSoftwaresDocumentsReadAsTheLibraryReadsThem) {
    const std::string dir = std::string(TIRVO_SHARED_DIR) + "/fixtures/pdf";
    DIR* d = opendir(dir.c_str());
    ASSERT_NE(nullptr, d) << dir;
    int compared = 0, documents = 0;
    while (dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name.size() < 4 || name.compare(name.size() - 4, 4, ".pdf") != 0) continue;
        const std::string bytes = ReadFile(dir + "/" + name);
        PdfMemDocument doc;
        try {
            doc.LoadFromBuffer(bytes.data(), static_cast<long>(bytes.size()), true);
        } catch (const PdfError&) {
            continue;  // documents the library refuses are not compared
        }
        if (doc.GetEncrypted()) continue;
        for (PdfObject* obj : doc.GetObjects()) {
            const PdfParserObject* parsed = dynamic_cast<const PdfParserObject*>(obj);
            if (!parsed || parsed->GetOffset() <= 0) continue;
            // The object's bytes on their own: the document changes some
            // objects once loaded (its information dictionary).
            const Outcome o = Compare(bytes.substr(static_cast<size_t>(parsed->GetOffset())));
            EXPECT_TRUE(o.agree) << name << " object " << obj->Reference().ToString();
            compared += o.plainRead;
        }
        ++documents;
    }
    closedir(d);
    EXPECT_GE(documents, 10);
    EXPECT_GT(compared, 5 * documents);
}

}  // namespace
