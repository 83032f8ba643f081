// Readers of page objects and colours, shared by the page content reader and
// the resource reader. Each returns a new object owned by the caller.
#pragma once

#include <QString>
#include <QVector>

#include "PageTypes.h"

namespace tinyxml2 {
class XMLElement;
}
class PaginImpl;
struct PageCharges;

// Null for a null element.
CT_Color* GetColor(const tinyxml2::XMLElement* elem);
CT_Path* GetPathObject(const tinyxml2::XMLElement* elem);
CT_Text* GetTextObject(const tinyxml2::XMLElement* elem);
CT_Image* GetImageObject(const tinyxml2::XMLElement* elem);
CT_Composite* GetmCompositeObject(const tinyxml2::XMLElement* elem);
// The objects and nested page blocks of a layer, page block or composite
// graphic, appended in file order; an object without DrawParam takes
// drawParam. Blocks nested deeper than a fixed limit are dropped, and past
// the document's budget the rest is left out.
void ReadBlock(PaginImpl* impl, CT_PageBlock* block, const tinyxml2::XMLElement* elem, int drawParam, int depth = 0);
// A block of a page read outside its page file (an annotation's
// appearance): the block and its content are charged to the page's charges
// as its own content is. False, reading nothing, when the page has no room
// for the block itself.
bool ReadPageBlock(PaginImpl* impl, CT_PageBlock* block, const tinyxml2::XMLElement* elem, PageCharges* charges);
// The attributes every page object has; each object reader calls it last.
void GetGraphicUnit(CT_GraphicUnit* unit, const tinyxml2::XMLElement* elem);
