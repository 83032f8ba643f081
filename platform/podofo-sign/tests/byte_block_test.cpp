// The growable block that holds a document and the update written after it.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <cstring>
#include <memory>
#include <string>

#include "PdfBlockOutputDevice.h"
#include "PdfByteBlock.h"
#include "PdfMemoryBuf.h"

using namespace PoDoFo;

namespace {

// Occupies the page right after the block, so that growing must move it.
struct Blocker {
    void* page;
    explicit Blocker(const PdfByteBlock& block) {
        const size_t size = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        page = mmap(block.Data() + block.Capacity(), size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE,
                    -1, 0);
        if (page == MAP_FAILED) page = nullptr;
    }
    ~Blocker() {
        if (page) munmap(page, static_cast<size_t>(sysconf(_SC_PAGESIZE)));
    }
};

TEST(PdfByteBlockTest, GrowingKeepsTheBytesWhereverTheBlockGoes) {
    const std::string text = "%PDF-1.7 the loaded bytes";
    for (const bool adopted : {false, true}) {
        PdfByteBlock block;
        if (adopted) {
            char* bytes = static_cast<char*>(std::malloc(text.size()));
            std::memcpy(bytes, text.data(), text.size());
            block.AdoptMalloc(bytes, text.size());
        } else {
            block.Reserve(text.size());
            std::memcpy(block.Data(), text.data(), text.size());
        }
        ASSERT_GE(block.Capacity(), text.size());
        // A mapped block cannot grow where it is; an adopted one is mapped anew.
        std::unique_ptr<Blocker> blocker(adopted ? nullptr : new Blocker(block));
        ASSERT_TRUE(adopted || blocker->page) << "the page after the block is taken";
        const char* before = block.Data();
        block.Reserve(block.Capacity() + 1);
        EXPECT_NE(before, block.Data()) << adopted;
        EXPECT_EQ(text, std::string(block.Data(), text.size())) << adopted;
        block.Reserve(1);  // never shrinks
        EXPECT_EQ(text, std::string(block.Data(), text.size())) << adopted;
    }
}

// The kernel's flags of the mapping that holds `at` ("hg": large pages advised).
std::string MappingFlags(const void* at) {
    std::ifstream maps("/proc/self/smaps");
    const uintptr_t address = reinterpret_cast<uintptr_t>(at);
    bool inside = false;
    for (std::string line; std::getline(maps, line);) {
        unsigned long long from = 0, to = 0;
        if (std::sscanf(line.c_str(), "%llx-%llx ", &from, &to) == 2)
            inside = address >= from && address < to;
        else if (inside && line.compare(0, 8, "VmFlags:") == 0)
            return line.substr(8) + " ";
    }
    return "";
}

TEST(PdfByteBlockTest, LargeDocumentsTakeLargePagesOnlyWhereTheirBytesFillThemAndStillGrow) {
    const size_t large = size_t(2) << 20;
    // Sizes of loaded documents: a short and a long tail after whole large pages.
    const struct {
        size_t bytes;
        size_t spare;
    } cases[] = {{9 * large / 2 + 4096 + 17, 16 << 20}, {5 * large - 1, 16 << 20}, {6 * large + 3, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        PdfByteBlock block;
        block.Reserve(c.bytes, c.spare);
        for (size_t i = 0; i < c.bytes; i += 4093) block.Data()[i] = static_cast<char>(i % 251);
        const bool advised = MappingFlags(block.Data()).find(" hg ") != std::string::npos;
        if (advised) {
            EXPECT_EQ(std::string::npos, MappingFlags(block.Data() + c.bytes - 1).find(" hg "))
                << "the large page the bytes only start is not asked for";
        } else {
            std::printf("large pages are not offered here: only growth is checked\n");
        }
        // Growing past the capacity (the room after it taken, too) keeps every byte.
        for (const bool blocked : {false, true}) {
            std::unique_ptr<Blocker> blocker(blocked ? new Blocker(block) : nullptr);
            ASSERT_NO_THROW(block.Reserve(block.Capacity() + 1));
            for (size_t i = 0; i < c.bytes; i += 4093)
                ASSERT_EQ(static_cast<char>(i % 251), block.Data()[i]) << i << (blocked ? " blocked" : "");
        }
    }
}

TEST(PdfBlockOutputDeviceTest, WritesAfterTheDocumentAndFollowsAMove) {
    const std::string doc = "%PDF-1.7 document";
    PdfByteBlock block;
    block.Reserve(doc.size());
    std::memcpy(block.Data(), doc.data(), doc.size());
    Blocker blocker(block);
    ASSERT_NE(nullptr, blocker.page);

    // A reader over the document, kept pointing at it by the callback.
    PdfMemoryBuf reader(block.Data(), doc.size());
    reader.pubseekpos(4, std::ios_base::in);
    int moves = 0;
    PdfBlockOutputDevice device(&block, doc.size(), [&] {
        ++moves;
        reader.Rebase(block.Data(), doc.size());
    });
    EXPECT_EQ(doc.size(), device.Tell());
    EXPECT_EQ(doc.size(), device.GetLength());

    const std::string update(block.Capacity(), 'u');  // more than the room left
    device.Print("%s %d\n", "obj", 7);
    device.Write(update.data(), update.size());
    EXPECT_EQ(1, moves);
    EXPECT_EQ(doc.size() + 6 + update.size(), device.GetLength());
    EXPECT_EQ(doc + "obj 7\n" + update, std::string(block.Data(), device.GetLength()));
    EXPECT_EQ('-', reader.sgetc()) << "the reader keeps its place in the moved block";

    // Reading and overwriting inside the update; the document stays as it is.
    device.Seek(doc.size());
    char got[6];
    EXPECT_EQ(sizeof(got), device.Read(got, sizeof(got)));
    EXPECT_EQ("obj 7\n", std::string(got, sizeof(got)));
    device.Seek(doc.size() + 4);
    device.Write("8", 1);
    EXPECT_EQ(doc + "obj 8\n", std::string(block.Data(), doc.size() + 6));
    device.Seek(3);
    EXPECT_THROW(device.Write("x", 1), PdfError);
    EXPECT_THROW(device.Seek(device.GetLength() + 1), PdfError);
    EXPECT_EQ(doc, std::string(block.Data(), doc.size()));
}

}  // namespace
