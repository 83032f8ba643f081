// Readers of the shadings a colour may hold instead of a plain value.
#pragma once

namespace tinyxml2 {
class XMLElement;
}
class CT_Color;

// Most segments of one axial or radial shading, and most points of one
// Gouraud shading, kept (the rest is dropped): a shading costs memory in
// proportion to its text, and drawing it in proportion to what is kept.
const int kMaxShadingSegments = 256;
const int kMaxShadingPoints = 4096;

// Reads the first shading child of a colour element into the colour. The
// colours inside it are read through plain(), which reads no shading.
void ReadShading(CT_Color* color, const tinyxml2::XMLElement* elem,
                 CT_Color* (*plain)(const tinyxml2::XMLElement*));
