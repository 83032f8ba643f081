/*
 * Assembles small uncompressed PDF files in memory, byte by byte. Make appends the objects in
 * number order, noting where each starts, and ends with the cross-reference table built from those
 * offsets. References are worked out before their targets exist, so the order of the object calls
 * must match the numbering.
 */
#include "TestPdf.h"

#include <QFile>

namespace {

// Fixed notation, because PDF numbers may not have an exponent; 595 becomes 595.000.
QByteArray Num(double v)
{
    return QByteArray::number(v, 'f', 3);
}

// Box positions are shifted by the page origin: x 100 on a page with originX 50 is written as 150.
// Later boxes paint over earlier ones.
QByteArray Content(const TestPage& page)
{
    QByteArray s;
    for (const TestBox& b : page.boxes) {
        s += Num(b.color.redF()) + ' ' + Num(b.color.greenF()) + ' ' + Num(b.color.blueF()) + " rg\n";
        s += Num(page.originX + b.rect.x()) + ' ' + Num(page.originY + b.rect.y()) + ' '
             + Num(b.rect.width()) + ' ' + Num(b.rect.height()) + " re f\n";
    }
    return s;
}

}  // namespace

namespace TestPdf {

QByteArray Make(const QVector<TestPage>& pages, int declaredCount)
{
    QByteArray out = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
    QVector<int> offsets;
    // The offset is taken before the text is appended, and the new length of the list is the
    // object's number, so numbering starts at 1.
    auto object = [&](const QByteArray& body) {
        offsets.append(out.size());
        out += QByteArray::number(offsets.size()) + " 0 obj\n" + body + "\nendobj\n";
    };
    const int n = pages.size();
    QByteArray kids;
    // Objects 1 and 2 are the catalog and the page tree. Page i is object 3 + 2 * i and its
    // content 4 + 2 * i, so the second page uses 5 and 6.
    for (int i = 0; i < n; ++i)
        kids += QByteArray::number(3 + 2 * i) + " 0 R ";
    object("<< /Type /Catalog /Pages 2 0 R >>");
    object("<< /Type /Pages /Kids [" + kids + "] /Count "
           + QByteArray::number(declaredCount < 0 ? n : declaredCount) + " >>");
    for (int i = 0; i < n; ++i) {
        const TestPage& p = pages[i];
        object("<< /Type /Page /Parent 2 0 R /MediaBox [" + Num(p.originX) + ' ' + Num(p.originY) + ' '
               + Num(p.originX + p.width) + ' ' + Num(p.originY + p.height) + "] /Rotate "
               + QByteArray::number(p.rotate) + " /Resources << >> /Contents "
               + QByteArray::number(4 + 2 * i) + " 0 R >>");
        const QByteArray content = Content(p);
        object("<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "\nendstream");
    }
    // Each entry must be exactly 20 bytes, hence the padding to ten digits and the space before
    // the newline. Object 1 follows a 15-byte header, so its entry starts with 0000000015.
    const int xref = out.size();
    out += "xref\n0 " + QByteArray::number(offsets.size() + 1) + "\n0000000000 65535 f \n";
    for (int off : offsets)
        out += QByteArray::number(off).rightJustified(10, '0') + " 00000 n \n";
    out += "trailer\n<< /Size " + QByteArray::number(offsets.size() + 1) + " /Root 1 0 R >>\nstartxref\n"
           + QByteArray::number(xref) + "\n%%EOF\n";
    return out;
}

QByteArray MakeA4(int count)
{
    QVector<TestPage> pages;
    for (int i = 0; i < count; ++i) {
        TestPage p;
        // 97 and 360 share no factor, so hues repeat only after 360 pages: 0, 97, 194, 291, then
        // 388 - 360 = 28.
        p.boxes.append({QRectF(100, 600, 200, 150), QColor::fromHsv((i * 97) % 360, 200, 220)});
        pages.append(p);
    }
    return Make(pages);
}

// Replaces an existing file; a short write counts as a failure.
bool Write(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

}  // namespace TestPdf
