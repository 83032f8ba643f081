// What the OFD drawing model says, drawn: foreground templates and layers
// over the body, colours through their colour space, arcs, clips, shadings,
// drawing parameters, fractional sizes and widths, dashes, caps and joins,
// text scale, direction and outline, picture masks. Each crafted page is
// compared with the same content written as SVG and rendered by
// rsvg-convert; both pictures are kept in the build's screenshots folder.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QPainter>

#include <array>
#include <iostream>

#include "OfdPackage.h"
#include "OfdTestDoc.h"
#include "PagePixels.h"

namespace {

// 101.6 x 76.2 mm: 384 x 288 pixels.
const QSizeF kPage(101.6, 76.2);

const char kSvgHead[] = R"svg(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" width="384" height="288" viewBox="0 0 101.6 76.2">
<rect width="101.6" height="76.2" fill="#fff"/>
)svg";

const char kBlock[] = "\u2588";  // a full block: the same outline in both renderers

// One comparison: the parts of an OFD package on one side and the SVG expected to look the same on
// the other. The functions below fill it with positional brace lists, so a field added or moved
// here shifts the values in all of them.
struct Case {
    const char* name;
    // Goes into the page XML as it stands, so it has to bring its own ofd:Content element, with
    // any ofd:Template elements before it.
    QByteArray content;  // the page's templates and content
    QByteArray res;      // the public resources' lists
    QByteArray common;   // more of the document's common data
    QByteArray svg;      // the same drawn in SVG (page millimetres)
    // Extra package entries keyed by full path, such as "Doc_0/F.xml". The document, the public
    // resources and page 0 are written after these are copied, so entries under those three names
    // would be overwritten.
    QMap<QString, QByteArray> files;
};

// Wraps the case in a one-page document and renders that page. A package that does not open is
// recorded as a failure, but the function still goes on to render.
QImage Draw(const Case& c)
{
    QMap<QString, QByteArray> files = c.files;
    // The physical box matches kPage and the SVG's viewBox; all three have to change together or
    // the two pictures no longer line up.
    files["Doc_0/Document.xml"] = OfdPackage::Xml(
        "ofd:Document", "<ofd:CommonData><ofd:MaxUnitID>999</ofd:MaxUnitID><ofd:PageArea><ofd:PhysicalBox>0 0 "
                        "101.6 76.2</ofd:PhysicalBox></ofd:PageArea><ofd:PublicRes>PublicRes.xml</ofd:PublicRes>" +
                            c.common + "</ofd:CommonData><ofd:Pages><ofd:Page ID=\"1\" "
                                       "BaseLoc=\"Pages/Page_0/Content.xml\"/></ofd:Pages>");
    // Font 1 is the one the text cases name, and their SVG asks for the same family. BaseLoc "Res"
    // is the folder for media files: a MediaFile of "p.png" is stored in the package as
    // "Doc_0/Res/p.png".
    files["Doc_0/PublicRes.xml"] = OfdPackage::Xml(
        "ofd:Res", "<ofd:Fonts><ofd:Font ID=\"1\" FontName=\"DejaVu Sans\"/></ofd:Fonts>" + c.res, "BaseLoc=\"Res\"");
    files[OfdTestDoc::PageName(0)] = OfdPackage::PageXml(c.content);
    OfdTestDoc doc(1, files);
    EXPECT_TRUE(doc.IsOpen());
    return PagePixels::RenderPage(doc, 0, kPage);
}

QByteArray Layer(const QByteArray& inner, const QByteArray& attributes = QByteArray())
{
    // Without attributes this leaves a space before the bracket, which XML allows; such a layer
    // has no ID and no Type.
    return "<ofd:Layer " + attributes + ">" + inner + "</ofd:Layer>";
}

QByteArray Content(const QByteArray& layers)
{
    return "<ofd:Content>" + layers + "</ofd:Content>";
}

// A path object; children: its colours, clips and so on before the data.
QByteArray PathObject(const QByteArray& attributes, const QByteArray& data, const QByteArray& children = "")
{
    // Stroke and Fill are left to the attributes. Where a case gives neither, its SVG expects a
    // stroked outline without a fill, so filled shapes have to ask for Fill and switch Stroke off.
    return "<ofd:PathObject ID=\"1\" " + attributes + ">" + children + "<ofd:AbbreviatedData>" + data +
           "</ofd:AbbreviatedData></ofd:PathObject>";
}

QByteArray Rect(double w, double h)
{
    // Coordinates count from the corner of the object's Boundary, not from the page. The closing
    // command is C, where SVG writes Z. Each arg call replaces both uses of its marker: Rect(80,
    // 50) gives "M 0 0 L 80 0 L 80 50 L 0 50 C".
    return QString("M 0 0 L %1 0 L %1 %2 L 0 %2 C").arg(w).arg(h).toUtf8();
}

// A filled square of 20 mm at the box's corner.
QByteArray FilledSquare(const char* at, const QByteArray& colour)
{
    // The corner is text, "x y", pasted in front of the size. Foreground() turns this square into
    // a page-wide rectangle by replacing the literal text of the size and the path, so a change of
    // wording or attribute order here would silently leave its rectangle small.
    return PathObject(QByteArray("Boundary=\"") + at + " 20 20\" Stroke=\"false\" Fill=\"true\"", Rect(20, 20),
                      "<ofd:FillColor " + colour + "/>");
}

QByteArray SvgRect(double x, double y, double w, double h, const char* fill)
{
    // Takes page coordinates, unlike Rect. The fill can be any SVG paint, so Axial() passes
    // "url(#g)" to use a gradient.
    return QString("<rect x=\"%1\" y=\"%2\" width=\"%3\" height=\"%4\" fill=\"%5\"/>\n")
        .arg(x).arg(y).arg(w).arg(h).arg(fill).toUtf8();
}

QByteArray Png(const QImage& image)
{
    // The buffer writes into this array and must be open before the image is saved; the finished
    // bytes become a package entry.
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Foreground: a template page's ZOrder from the document or from the page's
// Template element, a layer of Type "Foreground" written first. The body's
// white page-wide rectangle hides only the background template.
Case Foreground()
{
    // A complete template page holding a single square, so each template can be told by its colour
    // and place.
    auto tpl = [](const char* at, const char* rgb) {
        return OfdPackage::PageXml(Content(Layer(FilledSquare(at, QByteArray("Value=\"") + rgb + "\""))));
    };
    // Template 50 is in front by the document's entry, 52 by the page's own element, and 51 by
    // neither. The blue square of 51 is therefore missing from the SVG. Green and red overlap
    // between 20 and 30 mm both ways, and the SVG draws red last: a foreground template lies over
    // a foreground layer. The white rectangle is written after the green layer, so drawing in
    // plain file order would hide the green.
    return {"foreground",
            "<ofd:Template TemplateID=\"50\"/><ofd:Template TemplateID=\"51\"/>"
            "<ofd:Template TemplateID=\"52\" ZOrder=\"Foreground\"/>" +
                Content(Layer(FilledSquare("20 20", "Value=\"0 160 0\""), "ID=\"2\" Type=\"Foreground\"") +
                        Layer(FilledSquare("0 0", "Value=\"255 255 255\"").replace("20 20\" Stroke", "101.6 76.2\" Stroke").replace(Rect(20, 20), Rect(101.6, 76.2)), "ID=\"3\"")),
            "",
            "<ofd:TemplatePage ID=\"50\" BaseLoc=\"F.xml\" ZOrder=\"Foreground\"/>"
            "<ofd:TemplatePage ID=\"51\" BaseLoc=\"B.xml\"/><ofd:TemplatePage ID=\"52\" BaseLoc=\"Y.xml\"/>",
            SvgRect(20, 20, 20, 20, "rgb(0,160,0)") + SvgRect(10, 10, 20, 20, "rgb(255,0,0)") +
                SvgRect(60, 40, 20, 20, "rgb(250,200,0)"),
            {{"Doc_0/F.xml", tpl("10 10", "255 0 0")},
             {"Doc_0/B.xml", tpl("60 10", "0 0 255")},
             {"Doc_0/Y.xml", tpl("60 40", "250 200 0")}}};
}

Case ColourSpaces()
{
    // Each square takes another way to a colour. Full magenta and yellow in CMYK give red. Index 1
    // counts from zero and picks the second palette entry, whose hexadecimal #80 is 128. With 4
    // bits a component runs to 15, so 8 becomes 8 * 255 / 15 = 136. The last square names no
    // colour space and falls to the default, 11: cyan and yellow there make green, while a reading
    // as RGB would give magenta.
    return {"colour-spaces",
            Content(Layer(FilledSquare("5 5", "Value=\"128\" ColorSpace=\"10\"") +
                          FilledSquare("30 5", "Value=\"0 255 255 0\" ColorSpace=\"11\"") +
                          FilledSquare("55 5", "Index=\"1\" ColorSpace=\"12\"") +
                          FilledSquare("5 35", "Value=\"15 8 0\" ColorSpace=\"13\"") +
                          FilledSquare("30 35", "Value=\"255 0 255 0\""))),
            "<ofd:ColorSpaces><ofd:ColorSpace ID=\"10\" Type=\"GRAY\"/><ofd:ColorSpace ID=\"11\" Type=\"CMYK\"/>"
            "<ofd:ColorSpace ID=\"12\" Type=\"RGB\"><ofd:Palette><ofd:CV>0 0 0</ofd:CV><ofd:CV>#00 #80 #FF</ofd:CV>"
            "</ofd:Palette></ofd:ColorSpace><ofd:ColorSpace ID=\"13\" Type=\"RGB\" BitsPerComponent=\"4\"/>"
            "</ofd:ColorSpaces>",
            "<ofd:DefaultCS>11</ofd:DefaultCS>",
            SvgRect(5, 5, 20, 20, "rgb(128,128,128)") + SvgRect(30, 5, 20, 20, "rgb(255,0,0)") +
                SvgRect(55, 5, 20, 20, "rgb(0,128,255)") + SvgRect(5, 35, 20, 20, "rgb(255,136,0)") +
                SvgRect(30, 35, 20, 20, "rgb(0,255,0)"),
            {}};
}

Case Arcs()
{
    // Both boxes start at the page corner, so OFD and SVG share the same numbers. The circle is
    // two half arcs around (25, 30), because one arc cannot end where it starts. The open arc's
    // radii of 20 and 10 are too small to reach both ends; SVG then enlarges them in proportion,
    // here about 1.45 times, around the midpoint (72.5, 35), and the OFD drawing has to do
    // likewise.
    return {"arcs",
            Content(Layer(PathObject("Boundary=\"0 0 101.6 76.2\" Stroke=\"false\" Fill=\"true\"",
                                     "M 10 30 A 15 15 0 1 0 40 30 A 15 15 0 1 0 10 30 C",
                                     "<ofd:FillColor Value=\"200 0 0\"/>") +
                          PathObject("Boundary=\"0 0 101.6 76.2\" LineWidth=\"1.5\"", "M 55 40 A 20 10 30 1 1 90 30",
                                     "<ofd:StrokeColor Value=\"0 0 200\"/>"))),
            "", "",
            "<path d=\"M 10 30 A 15 15 0 1 0 40 30 A 15 15 0 1 0 10 30 Z\" fill=\"rgb(200,0,0)\"/>"
            "<path d=\"M 55 40 A 20 10 30 1 1 90 30\" fill=\"none\" stroke=\"rgb(0,0,200)\" stroke-width=\"1.5\"/>",
            {}};
}

// The first clip is the union of two rectangles, the second a circle moved
// by its area's CTM: the square is drawn where both hold.
Case Clips()
{
    // A pattern for one clip area; %1 takes the path data, in coordinates of the clipped object's
    // box.
    const QByteArray area = "<ofd:Area><ofd:Path Boundary=\"0 0 80 50\"><ofd:AbbreviatedData>%1"
                            "</ofd:AbbreviatedData></ofd:Path></ofd:Area>";
    // Areas inside one Clip add up, while separate Clips cut each other down. The circle's path is
    // centred on (20, 20); its CTM moves it to (40, 20), and the box at (10, 10) puts it at (50,
    // 30) on the page.
    const QByteArray clips =
        "<ofd:Clips><ofd:Clip>" + QString(area).arg("M 0 0 L 40 0 L 40 50 L 0 50 C").toUtf8() +
        QString(area).arg("M 50 0 L 80 0 L 80 20 L 50 20 C").toUtf8() + "</ofd:Clip><ofd:Clip>" +
        QString(area).arg("M 0 20 A 20 20 0 1 0 40 20 A 20 20 0 1 0 0 20 C").toUtf8().replace("<ofd:Area>", "<ofd:Area CTM=\"1 0 0 1 20 0\">") +
        "</ofd:Clip></ofd:Clips>";
    // SVG shows the intersection by nesting: the group carries the circle and the rectangle inside
    // it carries the union. The second rectangle of the union, from 50 to 80 in the box, is at 60
    // to 90 on the page.
    return {"clips",
            Content(Layer(PathObject("Boundary=\"10 10 80 50\" Stroke=\"false\" Fill=\"true\"", Rect(80, 50),
                                     "<ofd:FillColor Value=\"0 0 200\"/>" + clips))),
            "", "",
            "<clipPath id=\"c1\"><rect x=\"10\" y=\"10\" width=\"40\" height=\"50\"/>"
            "<rect x=\"60\" y=\"10\" width=\"30\" height=\"20\"/></clipPath>"
            "<clipPath id=\"c2\"><circle cx=\"50\" cy=\"30\" r=\"20\"/></clipPath>"
            "<g clip-path=\"url(#c2)\"><rect x=\"10\" y=\"10\" width=\"80\" height=\"50\" fill=\"rgb(0,0,200)\" "
            "clip-path=\"url(#c1)\"/></g>",
            {}};
}

// An emblem as converters write it: a square radially shaded from a light
// to a dark red, in a CTM, cut by a clip to a star.
Case Emblem()
{
    // Ten points, tips and notches in turn, about 48 and 20 from the centre (50, 50). The OFD clip
    // and the SVG polygon are both made from this one string, so the outlines cannot drift apart.
    const char star[] = "50 2 61.76 33.82 95.65 35.17 69.02 56.18 78.21 88.83 50 70 21.79 88.83 30.98 56.18 "
                        "4.35 35.17 38.24 33.82";
    QStringList xy = QString(star).split(' ');
    QString data = "M " + xy[0] + " " + xy[1];
    // Values come in pairs and the first pair is already the starting point, so the loop begins at
    // 2 and needs an even number of values.
    for (int i = 2; i < xy.size(); i += 2)
        data += " L " + xy[i] + " " + xy[i + 1];
    data += " C";
    // Start and end point coincide and no start radius is given, so the shading runs from the
    // centre outwards. What happens beyond the end radius of 50 does not show, since the star's
    // tips stay inside it.
    const QByteArray fill =
        "<ofd:FillColor><ofd:RadialShd StartPoint=\"50 50\" EndPoint=\"50 50\" EndRadius=\"50\">"
        "<ofd:Segment Position=\"0\"><ofd:Color Value=\"255 90 90\"/></ofd:Segment>"
        "<ofd:Segment Position=\"1\"><ofd:Color Value=\"150 0 0\"/></ofd:Segment></ofd:RadialShd></ofd:FillColor>";
    const QByteArray clip = "<ofd:Clips><ofd:Clip><ofd:Area><ofd:Path Boundary=\"0 0 100 100\"><ofd:AbbreviatedData>" +
                            data.toUtf8() + "</ofd:AbbreviatedData></ofd:Path></ofd:Area></ofd:Clip></ofd:Clips>";
    // The CTM shrinks the 100 unit square to the 60 mm box, and shading and clip shrink with it.
    // The SVG gets the same by placing gradient, clip and square in one group scaled by 0.6.
    return {"emblem",
            Content(Layer(PathObject("Boundary=\"30 8 60 60\" CTM=\"0.6 0 0 0.6 0 0\" Stroke=\"false\" Fill=\"true\"",
                                     Rect(100, 100), fill + clip))),
            "", "",
            QByteArray("<defs><radialGradient id=\"e\" gradientUnits=\"userSpaceOnUse\" cx=\"50\" cy=\"50\" r=\"50\">"
                       "<stop offset=\"0\" stop-color=\"rgb(255,90,90)\"/><stop offset=\"1\" stop-color=\"rgb(150,0,0)\"/>"
                       "</radialGradient><clipPath id=\"s\"><polygon points=\"") + star +
                "\"/></clipPath></defs><g transform=\"translate(30 8) scale(0.6)\"><rect width=\"100\" height=\"100\" "
                "fill=\"url(#e)\" clip-path=\"url(#s)\"/></g>",
            {}};
}

// Blue to yellow from 20 to 60 mm into the box: not extended, nothing
// beyond the ends; extended both ways, the end colours go on.
Case Axial()
{
    // The segments carry no Position; with two of them the first is expected at the start and the
    // second at the end. Extend is 0 for neither side and 3 for both.
    auto shaded = [](const char* at, int extend) {
        return PathObject(QByteArray("Boundary=\"") + at + " 80 20\" Stroke=\"false\" Fill=\"true\"", Rect(80, 20),
                          "<ofd:FillColor><ofd:AxialShd StartPoint=\"20 0\" EndPoint=\"60 0\" Extend=\"" +
                              QByteArray::number(extend) +
                              "\"><ofd:Segment><ofd:Color Value=\"0 0 255\"/></ofd:Segment><ofd:Segment>"
                              "<ofd:Color Value=\"255 220 0\"/></ofd:Segment></ofd:AxialShd></ofd:FillColor>");
    };
    // The box begins at 10, so the shading's 20 to 60 becomes 30 to 70 on the page. SVG gradients
    // carry on their end colours by default, so the unextended strip is imitated by drawing only
    // the 40 mm between the ends; the extended one fills its whole 80 mm.
    return {"axial", Content(Layer(shaded("10 10", 0) + shaded("10 40", 3))), "", "",
            "<defs><linearGradient id=\"g\" gradientUnits=\"userSpaceOnUse\" x1=\"30\" y1=\"0\" x2=\"70\" y2=\"0\">"
            "<stop offset=\"0\" stop-color=\"rgb(0,0,255)\"/><stop offset=\"1\" stop-color=\"rgb(255,220,0)\"/>"
            "</linearGradient></defs>" +
                SvgRect(30, 10, 40, 20, "url(#g)") + SvgRect(10, 40, 80, 20, "url(#g)"),
            {}};
}

// Two triangles sharing an edge (the fourth point's flag 1): the reference
// interpolates each corner colour over fine triangles.
Case Gouraud()
{
    // A vertex of the shading in box coordinates with its colour. The OFD points and the SVG
    // reference both read this table.
    struct Corner {
        double x, y;
        int r, g, b;
    } c[4] = {{0, 0, 255, 0, 0}, {80, 0, 0, 200, 0}, {0, 55, 0, 0, 255}, {80, 55, 255, 255, 255}};
    QByteArray points;
    // Flag 0 on the first three points makes a triangle of its own. Flag 1 on the fourth joins it
    // to the edge between the second and third, which gives the index triples 0, 1, 2 and 1, 2, 3
    // used below.
    for (int i = 0; i < 4; ++i)
        points += QString("<ofd:Point X=\"%1\" Y=\"%2\" EdgeFlag=\"%3\"><ofd:Color Value=\"%4 %5 %6\"/></ofd:Point>")
                      .arg(c[i].x).arg(c[i].y).arg(i == 3 ? 1 : 0).arg(c[i].r).arg(c[i].g).arg(c[i].b).toUtf8();
    // Without crispEdges, anti-aliasing would leave pale seams between the small triangles and
    // raise the measured difference.
    QByteArray svg = "<g transform=\"translate(10 10)\" shape-rendering=\"crispEdges\">";
    // Steps along each edge. A triangle is cut into n * n = 3600 flat pieces; fewer would show
    // coarser colour steps against the smooth shading.
    const int n = 60;
    for (const auto& t : {std::array<int, 3>{0, 1, 2}, std::array<int, 3>{1, 2, 3}}) {
        const Corner &a = c[t[0]], &b = c[t[1]], &d = c[t[2]];
        // The weights of the three corners add up to 1, so u and v are enough: (1, 0) is corner a,
        // (0, 1) is b and (0, 0) is d.
        auto at = [&](double u, double v) {
            return QPointF(u * a.x + v * b.x + (1 - u - v) * d.x, u * a.y + v * b.y + (1 - u - v) * d.y);
        };
        // Mixes with the same weights as the position, one channel at a time, rounded to whole
        // values. Halfway between a and b in the first triangle, red and green give
        // rgb(128,100,0).
        auto colour = [&](double u, double v) {
            const double w = 1 - u - v;
            return QString("rgb(%1,%2,%3)")
                .arg(qRound(u * a.r + v * b.r + w * d.r)).arg(qRound(u * a.g + v * b.g + w * d.g))
                .arg(qRound(u * a.b + v * b.b + w * d.b));
        };
        auto tri = [&](QPointF p, QPointF q, QPointF r, const QString& fill) {
            return QString("<polygon points=\"%1,%2 %3,%4 %5,%6\" fill=\"%7\"/>")
                .arg(p.x()).arg(p.y()).arg(q.x()).arg(q.y()).arg(r.x()).arg(r.y()).arg(fill).toUtf8();
        };
        for (int i = 0; i < n; ++i)
            for (int j = 0; i + j < n; ++j) {
                // The piece at the grid point, coloured by its centre of gravity, which lies a
                // third of a step along both directions.
                svg += tri(at(double(i) / n, double(j) / n), at(double(i + 1) / n, double(j) / n),
                           at(double(i) / n, double(j + 1) / n), colour((i + 1.0 / 3) / n, (j + 1.0 / 3) / n));
                // The opposite piece that completes the grid cell, with its centre at two thirds.
                // Cells on the slanted edge have none: with i = 0 and j = 59 the sum reaches 60,
                // and the piece would lie outside the triangle.
                if (i + j + 1 < n)
                    svg += tri(at(double(i + 1) / n, double(j) / n), at(double(i + 1) / n, double(j + 1) / n),
                               at(double(i) / n, double(j + 1) / n), colour((i + 2.0 / 3) / n, (j + 2.0 / 3) / n));
            }
    }
    svg += "</g>";
    return {"gouraud",
            Content(Layer(PathObject("Boundary=\"10 10 80 55\" Stroke=\"false\" Fill=\"true\"", Rect(80, 55),
                                     "<ofd:FillColor><ofd:GouraudShd>" + points + "</ofd:GouraudShd></ofd:FillColor>"))),
            "", "", svg, {}};
}

// A path with DrawParam 5 takes its fill from 5 and its stroke and width
// from 4, which 5 names as Relative; a path of a layer with DrawParam 6
// takes that layer's stroke and join, with its own width winning.
Case DrawParams()
{
    // The first path keeps 2 mm from its box's edge, so the square is at 10 to 40 on the page and
    // its 2 mm stroke, 1 mm to each side, still fits in the box. The second sets a width of 0.6
    // against the 3 of its layer's parameter and asks for no fill, so only colour and join are
    // inherited.
    return {"draw-params",
            Content(Layer(PathObject("Boundary=\"8 8 34 34\" DrawParam=\"5\" Fill=\"true\"",
                                     "M 2 2 L 32 2 L 32 32 L 2 32 C"),
                          "ID=\"2\"") +
                    Layer(PathObject("Boundary=\"55 10 30 30\" LineWidth=\"0.6\"", Rect(30, 30)), "ID=\"3\" DrawParam=\"6\"")),
            "<ofd:DrawParams><ofd:DrawParam ID=\"4\" LineWidth=\"2\"><ofd:StrokeColor Value=\"255 0 0\"/></ofd:DrawParam>"
            "<ofd:DrawParam ID=\"5\" Relative=\"4\"><ofd:FillColor Value=\"0 0 255\"/></ofd:DrawParam>"
            "<ofd:DrawParam ID=\"6\" LineWidth=\"3\" Join=\"Round\"><ofd:StrokeColor Value=\"0 150 0\"/></ofd:DrawParam>"
            "</ofd:DrawParams>",
            "",
            "<rect x=\"10\" y=\"10\" width=\"30\" height=\"30\" fill=\"rgb(0,0,255)\" stroke=\"rgb(255,0,0)\" "
            "stroke-width=\"2\"/><rect x=\"55\" y=\"10\" width=\"30\" height=\"30\" fill=\"none\" "
            "stroke=\"rgb(0,150,0)\" stroke-width=\"0.6\" stroke-linejoin=\"round\"/>",
            {}};
}

// A text of Size 1 in a CTM of 10 is as large as one of Size 10; lines of
// half a millimetre are as wide.
Case FractionalSizes()
{
    QByteArray lines, svg;
    for (int i = 0; i < 6; ++i) {
        // Six lines from 10 to 25 mm, 3 mm apart. Half a millimetre is about 1.9 pixels; six lines
        // make a wrongly rounded width count in the comparison.
        const double y = 10 + i * 3;
        lines += PathObject(QString("Boundary=\"0 0 101.6 76.2\" LineWidth=\"0.5\"").toUtf8(),
                            QString("M 50 %1 L 95 %1").arg(y).toUtf8());
        svg += QString("<path d=\"M 50 %1 L 95 %1\" stroke=\"#000\" stroke-width=\"0.5\"/>").arg(y).toUtf8();
    }
    // The CTM multiplies positions and advances as well as the glyphs: X 1 and Y 5 become (10,
    // 50), and DeltaX 1.2 becomes 12, which puts the second block at 22. The SVG places each block
    // by itself, so its own advance widths play no part.
    return {"fractional",
            Content(Layer(lines + "<ofd:TextObject ID=\"3\" Font=\"1\" Size=\"1\" Boundary=\"0 0 101.6 76.2\" "
                                  "CTM=\"10 0 0 10 0 0\"><ofd:TextCode X=\"1\" Y=\"5\" DeltaX=\"1.2\">" +
                          QByteArray(kBlock) + kBlock + "</ofd:TextCode></ofd:TextObject>")),
            "", "",
            svg + QString("<text x=\"10\" y=\"50\" font-family=\"DejaVu Sans\" font-size=\"10\">%1</text>"
                          "<text x=\"22\" y=\"50\" font-family=\"DejaVu Sans\" font-size=\"10\">%1</text>")
                      .arg(QString::fromUtf8(kBlock)).toUtf8(),
            {}};
}

// Dashes, the three caps, the three joins and a sharp corner past the
// miter limit (drawn bevelled).
Case Strokes()
{
    auto line = [](const char* data, const char* attributes) {
        return PathObject(QByteArray("Boundary=\"0 0 101.6 76.2\" LineWidth=\"3\" ") + attributes, data,
                          "<ofd:StrokeColor Value=\"0 0 0\"/>");
    };
    // The miter limit is written out for all lines, since it decides which corners keep their
    // point in the reference.
    auto svg = [](const char* data, const char* attributes) {
        return QByteArray("<path d=\"") + data + "\" fill=\"none\" stroke=\"#000\" stroke-width=\"3\" "
               "stroke-miterlimit=\"3.528\" " + attributes + "/>";
    };
    // Path data, OFD attributes and the matching SVG attributes; empty strings test the defaults.
    // The 34 mm high corners have a miter about 1.5 times the line width, below the limit, and
    // stay pointed. The last line turns back at about 3.5 degrees, where the miter would be over
    // 30 times the width, so it is cut to a bevel.
    const char* cases[][3] = {
        {"M 10 8 L 90 8", "DashPattern=\"6 3\"", "stroke-dasharray=\"6 3\""},
        {"M 10 20 L 40 20", "Cap=\"Round\"", "stroke-linecap=\"round\""},
        {"M 55 20 L 85 20", "Cap=\"Square\"", "stroke-linecap=\"square\""},
        {"M 10 48 L 22 34 L 34 48", "", ""},
        {"M 40 48 L 52 34 L 64 48", "Join=\"Round\"", "stroke-linejoin=\"round\""},
        {"M 70 48 L 82 34 L 94 48", "Join=\"Bevel\"", "stroke-linejoin=\"bevel\""},
        {"M 20 70 L 85 62 L 20 66", "", ""},
    };
    QByteArray ours, theirs;
    for (const auto& c : cases) {
        // Both pictures take the path data from the first column, so a difference can come only
        // from how the stroke is drawn.
        ours += line(c[0], c[1]);
        theirs += svg(c[0], c[2]);
    }
    return {"strokes", Content(Layer(ours)), "", "", theirs, {}};
}

// Glyphs at half width, turned a quarter, and drawn as outlines only.
Case TextStyles()
{
    // The blue stroke colour is given to all three texts but must show only in the one that sets
    // Stroke; the other two are filled in the default black.
    auto text = [](const char* attributes, const char* code) {
        return QByteArray("<ofd:TextObject ID=\"2\" Font=\"1\" Size=\"10\" Boundary=\"0 0 101.6 76.2\" ") +
               attributes + "><ofd:StrokeColor Value=\"0 0 255\"/><ofd:TextCode " + code + ">" + kBlock +
               kBlock + "</ofd:TextCode></ofd:TextObject>";
    };
    const QString block = QString::fromUtf8(kBlock);
    // Places one glyph. The translation stands before the style's own transform, so scaling and
    // turning happen about the glyph's origin and do not move it.
    auto svg = [&](double x, double y, const char* transform, const char* style) {
        return QString("<text transform=\"translate(%1 %2) %3\" font-family=\"DejaVu Sans\" font-size=\"10\" %4>%5"
                       "</text>")
            .arg(x).arg(y).arg(transform).arg(style).arg(block).toUtf8();
    };
    // HScale narrows the glyph but not the advance: DeltaX 5 takes the second block from 5 to 10,
    // not to 7.5. CharDirection turns each glyph about its own origin, while DeltaY 10 moves the
    // next one from 20 to 30.
    return {"text-styles",
            Content(Layer(text("HScale=\"0.5\"", "X=\"5\" Y=\"20\" DeltaX=\"5\"") +
                          text("CharDirection=\"90\"", "X=\"30\" Y=\"20\" DeltaX=\"0\" DeltaY=\"10\"") +
                          text("Fill=\"false\" Stroke=\"true\" LineWidth=\"0.5\"", "X=\"55\" Y=\"40\" DeltaX=\"15\""))),
            "", "",
            svg(5, 20, "scale(0.5 1)", "") + svg(10, 20, "scale(0.5 1)", "") + svg(30, 20, "rotate(90)", "") +
                svg(30, 30, "rotate(90)", "") +
                svg(55, 40, "", "fill=\"none\" stroke=\"rgb(0,0,255)\" stroke-width=\"0.5\"") +
                svg(70, 40, "", "fill=\"none\" stroke=\"rgb(0,0,255)\" stroke-width=\"0.5\""),
            {}};
}

// A green picture whose mask is white on the left half and black on the
// right: only the left half shows.
Case ImageMask()
{
    QImage picture(64, 64, QImage::Format_RGB32);
    picture.fill(qRgb(0, 170, 0));
    QImage mask(64, 64, QImage::Format_RGB32);
    mask.fill(Qt::black);
    // The temporary painter is gone at the end of this statement, so the mask is fully painted
    // before it is encoded as PNG.
    QPainter(&mask).fillRect(0, 0, 32, 64, Qt::white);
    // The CTM stretches the picture's unit square to 38.1 mm, which fills the box. Half of that is
    // 19.05, the width of the SVG rectangle. In pixels the edges fall at 48, 120 and 192, whole
    // numbers, so little is lost to anti-aliasing.
    return {"image-mask",
            Content(Layer("<ofd:ImageObject ID=\"2\" ResourceID=\"30\" ImageMask=\"31\" "
                          "Boundary=\"12.7 12.7 38.1 38.1\" CTM=\"38.1 0 0 38.1 0 0\"/>")),
            "<ofd:MultiMedias><ofd:MultiMedia ID=\"30\" Type=\"Image\"><ofd:MediaFile>p.png</ofd:MediaFile>"
            "</ofd:MultiMedia><ofd:MultiMedia ID=\"31\" Type=\"Image\"><ofd:MediaFile>m.png</ofd:MediaFile>"
            "</ofd:MultiMedia></ofd:MultiMedias>",
            "", SvgRect(12.7, 12.7, 19.05, 38.1, "rgb(0,170,0)"),
            {{"Doc_0/Res/p.png", Png(picture)}, {"Doc_0/Res/m.png", Png(mask)}}};
}

}  // namespace

// Every crafted page agrees with its SVG within the anti-aliased edges.
TEST(PageModelDrawing, CraftedPagesAgreeWithSvg)
{
    // Checked before anything is drawn: without the converter there is no reference, and the test
    // is reported as skipped, not passed.
    if (!PagePixels::HaveRsvg())
        GTEST_SKIP() << "rsvg-convert (Debian's librsvg2-bin) is not installed: no SVG rendering to compare with";
    // The cases are listed by hand, so a new one is compared only once it is added here. The whole
    // list is built before the first page is drawn.
    for (const Case& c : {Foreground(), ColourSpaces(), Arcs(), Clips(), Emblem(), Axial(), Gouraud(), DrawParams(),
                          FractionalSizes(), Strokes(), TextStyles(), ImageMask()}) {
        // Names the case in failure messages, including one from Draw when its package does not
        // open.
        SCOPED_TRACE(c.name);
        const QImage ours = Draw(c);
        const double share = PagePixels::SvgShare(ours, kSvgHead + c.svg + "</svg>\n", c.name);
        // An expectation, not an assertion: after one failing page the remaining ones are still
        // compared.
        EXPECT_LT(share, 0.006) << share;
        // Printed for passing pages too, so a share creeping towards the limit can be noticed
        // before it fails.
        std::cout << c.name << ": " << share << "\n";
    }
}
