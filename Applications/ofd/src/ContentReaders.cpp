#include "ContentReaders.h"

#include <QVarLengthArray>

#include <cstring>
#include <string>

#include "ShadingReaders.h"
#include "XmlValues.h"

using namespace XmlValues;

namespace {

// The attributes the object readers know, each element's found in one pass
// over its attributes (a page holds many objects with many attributes).
enum Name {
    ID, BOUNDARY, VISIBLE, CTM, DRAW_PARAM, LINE_WIDTH, CAP, JOIN, MITER_LIMIT, DASH_OFFSET, DASH_PATTERN, ALPHA,
    FONT, SIZE, STROKE, FILL, HSCALE, ITALIC, READ_DIRECTION, CHAR_DIRECTION, WEIGHT, RULE, RESOURCE_ID,
    SUBSTITUTION, IMAGE_MASK, VALUE, INDEX, COLOR_SPACE, X, Y, DELTA_X, DELTA_Y, NAME_COUNT
};

const char* const kNames[NAME_COUNT] = {
    "ID", "Boundary", "Visible", "CTM", "DrawParam", "LineWidth", "Cap", "Join", "MiterLimit", "DashOffset",
    "DashPattern", "Alpha", "Font", "Size", "Stroke", "Fill", "HScale", "Italic", "ReadDirection", "CharDirection",
    "Weight", "Rule", "ResourceID", "Substitution", "ImageMask", "Value", "Index", "ColorSpace", "X", "Y",
    "DeltaX", "DeltaY"};

class Attributes {
public:
    explicit Attributes(const XMLElement* elem)
    {
        for (const tinyxml2::XMLAttribute* a = elem->FirstAttribute(); a; a = a->Next()) {
            const char* name = a->Name();
            for (int n = 0; n < NAME_COUNT; ++n) {
                if (name[0] == kNames[n][0] && strcmp(name, kNames[n]) == 0) {
                    if (!m_values[n])  // the first of a name counts
                        m_values[n] = a->Value();
                    break;
                }
            }
        }
    }
    const char* operator[](Name n) const { return m_values[n]; }

private:
    const char* m_values[NAME_COUNT] = {};
};

// Objects next to each other often repeat a value: a colour, a matrix, an
// offset list. The value last built from the same text is shared
// (Qt's implicit sharing) instead of being built and held again.
template <typename T>
class Recent {
public:
    // key: a number the value depends on besides the text.
    template <typename Make>
    T Get(const char* text, Make make, int key = 0)
    {
        if (!text)
            return make(text);
        const size_t length = strlen(text);
        if (m_valid && m_key == key && m_text.size() == length && memcmp(m_text.data(), text, length) == 0)
            return m_value;
        m_value = make(text);
        m_text.assign(text, length);
        m_key = key;
        m_valid = true;
        return m_value;
    }

private:
    std::string m_text;
    int m_key = 0;
    T m_value;
    bool m_valid = false;
};

// One set per reading thread: page files and resource files are read on
// several threads at once.
struct RecentValues {
    Recent<QVector<double>> colour;
    Recent<QVector<double>> offsetsX;
    Recent<QVector<double>> offsetsY;
    Recent<QVector<float>> matrix;
};

RecentValues& Recents()
{
    static thread_local RecentValues values;
    return values;
}

QVector<double> ColourValue(const char* text)
{
    QVector<double> value = ComponentList(text, kMaxColorItems);
    value.squeeze();  // kept in a block of its size
    return value;
}

void ReadUnit(CT_GraphicUnit* unit, const Attributes& a)
{
    unit->Boundary = Box(a[BOUNDARY]);
    unit->Visible = FlagOf(a[VISIBLE], true);
    unit->CTM = Recents().matrix.Get(a[CTM], [](const char* t) { return FloatList(t, kMaxMatrixItems); });
    unit->DrawParam = IntOf(a[DRAW_PARAM]);
    unit->LineWidth = FloatOf(a[LINE_WIDTH], 0.353f);
    unit->Cap = a[CAP] ? StringOf(a[CAP]) : QStringLiteral("Butt");
    unit->Join = a[JOIN] ? StringOf(a[JOIN]) : QStringLiteral("Miter");
    unit->MiterLimit = FloatOf(a[MITER_LIMIT], 4.234f);
    unit->DashOffset = FloatOf(a[DASH_OFFSET]);
    unit->DashPattern = FloatList(a[DASH_PATTERN], CT_GraphicUnit::kMaxDashes);
    unit->Alpha = IntOf(a[ALPHA], 255);
    unit->Written = (a[LINE_WIDTH] ? CT_GraphicUnit::WROTE_LINE_WIDTH : 0) | (a[CAP] ? CT_GraphicUnit::WROTE_CAP : 0) |
                    (a[JOIN] ? CT_GraphicUnit::WROTE_JOIN : 0) |
                    (a[MITER_LIMIT] ? CT_GraphicUnit::WROTE_MITER_LIMIT : 0) |
                    (a[DASH_OFFSET] ? CT_GraphicUnit::WROTE_DASH_OFFSET : 0) |
                    (a[DASH_PATTERN] ? CT_GraphicUnit::WROTE_DASH_PATTERN : 0);
}

// A colour without the shadings it may hold.
CT_Color* PlainColor(const XMLElement* elem)
{
    if (!elem)
        return nullptr;
    const Attributes a(elem);
    CT_Color* color = new CT_Color;
    color->Value = Recents().colour.Get(a[VALUE], ColourValue);
    color->Index = IntOf(a[INDEX]);
    color->ColorSpace = IntOf(a[COLOR_SPACE]);
    color->Alpha = DoubleOf(a[ALPHA], 255);
    return color;
}

// Most clips of one object, and most areas of one clip, kept.
const int kMaxClips = 16;
const int kMaxClipAreas = 64;

// Set while the areas of a clip are read: an area's own clips are not read
// (nesting cannot recurse).
thread_local bool t_inClip = false;

// The children of an object its reader takes, found in one pass over them:
// the first of each kind, and every text code and glyph transform in order.
struct Children {
    explicit Children(const XMLElement* elem)
    {
        for (const XMLElement* c = elem->FirstChildElement(); c; c = c->NextSiblingElement()) {
            const char* name = c->Name();
            if (strncmp(name, "ofd:", 4) != 0)
                continue;
            name += 4;
            if (!strcmp(name, "TextCode"))
                codes.append(c);
            else if (!strcmp(name, "CGTransform"))
                transforms.append(c);
            else
                for (auto& kind : firsts)
                    if (!kind.elem && !strcmp(name, kind.name))
                        kind.elem = c;
        }
    }
    const XMLElement* Fill() const { return firsts[0].elem; }
    const XMLElement* Stroke() const { return firsts[1].elem; }
    const XMLElement* Clips() const { return firsts[2].elem; }
    const XMLElement* Data() const { return firsts[3].elem; }
    const XMLElement* Border() const { return firsts[4].elem; }

    struct {
        const char* name;
        const XMLElement* elem;
    } firsts[5] = {{"FillColor", nullptr}, {"StrokeColor", nullptr}, {"Clips", nullptr}, {"AbbreviatedData", nullptr},
                   {"Border", nullptr}};
    QVarLengthArray<const XMLElement*, 4> codes;
    QVarLengthArray<const XMLElement*, 2> transforms;
};

// The object's "ofd:Clips", each area a path or a text.
void ReadClips(CT_GraphicUnit* unit, const XMLElement* found)
{
    const XMLElement* clips = t_inClip ? nullptr : found;
    if (!clips)
        return;
    t_inClip = true;
    struct Done {
        ~Done() { t_inClip = false; }
    } done;
    for (const XMLElement* c = clips->FirstChildElement("ofd:Clip"); c && unit->Clips.size() < kMaxClips;
         c = c->NextSiblingElement("ofd:Clip")) {
        CT_Clip* clip = new CT_Clip;
        for (const XMLElement* e = c->FirstChildElement("ofd:Area"); e && clip->Areas.size() < kMaxClipAreas;
             e = e->NextSiblingElement("ofd:Area")) {
            Area* area = new Area;
            area->DrawParam = Int(e, "DrawParam");
            area->CTM = FloatList(e->Attribute("CTM"), kMaxMatrixItems);
            if (const XMLElement* path = e->FirstChildElement("ofd:Path"))
                area->Path = GetPathObject(path);
            else if (const XMLElement* text = e->FirstChildElement("ofd:Text"))
                area->Text = GetTextObject(text);
            clip->Areas.append(area);
        }
        unit->Clips.append(clip);
    }
}

// The offsets of a code without an offset list: one list shared by all
// (most codes lack DeltaY, many DeltaX).
const QVector<double>& NoOffsets()
{
    static const QVector<double> none = DeltaList(nullptr, 1);
    return none;
}

int CharacterCount(const QString& text)
{
    int count = 0;
    for (const QChar c : text)
        count += !c.isLowSurrogate();
    return count;
}

// The offsets of a code of that many characters, shared with the code
// before when it had the same list and length.
QVector<double> Offsets(Recent<QVector<double>>& recent, const char* text, int characters)
{
    if (!text)
        return NoOffsets();
    return recent.Get(text, [characters](const char* t) { return DeltaList(t, characters); }, characters);
}

} // namespace

CT_Color* GetColor(const XMLElement* elem)
{
    CT_Color* color = PlainColor(elem);
    if (color && elem->FirstChildElement())
        ReadShading(color, elem, PlainColor);
    return color;
}

void GetGraphicUnit(CT_GraphicUnit* unit, const XMLElement* elem)
{
    ReadUnit(unit, Attributes(elem));
}

CT_Path* GetPathObject(const XMLElement* elem)
{
    const Attributes a(elem);
    const Children children(elem);
    CT_Path* path = new CT_Path;
    path->ID = IntOf(a[ID]);
    path->Stroke = FlagOf(a[STROKE], true);
    path->Fill = FlagOf(a[FILL], false);
    path->Rule = a[RULE] ? StringOf(a[RULE]) : QStringLiteral("NonZero");
    path->FillColor = GetColor(children.Fill());
    path->StrokeColor = GetColor(children.Stroke());
    path->AbbreviatedData = StringOf(RawText(children.Data()));
    ReadUnit(path, a);
    ReadClips(path, children.Clips());
    return path;
}

CT_Text* GetTextObject(const XMLElement* elem)
{
    const Attributes a(elem);
    CT_Text* text = new CT_Text;
    text->ID = IntOf(a[ID]);
    text->Font = IntOf(a[FONT]);
    text->Size = FloatOf(a[SIZE]);
    text->Stroke = FlagOf(a[STROKE], false);
    text->Fill = FlagOf(a[FILL], true);
    text->HScale = FloatOf(a[HSCALE], 1.0f);
    text->Italic = FlagOf(a[ITALIC], false);
    text->ReadDirection = IntOf(a[READ_DIRECTION]);
    text->CharDirection = IntOf(a[CHAR_DIRECTION]);
    text->Weight = IntOf(a[WEIGHT], 400);
    const Children children(elem);
    text->FillColor = GetColor(children.Fill());
    text->StrokeColor = GetColor(children.Stroke());
    for (const XMLElement* e : children.transforms) {
        CT_CGTransform* transform = new CT_CGTransform;
        transform->CodePosition = Int(e, "CodePosition");
        transform->CodeCount = Int(e, "CodeCount");
        // The glyphs the transform declares (one when it declares none), no more.
        transform->GlyphCount = Int(e, "GlyphCount", 1);
        transform->Glyphs = FloatList(RawText(e->FirstChildElement("ofd:Glyphs")), transform->GlyphCount);
        text->CGTransforms.append(transform);
    }
    for (const XMLElement* e : children.codes) {
        const Attributes c(e);
        TextCode* code = new TextCode;
        code->X = FloatOf(c[X]);
        code->Y = FloatOf(c[Y]);
        code->Text = Text(e);
        const int characters = CharacterCount(code->Text);
        code->DeltaX = Offsets(Recents().offsetsX, c[DELTA_X], characters);
        code->DeltaY = Offsets(Recents().offsetsY, c[DELTA_Y], characters);
        text->TextCodes.append(code);
    }
    text->TextCodes.squeeze();  // appending left room for more
    ReadUnit(text, a);
    ReadClips(text, children.Clips());
    return text;
}

CT_Image* GetImageObject(const XMLElement* elem)
{
    const Attributes a(elem);
    CT_Image* image = new CT_Image;
    image->ID = IntOf(a[ID]);
    image->ResourceID = IntOf(a[RESOURCE_ID]);
    image->Substitution = IntOf(a[SUBSTITUTION]);
    image->ImageMask = IntOf(a[IMAGE_MASK]);
    const Children children(elem);
    if (const XMLElement* e = children.Border()) {
        Border* border = new Border;
        border->LineWidth = Float(e, "LineWidth", 0.353f);
        border->HorizonalCornerRadius = Float(e, "HorizonalCornerRadius");
        border->VerticalCornerRadius = Float(e, "VerticalCornerRadius");
        border->DashOffset = Float(e, "DashOffset");
        border->DashPattern = FloatList(e->Attribute("DashPattern"), CT_GraphicUnit::kMaxDashes);
        border->BorderColor = GetColor(e->FirstChildElement("ofd:BorderColor"));
        image->Border = border;
    }
    ReadUnit(image, a);
    ReadClips(image, children.Clips());
    return image;
}

CT_Composite* GetmCompositeObject(const XMLElement* elem)
{
    const Attributes a(elem);
    CT_Composite* composite = new CT_Composite;
    composite->ID = IntOf(a[ID]);
    composite->ResourceID = IntOf(a[RESOURCE_ID]);
    ReadUnit(composite, a);
    ReadClips(composite, Children(elem).Clips());
    return composite;
}
