// Page content: templates, layers and the page objects (paths, text, images,
// composite objects) with their colours. Lengths in millimetres as written.
#pragma once

#include <QPointF>
#include <QRectF>
#include <QString>
#include <QVector>

#include <cstddef>

#include "DefinitionTypes.h"

class Appearance;
class CT_Color;

#define OFD_NO_COPY(Class)                 \
    Class(const Class&) = delete;          \
    Class& operator=(const Class&) = delete

// Page objects are made in the arena of the document whose page is being
// read (see the library's PageArena), otherwise on the heap; `delete` gives
// them back to where they came from.
class PageObject {
public:
    static void* operator new(size_t bytes);
    static void operator delete(void* object, size_t bytes);
};

class Template {
public:
    int TemplateID = -1;
    QString ZOrder = QStringLiteral("Background");
};

class CT_GraphicUnit;
class PageBlock;

class CT_PageBlock {
public:
    CT_PageBlock() = default;
    virtual ~CT_PageBlock();
    OFD_NO_COPY(CT_PageBlock);

    QVector<CT_GraphicUnit*> GraphicUnits;  // owned
    QVector<PageBlock*> PageBlocks;         // owned; nested blocks in file order
};

class Layer : public CT_PageBlock {
public:
    ~Layer() override;

    QString Type = QStringLiteral("Body");
    int DrawParam = 0;
    int ID = -1;
};

class PageBlock : public CT_PageBlock {
public:
    ~PageBlock() override;

    int ID = 0;
    // Number of the enclosing block's GraphicUnits written before this
    // block: it is drawn after those and before the rest.
    int Position = 0;
};

// The cell of a tiling pattern.
class CellContent : public CT_PageBlock {
public:
    ~CellContent() override;
};

class CT_Path;
class CT_Text;

// Patterns are declared and freed, never read.
class CT_Pattern {
public:
    CT_Pattern() = default;
    ~CT_Pattern();
    OFD_NO_COPY(CT_Pattern);
    double Width = 0, Height = 0, XStep = 0, YStep = 0;
    QString ReflectMethod;
    QString RelativeTo;
    QVector<float> CTM;
    ::CellContent* CellContent = nullptr;  // owned
};

class Segment {
public:
    Segment() = default;
    ~Segment();
    OFD_NO_COPY(Segment);
    double Position = -1;  // 0..1 along the shading; negative when not written
    CT_Color* Color = nullptr;  // owned
};

class Point {
public:
    Point() = default;
    ~Point();
    OFD_NO_COPY(Point);
    double X = 0, Y = 0;
    int EdgeFlag = 0;
    CT_Color* Color = nullptr;  // owned
};

class CT_AxialShd {
public:
    CT_AxialShd() = default;
    ~CT_AxialShd();
    OFD_NO_COPY(CT_AxialShd);
    QPointF StartPoint, EndPoint;  // in the object's space, mm
    double MapUnit = 0;
    int Extend = 0;
    QString MapType = QStringLiteral("Direct");
    QVector<Segment*> Segments;  // owned
};

class CT_RadialShd {
public:
    CT_RadialShd() = default;
    ~CT_RadialShd();
    OFD_NO_COPY(CT_RadialShd);
    QPointF StartPoint, EndPoint;
    double MapUnit = 0, Eccentricity = 0, Angle = 0, StartRadius = 0, EndRadius = 0;
    int Extend = 0;
    QString MapType = QStringLiteral("Direct");
    QVector<Segment*> Segments;  // owned
};

class CT_GouraudShd {
public:
    CT_GouraudShd() = default;
    ~CT_GouraudShd();
    OFD_NO_COPY(CT_GouraudShd);
    int Extend = 0;
    QVector<Point*> Points;       // owned
    CT_Color* BackColor = nullptr;  // owned
};

class CT_LaGouraudShd {
public:
    CT_LaGouraudShd() = default;
    ~CT_LaGouraudShd();
    OFD_NO_COPY(CT_LaGouraudShd);
    int VerticesPerRow = 0;
    int Extend = 0;
    QVector<Point*> Points;       // owned
    CT_Color* BackColor = nullptr;  // owned
};

class CT_Color : public PageObject {
public:
    CT_Color() = default;
    ~CT_Color();
    OFD_NO_COPY(CT_Color);

    QVector<double> Value;  // the components as written (one to four), or empty
    int Index = 0;          // into the colour space's palette, for a colour without Value
    int ColorSpace = 0;     // 0: the document's default
    double Alpha = 255;
    CT_Pattern* Pattern = nullptr;            // owned; never filled
    // At most one shading is read; the colours inside a shading are plain.
    CT_AxialShd* AxialShd = nullptr;          // owned
    CT_RadialShd* RadialShd = nullptr;        // owned
    CT_GouraudShd* GouraudShd = nullptr;      // owned
    CT_LaGouraudShd* LaGouraudShd = nullptr;  // owned
};

// A clip area (not a page's Area): a path or a text in the space of the
// object it clips, with this CTM on top of its own.
class Area {
public:
    Area() = default;
    ~Area();
    OFD_NO_COPY(Area);
    int DrawParam = 0;
    QVector<float> CTM;
    CT_Path* Path = nullptr;  // owned
    CT_Text* Text = nullptr;  // owned
};

class CT_Clip {
public:
    CT_Clip() = default;
    ~CT_Clip();
    OFD_NO_COPY(CT_Clip);
    QVector<Area*> Areas;  // owned
};

// Members ordered so that no padding is left between them; a derived
// class's flags fill the room after Visible.
class CT_GraphicUnit : public PageObject {
public:
    enum { UNIT_PLAIN = 0, UNIT_TEXT = 1, UNIT_IMAGE = 2, UNIT_PATH = 3, UNIT_COMPOSITE = 4 };

    CT_GraphicUnit() = default;
    virtual ~CT_GraphicUnit();
    OFD_NO_COPY(CT_GraphicUnit);

    QRectF Boundary;
    QString Name;
    QVector<float> CTM;
    int DrawParam = -1;
    float LineWidth = 0.353f;
    QString Cap = QStringLiteral("Butt");
    QString Join = QStringLiteral("Miter");
    float MiterLimit = 4.234f;
    float DashOffset = 0;
    QVector<float> DashPattern;  // at most kMaxDashes lengths
    QVector<CT_Action*> Actions;  // owned; never filled
    QVector<CT_Clip*> Clips;      // owned; each clip's areas add up, the clips narrow each other
    int UnitType = UNIT_PLAIN;
    int ID = 0;
    int Alpha = 255;
    bool Visible = true;
    // Which line attributes the file wrote (they win over the DrawParam's).
    enum { WROTE_LINE_WIDTH = 1, WROTE_CAP = 2, WROTE_JOIN = 4, WROTE_MITER_LIMIT = 8, WROTE_DASH_OFFSET = 16,
           WROTE_DASH_PATTERN = 32 };
    quint8 Written = 0;
    // Lengths of a dash pattern kept (of objects, drawing parameters and
    // borders): a pen draws no more.
    static constexpr int kMaxDashes = 64;
};

class CT_Path : public CT_GraphicUnit {
public:
    CT_Path() { UnitType = UNIT_PATH; }
    ~CT_Path() override;

    bool Stroke = true;
    bool Fill = false;
    QString Rule;
    CT_Color* StrokeColor = nullptr;  // owned
    CT_Color* FillColor = nullptr;    // owned
    QString AbbreviatedData;
};

class CT_CGTransform : public PageObject {
public:
    int CodePosition = 0;
    int CodeCount = 0;
    int GlyphCount = 1;
    QVector<float> Glyphs;  // at most GlyphCount
};

class TextCode : public PageObject {
public:
    float X = 0;
    float Y = 0;
    QVector<double> DeltaX;  // element 0 is 0; repeat groups expanded
    QVector<double> DeltaY;
    QString Text;
};

class CT_Text : public CT_GraphicUnit {
public:
    CT_Text() { UnitType = UNIT_TEXT; }
    ~CT_Text() override;

    bool Stroke = false;
    bool Fill = true;
    bool Italic = false;
    int Font = 0;
    float Size = 0;
    float HScale = 1.0f;
    int ReadDirection = 0;
    int CharDirection = 0;
    int Weight = 400;
    CT_Color* FillColor = nullptr;    // owned
    CT_Color* StrokeColor = nullptr;  // owned
    QVector<CT_CGTransform*> CGTransforms;  // owned
    QVector<TextCode*> TextCodes;           // owned
};

class Border {
public:
    Border() = default;
    ~Border();
    OFD_NO_COPY(Border);

    float LineWidth = 0.353f;
    float HorizonalCornerRadius = 0;
    float VerticalCornerRadius = 0;
    float DashOffset = 0;
    QVector<float> DashPattern;  // at most CT_GraphicUnit::kMaxDashes lengths
    CT_Color* BorderColor = nullptr;  // owned
};

class CT_Image : public CT_GraphicUnit {
public:
    CT_Image() { UnitType = UNIT_IMAGE; }
    ~CT_Image() override;

    int ResourceID = 0;
    int Substitution = 0;
    int ImageMask = 0;
    ::Border* Border = nullptr;  // owned
};

class CT_Composite : public CT_GraphicUnit {
public:
    CT_Composite() { UnitType = UNIT_COMPOSITE; }
    ~CT_Composite() override;

    int ResourceID = 0;
};

// One page file, or one template page.
class Page {
public:
    Page() = default;
    ~Page();
    OFD_NO_COPY(Page);

    int ID = 0;
    QVector<Template*> Templates;  // owned
    QVector<ST_Loc> PageRes;       // never filled
    CT_PageArea* Area = nullptr;   // owned; null when the page has none
    QVector<Layer*> Layers;        // owned
    QVector<CT_Action*> Actions;   // owned; never filled
    // The appearances of the page's visible annotations in list order, read
    // and released with its content (pages only, not template pages); owned.
    QVector<Appearance*> Appearances;
};
