// What a page object or a resource keeps in memory beyond its own record,
// in the kinds of the document's budget: characters of text, characters of
// path data, and nodes of structure. A node stands for about a parsed XML
// node's memory: a text code, a glyph transform, a clip or clip area, a
// shading point or segment, a palette entry, 16 numbers of a list.
#pragma once

#include <QtGlobal>

class CT_Color;
class CT_ColorSpace;
class CT_DrawParm;
class CT_GraphicUnit;

struct ModelWeight {
    qint64 characters = 0;
    qint64 paths = 0;
    qint64 nodes = 0;

    ModelWeight& operator+=(const ModelWeight& other);

    // A unit with its text, path data, lists, colours and clip areas.
    static ModelWeight Of(const CT_GraphicUnit* unit);
    static ModelWeight Of(const CT_Color* color);
    // A resource: a node for its entry, and what it holds.
    static ModelWeight Of(const CT_ColorSpace* space);
    static ModelWeight Of(const CT_DrawParm* param);
    static qint64 ListNodes(qint64 numbers) { return (numbers + 15) / 16; }
};
