/*
 * Builds small OFD packages in memory for tests, and reads and writes them as files. Basic makes
 * the parts of a valid document, tests change or add parts, and the Zip overloads pack them
 * through ZipCopies, the one place where an archive is written. SetDeclaredSize then edits the
 * finished bytes, so an archive can claim sizes that its data does not have. Entry names, modes
 * and XML are passed on unchecked, which lets tests build broken packages too.
 */
#include "OfdPackage.h"

#include <QBuffer>
#include <QFile>

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipnewinfo.h>

#include <zlib.h>

namespace OfdPackage {

namespace {

// Negative window bits leave out the zlib header and checksum, as a zip entry holds the bare
// deflate stream. deflateBound gives room for the worst case, so one Z_FINISH call completes the
// stream, and total_out then trims the array.
QByteArray RawDeflate(const QByteArray& bytes)
{
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    QByteArray out(static_cast<int>(deflateBound(&z, static_cast<uLong>(bytes.size()))), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.constData()));
    z.avail_in = static_cast<uInt>(bytes.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.truncate(static_cast<int>(z.total_out));
    deflateEnd(&z);
    return out;
}

// Writes the lowest byte first: 10 becomes 0A 00 00 00. The four bytes must already lie within the
// array.
void PutLe32(QByteArray& zip, int at, quint32 value)
{
    for (int i = 0; i < 4; ++i)
        zip[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

quint32 Le(const QByteArray& zip, int at, int bytes)
{
    quint32 value = 0;
    // Goes from the last byte back to the first, so 34 12 reads as 0x1234. A quint32 has room for
    // at most four bytes.
    for (int i = bytes - 1; i >= 0; --i)
        value = (value << 8) | static_cast<unsigned char>(zip[at + i]);
    return value;
}

} // namespace

// Writes the entries in the order given, then the copies, named prefix0, prefix1 and so on. The
// bytes are compressed once and the result is written for each copy, which keeps thousands of
// entries cheap.
QByteArray ZipCopies(const QVector<Entry>& entries, const QString& prefix, const QByteArray& bytes, int copies)
{
    QByteArray out;
    QBuffer buffer(&out);
    QuaZip zip(&buffer);
    zip.setFileNameCodec("UTF-8");
    zip.open(QuaZip::mdCreate);
    for (const Entry& e : entries) {
        QuaZipNewInfo info(e.name);
        // The upper half of a zip entry's external attributes holds the Unix mode: S_IFLNK | 0777
        // is 0xA1FF and becomes 0xA1FF0000. A mode of 0 leaves the default.
        if (e.unixMode)
            info.externalAttr = static_cast<quint32>(e.unixMode) << 16;
        QuaZipFile file(&zip);
        file.open(QIODevice::WriteOnly, info);
        file.write(e.bytes);
        file.close();
    }
    const QByteArray packed = copies > 0 ? RawDeflate(bytes) : QByteArray();
    // The checksum is of the unpacked bytes, not of the packed ones.
    const quint32 crc = static_cast<quint32>(
        crc32(0, reinterpret_cast<const Bytef*>(bytes.constData()), static_cast<uInt>(bytes.size())));
    for (int n = 0; n < copies; ++n) {
        QuaZipNewInfo info(prefix + QString::number(n));
        // The last argument of open below is true for raw mode, in which QuaZip stores the data as
        // it comes. Size and checksum must therefore be supplied here.
        info.uncompressedSize = static_cast<ulong>(bytes.size());
        QuaZipFile file(&zip);
        file.open(QIODevice::WriteOnly, info, nullptr, crc, Z_DEFLATED, 9, true);
        file.write(packed);
        file.close();
    }
    // Writes the central directory; until then out is not a complete archive.
    zip.close();
    return out;
}

// Changes only the stated size, in the directory and in the local header, for every entry of that
// name. Data and checksum stay as they were. Returns false if no entry has the name.
bool SetDeclaredSize(QByteArray& zip, const QByteArray& name, quint32 size)
{
    bool found = false;
    // A directory record has 46 fixed bytes before the name, with the unpacked size at 24, the
    // name length at 28 and the local header's offset at 42.
    for (int at = zip.indexOf("PK\x01\x02"); at >= 0 && at + 46 <= zip.size(); at = zip.indexOf("PK\x01\x02", at + 4)) {
        const int nameLength = static_cast<int>(Le(zip, at + 28, 2));
        if (zip.mid(at + 46, nameLength) != name)
            continue;
        PutLe32(zip, at + 24, size);
        const int local = static_cast<int>(Le(zip, at + 42, 4));
        // A zero here can mean that the sizes follow the data instead, so it is left alone.
        if (local + 26 <= zip.size() && Le(zip, local + 22, 4) != 0)
            PutLe32(zip, local + 22, size);
        found = true;
    }
    return found;
}

QByteArray Zip(const QVector<Entry>& entries)
{
    return ZipCopies(entries, QString(), QByteArray(), 0);
}

// A map yields its names sorted and each one once. Use the list form for a set order, repeated
// names or Unix modes.
QByteArray Zip(const QMap<QString, QByteArray>& files)
{
    QVector<Entry> entries;
    for (auto it = files.begin(); it != files.end(); ++it)
        entries.append({it.key(), it.value(), 0});
    return Zip(entries);
}

// Nothing is escaped: inner and attributes go in as they are, so markup can be nested or broken on
// purpose.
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
        // IDs count from 1 but folders from 0, so the first page has ID 1 and lies in Page_0.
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

// An archive that cannot be opened gives an empty map, and of entries with the same name the last
// one read remains.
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

// Replaces an existing file, and succeeds only if the whole array was taken.
bool WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// A file that cannot be opened reads as empty, just like an empty file.
QByteArray ReadFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace OfdPackage
