/*
 * Destructors that make each resource type the owner of what it points to, so deleting a Res frees
 * its whole tree.
 */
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

int CT_ColorSpace::PaletteEntries() const
{
    // Depth 4 gives 1 << 4 = 16; an unlisted depth such as 3 falls back to 256.
    const int bits = BitsPerComponent;
    return (bits == 1 || bits == 2 || bits == 4 || bits == 8 || bits == 16) ? 1 << bits : 256;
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
