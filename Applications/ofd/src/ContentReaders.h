// Readers of page objects and colours, shared by the page content reader and
// the resource reader. Each returns a new object owned by the caller.
#pragma once

#include <QString>
#include <QVector>

#include "PageTypes.h"

namespace tinyxml2 {
class XMLElement;
}

// Most offsets one character offset list may expand to ("g" repeat groups
// are clamped to it).
const int kMaxDeltaItems = 65536;

// Null for a null element.
CT_Color* GetColor(const tinyxml2::XMLElement* elem);
CT_Path* GetPathObject(const tinyxml2::XMLElement* elem);
CT_Text* GetTextObject(const tinyxml2::XMLElement* elem);
CT_Image* GetImageObject(const tinyxml2::XMLElement* elem);
CT_Composite* GetmCompositeObject(const tinyxml2::XMLElement* elem);
// The attributes every page object has; each object reader calls it last.
void GetGraphicUnit(CT_GraphicUnit* unit, const tinyxml2::XMLElement* elem);
// Character offsets: 0 first, then each number, "g count value" repeated.
QVector<double> DeltaList(const QString& text);
