/*
 * Fills a colour with the first shading found among its child elements. ReadShading picks the type
 * by element name, allocates it, hands it to the colour and leaves the shared parts to
 * ReadSegments for axial and radial shadings or ReadPoints for the two Gouraud kinds. Colours
 * inside a shading go through the plain callback, which keeps shadings from nesting.
 */
#include "ShadingReaders.h"

#include <cstring>

#include "PageTypes.h"
#include "XmlValues.h"

using namespace XmlValues;

namespace {

using Plain = CT_Color* (*)(const XMLElement*);

// "x y" as a point; (0, 0) when not two numbers.
QPointF PointOf(const char* text)
{
    const QVector<double> xy = DoubleList(text, 2);
    return xy.size() == 2 ? QPointF(xy[0], xy[1]) : QPointF();
}

template <typename Shading>
void ReadSegments(Shading* shading, const XMLElement* elem, Plain plain)
{
    shading->MapType = Has(elem, "MapType") ? Attr(elem, "MapType") : QStringLiteral("Direct");
    shading->MapUnit = Double(elem, "MapUnit");
    shading->Extend = Int(elem, "Extend");
    shading->StartPoint = PointOf(elem->Attribute("StartPoint"));
    shading->EndPoint = PointOf(elem->Attribute("EndPoint"));
    // The cap is tested before each allocation, so elements past the 256th are not read.
    for (const XMLElement* e = elem->FirstChildElement("ofd:Segment");
         e && shading->Segments.size() < kMaxShadingSegments; e = e->NextSiblingElement("ofd:Segment")) {
        Segment* segment = new Segment;
        // A missing Position is stored as -1, which keeps it distinct from a stated 0.
        segment->Position = Double(e, "Position", -1);
        // plain is handed null when the segment has no ofd:Color, so it must accept null; the same
        // holds for points and the back colour.
        segment->Color = plain(e->FirstChildElement("ofd:Color"));
        shading->Segments.append(segment);
    }
}

template <typename Shading>
void ReadPoints(Shading* shading, const XMLElement* elem, Plain plain)
{
    shading->Extend = Int(elem, "Extend");
    for (const XMLElement* e = elem->FirstChildElement("ofd:Point");
         e && shading->Points.size() < kMaxShadingPoints; e = e->NextSiblingElement("ofd:Point")) {
        Point* point = new Point;
        point->X = Double(e, "X");
        point->Y = Double(e, "Y");
        point->EdgeFlag = Int(e, "EdgeFlag");
        point->Color = plain(e->FirstChildElement("ofd:Color"));
        shading->Points.append(point);
    }
    shading->BackColor = plain(elem->FirstChildElement("ofd:BackColor"));
}

}  // namespace

void ReadShading(CT_Color* color, const XMLElement* elem, Plain plain)
{
    for (const XMLElement* e = elem->FirstChildElement(); e; e = e->NextSiblingElement()) {
        const char* name = e->Name();
        if (!strcmp(name, "ofd:AxialShd")) {
            color->AxialShd = new CT_AxialShd;
            ReadSegments(color->AxialShd, e, plain);
        } else if (!strcmp(name, "ofd:RadialShd")) {
            CT_RadialShd* radial = new CT_RadialShd;
            ReadSegments(radial, e, plain);
            radial->StartRadius = Double(e, "StartRadius");
            radial->EndRadius = Double(e, "EndRadius");
            radial->Eccentricity = Double(e, "Eccentricity");
            radial->Angle = Double(e, "Angle");
            color->RadialShd = radial;
        } else if (!strcmp(name, "ofd:GouraudShd")) {
            color->GouraudShd = new CT_GouraudShd;
            ReadPoints(color->GouraudShd, e, plain);
        } else if (!strcmp(name, "ofd:LaGouraudShd")) {
            color->LaGouraudShd = new CT_LaGouraudShd;
            color->LaGouraudShd->VerticesPerRow = Int(e, "VerticesPerRow");
            ReadPoints(color->LaGouraudShd, e, plain);
        } else {
            // Unknown elements are passed over, and the first known one ends the search. With a
            // radial shading followed by an axial one, only RadialShd is set.
            continue;
        }
        return;
    }
}
