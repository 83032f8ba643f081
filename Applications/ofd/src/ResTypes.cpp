#include "ResTypes.h"

#include <QImage>

Palette::~Palette()
{
    qDeleteAll(CVs);
}

CT_ColorSpace::~CT_ColorSpace()
{
    delete Palette;
}

CT_DrawParm::~CT_DrawParm()
{
    delete FillColor;
    delete StrokeColor;
}

CT_VectorG::~CT_VectorG()
{
    delete Content;
}

CT_MultiMedia::~CT_MultiMedia() = default;

Res::~Res()
{
    qDeleteAll(ColorSpaces);
    qDeleteAll(DrawParams);
    qDeleteAll(Fonts);
    qDeleteAll(CompositeGraphicUnits);
    qDeleteAll(MultiMedias);
}
