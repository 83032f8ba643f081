// Small files that once took gigabytes: each document stays within its
// budgets, what passes them is left out with a message, and the peak memory
// of a process that opens it and draws every page stays under 500 MB.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

#include <iostream>

#include "OfdPackage.h"

using namespace OfdPackage;

namespace {

// Compared with the probe's "peak" line, which covers the whole process, Qt and its libraries
// included, not just what the document takes. The probe's own 3 GiB cap on address space is a
// separate, much looser stop for a reader that runs away.
const long long kMaxPeakMiB = 500;

// The cheapest object that still counts as one: a single short line, about 115 bytes of XML. The
// text differs between objects only in the ID, so hundreds of thousands of them deflate to a small
// package.
QByteArray Path(int id)
{
    return QString("<ofd:PathObject ID=\"%1\" Boundary=\"1 1 2 2\"><ofd:AbbreviatedData>M 0 0 L 1 1"
                   "</ofd:AbbreviatedData></ofd:PathObject>")
        .arg(id)
        .toUtf8();
}

// `res` lands inside CommonData, after PageArea, so it takes resource entries, template entries
// or, in ElementFlood, plain filler. Document() has no slot for annotations; the functions that
// need them insert the element after the closing Pages tag.
QByteArray Document(const QByteArray& pages, const QByteArray& res = QByteArray())
{
    return Xml("ofd:Document", "<ofd:CommonData><ofd:MaxUnitID>9</ofd:MaxUnitID><ofd:PageArea><ofd:PhysicalBox>0 0 "
                               "210 297</ofd:PhysicalBox></ofd:PageArea>" + res + "</ofd:CommonData><ofd:Pages>" +
                                   pages + "</ofd:Pages>");
}

// Also used for template files, which have the same form as a page: see SharedTemplateFile and
// ManyTemplateEntries.
QByteArray Layer(const QByteArray& objects)
{
    return PageXml("<ofd:Content><ofd:Layer ID=\"8\">" + objects + "</ofd:Layer></ofd:Content>");
}

// Page entries that all name one page file.
QMap<QString, QByteArray> SharedPageFile()
{
    QMap<QString, QByteArray> files = Basic(1);
    QByteArray pages, objects;
    // Page IDs run from 1 to 100,000 while BaseLoc stays the same. With 20 objects in P.xml, a
    // reader that built each entry separately would hold 2,000,000 objects.
    for (int i = 0; i < 100000; ++i)
        pages += "<ofd:Page ID=\"" + QByteArray::number(i + 1) + "\" BaseLoc=\"Pages/P.xml\"/>";
    // These IDs start at 200,000 to stay clear of the page IDs above.
    for (int i = 0; i < 20; ++i)
        objects += Path(200000 + i);
    files["Doc_0/Document.xml"] = Document(pages);
    files["Doc_0/Pages/P.xml"] = Layer(objects);
    return files;
}

// A PNG of one colour, `side` pixels square.
QByteArray Png(int side)
{
    QImage image(side, side, QImage::Format_RGB32);
    // One flat colour makes the PNG tiny whatever its side, so the package stays under the 4 MiB
    // that ProbeCases allows while the decoded picture is huge.
    image.fill(qRgb(200, 30, 30));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

// Ten media entries naming one large picture, each drawn once.
QMap<QString, QByteArray> SharedPicture()
{
    // Decoded at 4 bytes a pixel this is 6000 x 6000 x 4 = 144 MB. One copy fits under the peak
    // limit, but ten, one for each media entry, would take 1.44 GB.
    const QByteArray png = Png(6000);
    QMap<QString, QByteArray> files = Basic(1);
    QByteArray media, objects;
    // Media IDs 20 to 29 pair with object IDs 40 to 49, so object 43 draws media 23. The entries
    // differ in ID but name the same file, so sharing has to go by file and not by media ID.
    for (int i = 0; i < 10; ++i) {
        media += QString("<ofd:MultiMedia ID=\"%1\" Type=\"Image\"><ofd:MediaFile>pic.png</ofd:MediaFile>"
                         "</ofd:MultiMedia>").arg(20 + i).toUtf8();
        objects += QString("<ofd:ImageObject ID=\"%1\" ResourceID=\"%2\" Boundary=\"0 0 200 200\" CTM=\"200 0 0 200 0 0\"/>")
                       .arg(40 + i).arg(20 + i).toUtf8();
    }
    files["Doc_0/Document.xml"] = Document("<ofd:Page ID=\"1\" BaseLoc=\"Pages/Page_0/Content.xml\"/>",
                                           "<ofd:PublicRes>PublicRes.xml</ofd:PublicRes>");
    files["Doc_0/PublicRes.xml"] = Xml("ofd:Res", "<ofd:MultiMedias>" + media + "</ofd:MultiMedias>");
    files["Doc_0/pic.png"] = png;
    files["Doc_0/Pages/Page_0/Content.xml"] = Layer(objects);
    return files;
}

// One object with one text code of 10,000,000 characters: a budget that counts objects alone would
// see just one here, so the characters have to be counted too.
QMap<QString, QByteArray> LongText()
{
    QMap<QString, QByteArray> files = Basic(1);
    files["Doc_0/Pages/Page_0/Content.xml"] =
        Layer("<ofd:TextObject ID=\"30\" Font=\"1\" Size=\"3\" Boundary=\"0 0 200 20\"><ofd:TextCode X=\"1\" Y=\"3\">" +
              QByteArray(10000000, '1') + "</ofd:TextCode></ofd:TextObject>");
    return files;
}

// All objects sit on one page, about 47 MB of XML, so nothing can be given back between pages as
// it can in Table, whose total is higher still.
QMap<QString, QByteArray> ManyPaths()
{
    QMap<QString, QByteArray> files = Basic(1);
    QByteArray objects;
    for (int i = 0; i < 400000; ++i)
        objects += Path(100 + i);
    files["Doc_0/Pages/Page_0/Content.xml"] = Layer(objects);
    return files;
}

// An honest long document: each page has a file of its own and each line its own text, so nothing
// can be shared, and the case passes only if earlier pages are given up as later ones are drawn.
QMap<QString, QByteArray> Book()
{
    QMap<QString, QByteArray> files = Basic(1);
    QByteArray pages;
    for (int p = 0; p < 1200; ++p) {
        pages += QString("<ofd:Page ID=\"%1\" BaseLoc=\"Pages/Page_%2/Content.xml\"/>").arg(p + 1).arg(p).toUtf8();
        QByteArray lines;
        for (int l = 0; l < 40; ++l) {
            const QByteArray text = QString("%1 %2 ").arg(p).arg(l).toUtf8().repeated(12).left(90);
            // Lines are 6 mm apart from 10 mm down, so the last one (l = 39) sits at 244 mm, still
            // on the 297 mm page.
            lines += QString("<ofd:TextObject ID=\"%1\" Font=\"1\" Size=\"3\" Boundary=\"10 %2 190 6\">"
                             "<ofd:TextCode X=\"0\" Y=\"4\">").arg(100 + l).arg(10 + 6 * l).toUtf8() +
                     text + "</ofd:TextCode></ofd:TextObject>";
        }
        files[QString("Doc_0/Pages/Page_%1/Content.xml").arg(p)] = Layer(lines);
    }
    files["Doc_0/Document.xml"] = Document(pages);
    return files;
}

// `count` pages, each a file of its own holding `objects`.
QMap<QString, QByteArray> SamePages(int count, const QByteArray& objects)
{
    // Unlike SharedPageFile, the pages have equal bytes but different file names, so a reader that
    // shares by name still has to read each of them.
    QMap<QString, QByteArray> files = Basic(1);
    QByteArray pages;
    for (int p = 0; p < count; ++p) {
        // Page IDs count from 1 and folders from 0: ID 1 is Page_0.
        pages += QString("<ofd:Page ID=\"%1\" BaseLoc=\"Pages/Page_%2/Content.xml\"/>").arg(p + 1).arg(p).toUtf8();
        files[QString("Doc_0/Pages/Page_%1/Content.xml").arg(p)] = Layer(objects);
    }
    files["Doc_0/Document.xml"] = Document(pages);
    return files;
}

// 200 paths and 20 texts make the 220 objects a page that the expected node count relies on. Over
// 2,000 pages that is 440,000, more than the 400,000 that pass the object budget when ManyPaths
// puts them on one page.
QMap<QString, QByteArray> Table()
{
    QByteArray cells;
    for (int i = 0; i < 200; ++i)
        cells += Path(100 + i);
    for (int i = 0; i < 20; ++i)
        cells += QString("<ofd:TextObject ID=\"%1\" Font=\"1\" Size=\"3\" Boundary=\"10 %2 90 6\">"
                         "<ofd:TextCode X=\"0\" Y=\"4\">cell %1</ofd:TextCode></ofd:TextObject>")
                     .arg(300 + i).arg(10 + 6 * i).toUtf8();
    return SamePages(2000, cells);
}

// The page itself is left as Basic(1) made it, so the one node the case expects has nothing to do
// with the 2,000 fonts.
QMap<QString, QByteArray> SharedFontFile()
{
    QMap<QString, QByteArray> files = Basic(1);
    QByteArray fonts;
    for (int i = 0; i < 2000; ++i)
        fonts += QString("<ofd:Font ID=\"%1\" FontName=\"F\"><ofd:FontFile>f.ttf</ofd:FontFile></ofd:Font>")
                     .arg(1000 + i).toUtf8();
    files["Doc_0/Document.xml"] = Document("<ofd:Page ID=\"1\" BaseLoc=\"Pages/Page_0/Content.xml\"/>",
                                           "<ofd:PublicRes>PublicRes.xml</ofd:PublicRes>");
    files["Doc_0/PublicRes.xml"] = Xml("ofd:Res", "<ofd:Fonts>" + fonts + "</ofd:Fonts>");
    // A real font of the machine, so that it can be loaded. It is large enough that 2,000 separate
    // copies would pass the peak limit many times over.
    files["Doc_0/f.ttf"] = ReadFile(QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"));
    return files;
}

// The entries multiply: 1,500 of them for page 1, each naming a file of 1,500 annotations, ask for
// 2,250,000 annotations from two small files.
QMap<QString, QByteArray> SharedAnnotationFile()
{
    QMap<QString, QByteArray> files = Basic(1);
    QByteArray entries, annots;
    for (int i = 0; i < 1500; ++i) {
        entries += "<ofd:Page PageID=\"1\"><ofd:FileLoc>A.xml</ofd:FileLoc></ofd:Page>";
        annots += QString("<ofd:Annot ID=\"%1\" Type=\"Stamp\"/>").arg(i + 1).toUtf8();
    }
    files["Doc_0/Document.xml"] = Document("<ofd:Page ID=\"1\" BaseLoc=\"Pages/Page_0/Content.xml\"/>") ;
    // Edits the map's value in place, so it has to come after Document.xml has been set. The
    // closing Pages tag occurs once in what Document() returns.
    files["Doc_0/Document.xml"].replace("</ofd:Pages>", "</ofd:Pages><ofd:Annotations>Annots.xml</ofd:Annotations>");
    files["Doc_0/Annots.xml"] = Xml("ofd:Annotations", entries);
    files["Doc_0/A.xml"] = Xml("ofd:PageAnnot", annots);
    return files;
}

// `pages` pages, each listing one file of `annots` annotations whose
// appearances hold `paths` path objects each.
QMap<QString, QByteArray> AnnotatedPages(int pages, int annots, int paths)
{
    // Each page has one path of its own under the annotations. With one annotation a page that
    // makes the two nodes a page that AnnotatedBook's case expects: an annotation counts as one
    // node, however many paths it holds.
    QMap<QString, QByteArray> files = SamePages(pages, Path(100));
    QByteArray objects, annotations, entries;
    for (int i = 0; i < paths; ++i)
        objects += Path(1000 + i);
    for (int i = 0; i < annots; ++i)
        annotations += QString("<ofd:Annot ID=\"%1\" Type=\"Watermark\"><ofd:Appearance Boundary=\"0 0 210 297\">")
                           .arg(i + 1).toUtf8() + objects + "</ofd:Appearance></ofd:Annot>";
    // The page list names A.xml once for each page, so the file is stored once while its
    // annotations belong to all the pages.
    for (int p = 0; p < pages; ++p)
        entries += QString("<ofd:Page PageID=\"%1\"><ofd:FileLoc>A.xml</ofd:FileLoc></ofd:Page>").arg(p + 1).toUtf8();
    files["Doc_0/Document.xml"].replace("</ofd:Pages>", "</ofd:Pages><ofd:Annotations>Annots.xml</ofd:Annotations>");
    files["Doc_0/Annots.xml"] = Xml("ofd:Annotations", entries);
    files["Doc_0/A.xml"] = Xml("ofd:PageAnnot", annotations);
    return files;
}

QMap<QString, QByteArray> AnnotationFlood()
{
    // 1,000 annotations of 100 paths put 100,000 objects on a single page.
    return AnnotatedPages(1, 1000, 100);
}

QMap<QString, QByteArray> AnnotatedBook()
{
    // Copied for each page this would be 100 x 5,000 = 500,000 objects, yet no message is
    // expected: a shared watermark must not use up the object budget page by page.
    return AnnotatedPages(100, 1, 5000);
}

// 50 entries, IDs 500 to 549, share one file. Read once for each entry it would give 2,500,000
// objects; the case expects exactly 50,000 nodes and no message.
QMap<QString, QByteArray> SharedTemplateFile()
{
    QMap<QString, QByteArray> files = Basic(1);
    QByteArray templates, objects;
    for (int i = 0; i < 50; ++i)
        templates += QString("<ofd:TemplatePage ID=\"%1\" BaseLoc=\"Tpl.xml\"/>").arg(500 + i).toUtf8();
    for (int i = 0; i < 50000; ++i)
        objects += Path(1000 + i);
    files["Doc_0/Document.xml"] = Document("<ofd:Page ID=\"1\" BaseLoc=\"Pages/Page_0/Content.xml\"/>", templates);
    files["Doc_0/Tpl.xml"] = Layer(objects);
    // The page has no content of its own, so the nodes counted all come from the template.
    files["Doc_0/Pages/Page_0/Content.xml"] = PageXml("<ofd:Template TemplateID=\"500\"/>");
    return files;
}

// Read once for each entry, the 100,000 drawing parameters would become 5,000,000. The IDs repeat
// from one reading to the next, but a reader that parses first and drops duplicates later would
// still pay for them.
QMap<QString, QByteArray> SharedResourceFile()
{
    QMap<QString, QByteArray> files = Basic(1);
    QByteArray entries, params;
    for (int i = 0; i < 50; ++i)
        entries += "<ofd:PublicRes>PublicRes.xml</ofd:PublicRes>";
    for (int i = 0; i < 100000; ++i)
        params += QString("<ofd:DrawParam ID=\"%1\" LineWidth=\"1\"><ofd:FillColor Value=\"1 2 3\"/></ofd:DrawParam>")
                      .arg(1000 + i).toUtf8();
    files["Doc_0/Document.xml"] = Document("<ofd:Page ID=\"1\" BaseLoc=\"Pages/Page_0/Content.xml\"/>", entries);
    files["Doc_0/PublicRes.xml"] = Xml("ofd:Res", "<ofd:DrawParams>" + params + "</ofd:DrawParams>");
    return files;
}

// 200 JBIG2 pictures, each a blank page of 16,000 x 16,000 pixels in 40 bytes.
QMap<QString, QByteArray> HugeJbig2Pages()
{
    // JBIG2 holds one bit a pixel, so even packed tightly a page of this size takes 16,000 x
    // 16,000 / 8 = 32 MB, and 200 of them 6.4 GB.
    const QByteArray jb2 = QByteArray::fromHex("974a42320d0a1a0a0100000001"
                                               "0000000030000100000013" "00003e80" "00003e80" "00000000" "00000000" "00" "0000"
                                               "0000000131000100000000" "0000000233000000000000");
    QMap<QString, QByteArray> files = Basic(1);
    QByteArray media, objects;
    for (int i = 0; i < 200; ++i) {
        media += QString("<ofd:MultiMedia ID=\"%1\" Type=\"Image\"><ofd:MediaFile>p%1.jb2</ofd:MediaFile>"
                         "</ofd:MultiMedia>").arg(1000 + i).toUtf8();
        objects += QString("<ofd:ImageObject ID=\"%1\" ResourceID=\"%2\" Boundary=\"0 0 200 200\" "
                           "CTM=\"200 0 0 200 0 0\"/>").arg(5000 + i).arg(1000 + i).toUtf8();
        // Each entry has a file of its own, equal in bytes but not in name, so the sharing that
        // SharedPicture checks does not help here; the limit has to come from counting pixels.
        files[QString("Doc_0/p%1.jb2").arg(1000 + i)] = jb2;
    }
    files["Doc_0/Document.xml"] = Document("<ofd:Page ID=\"1\" BaseLoc=\"Pages/Page_0/Content.xml\"/>",
                                           "<ofd:PublicRes>PublicRes.xml</ofd:PublicRes>");
    files["Doc_0/PublicRes.xml"] = Xml("ofd:Res", "<ofd:MultiMedias>" + media + "</ofd:MultiMedias>");
    files["Doc_0/Pages/Page_0/Content.xml"] = Layer(objects);
    return files;
}

// 52,428,800 elements of 4 bytes, 200 MiB in all, which deflate to a small fraction of that. The
// case expects no nodes but a finished probe, so Open() has to succeed and report the budget
// rather than fail.
QMap<QString, QByteArray> ElementFlood()
{
    QMap<QString, QByteArray> files = Basic(1);
    files["Doc_0/Document.xml"] = Document("<ofd:Page ID=\"1\" BaseLoc=\"Pages/Page_0/Content.xml\"/>",
                                           QByteArray("<a/>").repeated(50 * 1024 * 1024));
    return files;
}

QMap<QString, QByteArray> LongPaths()
{
    QMap<QString, QByteArray> files = Basic(1);
    // 6 bytes repeated 1,048,576 times: 6 MiB of path data an object and 240 MiB over the 40
    // objects, though the page has few elements.
    const QByteArray data = "M 0 0 " + QByteArray("L 1 1 ").repeated(1024 * 1024);
    QByteArray objects;
    for (int i = 0; i < 40; ++i)
        objects += QString("<ofd:PathObject ID=\"%1\" Boundary=\"0 0 10 10\"><ofd:AbbreviatedData>").arg(100 + i).toUtf8() +
                   data + "</ofd:AbbreviatedData></ofd:PathObject>";
    files["Doc_0/Pages/Page_0/Content.xml"] = Layer(objects);
    return files;
}

QMap<QString, QByteArray> ManyAttributes()
{
    QMap<QString, QByteArray> files = Basic(1);
    QByteArray attributes;
    // The names a0 to a59999 are distinct because XML forbids repeating an attribute on an
    // element; with repeats the file would be refused as malformed and the budget never reached.
    for (int i = 0; i < 60000; ++i)
        attributes += " a" + QByteArray::number(i) + "=\"1\"";
    files["Doc_0/Pages/Page_0/Content.xml"] =
        Layer("<ofd:PathObject ID=\"10\" Boundary=\"0 0 10 10\"" + attributes +
              "><ofd:AbbreviatedData>M 0 0 L 1 1</ofd:AbbreviatedData></ofd:PathObject>");
    return files;
}

// A page naming one template of 1,000 paths 100,000 times.
QMap<QString, QByteArray> TemplateNamedOftenOnAPage()
{
    // Asks for 100,000 x 1,000 = 100 million nodes. The case expects exactly 1 << 17 = 131,072,
    // which is 131 whole copies of the template and 72 paths of the next, so the cut may fall
    // inside a copy. It shows as a note on the page, without a library message.
    QMap<QString, QByteArray> files = Basic(1);
    QByteArray objects;
    for (int i = 0; i < 1000; ++i)
        objects += Path(1000 + i);
    files["Doc_0/Document.xml"] = Document("<ofd:Page ID=\"1\" BaseLoc=\"Pages/Page_0/Content.xml\"/>",
                                           "<ofd:TemplatePage ID=\"500\" BaseLoc=\"Tpl.xml\"/>");
    files["Doc_0/Tpl.xml"] = Layer(objects);
    files["Doc_0/Pages/Page_0/Content.xml"] = PageXml(QByteArray("<ofd:Template TemplateID=\"500\"/>").repeated(100000));
    return files;
}

// 700,000 template entries naming one file.
QMap<QString, QByteArray> ManyTemplateEntries()
{
    QMap<QString, QByteArray> files = Basic(1);
    QByteArray templates;
    // IDs count from 0, and the page uses number 5, near the start of the list. The case expects
    // that template drawn and no part missing although the list passes the budget, so entries read
    // before the cut have to stay usable.
    for (int i = 0; i < 700000; ++i)
        templates += "<ofd:TemplatePage ID=\"" + QByteArray::number(i) + "\" BaseLoc=\"Tpl.xml\"/>";
    files["Doc_0/Document.xml"] = Document("<ofd:Page ID=\"1\" BaseLoc=\"Pages/Page_0/Content.xml\"/>", templates);
    files["Doc_0/Tpl.xml"] = Layer(Path(10));
    files["Doc_0/Pages/Page_0/Content.xml"] = PageXml("<ofd:Template TemplateID=\"5\"/>");
    return files;
}

// Resource files of colour spaces, each with a palette of `entries` CV
// elements, `spaces` spaces a file, IDs distinct over all files.
QMap<QString, QByteArray> PaletteFiles(int files, int spaces, int entries, int bits)
{
    QMap<QString, QByteArray> out = Basic(1);
    // Each CV element is 22 bytes, so a palette of 1 << 20 entries is about 23 MB of XML.
    const QByteArray palette = "<ofd:Palette>" + QByteArray("<ofd:CV>1 2 3</ofd:CV>").repeated(entries) +
                               "</ofd:Palette>";
    QByteArray lists;
    for (int f = 0; f < files; ++f) {
        QByteArray list;
        // IDs run on from file to file: with 4 spaces a file, file 11 starts at 100 + 11 x 4 = 144
        // and the last space is 147. If IDs repeated, a later space could replace an earlier one
        // and the load would shrink unnoticed.
        for (int k = 0; k < spaces; ++k)
            list += QString("<ofd:ColorSpace ID=\"%1\" Type=\"RGB\" BitsPerComponent=\"%2\">")
                        .arg(100 + f * spaces + k).arg(bits).toUtf8() + palette + "</ofd:ColorSpace>";
        out[QString("Doc_0/Res_%1.xml").arg(f)] = Xml("ofd:Res", "<ofd:ColorSpaces>" + list + "</ofd:ColorSpaces>");
        lists += QString("<ofd:DocumentRes>Res_%1.xml</ofd:DocumentRes>").arg(f).toUtf8();
    }
    out["Doc_0/Document.xml"] = Document("<ofd:Page ID=\"1\" BaseLoc=\"Pages/Page_0/Content.xml\"/>", lists);
    return out;
}

// Six files, each a palette of a million entries an 8-bit index reads 256 of.
QMap<QString, QByteArray> MillionEntryPalettes()
{
    // Cut to the 256 entries an 8-bit index can reach, the six palettes keep 1,536 entries
    // together, which is why no message is expected.
    return PaletteFiles(6, 1, 1 << 20, 8);
}

// Palettes of 65,536 entries (16-bit indexes) in 48 colour spaces.
QMap<QString, QByteArray> ManyFullPalettes()
{
    // A 16-bit index reaches all 65,536 entries, so nothing can be cut: 48 palettes keep 3,145,728
    // entries, and the budget has to stop them.
    return PaletteFiles(12, 4, 1 << 16, 16);
}

// 50 pages of ten paths, each with a dash pattern of a million numbers.
QMap<QString, QByteArray> MillionNumberDashes()
{
    // 2 MiB of numbers for each path, so 20 MiB a page and about 1,000 MiB over the 50 pages. The
    // line being dashed is just 100 mm long, so drawing needs few of the numbers; the case expects
    // all 500 paths and no message.
    const QByteArray dashes = QByteArray("1 ").repeated(1 << 20);
    QByteArray objects;
    for (int k = 0; k < 10; ++k)
        objects += QString("<ofd:PathObject ID=\"%1\" Boundary=\"0 0 100 100\" DashPattern=\"").arg(100 + k).toUtf8() +
                   dashes + "\"><ofd:AbbreviatedData>M 0 1 L 100 1</ofd:AbbreviatedData></ofd:PathObject>";
    return SamePages(50, objects);
}

// A path clipped by 16 clips of 64 areas, each area 18,000 characters of
// path data (18 M in all), beside a plain path.
QMap<QString, QByteArray> LongClipAreas()
{
    QMap<QString, QByteArray> files = Basic(1);
    const QByteArray area = "<ofd:Area><ofd:Path Boundary=\"0 0 1 1\"><ofd:AbbreviatedData>M 0 0 " +
                            QByteArray("L 1 1 ").repeated(3000) + "</ofd:AbbreviatedData></ofd:Path></ofd:Area>";
    // The clip is repeated whole, its 64 areas with it: 16 x 64 = 1,024 areas. Their data hangs on
    // a single object, so counting objects or each area alone would miss it.
    const QByteArray clips = "<ofd:Clips>" + ("<ofd:Clip>" + area.repeated(64) + "</ofd:Clip>").repeated(16) +
                             "</ofd:Clips>";
    files["Doc_0/Pages/Page_0/Content.xml"] =
        Layer("<ofd:PathObject ID=\"10\" Boundary=\"0 0 10 10\">" + clips +
              "<ofd:AbbreviatedData>M 0 0 L 1 1</ofd:AbbreviatedData></ofd:PathObject>" + Path(11));
    return files;
}

// One page of `objects` texts of `characters` characters drawn on top of
// one another, each made by `object` from its ID and its text code.
QMap<QString, QByteArray> TextPage(int objects, int characters, QByteArray (*object)(int, const QByteArray&))
{
    QMap<QString, QByteArray> files = Basic(1);
    // The "g" form of DeltaX means a count followed by the value to repeat: 4,000 characters give
    // "g 3999 0", one offset fewer than there are characters. The offset of 0 keeps them all on
    // one spot inside the boundary, so none can be skipped for lying off the page.
    const QByteArray code = "<ofd:TextCode X=\"10\" Y=\"50\" DeltaX=\"g " + QByteArray::number(characters - 1) +
                            " 0\">" + QByteArray(characters, 'W') + "</ofd:TextCode>";
    QByteArray content;
    for (int k = 0; k < objects; ++k)
        content += object(100 + k, code);
    files["Doc_0/Pages/Page_0/Content.xml"] = Layer(content);
    return files;
}

// Stroke without fill makes the text be drawn from its glyph outlines rather than as filled
// characters.
QByteArray OutlineText(int id, const QByteArray& code)
{
    return QString("<ofd:TextObject ID=\"%1\" Font=\"1\" Size=\"10\" Boundary=\"0 0 200 200\" Stroke=\"true\" "
                   "Fill=\"false\">").arg(id).toUtf8() + code + "</ofd:TextObject>";
}

// The path covers its whole 200 x 200 mm box and shows just where the glyphs are, so the text
// costs its outlines even though it is never painted itself.
QByteArray ClippedByText(int id, const QByteArray& code)
{
    return QString("<ofd:PathObject ID=\"%1\" Boundary=\"0 0 200 200\" Fill=\"true\"><ofd:Clips><ofd:Clip><ofd:Area>"
                   "<ofd:Text Font=\"1\" Size=\"10\" Boundary=\"0 0 200 200\">").arg(id).toUtf8() + code +
           "</ofd:Text></ofd:Area></ofd:Clip></ofd:Clips><ofd:AbbreviatedData>M 0 0 L 200 0 L 200 200 C"
           "</ofd:AbbreviatedData></ofd:PathObject>";
}

QByteArray FilledText(int id, const QByteArray& code)
{
    return QString("<ofd:TextObject ID=\"%1\" Font=\"1\" Size=\"3\" Boundary=\"0 0 200 200\">").arg(id).toUtf8() +
           code + "</ofd:TextObject>";
}

// Glyphs as high as the page: each costs as much as many small ones.
QByteArray PageHighText(int id, const QByteArray& code)
{
    return QString("<ofd:TextObject ID=\"%1\" Font=\"1\" Size=\"250\" Boundary=\"0 0 210 297\">").arg(id).toUtf8() +
           code + "</ofd:TextObject>";
}

// Puts the two attributes in front of Size by replacing that name. It works because "Size=" occurs
// once in the object; a second one, for instance in the text code, would be changed too.
QByteArray PageHighOutlineText(int id, const QByteArray& code)
{
    return QByteArray(PageHighText(id, code)).replace("Size=", "Stroke=\"true\" Fill=\"false\" Size=");
}

// 20,000 pictures, each covering the page (its CTM or a composite's makes
// it so), drawn over one another.
QMap<QString, QByteArray> PageSizedPictures()
{
    const QByteArray png = Png(1000);
    QMap<QString, QByteArray> files = Basic(1);
    const QByteArray picture = "<ofd:ImageObject ID=\"40\" ResourceID=\"20\" Boundary=\"0 0 210 297\" CTM=\"210 0 0 297 0 0\"/>";
    // The composite's CTM scales this by 10 to 210 x 300 mm, the width of the page and a little
    // more than its height. Measured without that CTM it would count as 630 mm² instead of 63,000,
    // a hundred times too little.
    const QByteArray small = "<ofd:ImageObject ID=\"41\" ResourceID=\"20\" Boundary=\"0 0 21 30\" CTM=\"21 0 0 30 0 0\"/>";
    files["Doc_0/Document.xml"] = Document("<ofd:Page ID=\"1\" BaseLoc=\"Pages/Page_0/Content.xml\"/>",
                                           "<ofd:PublicRes>PublicRes.xml</ofd:PublicRes>");
    files["Doc_0/PublicRes.xml"] =
        Xml("ofd:Res", "<ofd:MultiMedias><ofd:MultiMedia ID=\"20\" Type=\"Image\"><ofd:MediaFile>pic.png"
                       "</ofd:MediaFile></ofd:MultiMedia></ofd:MultiMedias><ofd:CompositeGraphicUnits>"
                       "<ofd:CompositeGraphicUnit ID=\"30\" Width=\"21\" Height=\"30\"><ofd:Content>" + small +
                       "</ofd:Content></ofd:CompositeGraphicUnit></ofd:CompositeGraphicUnits>");
    files["Doc_0/pic.png"] = png;
    files["Doc_0/Pages/Page_0/Content.xml"] =
        Layer(picture.repeated(10000) +
              QByteArray("<ofd:CompositeObject ID=\"50\" ResourceID=\"30\" Boundary=\"0 0 210 297\" "
                         "CTM=\"10 0 0 10 0 0\"/>").repeated(10000));
    return files;
}

QMap<QString, QByteArray> OutlineTexts()
{
    // 4 million outlined characters, yet 1,000 nodes are expected: nodes are counted as made, even
    // where the page then notes that content was not drawn.
    return TextPage(1000, 4000, OutlineText);
}

QMap<QString, QByteArray> PageHighCharacters()
{
    // Just 10,000 characters, far fewer than in the other text cases, so a budget that counted
    // characters without their size would let them through.
    return TextPage(10, 1000, PageHighText);
}

QMap<QString, QByteArray> PageHighOutlines()
{
    return TextPage(10, 1000, PageHighOutlineText);
}

QMap<QString, QByteArray> TextClips()
{
    return TextPage(1000, 4000, ClippedByText);
}

QMap<QString, QByteArray> FourMillionCharacters()
{
    // Fewer objects than OutlineTexts but the same 4,000,000 characters, so the budget for filled
    // text has to add up over objects.
    return TextPage(100, 40000, FilledText);
}

// What the probe saw of one package.
struct Probed {
    // Set once the output has been checked; until then the numbers below are just defaults, and
    // `failure` holds the end of the probe's error output.
    bool finished = false;
    QString failure;
    long long peak = 0;
    long long nodes = 0;
    double seconds = 0;
    int partMissing = 0;  // pages that note content not drawn
    double longestPaint = 0;
    QStringList messages;
};

// Runs the probe in a new process for each package, because a process's peak memory never goes
// down: measured inside the test, one heavy case would hide all the later ones.
Probed RunProbe(const QString& path)
{
    Probed result;
    QProcess probe;
    probe.start(QStringLiteral(BUDGET_PROBE), {path});
    // Ten minutes, then the probe is killed. A killed process counts as a crash exit, so a case
    // that hangs ends up in the failure branch below.
    if (!probe.waitForFinished(600000))
        probe.kill();
    // After a kill this waits until the process is really gone, so that its exit status is
    // settled; if it had already ended, the call returns at once.
    probe.waitForFinished();
    QStringList lines = QString::fromUtf8(probe.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    // A probe that ran out of its address space ended otherwise.
    if (probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0 || lines.size() < 5 ||
        !lines[0].startsWith("peak ") || !lines[1].startsWith("nodes ") || !lines[2].startsWith("seconds ") ||
        !lines[3].startsWith("partMissing ") || !lines[4].startsWith("longestPaint ")) {
        // The last 2,000 characters, since the reason a process died is usually at the end.
        result.failure = QString::fromUtf8(probe.readAllStandardError()).right(2000);
        return result;
    }
    result.finished = true;
    // Each offset is the length of the label checked above, its space included: "peak " is 5
    // characters, "longestPaint " is 13. A label changed in the probe has to be changed in both
    // places here.
    result.peak = lines[0].mid(5).toLongLong();
    result.nodes = lines[1].mid(6).toLongLong();
    result.seconds = lines[2].mid(8).toDouble();
    result.partMissing = lines[3].mid(12).toInt();
    result.longestPaint = lines[4].mid(13).toDouble();
    // The probe prints the library's messages after its five fixed lines, one a line, so the rest
    // of the output is the list.
    result.messages = lines.mid(5);
    return result;
}

struct Case {
    const char* name;
    // A function rather than the files themselves, so each package is built when its turn comes
    // and the test never holds all of them.
    QMap<QString, QByteArray> (*make)();
    // Compared with the start of the first message, so details after the prefix are free to
    // change, but the budget named has to be the first one reported.
    const char* message;    // empty: nothing left out
    long long nodes;        // nodes drawn over all pages; -1: not checked
    int partMissing = -1;   // pages noting content not drawn; -1: not checked
};

// Each case in a process of its own: peak memory under 500 MB, the budget
// message expected (or none), every object drawn where that is known.
void ProbeCases(const Case* cases, size_t count)
{
    // One folder for all the cases, deleted with its contents when the function returns.
    QTemporaryDir tmp;
    for (size_t i = 0; i < count; ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const QByteArray package = Zip(c.make());
        // Keeps the cases honest: the package has to be small for its cost to be surprising.
        // ASSERT leaves the function, so a package that is too large also ends the cases after it,
        // unlike a failed probe below, which skips just its own.
        ASSERT_LT(package.size(), 4 * 1024 * 1024);
        // The name is reused, so the previous package is deleted first, and the disk holds one at
        // a time.
        const QString path = tmp.filePath("case.ofd");
        QFile::remove(path);
        ASSERT_TRUE(WriteFile(path, package));
        const Probed probed = RunProbe(path);
        if (!probed.finished) {
            ADD_FAILURE() << "the probe did not finish: " << probed.failure.toStdString();
            continue;
        }
        EXPECT_LT(probed.peak, kMaxPeakMiB) << probed.peak << " MiB";
        const QString message = QString::fromUtf8(c.message);
        if (message.isEmpty())
            EXPECT_TRUE(probed.messages.isEmpty()) << probed.messages.join("|").toStdString();
        else
            EXPECT_TRUE(!probed.messages.isEmpty() && probed.messages[0].startsWith(message))
                << probed.messages.join("|").toStdString();
        // -1 turns the check off, for cases where the count depends on where a budget cuts.
        if (c.nodes >= 0) {
            EXPECT_EQ(probed.nodes, c.nodes);
        }
        if (c.partMissing >= 0) {
            EXPECT_EQ(probed.partMissing, c.partMissing);
        }
        ::testing::Test::RecordProperty(c.name, static_cast<int>(probed.peak));
        std::cout << c.name << ": " << probed.peak << " MiB, " << probed.seconds << " s, " << probed.nodes
                  << " nodes, longest paint " << probed.longestPaint << " s, " << probed.partMissing
                  << " pages noting content not drawn\n";
    }
}

TEST(OfdBudgets, SmallFilesStayWithinTheirDocumentsBudgets)
{
    const Case cases[] = {
        {"100,000 page entries sharing one page file", SharedPageFile, "页数超出限额", -1},
        {"ten media entries naming one 6000 x 6000 picture", SharedPicture, "", -1},
        {"one text of 10 million characters", LongText, "文字超出限额", -1},
        {"400,000 tiny path objects", ManyPaths, "页面对象超出限额", -1},
    };
    // The size is taken here, where `cases` is still an array; inside ProbeCases it is a pointer,
    // and the same division would give a wrong count.
    ProbeCases(cases, sizeof(cases) / sizeof(cases[0]));
}

// Page after page, honest long documents are read whole: what pages not
// drawn lately took is given back.
TEST(OfdBudgets, LongDocumentsReadWholePageAfterPage)
{
    // The exact node counts are the point: a page dropped to save memory and not read again when
    // drawn would lower them, even with the peak in order and no message.
    const Case cases[] = {
        {"1,200-page book of 4.3 million characters", Book, "", 1200 * 40},
        {"2,000-page table of 440,000 objects", Table, "", 2000 * 220},
        {"100 pages of one watermark of 5,000 objects", AnnotatedBook, "", 100 * 2},
    };
    ProbeCases(cases, sizeof(cases) / sizeof(cases[0]));
}

// Entries that name one file cost the file once; floods inside one file stop
// at the document's budget with a message.
TEST(OfdBudgets, EntriesNamingOneFileAndFloodsStayWithinBudget)
{
    // The message column tells two outcomes apart: an empty one means that sharing made the load
    // small enough, a text means that the budget had to stop it.
    const Case cases[] = {
        {"2,000 font entries naming one font file", SharedFontFile, "", 1},
        {"1,500 annotation entries naming one file of 1,500 annotations", SharedAnnotationFile, "页面对象超出限额", -1},
        {"1,000 annotations of 100 objects on one page", AnnotationFlood, "页面对象超出限额", -1},
        {"50 template entries naming one file of 50,000 objects", SharedTemplateFile, "", 50000},
        {"50 public resource entries naming one file", SharedResourceFile, "", -1},
        {"200 MB of empty elements in the document file", ElementFlood, "文件结构超出限额", 0},
        {"40 paths of 6 MB each", LongPaths, "文件结构超出限额", -1},
        {"60,000 attributes on one element", ManyAttributes, "文件结构超出限额", 0},
        {"200 JBIG2 pages of 16,000 x 16,000 pixels", HugeJbig2Pages, "图片像素超出限额", 200},
        {"a page naming one template of 1,000 objects 100,000 times", TemplateNamedOftenOnAPage, "", 1 << 17, 1},
        {"700,000 template entries naming one file", ManyTemplateEntries, "文件结构超出限额", 1, 0},
    };
    ProbeCases(cases, sizeof(cases) / sizeof(cases[0]));
}

// Lists a page keeps are cut to what drawing uses and charged with the rest
// of what the document keeps: past the budget, with its message.
TEST(OfdBudgets, ListsAreCutAndCharged)
{
    const Case cases[] = {
        {"six palettes of a million entries, 8-bit indexes", MillionEntryPalettes, "", 1},
        {"48 palettes of 65,536 entries, 16-bit indexes", ManyFullPalettes, "文件结构超出限额", 1},
        {"50 pages of ten paths with dash patterns of a million numbers", MillionNumberDashes, "", 500},
        {"a path clipped by 1,024 areas of 18,000 characters of path data", LongClipAreas, "路径数据超出限额", 1},
    };
    ProbeCases(cases, sizeof(cases) / sizeof(cases[0]));
}

// Text drawn as outlines, used as clip areas, or filled by the million, and
// pictures by the area they cover, have a page-wide budget: past it the page
// notes that content was not drawn.
TEST(OfdBudgets, TextAndPicturesOnAPageStayWithinTheirDrawingBudgets)
{
    // These limits belong to the page and not to the document, so the message is empty and
    // partMissing is 1. An empty message alone would also fit a page drawn in full, so the last
    // column is what shows that the limit was reached.
    const Case cases[] = {
        {"1,000 outline texts of 4,000 characters on one page", OutlineTexts, "", 1000, 1},
        {"1,000 paths clipped by texts of 4,000 characters", TextClips, "", 1000, 1},
        {"a page of 4 million characters filled", FourMillionCharacters, "", 100, 1},
        {"10,000 characters as high as the page", PageHighCharacters, "", 10, 1},
        {"10,000 outline glyphs as high as the page", PageHighOutlines, "", 10, 1},
        {"20,000 pictures as large as the page", PageSizedPictures, "", -1, 1},
    };
    ProbeCases(cases, sizeof(cases) / sizeof(cases[0]));
}

} // namespace
