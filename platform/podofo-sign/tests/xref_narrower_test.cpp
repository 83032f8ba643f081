// Cross-reference streams with fields wider than PoDoFo reads.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "PdfSigIncMemDocument.h"
#include "PdfXRefNarrower.h"

using namespace PoDoFo;

namespace {

// Reads the whole fixture in binary mode; a file that cannot be opened gives an empty string, not
// an error.
std::string Fixture(const char* name) {
    std::ifstream in(std::string(TIRVO_SHARED_DIR) + "/fixtures/pdf/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(PdfXRefNarrowerTest, WideStreamIsRewrittenInItsOwnBytes) {
    const std::string bytes = Fixture("minimal-xref.pdf");  // /W [ 1 8 2 ]
    ASSERT_FALSE(bytes.empty());
    const std::vector<PdfXRefNarrower::Patch> patches = PdfXRefNarrower::Find(bytes.data(), bytes.size());
    ASSERT_EQ(1u, patches.size());
    const PdfXRefNarrower::Patch& p = patches[0];
    EXPECT_EQ(bytes.find("6 0 obj"), p.offset);
    // Equal lengths let the rewritten object take the old one's place without moving any later
    // byte, so offsets into the file stay valid.
    EXPECT_EQ(p.original.size(), p.narrow.size());
    EXPECT_EQ(bytes.substr(p.offset, p.original.size()), p.original);
    // The middle field shrinks from 8 bytes to 2, so an entry takes 1+2+2 = 5 bytes instead of
    // 1+8+2 = 11.
    EXPECT_NE(std::string::npos, p.narrow.find("/W[ 1 2 2]")) << p.narrow;

    // Files PoDoFo reads as they are need nothing.
    const std::string narrow = Fixture("minimal-hybrid-xref.pdf");  // /W [1 3 2]
    EXPECT_TRUE(PdfXRefNarrower::Find(narrow.data(), narrow.size()).empty());
    const std::string classic = Fixture("minimal.pdf");
    EXPECT_TRUE(PdfXRefNarrower::Find(classic.data(), classic.size()).empty());
}

TEST(PdfXRefNarrowerTest, DocumentLoadsAndKeepsTheFileBytes) {
    PdfError::EnableDebug(false);
    PdfError::EnableLogging(false);
    const std::string bytes = Fixture("minimal-xref.pdf");
    PdfSigIncMemDocument doc(bytes.data(), bytes.size());
    EXPECT_EQ(1, doc.GetPageCount());
    ASSERT_EQ(bytes.size(), doc.GetFileSize());
    // Loading may need narrowed fields, but the document must still hand back the bytes it was
    // given, the wide /W included.
    EXPECT_EQ(bytes, std::string(doc.GetFileData(), doc.GetFileSize()));
    doc.Initialize();
    // The second parse meets the same wide stream and must again leave no narrowed bytes in the
    // file data.
    doc.Unintialize();  // parses again
    EXPECT_EQ(1, doc.GetPageCount());
    EXPECT_EQ(bytes, std::string(doc.GetFileData(), doc.GetFileSize()));
}

}  // namespace
