/*
 * Frees the page model from the top down: a destructor deletes what its type holds by pointer, and
 * those objects free their own parts in turn. Parts that were not set may be null, since deleting
 * null does nothing. An object must therefore have one holder only; a colour or path shared by two
 * would be deleted twice.
 */
#include "PageTypes.h"

#include "Annotations.h"

CT_PageBlock::~CT_PageBlock()
{
    qDeleteAll(GraphicUnits);
    qDeleteAll(PageBlocks);
}

Layer::~Layer() = default;
PageBlock::~PageBlock() = default;
CellContent::~CellContent() = default;

CT_Pattern::~CT_Pattern()
{
    delete CellContent;
}

Segment::~Segment()
{
    delete Color;
}

Point::~Point()
{
    delete Color;
}

CT_AxialShd::~CT_AxialShd()
{
    qDeleteAll(Segments);
}

CT_RadialShd::~CT_RadialShd()
{
    qDeleteAll(Segments);
}

CT_GouraudShd::~CT_GouraudShd()
{
    qDeleteAll(Points);
    delete BackColor;
}

CT_LaGouraudShd::~CT_LaGouraudShd()
{
    qDeleteAll(Points);
    delete BackColor;
}

CT_Color::~CT_Color()
{
    delete Pattern;
    delete AxialShd;
    delete RadialShd;
    delete GouraudShd;
    delete LaGouraudShd;
}

Area::~Area()
{
    delete Path;
    delete Text;
}

CT_Clip::~CT_Clip()
{
    qDeleteAll(Areas);
}

CT_GraphicUnit::~CT_GraphicUnit()
{
    qDeleteAll(Actions);
    qDeleteAll(Clips);
}

CT_Path::~CT_Path()
{
    delete StrokeColor;
    delete FillColor;
}

CT_Text::~CT_Text()
{
    delete FillColor;
    delete StrokeColor;
    qDeleteAll(CGTransforms);
    qDeleteAll(TextCodes);
}

Border::~Border()
{
    delete BorderColor;
}

CT_Image::~CT_Image()
{
    delete Border;
}

CT_Composite::~CT_Composite() = default;

// The page's objects may lie in a PageArena, so the page must be deleted before that arena is.
Page::~Page()
{
    delete Area;
    qDeleteAll(Templates);
    qDeleteAll(Layers);
    qDeleteAll(Actions);
    qDeleteAll(Appearances);
}
