// Loading, page queries, reading out and saving, and the seal picture.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <memory>
#include <set>

#include "FakeEvent.h"
#include "PdfBuilder.h"
#include "SignedDocs.h"
#include "TestSupport.h"
#include "tirvo_pdf_sign.h"

using namespace pdftest;

namespace {

// An instance made without an event is enough for loading, page queries and saving. The tests here
// that expect a seal to be applied pass one, because signing goes through it.
LibPtr NewLib(IPdfEvent* event = nullptr) { return LibPtr(IKXPDFLib::CreateInstance(event)); }

// Runs each fixture through loading by path, page queries, sealing, and a second load from memory.
// Only the names in `sound` have to succeed. The others may fail at any stage, but a failure must
// leave a nonzero error code.
TEST(LoadTest, EveryOutsideFixtureLoadsOrFailsWithACode) {
    const std::string dir = std::string(TIRVO_SHARED_DIR) + "/fixtures/pdf";
    const std::vector<std::string> names = ListDir(dir);
    // Without this check an empty folder would skip the loop and the test would pass having tested
    // nothing.
    ASSERT_FALSE(names.empty()) << dir;
    // Sound documents other readers open; these must load and take a seal.
    const std::set<std::string> sound = {
        "minimal.pdf", "minimal-xref.pdf", "minimal-hybrid-xref.pdf", "minimal-hybrid-xref-weirdgen.pdf",
        "minimal-startxref-obo1.pdf", "minimal-two-fields.pdf", "minimal-two-pages.pdf", "minimal-with-field.pdf",
        "no-mediabox.pdf", "page-tree-direct-kid.pdf", "uncompressed-objstream-sample.pdf"};
    const std::vector<unsigned char> seal = MakeSealDib(60, 40, 96, 0x0000FF);
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const bool mustSign = sound.count(name) > 0;
        // Declared before `lib`, so it is destroyed after it: the library is given a plain pointer
        // to this object.
        FakeEvent event;
        LibPtr lib = NewLib(&event);
        const std::string path = dir + "/" + name;
        const int loaded = lib->LoadPDF(path.c_str());
        // Reads as "a sound document must load": for the other names `!mustSign` makes the
        // condition true whatever the call returned.
        EXPECT_TRUE(loaded || !mustSign) << lib->GetLastError();
        if (!loaded) {
            EXPECT_NE(0, lib->GetLastError());
            continue;
        }
        const int pages = lib->GetPageCount();
        // The results are dropped because the sizes of these files are not known here. The calls
        // only have to return for every page the document claims.
        for (int i = 0; i < pages; ++i) {
            lib->GetPageWidth(i);
            lib->GetPageHeight(i);
            lib->GetPageRotation(i);
        }
        // Signing either works or reports a code; either way nothing crashes.
        ASSERT_EQ(1, lib->SetSealStream(seal.data(), static_cast<unsigned int>(seal.size()), 1));
        // No target path is set, so the sealed document is read back from the instance. A seal is
        // appended as an update, so the input must reappear unchanged as the first `in.size()`
        // bytes of the output, and the page count must stay the same.
        if (lib->SignSeal(0, 10, 10)) {
            const std::string out = Bytes(lib.get());
            const std::string in = ReadFile(path);
            ASSERT_GE(out.size(), in.size());
            EXPECT_EQ(in, out.substr(0, in.size()));
            EXPECT_EQ(pages, lib->GetPageCount());
        } else {
            EXPECT_FALSE(mustSign) << lib->GetLastError();
            EXPECT_NE(0, lib->GetLastError());
        }
        // The same file again through the memory entry point. The const_cast is there because
        // LoadPDFSteam takes a non-const pointer.
        const std::string bytes = ReadFile(path);
        LibPtr mem = NewLib();
        if (!mem->LoadPDFSteam(reinterpret_cast<unsigned char*>(const_cast<char*>(bytes.data())),
                               static_cast<unsigned int>(bytes.size()))) {
            EXPECT_FALSE(mustSign) << mem->GetLastError();
            EXPECT_NE(0, mem->GetLastError());
        }
    }
}

// Two tables with different demands: the documents in `rows` may load or fail with a code, while
// those in `encrypted` must be refused.
TEST(LoadTest, DamagedDocumentsLoadOrFailWithACode) {
    const std::string good = MakePdf(300, 300, {0, 90});
    // Changes the first match only and returns an unchanged copy when `from` does not occur. The
    // ASSERT_NE against `good` in both loops catches that case, so a row cannot pass by testing
    // the undamaged document.
    auto replaced = [&](const std::string& from, const std::string& to) {
        std::string s = good;
        const size_t at = s.find(from);
        if (at != std::string::npos) s.replace(at, from.size(), to);
        return s;
    };
    // Some replacements put digits in front of those already there. A start offset of 1234 becomes
    // 999999991234, and a stream length of 44 becomes 429496729544, beyond 32 bits. "/Kids ("
    // opens a string that the array's "]" does not close.
    const struct {
        const char* name;
        std::string bytes;
    } rows[] = {
        {"cut in half", good.substr(0, good.size() / 2)},
        {"cut before the end marker", good.substr(0, good.size() - 7)},
        {"startxref past the end", replaced("startxref\n", "startxref\n99999999")},
        {"xref offsets shifted", replaced("0000000015 00000 n", "0000000999 00000 n")},
        {"page count lies", replaced("/Count 2", "/Count 2000000")},
        {"kids not an array", replaced("/Kids [", "/Kids (")},
        {"huge stream length", replaced("/Length ", "/Length 4294967295")},
        {"only a header", "%PDF-1.7\n"},
    };
    // Encrypted, with an empty identifier however it is written (the key is
    // made from its first item), in the trailer or in a later update's.
    const std::string kEncrypt = "/Encrypt << /Filter /Standard /V 1 /R 2 /O <" + std::string(64, '0') + "> /U <" +
                                 std::string(64, '0') + "> /P -4 >> ";
    // Spellings that a plain search for "/ID []" would miss: a space or a comment inside the
    // array, the name written with an escape ("#44" is "D"), and a second /ID entry that follows a
    // filled one.
    const char* const emptyIds[] = {"/ID []", "/ID[ ]", "/ID [%none\n]", "/I#44 []", "/ID [<00><00>] /ID []"};
    std::vector<std::pair<std::string, std::string>> encrypted;
    for (const char* id : emptyIds)
        encrypted.push_back({std::string("encrypted, ") + id, replaced("<< /Size", "<< " + kEncrypt + id + " /Size")});
    // Here the first trailer has a filled identifier and only the appended update brings the empty
    // one, so looking at the first trailer alone would not be enough to refuse the document.
    const std::string withId = replaced("<< /Size", "<< " + kEncrypt + "/ID [<00><00>] /Size");
    encrypted.push_back({"encrypted, an update's trailer with an empty identifier",
                         AppendUpdate(withId, {{NextObject(withId), "<< /Producer 1 >>"}}, "/ID []")});
    // Stricter than the loop over `rows`: loading itself must fail, so there is no branch for
    // success.
    for (const auto& row : encrypted) {
        SCOPED_TRACE(row.first);
        ASSERT_NE(good, row.second);
        FakeEvent event;
        LibPtr lib = NewLib(&event);
        std::string bytes = row.second;
        EXPECT_FALSE(lib->LoadPDFSteam(reinterpret_cast<unsigned char*>(&bytes[0]),
                                       static_cast<unsigned int>(bytes.size())));
        EXPECT_NE(0, lib->GetLastError());
    }
    const std::vector<unsigned char> seal = MakeSealDib(40, 40, 96, 0x0000FF);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_NE(good, row.bytes);
        FakeEvent event;
        LibPtr lib = NewLib(&event);
        std::string bytes = row.bytes;
        // Either outcome is accepted at this point. A document that loads in spite of its damage
        // goes on to the page queries and the seal.
        if (!lib->LoadPDFSteam(reinterpret_cast<unsigned char*>(&bytes[0]), static_cast<unsigned int>(bytes.size()))) {
            EXPECT_NE(0, lib->GetLastError());
            continue;
        }
        ASSERT_EQ(1, lib->SetSealStream(seal.data(), static_cast<unsigned int>(seal.size()), 1));
        const int pages = lib->GetPageCount();
        // The limit of 4 keeps the loop short if the library reports the false "/Count 2000000" as
        // its page count.
        for (int i = 0; i < pages && i < 4; ++i) lib->GetPageRotation(i);
        if (!lib->SignSeal(0, 10, 10)) {
            EXPECT_NE(0, lib->GetLastError());
        }
    }
}

// A failed load must not disturb the document loaded before it: after the missing file the count
// is still 2, the pages of a.pdf.
TEST(LoadTest, MissingFileKeepsTheLoadedDocument) {
    TempDir tmp;
    WriteFile(tmp.File("a.pdf"), MakePdf(300, 200, {0, 0}));
    LibPtr lib = NewLib();
    ASSERT_EQ(1, lib->LoadPDF(tmp.File("a.pdf").c_str()));
    EXPECT_EQ(0, lib->LoadPDF(tmp.File("missing.pdf").c_str()));
    EXPECT_EQ(KXPDF_ERR_FILE_NOT_FOUND, lib->GetLastError());
    EXPECT_EQ(2, lib->GetPageCount());
}

// Covers a header with no document behind it, and a null pointer with length 0. As neither load
// succeeds, the page count is 0 with KXPDF_ERR_NO_DOCUMENT, which tells "nothing loaded" from a
// document without pages.
TEST(LoadTest, GarbageAndEmptyInputFailWithACode) {
    LibPtr lib = NewLib();
    std::string garbage = "%PDF-1.4\nthis is not a document";
    EXPECT_EQ(0, lib->LoadPDFSteam(reinterpret_cast<unsigned char*>(&garbage[0]),
                                   static_cast<unsigned int>(garbage.size())));
    EXPECT_NE(0, lib->GetLastError());
    EXPECT_EQ(0, lib->LoadPDFSteam(nullptr, 0));
    EXPECT_NE(0, lib->GetLastError());
    EXPECT_EQ(0, lib->GetPageCount());
    EXPECT_EQ(KXPDF_ERR_NO_DOCUMENT, lib->GetLastError());
}

// The rotation is reported as written: 450 stays 450 and is not reduced to 90. Width and height
// are not swapped for the turned page either, so page 1 still measures 612 x 792.
TEST(PageTest, SizesAndRotationsComeFromTheDocument) {
    std::string pdf = MakePdf(612, 792, {0, 450});
    LibPtr lib = NewLib();
    ASSERT_EQ(1, lib->LoadPDFSteam(reinterpret_cast<unsigned char*>(&pdf[0]), static_cast<unsigned int>(pdf.size())));
    EXPECT_EQ(2, lib->GetPageCount());
    EXPECT_EQ(612, lib->GetPageWidth(1));
    EXPECT_EQ(792, lib->GetPageHeight(1));
    EXPECT_EQ(450, lib->GetPageRotation(1));
    EXPECT_EQ(0, lib->GetPageRotation(0));
    // Page numbers count from 0, so with two pages -1 and 2 are the nearest values outside the
    // range on either side.
    const struct {
        int page;
    } outside[] = {{-1}, {2}, {1000}};
    for (const auto& row : outside) {
        EXPECT_EQ(0, lib->GetPageWidth(row.page)) << row.page;
        EXPECT_EQ(KXPDF_ERR_PAGE_RANGE, lib->GetLastError()) << row.page;
    }
}

// Walks through the two-step protocol: a call with a null buffer stores the size in `n`, and a
// second call with a buffer of that size copies the document.
TEST(ReadOutTest, GetPDFSteamSizesAndCopies) {
    LibPtr lib = NewLib();
    unsigned int n = 0;
    // There is no document here either, so the expected code also fixes the order of the checks:
    // the length pointer is tested first.
    EXPECT_EQ(0, lib->GetPDFSteam(nullptr, nullptr));
    EXPECT_EQ(KXPDF_ERR_NULL_LENGTH, lib->GetLastError());
    EXPECT_EQ(0, lib->GetPDFSteam(nullptr, &n));
    EXPECT_EQ(KXPDF_ERR_NO_DOCUMENT, lib->GetLastError());

    std::string pdf = MakePdf(300, 300);
    ASSERT_EQ(1, lib->LoadPDFSteam(reinterpret_cast<unsigned char*>(&pdf[0]), static_cast<unsigned int>(pdf.size())));
    pdf.assign(pdf.size(), 'x');  // the library keeps its own copy
    ASSERT_EQ(1, lib->GetPDFSteam(nullptr, &n));
    // MakePdf gives the same bytes for the same arguments, so a fresh call can stand in for the
    // original that was just overwritten.
    ASSERT_EQ(MakePdf(300, 300).size(), n);
    std::string out(n, '\0');
    // One byte short is the tightest failing case. A separate variable is used so that `n` still
    // holds the exact size for the successful call below.
    unsigned int small = n - 1;
    EXPECT_EQ(0, lib->GetPDFSteam(reinterpret_cast<unsigned char*>(&out[0]), &small));
    EXPECT_EQ(KXPDF_ERR_BUFFER_TOO_SMALL, lib->GetLastError());
    ASSERT_EQ(1, lib->GetPDFSteam(reinterpret_cast<unsigned char*>(&out[0]), &n));
    EXPECT_EQ(MakePdf(300, 300), out);
}

// The source file is replaced while it is the loaded document, so its content must survive the
// write. The folder listing at the end shows that no temporary file stays next to it.
TEST(SaveTest, SavingOntoTheSourceFileKeepsItsBytes) {
    TempDir tmp;
    const std::string path = tmp.File("doc.pdf");
    const std::string pdf = MakePdf(300, 300, {0, 90});
    WriteFile(path, pdf);
    LibPtr lib = NewLib();
    ASSERT_EQ(1, lib->LoadPDF(path.c_str()));
    ASSERT_EQ(1, lib->SavePDF(path.c_str()));
    EXPECT_EQ(pdf, ReadFile(path));
    EXPECT_EQ(std::vector<std::string>{"doc.pdf"}, ListDir(tmp.Path()));
}

TEST(SaveTest, SavingCreatesMissingFoldersAndFailsCleanly) {
    TempDir tmp;
    const std::string pdf = MakePdf(300, 300);
    LibPtr lib = NewLib();
    EXPECT_EQ(0, lib->SavePDF(tmp.File("x.pdf").c_str()));
    EXPECT_EQ(KXPDF_ERR_NO_DOCUMENT, lib->GetLastError());
    ASSERT_EQ(1, lib->LoadPDFSteam(reinterpret_cast<unsigned char*>(const_cast<char*>(pdf.data())),
                                   static_cast<unsigned int>(pdf.size())));
    // None of the folders a, b and c exists yet, so SavePDF has to create all three levels.
    const std::string nested = tmp.File("a/b/c/out.pdf");
    ASSERT_EQ(1, lib->SavePDF(nested.c_str()));
    EXPECT_EQ(pdf, ReadFile(nested));
    // A folder in the way: the call fails and leaves no temporary file behind.
    EXPECT_EQ(0, lib->SavePDF(tmp.File("a").c_str()));
    EXPECT_EQ(std::vector<std::string>{"b"}, ListDir(tmp.File("a")));
}

// Runs both ways of writing a file, SavePDF and signing to a target path, under three umasks. Each
// is tried first on a path that does not exist and then on the file just written.
TEST(SaveTest, NewFilesGetTheUmaskAndReplacedFilesKeepTheirMode) {
    TempDir tmp;
    std::string pdf = MakePdf(300, 300);
    FakeEvent event;
    LibPtr lib = NewLib(&event);
    const std::vector<unsigned char> seal = MakeSealDib(40, 40, 72, 0x0000FF);
    ASSERT_EQ(1, lib->SetSealStream(seal.data(), static_cast<unsigned int>(seal.size()), 1));
    lib->SetSignatureSize(256);
    // Keeps the permission bits and drops the file type. A file that cannot be examined yields
    // 0777, which equals none of the modes expected below, so a missing file fails the comparison.
    auto modeOf = [](const std::string& path) {
        struct stat st {};
        return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0777u;
    };
    const struct {
        const char* name;
        bool signing;  // else SavePDF
    } ways[] = {{"SavePDF", false}, {"signed output to the target path", true}};
    for (const auto& way : ways) {
        // Expected modes for new files: 022 gives 0644, 077 gives 0600 and 002 gives 0664. In file
        // names the mask appears in decimal, so 022 writes "saved18" and "signed18".
        for (mode_t mask : {mode_t(022), mode_t(077), mode_t(002)}) {
            SCOPED_TRACE(std::string(way.name) + " umask " + std::to_string(mask));
            // Loading again in each round drops the seals of the round before, so every round
            // starts from the same unsigned document.
            ASSERT_EQ(1, lib->LoadPDFSteam(reinterpret_cast<unsigned char*>(&pdf[0]),
                                           static_cast<unsigned int>(pdf.size())));
            const std::string fresh = tmp.File(std::string(way.signing ? "signed" : "saved") + std::to_string(mask));
            // The umask belongs to the whole process. It is put back straight after the one call
            // and before the ASSERT, which would leave the test on failure and pass the changed
            // mask on to later tests.
            const mode_t old = umask(mask);
            // The empty path clears the target left over from signing, so SavePDF is tested
            // without one.
            lib->SetTargetPath(way.signing ? fresh.c_str() : "");
            const int done = way.signing ? lib->SignSeal(0, 10, 10) : lib->SavePDF(fresh.c_str());
            umask(old);
            ASSERT_EQ(1, done) << lib->GetLastError();
            EXPECT_EQ(0666u & ~mask, modeOf(fresh));
            // A file replaced in turn keeps the mode it had.
            ASSERT_EQ(0, chmod(fresh.c_str(), 0640));
            // 0640 differs from all three modes a new file was expected to get, and the original
            // umask is in force again. When signing, this adds a second seal to the document in
            // memory and writes it over the first output.
            ASSERT_EQ(1, way.signing ? lib->SignSeal(0, 50, 50) : lib->SavePDF(fresh.c_str()));
            EXPECT_EQ(0640u, modeOf(fresh));
        }
    }
    lib->SetTargetPath("");
}

// Points are pixels * 72 / dpi: 300 * 72 / 96 = 225, and 150 * 72 / 96 = 112.5, which is reported
// as 112. Before a picture is set the width is 0 with KXPDF_ERR_NO_SEAL.
TEST(SealTest, SizeInPointsFollowsTheResolution) {
    LibPtr lib = NewLib();
    EXPECT_EQ(0, lib->GetSealWidth());
    EXPECT_EQ(KXPDF_ERR_NO_SEAL, lib->GetLastError());
    const std::vector<unsigned char> seal = MakeSealDib(300, 150, 96, 0x0000FF);
    ASSERT_EQ(1, lib->SetSealStream(seal.data(), static_cast<unsigned int>(seal.size()), 1));
    EXPECT_EQ(225, lib->GetSealWidth());
    EXPECT_EQ(112, lib->GetSealHeight());
}

TEST(SealTest, PicturesWithoutSizeAreRefused) {
    const struct {
        const char* name;
        std::vector<unsigned char> bytes;
    } rows[] = {
        {"header states 0 dpi", MakeSealDib(300, 150, 0, 0x0000FF)},
        {"too small for one point", MakeSealDib(1, 1, 600, 0x0000FF)},
        {"not a picture", std::vector<unsigned char>{'n', 'o', 'p', 'e'}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        LibPtr lib = NewLib();
        EXPECT_EQ(0, lib->SetSealStream(row.bytes.data(), static_cast<unsigned int>(row.bytes.size()), 1));
        EXPECT_EQ(KXPDF_ERR_PICTURE, lib->GetLastError());
        EXPECT_EQ(0, lib->GetSealWidth());
        EXPECT_EQ(KXPDF_ERR_NO_SEAL, lib->GetLastError());
        // A document is loaded so that the missing seal is the only reason left for SignSeal to
        // fail.
        std::string pdf = MakePdf(300, 300);
        ASSERT_EQ(1, lib->LoadPDFSteam(reinterpret_cast<unsigned char*>(&pdf[0]),
                                       static_cast<unsigned int>(pdf.size())));
        EXPECT_EQ(0, lib->SignSeal(0, 10, 10));
        EXPECT_EQ(KXPDF_ERR_NO_SEAL, lib->GetLastError());
    }
}

TEST(SealTest, SealFilesAreCheckedLikeStreams) {
    TempDir tmp;
    LibPtr lib = NewLib();
    EXPECT_EQ(0, lib->SetSealFile(tmp.File("none.bmp").c_str()));
    EXPECT_EQ(KXPDF_ERR_FILE_NOT_FOUND, lib->GetLastError());

    // A BMP file: "BM", file size, 4 reserved bytes, offset of the pixels; then the packed bitmap.
    auto bmpFile = [](const std::vector<unsigned char>& dib) {
        // Lowest byte first, as BMP headers store numbers: 54 becomes 36 00 00 00 in hex.
        auto le32 = [](unsigned int v) {
            std::string b;
            for (int i = 0; i < 4; ++i) b += static_cast<char>((v >> (8 * i)) & 0xFF);
            return b;
        };
        const unsigned int header = 14, info = 40;  // 24 bits: no palette
        // The file size is the bitmap plus the 14-byte file header, and the pixels start at 14 +
        // 40 = 54.
        return "BM" + le32(static_cast<unsigned int>(dib.size()) + header) + le32(0) + le32(header + info) +
               std::string(dib.begin(), dib.end());
    };
    WriteFile(tmp.File("seal.bmp"), bmpFile(MakeSealDib(144, 72, 144, 0x0000FF)));
    ASSERT_EQ(1, lib->SetSealFile(tmp.File("seal.bmp").c_str())) << lib->GetLastError();
    // At 144 dpi a pixel is half a point, so 144 x 72 pixels make 72 x 36 points.
    EXPECT_EQ(72, lib->GetSealWidth());
    EXPECT_EQ(36, lib->GetSealHeight());
    WriteFile(tmp.File("nodpi.bmp"), bmpFile(MakeSealDib(144, 72, 0, 0x0000FF)));
    EXPECT_EQ(0, lib->SetSealFile(tmp.File("nodpi.bmp").c_str()));
    EXPECT_EQ(KXPDF_ERR_PICTURE, lib->GetLastError());
    // The failed call also removed the good seal set before it. This differs from LoadPDF, where a
    // missing file leaves the earlier document in place.
    EXPECT_EQ(0, lib->GetSealWidth());
}

}  // namespace
