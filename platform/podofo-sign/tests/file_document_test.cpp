// Documents loaded with objects that read themselves on first use must be
// what the object library loads, and files it must not read are left to it.
#include <gtest/gtest.h>

#include <dirent.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "PdfFileDocument.h"
#include "PdfObjectPlace.h"
#include "PdfSigIncMemDocument.h"
#include "DocumentDescription.h"

using namespace PoDoFo;

namespace {

// Writes a file of classic sections as a case wants it.
class Maker {
public:
    explicit Maker(const std::string& header = "%PDF-1.4\n") : m_bytes(header) {}

    // "n g obj" with `body`; returns where it starts.
    size_t Object(int n, const std::string& body, int gen = 0) {
        // The offset is taken before anything is appended, so it points at the object's number.
        // With the nine-byte default header, object 1 starts at 9 and, with kCatalog as its body,
        // object 2 at 58.
        const size_t at = m_bytes.size();
        m_bytes += std::to_string(n) + " " + std::to_string(gen) + " obj\n" + body + "\nendobj\n";
        // A later definition of the same number replaces the offset, so entries for the older one
        // must be built before it is written again.
        m_at[n] = at;
        return at;
    }
    // Throws std::out_of_range for a number that was never written, so a mistaken case fails while
    // it is built.
    size_t At(int n) const { return m_at.at(n); }
    // One table entry: ten digits, five digits and the type make 18 bytes with their spaces, and a
    // two-byte line end brings it to the 20 that the format fixes. Entry(9, 0, 'n') gives
    // "0000000009 00000 n" followed by a space and a newline.
    static std::string Entry(size_t offset, int gen, char type, const char* eol = " \n") {
        char line[32];
        std::snprintf(line, sizeof(line), "%010zu %05d %c%s", offset, gen, type, eol);
        return line;
    }
    // A section of subsections "first" + entries, its trailer and end.
    size_t Section(const std::vector<std::pair<int, std::vector<std::string>>>& subsections, const std::string& trailer,
                   const std::string& after = "") {
        // Where the xref keyword starts. It goes into startxref below and is returned so that the
        // next section can name it as /Prev.
        const size_t at = m_bytes.size();
        m_bytes += "xref\n";
        // Subsections and entries are written in the given order and without any check, which lets
        // a case list a number twice or give a wrong offset.
        for (const auto& sub : subsections) {
            m_bytes += std::to_string(sub.first) + " " + std::to_string(sub.second.size()) + "\n";
            for (const std::string& entry : sub.second) m_bytes += entry;
        }
        m_bytes += "trailer\n" + trailer + "\nstartxref\n" + std::to_string(at) + "\n%%EOF\n" + after;
        return at;
    }
    // Gives write access, so a case can damage bytes after the sections are built; replacing
    // characters one for one keeps all offsets valid.
    std::string& Bytes() { return m_bytes; }

private:
    std::string m_bytes;
    std::map<int, size_t> m_at;
};

const char kCatalog[] = "<< /Type /Catalog /Pages 2 0 R >>";
const char kPages[] = "<< /Type /Pages /Kids [ 3 0 R ] /Count 1 >>";
const char kPage[] = "<< /Type /Page /Parent 2 0 R /MediaBox [ 0 0 200 200 ] /Contents 4 0 R >>";
// The data between the keywords is 19 bytes long, the value Base gives object 5. It is not valid
// deflate data, so only a reading of the raw bytes succeeds.
const char kContents[] = "<< /Length 5 0 R /Filter /FlateDecode >>\nstream\nnot really deflated\nendstream";

// Objects 1 to 5 (5 the indirect length of 4's stream), plus `extra`.
Maker Base(const std::string& header = "%PDF-1.4\n", const std::vector<std::pair<int, std::string>>& extra = {}) {
    Maker m(header);
    m.Object(1, kCatalog);
    m.Object(2, kPages);
    m.Object(3, kPage);
    m.Object(4, kContents);
    m.Object(5, "19");
    for (const auto& obj : extra) m.Object(obj.first, obj.second);
    return m;
}

// Entries for the numbers from `from` to `to`, both included, all in use with generation 0. An
// object written with another generation needs its entry made by hand.
std::vector<std::string> Entries(const Maker& m, int from, int to) {
    std::vector<std::string> out;
    for (int n = from; n <= to; ++n) out.push_back(Maker::Entry(m.At(n), 0, 'n'));
    return out;
}

// The entry of object 0, which heads the list of free objects and by the format has generation
// 65535.
std::string FreeHead() { return Maker::Entry(0, 65535, 'f'); }

// One plain table for objects 1 to `last`.
std::string OneTable(Maker m, int last, const std::string& trailer) {
    std::vector<std::string> entries = Entries(m, 1, last);
    entries.insert(entries.begin(), FreeHead());
    m.Section({{0, entries}}, trailer);
    return m.Bytes();
}

// Returns null when the loader leaves the file to the library, which the tests tell apart from a
// wrong result.
std::unique_ptr<PdfFileDocument> OwnLoad(const std::string& bytes) {
    return std::unique_ptr<PdfFileDocument>(
        PdfFileDocument::Load(bytes.data(), bytes.size(), PdfRefCountedInputDevice(bytes.data(), bytes.size())));
}

class PdfFileDocumentTest : public ::testing::Test {
protected:
    // Many cases fail on purpose, and the library would otherwise print each error.
    void SetUp() override {
        PdfError::EnableDebug(false);
        PdfError::EnableLogging(false);
    }
};

struct Case {
    const char* name;
    std::string bytes;
    bool own;  // loaded here, else left to the library
};

// Complete files, each with the loader expected to take it. The test of updates runs on each case
// marked as loaded here and uses objects 3 and 4 without a null check, so such a case must define
// both with generation 0, object 3 as a dictionary.
std::vector<Case> Cases() {
    const std::string plain = "<< /Size 6 /Root 1 0 R >>";
    std::vector<Case> cases;
    cases.push_back({"one plain table", OneTable(Base(), 5, plain), true});
    cases.push_back({"an information dictionary", OneTable(Base("%PDF-1.4\n", {{6, "<< /Title (t) >>"}}), 6,
                                                           "<< /Size 7 /Root 1 0 R /Info 6 0 R >>"),
                     true});
    cases.push_back({"line ends of two bytes", [] {
                         Maker m = Base();
                         // The carriage return and newline take the place of the usual space and
                         // newline, so the entries still have 20 bytes.
                         std::vector<std::string> entries{Maker::Entry(0, 65535, 'f', "\r\n")};
                         for (int n = 1; n <= 5; ++n) entries.push_back(Maker::Entry(m.At(n), 0, 'n', "\r\n"));
                         m.Section({{0, entries}}, "<< /Size 6 /Root 1 0 R >>");
                         return m.Bytes();
                     }(),
                     true});
    // Numbers 6 to 8 are within the size but have no entry in the table.
    cases.push_back({"numbers past the last entry", OneTable(Base(), 5, "<< /Size 9 /Root 1 0 R >>"), true});
    // The root is object 6, whose /Version is later than the header's 1.3; object 1 is also a
    // catalog but is not referred to by the trailer.
    cases.push_back({"a catalog naming a later version",
                     OneTable(Base("%PDF-1.3\n", {{6, "<< /Type /Catalog /Pages 2 0 R /Version /1.6 >>"}}), 6,
                              "<< /Size 7 /Root 6 0 R >>"),
                     true});
    // The array in object 6 is never closed. Loading still succeeds because the value is read on
    // first use, and the error then shows up in that object's line of the description.
    cases.push_back({"an object whose value a parser refuses",
                     OneTable(Base("%PDF-1.4\n", {{6, "<< /A [ 1 2 >>"}}), 6, "<< /Size 7 /Root 1 0 R >>"), true});
    // Its first reading fails (from the stream's length, then again when
    // listed); the library's parser reads it differently the second time.
    cases.push_back({"a length object read again after a failure", [] {
                         Maker m;
                         m.Object(1, kCatalog);
                         m.Object(2, kPages);
                         m.Object(3, kPage);
                         m.Object(4, kContents);
                         m.Object(5, "19/endobj");
                         std::vector<std::string> entries = Entries(m, 1, 5);
                         entries.insert(entries.begin(), FreeHead());
                         m.Section({{0, entries}}, "<< /Size 6 /Root 1 0 R >>");
                         return m.Bytes();
                     }(),
                     true});
    cases.push_back({"an entry pointing into a string that reads as the object",
                     [] {
                         // The header line of object 6 takes 8 bytes and the parenthesis and
                         // newline 2 more, so the text "7 0 obj" starts 10 bytes after object 6.
                         // The inner parentheses are balanced, which keeps all of it one string
                         // when object 6 is read.
                         Maker m = Base("%PDF-1.4\n", {{6, "(\n7 0 obj\n(inside) endobj)"}});
                         std::vector<std::string> entries = Entries(m, 1, 6);
                         entries.insert(entries.begin(), FreeHead());
                         // The eighth entry, hence object 7, pointing into the string of object 6.
                         entries.push_back(Maker::Entry(m.At(6) + 10, 0, 'n'));
                         m.Section({{0, entries}}, "<< /Size 8 /Root 1 0 R >>");
                         return m.Bytes();
                     }(),
                     true});
    // /Info and /ID stand only in the oldest trailer and /Foo only in the middle one, while the
    // newest has just /Size, /Prev and /Root. A loader that looks at the newest trailer alone
    // would give a different description.
    cases.push_back({"three sections, the trailer completed from older ones", [] {
                         Maker m = Base("%PDF-1.4\n", {{6, "<< /Title (old) >>"}});
                         std::vector<std::string> entries = Entries(m, 1, 6);
                         entries.insert(entries.begin(), FreeHead());
                         const size_t first = m.Section({{0, entries}}, "<< /Size 7 /Root 1 0 R /Info 6 0 R /ID [<01><02>] >>");
                         // Written after the first section's entries were made, so those still
                         // point at the first definition of object 3 and only the second section
                         // points here.
                         m.Object(3, "<< /Type /Page /Parent 2 0 R /Rotate 90 >>");
                         const size_t second = m.Section({{3, {Maker::Entry(m.At(3), 0, 'n')}}},
                                                         "<< /Size 7 /Prev " + std::to_string(first) + " /Foo 1 >>");
                         m.Object(7, "(new)");
                         m.Section({{7, {Maker::Entry(m.At(7), 0, 'n')}}},
                                   "<< /Size 8 /Prev " + std::to_string(second) + " /Root 1 0 R >>");
                         return m.Bytes();
                     }(),
                     true});
    cases.push_back({"freed, then defined again, and a number listed twice", [] {
                         Maker m = Base("%PDF-1.4\n", {{6, "(six)"}});
                         std::vector<std::string> entries = Entries(m, 1, 6);
                         entries.insert(entries.begin(), FreeHead());
                         const size_t first = m.Section({{0, entries}}, "<< /Size 7 /Root 1 0 R >>");
                         // The free entry carries generation 1, the one the number must have when
                         // it is used again, as the definition below does.
                         const size_t second = m.Section({{6, {Maker::Entry(0, 1, 'f')}}},
                                                         "<< /Size 7 /Root 1 0 R /Prev " + std::to_string(first) + " >>");
                         m.Object(6, "(six again)", 1);
                         const size_t six = m.At(6);
                         m.Object(4, "<< /Length 3 >>\nstream\nabc\nendstream");
                         // Object 4 is listed first at its new definition and then at the offset
                         // of object 1. The file is expected to load here, although an entry in
                         // use that points at another object is refused in a case further down, so
                         // the order in which duplicates are taken matters.
                         m.Section({{6, {Maker::Entry(six, 1, 'n')}}, {4, {Maker::Entry(m.At(4), 0, 'n')}},
                                    {4, {Maker::Entry(m.At(1), 0, 'n')}}},
                                   "<< /Size 7 /Root 1 0 R /Prev " + std::to_string(second) + " >>");
                         return m.Bytes();
                     }(),
                     true});
    // Object 6 stays free in the newest section while its old definition and entry remain in the
    // bytes, so the older entry must not bring it back.
    cases.push_back({"an update freeing an object", [] {
                         Maker m = Base("%PDF-1.4\n", {{6, "(six)"}});
                         std::vector<std::string> entries = Entries(m, 1, 6);
                         entries.insert(entries.begin(), FreeHead());
                         const size_t first = m.Section({{0, entries}}, "<< /Size 7 /Root 1 0 R >>");
                         m.Section({{6, {Maker::Entry(0, 1, 'f')}}},
                                   "<< /Size 7 /Root 1 0 R /Prev " + std::to_string(first) + " >>");
                         return m.Bytes();
                     }(),
                     true});

    // Left to the library.
    cases.push_back({"an entry beyond the size", OneTable(Base(), 5, "<< /Size 5 /Root 1 0 R >>"), false});
    cases.push_back({"an entry at another object", [] {
                         Maker m = Base();
                         std::vector<std::string> entries = Entries(m, 1, 5);
                         entries.insert(entries.begin(), FreeHead());
                         // Index 3 is object 3, because the free head takes index 0; its entry now
                         // points at the header of object 2.
                         entries[3] = Maker::Entry(m.At(2), 0, 'n');
                         m.Section({{0, entries}}, "<< /Size 6 /Root 1 0 R >>");
                         return m.Bytes();
                     }(),
                     false});
    cases.push_back({"a generation the header does not have", [] {
                         Maker m = Base();
                         std::vector<std::string> entries = Entries(m, 1, 5);
                         entries.insert(entries.begin(), FreeHead());
                         // The header says "5 0 obj" while the entry asks for generation 2; the
                         // offset itself is right.
                         entries[5] = Maker::Entry(m.At(5), 2, 'n');
                         m.Section({{0, entries}}, "<< /Size 6 /Root 1 0 R >>");
                         return m.Bytes();
                     }(),
                     false});
    cases.push_back({"entries of nineteen bytes", [] {
                         Maker m = Base();
                         // A lone newline makes each entry 19 bytes, so the position of an entry
                         // can no longer be computed as 20 times its index.
                         std::vector<std::string> entries{Maker::Entry(0, 65535, 'f', "\n")};
                         for (int n = 1; n <= 5; ++n) entries.push_back(Maker::Entry(m.At(n), 0, 'n', "\n"));
                         m.Section({{0, entries}}, "<< /Size 6 /Root 1 0 R >>");
                         return m.Bytes();
                     }(),
                     false});
    cases.push_back({"a section naming itself as the one before", [] {
                         Maker m = Base();
                         // The section will start at the present end of the bytes, so this is its
                         // own offset as long as nothing is appended before the call to Section.
                         // Following /Prev would then never end.
                         const size_t at = m.Bytes().size();
                         std::vector<std::string> entries = Entries(m, 1, 5);
                         entries.insert(entries.begin(), FreeHead());
                         m.Section({{0, entries}}, "<< /Size 6 /Root 1 0 R /Prev " + std::to_string(at) + " >>");
                         return m.Bytes();
                     }(),
                     false});
    cases.push_back({"bytes after the end marker", OneTable(Base(), 5, plain) + "garbage\n", false});
    cases.push_back({"an encryption dictionary", OneTable(Base(), 5, "<< /Size 6 /Root 1 0 R /Encrypt 5 0 R >>"), false});
    cases.push_back({"entries in a stream as well", OneTable(Base(), 5, "<< /Size 6 /Root 1 0 R /XRefStm 9 >>"), false});
    // The word stands only in a comment after the header and there is no linearization dictionary,
    // yet the file is still expected to be left to the library.
    cases.push_back({"a linearized file", OneTable(Base("%PDF-1.4\n% /Linearized\n"), 5, plain), false});
    // The older trailer has a /Size of 6, but unlike the keys completed from older trailers in the
    // case of three sections, this one missing from the newest keeps the file from being loaded
    // here.
    cases.push_back({"a newest trailer without a size", [] {
                         Maker m = Base();
                         std::vector<std::string> entries = Entries(m, 1, 5);
                         entries.insert(entries.begin(), FreeHead());
                         const size_t first = m.Section({{0, entries}}, "<< /Size 6 /Root 1 0 R >>");
                         m.Section({{3, {Maker::Entry(m.At(3), 0, 'n')}}},
                                   "<< /Root 1 0 R /Prev " + std::to_string(first) + " >>");
                         return m.Bytes();
                     }(),
                     false});
    // The padding lies between the trailer keyword and the end marker, so the keyword is more than
    // 600 bytes from the end of the file.
    cases.push_back({"a trailer further from the end than the library looks",
                     OneTable(Base(), 5, "<< /Size 6 /Root 1 0 R /Pad (" + std::string(600, 'x') + ") >>"), false});
    cases.push_back({"the newest keywords broken, the older ones further than the library looks", [] {
                         Maker m = Base();
                         std::vector<std::string> entries = Entries(m, 1, 5);
                         entries.insert(entries.begin(), FreeHead());
                         const size_t first = m.Section({{0, entries}}, "<< /Size 6 /Root 1 0 R >>");
                         // The long string separates the older section's keywords from the end of
                         // the file, so that a search backwards over a limited distance does not
                         // reach them.
                         m.Object(6, "(" + std::string(600, 'x') + ")");
                         m.Section({{6, {Maker::Entry(m.At(6), 0, 'n')}}},
                                   "<< /Size 7 /Root 1 0 R /Prev " + std::to_string(first) + " >>");
                         std::string& bytes = m.Bytes();
                         // Searching from the end finds the newest keywords only. They become
                         // "s<artxref" and a carriage return followed by "railer"; the lengths do
                         // not change, so every offset still holds.
                         bytes[bytes.rfind("startxref") + 1] = '<';
                         bytes[bytes.rfind("trailer")] = '\r';
                         return bytes;
                     }(),
                     false});
    cases.push_back({"a version the header does not name", OneTable(Base("%PDF-2.0\n"), 5, plain), false});
    return cases;
}

TEST_F(PdfFileDocumentTest, LoadsWhatTheLibraryLoadsOrLeavesItToIt) {
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<PdfFileDocument> own = OwnLoad(c.bytes);
        // Checks both directions: a file wrongly refused fails here just like one wrongly
        // accepted. The descriptions are compared only where there is a document of this layer.
        ASSERT_EQ(c.own, own != nullptr);
        if (own) {
            EXPECT_EQ(LibraryLoad(c.bytes), DescribeDocument(*own));
        }
    }
}

// Files other software wrote: whatever is loaded here is what the library loads.
TEST_F(PdfFileDocumentTest, SharedFixturesLoadAsTheLibraryLoadsThem) {
    const std::string folder = std::string(TIRVO_SHARED_DIR) + "/fixtures/pdf/";
    DIR* dir = opendir(folder.c_str());
    ASSERT_NE(nullptr, dir) << folder;
    int own = 0;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        // The length is checked first because for a name such as "." the subtraction would wrap
        // around and compare would throw.
        if (name.size() < 4 || name.compare(name.size() - 4, 4, ".pdf") != 0) continue;
        SCOPED_TRACE(name);
        std::ifstream in(folder + name, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::unique_ptr<PdfFileDocument> doc = OwnLoad(bytes);
        // A fixture left to the library is no failure, so only those loaded here are counted and
        // compared.
        if (!doc) continue;
        ++own;
        EXPECT_EQ(LibraryLoad(bytes), DescribeDocument(*doc));
    }
    closedir(dir);
    // Without this the test would pass even if the loader refused every fixture.
    EXPECT_GT(own, 0) << "no fixture was loaded here";
}

// A whole document written from the loaded objects, some of them changed:
// the same bytes as from the library's objects changed the same way.
TEST_F(PdfFileDocumentTest, ChangedObjectsWriteAsTheLibrarysDo) {
    const std::string bytes = OneTable(Base("%PDF-1.4\n", {{6, "<< /Title (t) >>"}}), 6,
                                       "<< /Size 7 /Root 1 0 R /Info 6 0 R >>");
    std::unique_ptr<PdfFileDocument> own = OwnLoad(bytes);
    ASSERT_NE(nullptr, own);
    PdfMemDocument lib(true);
    lib.LoadFromDevice(PdfRefCountedInputDevice(bytes.data(), bytes.size()), true);
    std::string written[2];
    PdfMemDocument* docs[2] = {&lib, own.get()};
    // The same changes in the same order on both documents: a key added to a dictionary, a stream
    // replaced and a key removed. Each kind of change has to reach an object that may not have
    // been read yet.
    for (int i = 0; i < 2; ++i) {
        PdfVecObjects& objects = docs[i]->GetObjects();
        objects.GetObject(PdfReference(3, 0))->GetDictionary().AddKey("Rotate", PdfObject(static_cast<pdf_int64>(90)));
        objects.GetObject(PdfReference(4, 0))->GetStream()->Set("q Q");
        // The modification date may be set on loading, and two loads a second apart would then
        // write different bytes.
        objects.GetObject(PdfReference(6, 0))->GetDictionary().RemoveKey("ModDate");
        PdfRefCountedBuffer buffer;
        PdfOutputDevice device(&buffer);
        PdfWriter writer(&objects, docs[i]->GetTrailer());
        writer.SetPdfVersion(docs[i]->GetPdfVersion());
        writer.Write(&device);
        written[i].assign(buffer.GetBuffer(), static_cast<size_t>(device.GetLength()));
    }
    EXPECT_EQ(written[0], written[1]);
    // Shows that the change was really written; two outputs that both missed it would also be
    // equal.
    EXPECT_NE(std::string::npos, written[1].find("/Rotate 90"));
}

// An update written after the loaded bytes: the same bytes as the
// library's for its own document changed the same way.
TEST_F(PdfFileDocumentTest, UpdatesWriteAsTheLibrarysDo) {
    for (const Case& c : Cases()) {
        if (!c.own) continue;
        SCOPED_TRACE(c.name);
        std::unique_ptr<PdfFileDocument> own = OwnLoad(c.bytes);
        ASSERT_NE(nullptr, own);
        PdfMemDocument lib(true);
        lib.LoadFromDevice(PdfRefCountedInputDevice(c.bytes.data(), c.bytes.size()), true);
        std::string written[2];
        PdfMemDocument* docs[2] = {&lib, own.get()};
        for (int i = 0; i < 2; ++i) {
            // Some cases hold objects that cannot be read, so changing or writing them may throw.
            // The error becomes the result, and both documents must then fail with the same code.
            try {
                PdfVecObjects& objects = docs[i]->GetObjects();
                PdfObject* page = objects.GetObject(PdfReference(3, 0));
                // The new object takes its number from the document's own list, so the outputs
                // match only if both loaders left the same free numbers and the same count.
                PdfObject* added = objects.CreateObject("Annot");
                page->GetDictionary().AddKey("Annots", PdfArray());
                // The array is fetched back from the dictionary because AddKey stores a copy;
                // adding to the original array would not change the page.
                page->GetDictionary().GetKey("Annots")->GetArray().push_back(added->Reference());
                // Both dates may come from loading. The information dictionary is looked up under
                // a null check, since many of the cases name none in their trailer.
                for (const char* date : {"ModDate", "CreationDate"})
                    if (PdfObject* info = docs[i]->GetTrailer()->GetIndirectKey("Info"))
                        info->GetDictionary().RemoveKey(date);
                objects.GetObject(PdfReference(4, 0))->GetStream()->Set("q Q");
                PdfRefCountedBuffer buffer;
                PdfOutputDevice device(&buffer);
                if (i == 0)
                    lib.WriteUpdate(&device, false);
                else
                    own->WriteUpdate(&device);
                written[i].assign(buffer.GetBuffer(), static_cast<size_t>(device.GetLength()));
            } catch (const PdfError& e) {
                written[i] = "error " + std::to_string(e.GetError());
            }
        }
        EXPECT_EQ(written[0], written[1]);
    }
}

// Signed revisions are read with the objects of this layer where they
// can be, in any order, older trailers parsed once for all of them.
TEST_F(PdfFileDocumentTest, RevisionsOfPlainFilesAreReadHere) {
    Maker m = Base("%PDF-1.4\n", {{6, "<< /Title (t) >>"}});
    std::vector<std::string> entries = Entries(m, 1, 6);
    entries.insert(entries.begin(), FreeHead());
    // Sections and ends run in parallel: index 0 is the original file and 1 to 3 are the updates
    // with rotations 90, 180 and 270.
    std::vector<size_t> sections{m.Section({{0, entries}}, "<< /Size 7 /Root 1 0 R /Info 6 0 R >>")};
    std::vector<size_t> ends{m.Bytes().size()};
    for (int rotate = 90; rotate <= 270; rotate += 90) {
        m.Object(3, "<< /Type /Page /Parent 2 0 R /Rotate " + std::to_string(rotate) + " >>");
        // The last offset is read while the arguments are built, before the new one is added, so
        // each /Prev names the section just before it.
        sections.push_back(m.Section({{3, {Maker::Entry(m.At(3), 0, 'n')}}},
                                     "<< /Size 7 /Prev " + std::to_string(sections.back()) + " /Root 1 0 R >>"));
        ends.push_back(m.Bytes().size());
    }
    PdfSigIncMemDocument doc(m.Bytes().data(), m.Bytes().size());
    // A middle revision comes first, then the oldest, its successor, the newest and one read
    // before. Anything kept from one reading must therefore not change the result of a later one.
    for (size_t i : {2u, 0u, 1u, 3u, 1u}) {
        SCOPED_TRACE(ends[i]);
        std::unique_ptr<PdfSigIncMemDocument::Revision> rev = doc.ParseRevision(ends[i]);
        // A revision that fell back to the library would pass the comparison below, so the type is
        // checked first.
        ASSERT_NE(nullptr, dynamic_cast<PdfFileDocument*>(rev->doc));
        // A revision must equal a file that was cut off at its end, with nothing of the later
        // updates showing.
        EXPECT_EQ(LibraryLoad(m.Bytes().substr(0, ends[i])), DescribeDocument(*rev->doc));
    }
    // No update touches object 2, so it must be found at the same place in the oldest revision and
    // in the whole document; offsets count from the start of the file in both.
    std::unique_ptr<PdfSigIncMemDocument::Revision> first = doc.ParseRevision(ends[0]);
    EXPECT_EQ(PdfObjectPlace::Offset(first->doc->GetObjects().GetObject(PdfReference(2, 0))),
              PdfObjectPlace::Offset(doc.m_pMemDoc->GetObjects().GetObject(PdfReference(2, 0))));
    ASSERT_NE(nullptr, dynamic_cast<PdfFileDocument*>(doc.m_pMemDoc));
    EXPECT_EQ(LibraryLoad(m.Bytes()), DescribeDocument(*doc.m_pMemDoc));
}

// Any number of sections is read, in a loop: 300 load here as the library
// loads them when its recursion limit is raised for it (it reads each older
// section one level deeper, and fails past its limit otherwise).
TEST_F(PdfFileDocumentTest, AnyNumberOfSectionsLoads) {
    Maker m = Base("%PDF-1.4\n", {{6, "<< /Title (t) >>"}});
    std::vector<std::string> entries = Entries(m, 1, 6);
    entries.insert(entries.begin(), FreeHead());
    size_t previous = m.Section({{0, entries}}, "<< /Size 7 /Root 1 0 R /Info 6 0 R >>");
    // With the first table this makes 301 sections, each naming the one before. Every update
    // replaces object 6, so only the last title, (299), may be seen.
    for (int i = 0; i < 300; ++i) {
        m.Object(6, "<< /Title (" + std::to_string(i) + ") >>");
        previous = m.Section({{6, {Maker::Entry(m.At(6), 0, 'n')}}},
                             "<< /Size 7 /Root 1 0 R /Info 6 0 R /Prev " + std::to_string(previous) + " >>");
    }
    std::unique_ptr<PdfFileDocument> own = OwnLoad(m.Bytes());
    ASSERT_NE(nullptr, own);
    // At its usual limit the library gives up on this chain, which shows that the file is long
    // enough to test the loop.
    EXPECT_EQ("error " + std::to_string(ePdfError_InvalidXRef), LibraryLoad(m.Bytes()));
    // The limit is shared by the whole process, so it is raised for one load and put back for the
    // tests that follow. LibraryLoad turns library errors into text, so such a failure does not
    // skip the restoring.
    const int limit = PdfTokenizer::RecursionGuard::GetMaxRecursionDepth();
    PdfTokenizer::RecursionGuard::SetMaxRecursionDepth(4096);
    const std::string library = LibraryLoad(m.Bytes());
    PdfTokenizer::RecursionGuard::SetMaxRecursionDepth(limit);
    EXPECT_EQ(library, DescribeDocument(*own));
    // An error text from the library would not contain the title, so this proves that the raised
    // limit was enough and the newest definition was used.
    EXPECT_NE(std::string::npos, library.find("(299)"));
}

// The library's parser objects share one stream: once a definition is read
// to the end of the file, every later reading fails. Objects written
// plainly are read from the bytes, whatever was read before them.
TEST_F(PdfFileDocumentTest, ADefinitionReadToTheEndLeavesTheOthersReadable) {
    // The string in object 6 has no closing parenthesis, and none follows in the file, so reading
    // it runs through object 7, the table and the trailer up to the last byte.
    const std::string bytes =
        OneTable(Base("%PDF-1.4\n", {{6, "<< /A (never closed >>"}, {7, "<< /B 1 >>"}}), 7, "<< /Size 8 /Root 1 0 R >>");
    std::unique_ptr<PdfFileDocument> own = OwnLoad(bytes);
    ASSERT_NE(nullptr, own);
    // Asking for the type makes the object read itself. This has to come before object 7 is
    // touched, or the test would not show that a failed reading leaves the others usable.
    EXPECT_THROW(own->GetObjects().GetObject(PdfReference(6, 0))->GetDataType(), PdfError);
    const PdfObject* after = own->GetObjects().GetObject(PdfReference(7, 0));
    ASSERT_TRUE(after->IsDictionary());
    EXPECT_EQ(1, after->GetDictionary().GetKeyAsLong("B"));
}

}  // namespace
