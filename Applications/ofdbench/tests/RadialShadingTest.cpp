// Radial shadings for every pair of circles: the start circle larger than
// the end one, the end one inside or beside it, ends extended or not. The
// page is compared with a reference found pixel by pixel without solving
// for t: the circles are walked from the latest t down, and the first whose
// rim crosses the pixel's centre gives its colour. Where SVG can say the
// same (both ends extended, an end radius above 0), rsvg-convert draws it
// too. Pictures are kept in the build's screenshots folder.
#include <gtest/gtest.h>

#include <QImage>

#include <cmath>
#include <iostream>

#include "OfdPackage.h"
#include "OfdTestDoc.h"
#include "PagePixels.h"

namespace {

const QSizeF kPage(50.8, 38.1);  // 192 x 144 pixels

struct Circles {
    double x0, y0, r0, x1, y1, r1;
};

struct Stop {
    double at;
    int r, g, b;
};

const Stop kStops[] = {{0, 220, 0, 0}, {0.5, 255, 220, 0}, {1, 0, 60, 200}};

QRgb ColourAt(double t)
{
    t = qBound(0.0, t, 1.0);
    int i = 1;
    while (i < 2 && t > kStops[i].at)
        ++i;
    const Stop &a = kStops[i - 1], &b = kStops[i];
    const double f = (t - a.at) / (b.at - a.at);
    auto mix = [f](int x, int y) { return static_cast<int>(std::lround(x + (y - x) * f)); };
    return qRgb(mix(a.r, b.r), mix(a.g, b.g), mix(a.b, b.b));
}

// The reference: for each pixel centre, the circles c(t), r(t) from the
// largest t the extension allows down to the smallest, in small steps; the
// first step over which the centre passes from one side of the rim to the
// other holds the t painted there (then halved down to it). Circles of
// negative radius are skipped; no crossing leaves the page white.
QImage Reference(const Circles& c, int extend)
{
    const double reach = 40;  // extended ends go this far in t: past the page for the cases here
    const double top = (extend & 2) ? 1 + reach : 1, bottom = (extend & 1) ? -reach : 0;
    // Fine steps near the two circles, coarser far beyond them.
    auto next = [](double t) { return t - (t > 2 || t <= -1 ? 0.02 : 0.002); };
    auto side = [&c](double t, double px, double py, bool* valid) {
        const double r = c.r0 + t * (c.r1 - c.r0);
        *valid = r >= 0;
        return std::hypot(px - (c.x0 + t * (c.x1 - c.x0)), py - (c.y0 + t * (c.y1 - c.y0))) - r;
    };
    QImage image(qRound(kPage.width() * PagePixels::K), qRound(kPage.height() * PagePixels::K),
                 QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const double px = (x + 0.5) / PagePixels::K, py = (y + 0.5) / PagePixels::K;
            QRgb colour = qRgb(255, 255, 255);
            bool validHigh = false;
            double high = top, fHigh = side(high, px, py, &validHigh);
            while (high > bottom) {
                const double low = std::max(bottom, next(high));
                bool validLow = false;
                const double fLow = side(low, px, py, &validLow);
                if (validHigh && validLow && (fHigh == 0 || (fHigh > 0) != (fLow > 0))) {
                    double a = low, b = high;  // side(b) has fHigh's sign
                    for (int i = 0; i < 40; ++i) {
                        const double m = (a + b) / 2;
                        bool v = false;
                        ((side(m, px, py, &v) > 0) == (fHigh > 0) ? b : a) = m;
                    }
                    colour = ColourAt(fHigh == 0 ? high : (a + b) / 2);
                    break;
                }
                high = low;
                fHigh = fLow;
                validHigh = validLow;
            }
            image.setPixel(x, y, colour);
        }
    return image;
}

QByteArray Segments()
{
    QByteArray out;
    for (const Stop& s : kStops)
        out += QString("<ofd:Segment Position=\"%1\"><ofd:Color Value=\"%2 %3 %4\"/></ofd:Segment>")
                   .arg(s.at).arg(s.r).arg(s.g).arg(s.b).toUtf8();
    return out;
}

QImage Draw(const Circles& c, int extend)
{
    const QByteArray shading =
        QString("<ofd:FillColor><ofd:RadialShd StartPoint=\"%1 %2\" StartRadius=\"%3\" EndPoint=\"%4 %5\" "
                "EndRadius=\"%6\" Extend=\"%7\">")
            .arg(c.x0).arg(c.y0).arg(c.r0).arg(c.x1).arg(c.y1).arg(c.r1).arg(extend).toUtf8() +
        Segments() + "</ofd:RadialShd></ofd:FillColor>";
    QMap<QString, QByteArray> files;
    files["Doc_0/Document.xml"] = OfdPackage::Xml(
        "ofd:Document", "<ofd:CommonData><ofd:MaxUnitID>99</ofd:MaxUnitID><ofd:PageArea><ofd:PhysicalBox>0 0 50.8 "
                        "38.1</ofd:PhysicalBox></ofd:PageArea></ofd:CommonData><ofd:Pages><ofd:Page ID=\"1\" "
                        "BaseLoc=\"Pages/Page_0/Content.xml\"/></ofd:Pages>");
    files[OfdTestDoc::PageName(0)] = OfdTestDoc::LayerPage(
        "<ofd:PathObject ID=\"20\" Boundary=\"0 0 50.8 38.1\" Stroke=\"false\" Fill=\"true\">" + shading +
        "<ofd:AbbreviatedData>M 0 0 L 50.8 0 L 50.8 38.1 L 0 38.1 C</ofd:AbbreviatedData></ofd:PathObject>");
    OfdTestDoc doc(1, files);
    EXPECT_TRUE(doc.IsOpen());
    return PagePixels::RenderPage(doc, 0, kPage).convertToFormat(QImage::Format_RGB32);
}

QByteArray Svg(const Circles& c)
{
    QByteArray stops;
    for (const Stop& s : kStops)
        stops += QString("<stop offset=\"%1\" stop-color=\"rgb(%2,%3,%4)\"/>").arg(s.at).arg(s.r).arg(s.g).arg(s.b).toUtf8();
    return QString("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"192\" height=\"144\" viewBox=\"0 0 50.8 38.1\">"
                   "<defs><radialGradient id=\"g\" gradientUnits=\"userSpaceOnUse\" fx=\"%1\" fy=\"%2\" fr=\"%3\" "
                   "cx=\"%4\" cy=\"%5\" r=\"%6\">")
               .arg(c.x0).arg(c.y0).arg(c.r0).arg(c.x1).arg(c.y1).arg(c.r1).toUtf8() +
           stops + "</radialGradient></defs><rect width=\"50.8\" height=\"38.1\" fill=\"url(#g)\"/></svg>\n";
}

}  // namespace

// Every pair of circles and every Extend agrees with the pixel reference
// (and, where SVG can say it, with rsvg-convert's drawing).
TEST(RadialShading, EveryPairOfCirclesAgreesWithThePixelReference)
{
    const Circles inwardToPoint{25.4, 19.05, 17, 25.4, 19.05, 0};
    const Circles inward{25.4, 19.05, 17, 25.4, 19.05, 5};
    const Circles outward{20, 19.05, 2, 26, 19.05, 15};
    const Circles apart{11, 19.05, 8, 38, 17, 5};
    const Circles apartEqual{12, 19.05, 6, 36, 19.05, 6};
    const Circles touching{10, 19.05, 0, 30, 19.05, 20};  // the start on the end circle's rim
    const struct {
        const char* name;
        Circles circles;
        int extend;
        bool svg;  // SVG draws the same: both ends extended, an end radius above 0
    } cases[] = {
        {"inward-to-a-point-extend-0", inwardToPoint, 0, false},
        {"inward-to-a-point-extend-3", inwardToPoint, 3, false},
        {"inward-extend-0", inward, 0, false},
        {"inward-extend-3", inward, 3, true},
        {"outward-extend-0", outward, 0, false},
        {"outward-extend-3", outward, 3, true},
        {"apart-extend-0", apart, 0, false},
        {"apart-extend-1", apart, 1, false},
        {"apart-extend-2", apart, 2, false},
        {"apart-extend-3", apart, 3, true},
        {"apart-equal-extend-0", apartEqual, 0, false},
        {"apart-equal-extend-3", apartEqual, 3, true},
        {"touching-extend-3", touching, 3, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QImage ours = Draw(c.circles, c.extend);
        const QImage reference = Reference(c.circles, c.extend);
        PagePixels::Keep(ours, QString("radial-%1-ours").arg(c.name));
        PagePixels::Keep(reference, QString("radial-%1-reference").arg(c.name));
        const double share = PagePixels::DifferingShare(ours, reference, 8);
        EXPECT_LT(share, 0.004) << share;
        std::cout << c.name << ": " << share << " of pixels differ from the reference";
        if (c.svg && PagePixels::HaveRsvg()) {
            const double svg = PagePixels::SvgShare(ours, Svg(c.circles), QString("radial-%1").arg(c.name));
            EXPECT_LT(svg, 0.006) << svg;
            std::cout << ", " << svg << " from SVG";
        }
        std::cout << "\n";
    }
}
