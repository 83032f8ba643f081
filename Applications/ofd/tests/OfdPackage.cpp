#include "OfdPackage.h"

#include <QBuffer>
#include <QFile>

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipnewinfo.h>

namespace OfdPackage {

QByteArray Zip(const QVector<Entry>& entries)
{
    QByteArray out;
    QBuffer buffer(&out);
    QuaZip zip(&buffer);
    zip.setFileNameCodec("UTF-8");
    zip.open(QuaZip::mdCreate);
    for (const Entry& e : entries) {
        QuaZipNewInfo info(e.name);
        if (e.unixMode)
            info.externalAttr = static_cast<quint32>(e.unixMode) << 16;
        QuaZipFile file(&zip);
        file.open(QIODevice::WriteOnly, info);
        file.write(e.bytes);
        file.close();
    }
    zip.close();
    return out;
}

QByteArray Zip(const QMap<QString, QByteArray>& files)
{
    QVector<Entry> entries;
    for (auto it = files.begin(); it != files.end(); ++it)
        entries.append({it.key(), it.value(), 0});
    return Zip(entries);
}

QByteArray Xml(const char* root, const QByteArray& inner, const QByteArray& attributes)
{
    return QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<") + root +
           " xmlns:ofd=\"http://www.ofdspec.org/2016\"" + (attributes.isEmpty() ? "" : " " + attributes) + ">" +
           inner + "</" + root + ">";
}

QByteArray PageXml(const QByteArray& inner)
{
    return Xml("ofd:Page", inner);
}

QMap<QString, QByteArray> Basic(int pages)
{
    QMap<QString, QByteArray> files;
    files["OFD.xml"] = Xml("ofd:OFD",
                           "<ofd:DocBody><ofd:DocInfo><ofd:DocID>abc</ofd:DocID></ofd:DocInfo>"
                           "<ofd:DocRoot>Doc_0/Document.xml</ofd:DocRoot></ofd:DocBody>",
                           "Version=\"1.1\" DocType=\"OFD\"");
    QByteArray list;
    for (int i = 0; i < pages; ++i) {
        list += QString("<ofd:Page ID=\"%1\" BaseLoc=\"Pages/Page_%2/Content.xml\"/>").arg(i + 1).arg(i).toUtf8();
        files[QString("Doc_0/Pages/Page_%1/Content.xml").arg(i)] =
            PageXml("<ofd:Content><ofd:Layer ID=\"9\"><ofd:PathObject ID=\"10\" Boundary=\"0 0 10 10\">"
                    "<ofd:AbbreviatedData>M 0 0 L 10 10</ofd:AbbreviatedData></ofd:PathObject>"
                    "</ofd:Layer></ofd:Content>");
    }
    files["Doc_0/Document.xml"] = Xml("ofd:Document",
                                      "<ofd:CommonData><ofd:MaxUnitID>20</ofd:MaxUnitID><ofd:PageArea>"
                                      "<ofd:PhysicalBox>0 0 210 297</ofd:PhysicalBox></ofd:PageArea>"
                                      "</ofd:CommonData><ofd:Pages>" + list + "</ofd:Pages>");
    return files;
}

QMap<QString, QByteArray> Unzip(const QString& path)
{
    QMap<QString, QByteArray> out;
    QuaZip zip(path);
    zip.setFileNameCodec("UTF-8");
    if (!zip.open(QuaZip::mdUnzip))
        return out;
    for (bool more = zip.goToFirstFile(); more; more = zip.goToNextFile()) {
        QuaZipFile f(&zip);
        f.open(QIODevice::ReadOnly);
        out[zip.getCurrentFileName()] = f.readAll();
    }
    return out;
}

bool WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

QByteArray ReadFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace OfdPackage
