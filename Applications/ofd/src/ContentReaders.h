// Readers of page objects and colours, shared by the page content reader and
// the resource reader. Each returns a new object owned by the caller.
#pragma once

#include <QString>
#include <QVector>

#include "PageTypes.h"

namespace tinyxml2 {
class XMLElement;
}

// Null for a null element.
CT_Color* GetColor(const tinyxml2::XMLElement* elem);
CT_Path* GetPathObject(const tinyxml2::XMLElement* elem);
CT_Text* GetTextObject(const tinyxml2::XMLElement* elem);
CT_Image* GetImageObject(const tinyxml2::XMLElement* elem);
CT_Composite* GetmCompositeObject(const tinyxml2::XMLElement* elem);
// The attributes every page object has; each object reader calls it last.
void GetGraphicUnit(CT_GraphicUnit* unit, const tinyxml2::XMLElement* elem);
