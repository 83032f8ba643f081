// Page objects are made in their document's arena, on large-page blocks,
// with no spare room in their strings and lists; freed room is reused and
// objects made outside an arena go back to the heap.
#include <gtest/gtest.h>

#include <cstdint>

#include "OfdPackage.h"
#include "PageArena.h"
#include "PaginEx.h"

using namespace OfdPackage;

namespace {

const uintptr_t kLargePage = uintptr_t(2) << 20;

uintptr_t BlockOf(const void* p)
{
    return reinterpret_cast<uintptr_t>(p) & ~(kLargePage - 1);
}

TEST(PageArena, ObjectsOfAReadPageLieInLargePagesWithoutSpareRoom)
{
    const QString chinese = QString::fromUtf8("印章文字");
    QMap<QString, QByteArray> files = Basic(1);
    files["Doc_0/Pages/Page_0/Content.xml"] = PageXml(
        "<ofd:Content><ofd:Layer><ofd:TextObject ID=\"1\" Font=\"1\" Size=\"3\" Boundary=\"0 0 50 5\">"
        "<ofd:FillColor Value=\"0 0 0\"/><ofd:TextCode X=\"1\" Y=\"3\">" + chinese.toUtf8() + "</ofd:TextCode>"
        "<ofd:TextCode X=\"1\" Y=\"9\">abc</ofd:TextCode></ofd:TextObject>"
        "<ofd:PathObject ID=\"2\"><ofd:AbbreviatedData>M 0 0 L 1 1</ofd:AbbreviatedData></ofd:PathObject>"
        "</ofd:Layer></ofd:Content>");
    IPaginEx* p = CreatePaginEx(nullptr);
    ASSERT_TRUE(p->OpenStream(Zip(files)));
    p->ReadPageContent(0);
    const Page* page = p->GetPage(0);
    ASSERT_TRUE(page && page->Layers.size() == 1 && page->Layers[0]->GraphicUnits.size() == 2);
    const CT_Text* text = static_cast<const CT_Text*>(page->Layers[0]->GraphicUnits[0]);
    const CT_Path* path = static_cast<const CT_Path*>(page->Layers[0]->GraphicUnits[1]);

    // The first object of the document opens its first block.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(text) % kLargePage, 0u);
    EXPECT_EQ(BlockOf(path), BlockOf(text));
    EXPECT_EQ(BlockOf(text->FillColor), BlockOf(text));
    ASSERT_EQ(text->TextCodes.size(), 2);
    EXPECT_EQ(BlockOf(text->TextCodes[1]), BlockOf(text));
    EXPECT_EQ(text->TextCodes.capacity(), 2);
    EXPECT_EQ(text->TextCodes[0]->Text, chinese);
    EXPECT_EQ(text->TextCodes[0]->Text.capacity(), chinese.size());
    EXPECT_EQ(path->AbbreviatedData.capacity(), path->AbbreviatedData.size());
    DestroyPaginEx(p);
}

TEST(PageArena, FreedRoomIsReusedAndObjectsOutsideAnArenaUseTheHeap)
{
    PageArena arena;
    CT_Text* first = nullptr;
    CT_Path* heap = nullptr;
    {
        PageArena::Scope scope(&arena);
        first = new CT_Text;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(first) % kLargePage, 0u);
        delete first;
        CT_Text* again = new CT_Text;
        EXPECT_EQ(again, first);  // the freed room, not the next one
        first = again;
        {
            PageArena::Scope none(nullptr);
            heap = new CT_Path;
        }
        EXPECT_NE(BlockOf(heap), BlockOf(first));
        delete heap;  // back to the heap, though an arena is current
    }
    // Made in the arena, freed outside its scope: back to the arena.
    CT_Color* colour = nullptr;
    {
        PageArena::Scope scope(&arena);
        colour = new CT_Color;
    }
    EXPECT_EQ(BlockOf(colour), BlockOf(first));
    delete colour;
    delete first;
}

} // namespace
