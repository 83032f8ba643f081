// What the page model keeps for drawing: colour components as written,
// shadings, clips, which line attributes were written, the document's
// default colour space, and lists only as long as drawing uses them.
#include <gtest/gtest.h>

#include "OfdPackage.h"
#include "OFDTypes.h"
#include "PaginEx.h"

namespace {

// A one-page package whose page layer holds `objects`.
class OnePage {
public:
    // Builds the package in memory, opens it and reads its page, so a test can go straight to
    // Units() and Doc(). `common` is extra markup for the end of CommonData; `more` adds or
    // replaces whole files by their path in the package.
    explicit OnePage(const QByteArray& objects, const QByteArray& common = QByteArray(),
                     const QMap<QString, QByteArray>& more = {})
        : m_library(CreatePaginEx(nullptr))
    {
        // The order of the writes below decides who wins: `more` overrides the basic files, a
        // non-empty `common` then replaces Doc_0/Document.xml, and the page content is always
        // written last.
        QMap<QString, QByteArray> files = OfdPackage::Basic(1);
        for (auto it = more.begin(); it != more.end(); ++it)
            files[it.key()] = it.value();
        if (!common.isEmpty())
            files["Doc_0/Document.xml"] = OfdPackage::Xml(
                "ofd:Document", "<ofd:CommonData><ofd:MaxUnitID>9</ofd:MaxUnitID><ofd:PageArea><ofd:PhysicalBox>0 0 "
                                "210 297</ofd:PhysicalBox></ofd:PageArea>" + common + "</ofd:CommonData><ofd:Pages>"
                                "<ofd:Page ID=\"1\" BaseLoc=\"Pages/Page_0/Content.xml\"/></ofd:Pages>");
        files["Doc_0/Pages/Page_0/Content.xml"] =
            OfdPackage::PageXml("<ofd:Content><ofd:Layer ID=\"2\">" + objects + "</ofd:Layer></ofd:Content>");
        // An ASSERT macro returns from its function and cannot be used in a constructor, so a
        // failed open is only recorded here and the test goes on.
        EXPECT_TRUE(m_library->OpenStream(OfdPackage::Zip(files)));
        m_library->ReadPageContent(0);
    }
    // Units() and Doc() hand out pointers obtained from the library, so they are for use only
    // while this object lives.
    ~OnePage() { DestroyPaginEx(m_library); }
    const QVector<CT_GraphicUnit*>& Units() const
    {
        // Gives the returned reference something lasting to bind to when the page or its layer is
        // missing; the tests then fail on their size check instead of reading a missing layer.
        static const QVector<CT_GraphicUnit*> none;
        const Page* page = m_library->GetPage(0);
        return page && !page->Layers.isEmpty() ? page->Layers[0]->GraphicUnits : none;
    }
    const Document* Doc() const { return m_library->GetOFD()->DocBodies[0]->Document; }

private:
    IPaginEx* m_library;
};

// The cast is unchecked: unit i must come from an ofd:PathObject. Past the last unit the result is
// null, which the tests rule out by asserting the unit count before they dereference it.
const CT_Path* PathAt(const OnePage& page, int i)
{
    return page.Units().size() > i ? static_cast<const CT_Path*>(page.Units()[i]) : nullptr;
}

}  // namespace

TEST(DrawingModel, ColoursKeepTheirComponentsAndShadings)
{
    // Three paths: one with plain colours, one with an axial fill and a radial stroke, one with a
    // Gouraud fill. The first axial segment's colour holds a shading of its own, and the second
    // segment has no Position, for the checks on nesting and on absent values.
    OnePage page(
        "<ofd:PathObject ID=\"3\" Boundary=\"0 0 9 9\"><ofd:FillColor Value=\"128\" ColorSpace=\"4\"/>"
        "<ofd:StrokeColor Value=\"0 #FF 255 0\"/><ofd:AbbreviatedData>M 0 0</ofd:AbbreviatedData></ofd:PathObject>"
        "<ofd:PathObject ID=\"5\" Boundary=\"0 0 9 9\"><ofd:FillColor><ofd:AxialShd StartPoint=\"1 2\" "
        "EndPoint=\"3 4\" Extend=\"2\" MapType=\"Repeat\" MapUnit=\"5\"><ofd:Segment Position=\"0.25\"><ofd:Color "
        "Value=\"1 2 3\"><ofd:AxialShd/></ofd:Color></ofd:Segment><ofd:Segment><ofd:Color Value=\"4 5 6\"/>"
        "</ofd:Segment></ofd:AxialShd></ofd:FillColor><ofd:StrokeColor><ofd:RadialShd StartPoint=\"1 1\" "
        "EndPoint=\"2 2\" StartRadius=\"1\" EndRadius=\"7\" Eccentricity=\"0.5\" Angle=\"30\"/></ofd:StrokeColor>"
        "<ofd:AbbreviatedData>M 0 0</ofd:AbbreviatedData></ofd:PathObject>"
        "<ofd:PathObject ID=\"6\" Boundary=\"0 0 9 9\"><ofd:FillColor><ofd:GouraudShd><ofd:Point X=\"1\" Y=\"2\" "
        "EdgeFlag=\"1\"><ofd:Color Value=\"9 9 9\"/></ofd:Point><ofd:BackColor Value=\"7 7 7\"/></ofd:GouraudShd>"
        "</ofd:FillColor><ofd:AbbreviatedData>M 0 0</ofd:AbbreviatedData></ofd:PathObject>",
        "<ofd:DefaultCS>4</ofd:DefaultCS>");
    ASSERT_EQ(page.Units().size(), 3);
    EXPECT_EQ(page.Doc()->CommonData->DefaultCS, 4);
    const CT_Path* plain = PathAt(page, 0);
    EXPECT_EQ(plain->FillColor->Value, QVector<double>{128});
    EXPECT_EQ(plain->FillColor->ColorSpace, 4);
    // "#FF" is read as hexadecimal 255, next to the decimal 255 that follows it; components are
    // kept as written, not scaled.
    EXPECT_EQ(plain->StrokeColor->Value, (QVector<double>{0, 255, 255, 0}));

    const CT_AxialShd* axial = PathAt(page, 1)->FillColor->AxialShd;
    ASSERT_NE(axial, nullptr);
    EXPECT_EQ(axial->StartPoint, QPointF(1, 2));
    EXPECT_EQ(axial->EndPoint, QPointF(3, 4));
    EXPECT_EQ(axial->Extend, 2);
    EXPECT_EQ(axial->MapType, "Repeat");
    EXPECT_EQ(axial->MapUnit, 5);
    ASSERT_EQ(axial->Segments.size(), 2);
    EXPECT_EQ(axial->Segments[0]->Position, 0.25);
    // A negative value marks the absent position, so it stays distinct from a written 0.
    EXPECT_LT(axial->Segments[1]->Position, 0);  // not written
    EXPECT_EQ(axial->Segments[1]->Color->Value, (QVector<double>{4, 5, 6}));
    // A colour inside a shading is plain: no shading nests.
    EXPECT_EQ(axial->Segments[0]->Color->AxialShd, nullptr);
    const CT_RadialShd* radial = PathAt(page, 1)->StrokeColor->RadialShd;
    ASSERT_NE(radial, nullptr);
    EXPECT_EQ(radial->StartRadius, 1);
    EXPECT_EQ(radial->EndRadius, 7);
    EXPECT_EQ(radial->Eccentricity, 0.5);
    EXPECT_EQ(radial->Angle, 30);
    const CT_GouraudShd* gouraud = PathAt(page, 2)->FillColor->GouraudShd;
    ASSERT_NE(gouraud, nullptr);
    ASSERT_EQ(gouraud->Points.size(), 1);
    EXPECT_EQ(gouraud->Points[0]->X, 1);
    EXPECT_EQ(gouraud->Points[0]->EdgeFlag, 1);
    EXPECT_EQ(gouraud->Points[0]->Color->Value, (QVector<double>{9, 9, 9}));
    EXPECT_EQ(gouraud->BackColor->Value, (QVector<double>{7, 7, 7}));
}

// Each clip keeps its areas; an area's own clips are not read.
TEST(DrawingModel, ClipsAndWrittenLineAttributes)
{
    // Goes inside the path of a clip area below, where the reader is expected to drop it.
    const QByteArray inner = "<ofd:Clips><ofd:Clip><ofd:Area><ofd:Path Boundary=\"0 0 1 1\"><ofd:AbbreviatedData>"
                             "M 0 0</ofd:AbbreviatedData></ofd:Path></ofd:Area></ofd:Clip></ofd:Clips>";
    OnePage page("<ofd:PathObject ID=\"3\" Boundary=\"0 0 9 9\" LineWidth=\"0.353\" Cap=\"Round\" DashPattern=\"1 2\">"
                 "<ofd:Clips><ofd:Clip><ofd:Area CTM=\"1 0 0 1 2 3\" DrawParam=\"8\"><ofd:Path Boundary=\"0 0 5 5\" "
                 "Rule=\"Even-Odd\">" + inner + "<ofd:AbbreviatedData>M 0 0 L 5 5</ofd:AbbreviatedData></ofd:Path>"
                 "</ofd:Area><ofd:Area><ofd:Text Boundary=\"0 0 5 5\" Font=\"1\" Size=\"2\"><ofd:TextCode X=\"0\" "
                 "Y=\"2\">A</ofd:TextCode></ofd:Text></ofd:Area></ofd:Clip><ofd:Clip/></ofd:Clips>"
                 "<ofd:AbbreviatedData>M 0 0</ofd:AbbreviatedData></ofd:PathObject>"
                 "<ofd:PathObject ID=\"4\" Boundary=\"0 0 9 9\"><ofd:AbbreviatedData>M 0 0</ofd:AbbreviatedData>"
                 "</ofd:PathObject>");
    ASSERT_EQ(page.Units().size(), 2);
    const CT_Path* clipped = PathAt(page, 0);
    ASSERT_EQ(clipped->Clips.size(), 2);
    ASSERT_EQ(clipped->Clips[0]->Areas.size(), 2);
    // An empty ofd:Clip still takes its place in the list, with no areas.
    EXPECT_TRUE(clipped->Clips[1]->Areas.isEmpty());
    const Area* first = clipped->Clips[0]->Areas[0];
    EXPECT_EQ(first->CTM, (QVector<float>{1, 0, 0, 1, 2, 3}));
    EXPECT_EQ(first->DrawParam, 8);
    ASSERT_NE(first->Path, nullptr);
    EXPECT_EQ(first->Path->AbbreviatedData, "M 0 0 L 5 5");
    EXPECT_EQ(first->Path->Rule, "Even-Odd");
    // The clips from `inner` are gone, while the path's own data and rule were kept.
    EXPECT_TRUE(first->Path->Clips.isEmpty());
    ASSERT_NE(clipped->Clips[0]->Areas[1]->Text, nullptr);
    EXPECT_EQ(clipped->Clips[0]->Areas[1]->Text->TextCodes.size(), 1);
    // A width written at its default value still counts as written.
    EXPECT_EQ(clipped->Written, CT_GraphicUnit::WROTE_LINE_WIDTH | CT_GraphicUnit::WROTE_CAP |
                                    CT_GraphicUnit::WROTE_DASH_PATTERN);
    // The second path writes no line attribute, so no bit is set.
    EXPECT_EQ(PathAt(page, 1)->Written, 0);
}

// Lists are kept only as far as drawing can use them: a palette to the
// entries an index of its bit depth reaches, a dash pattern to the lengths a
// pen takes, a glyph list to the glyphs its transform declares.
TEST(DrawingModel, ListsKeepWhatDrawingCanUse)
{
    // For 1, 2, 4, 8 and 16 bits the limit is two to that power, so 4 bits keep 16 entries. A
    // depth of 3, or none written, is treated as 8 bits and keeps 256.
    const struct {
        const char* bits;  // as written; null: not written
        int entries;       // kept of one more written
    } spaces[] = {{"1", 2}, {"2", 4}, {"4", 16}, {"8", 256}, {"16", 65536}, {"3", 256}, {nullptr, 256}};
    QByteArray list;
    // Each palette gets one entry more than may be kept, so 65537 are written for 16 bits. The ID
    // repeats the bit depth, with 0 for the row that writes none, which lets the loop below find
    // each space again.
    for (const auto& s : spaces)
        list += "<ofd:ColorSpace ID=\"" + QByteArray(s.bits ? s.bits : "0") + "\"" +
                (s.bits ? QByteArray(" BitsPerComponent=\"") + s.bits + "\"" : QByteArray()) + "><ofd:Palette>" +
                QByteArray("<ofd:CV>1 2 3</ofd:CV>").repeated(s.entries + 1) + "</ofd:Palette></ofd:ColorSpace>";
    // 2^20 items is exactly kMaxListItems, so the general list limit would keep them all; the
    // short lists expected below have to come from the tighter limit of each use.
    const QByteArray dashes = QByteArray("1 ").repeated(1 << 20);
    const QByteArray million = "<ofd:DrawParam ID=\"8\" DashPattern=\"" + dashes + "\"/>";
    // The same long list is given to a path, an image border, a glyph list and, through
    // PublicRes.xml, a shared DrawParam. The PublicRes element in the common data names that
    // resource file.
    OnePage page("<ofd:PathObject ID=\"3\" Boundary=\"0 0 9 9\" DashPattern=\"" + dashes + "\">"
                 "<ofd:AbbreviatedData>M 0 0 L 9 9</ofd:AbbreviatedData></ofd:PathObject>"
                 "<ofd:ImageObject ID=\"4\" Boundary=\"0 0 9 9\"><ofd:Border DashPattern=\"" + dashes + "\"/>"
                 "</ofd:ImageObject>"
                 "<ofd:TextObject ID=\"5\" Boundary=\"0 0 9 9\" Font=\"1\" Size=\"3\">"
                 "<ofd:CGTransform CodePosition=\"0\" GlyphCount=\"3\"><ofd:Glyphs>" + dashes + "</ofd:Glyphs>"
                 "</ofd:CGTransform><ofd:CGTransform CodePosition=\"1\"><ofd:Glyphs>7 8 9</ofd:Glyphs>"
                 "</ofd:CGTransform><ofd:TextCode X=\"0\" Y=\"2\">AB</ofd:TextCode></ofd:TextObject>",
                 "<ofd:PublicRes>PublicRes.xml</ofd:PublicRes>",
                 {{"Doc_0/PublicRes.xml", OfdPackage::Xml("ofd:Res", "<ofd:ColorSpaces>" + list + "</ofd:ColorSpaces>"
                                                          "<ofd:DrawParams>" + million + "</ofd:DrawParams>")}});
    for (const auto& s : spaces) {
        // Names the row in a failure message, since all rows share the same checks.
        SCOPED_TRACE(s.bits ? s.bits : "not written");
        const CT_ColorSpace* space = page.Doc()->ColorSpaces.value(s.bits ? atoi(s.bits) : 0);
        ASSERT_TRUE(space && space->Palette);
        EXPECT_EQ(space->Palette->CVs.size(), s.entries);
        // The last kept entry is a whole colour, so the cut falls between entries.
        EXPECT_EQ(*space->Palette->CVs.last(), (QVector<float>{1, 2, 3}));
    }
    ASSERT_EQ(page.Units().size(), 3);
    // Compares the values as well as the length: kMaxDashes ones.
    EXPECT_EQ(PathAt(page, 0)->DashPattern, QVector<float>(CT_GraphicUnit::kMaxDashes, 1));
    const CT_Image* image = static_cast<const CT_Image*>(page.Units()[1]);
    ASSERT_NE(image->Border, nullptr);
    EXPECT_EQ(image->Border->DashPattern.size(), CT_GraphicUnit::kMaxDashes);
    ASSERT_NE(page.Doc()->DrawParams.value(8), nullptr);
    EXPECT_EQ(page.Doc()->DrawParams.value(8)->DashPattern.size(), CT_GraphicUnit::kMaxDashes);
    // The casts follow the order of the objects in the markup: path, image, text.
    const CT_Text* text = static_cast<const CT_Text*>(page.Units()[2]);
    ASSERT_EQ(text->CGTransforms.size(), 2);
    // GlyphCount is 3, so three of the 2^20 glyphs stay.
    EXPECT_EQ(text->CGTransforms[0]->Glyphs, (QVector<float>{1, 1, 1}));
    // Without a GlyphCount the transform counts as one glyph, so only 7 of "7 8 9" is kept.
    EXPECT_EQ(text->CGTransforms[1]->Glyphs, (QVector<float>{7}));
}
