/*
 * Rebuilds an sfnt font in memory with a new naming table. WithFamily checks the header and
 * directory, copies each table but the old "name", adds the one NameTable builds, then writes a
 * fresh directory followed by the table data. Any failed check gives an empty array. Numbers are
 * read and written byte by byte, high byte first, as sfnt files store them, whatever the machine's
 * own order.
 */
#include "FontRename.h"

#include <algorithm>
#include <vector>

namespace {

const int kMaxTables = 256;

quint32 Get32(const uchar* p)
{
    return quint32(p[0]) << 24 | quint32(p[1]) << 16 | quint32(p[2]) << 8 | p[3];
}

quint16 Get16(const uchar* p)
{
    return quint16(p[0] << 8 | p[1]);
}

void Put16(QByteArray& out, quint16 v)
{
    out.append(char(v >> 8)).append(char(v & 0xff));
}

void Put32(QByteArray& out, quint32 v)
{
    Put16(out, quint16(v >> 16));
    Put16(out, quint16(v & 0xffff));
}

quint32 Tag(const char* t)
{
    return Get32(reinterpret_cast<const uchar*>(t));
}

quint32 Checksum(const QByteArray& table)
{
    // The sum is of whole 32-bit words and wraps; the padding is on a copy, so a 5-byte table is
    // summed as 8 bytes and keeps its length.
    QByteArray padded = table;
    padded.append(QByteArray((4 - padded.size() % 4) % 4, '\0'));
    quint32 sum = 0;
    for (int i = 0; i < padded.size(); i += 4)
        sum += Get32(reinterpret_cast<const uchar*>(padded.constData()) + i);
    return sum;
}

// A naming table (format 0) with Windows Unicode names only.
QByteArray NameTable(const QString& family)
{
    const struct {
        quint16 id;
        QString text;
    } names[] = {{1, family}, {2, QStringLiteral("Regular")}, {4, family}, {6, family}};
    QByteArray strings;
    QByteArray records;
    for (const auto& n : names) {
        QByteArray utf16;
        for (QChar c : n.text)
            Put16(utf16, c.unicode());
        Put16(records, 3);       // Windows
        Put16(records, 1);       // Unicode BMP
        Put16(records, 0x0409);  // English (United States)
        Put16(records, n.id);
        Put16(records, quint16(utf16.size()));
        Put16(records, quint16(strings.size()));
        strings += utf16;
    }
    const int count = int(sizeof(names) / sizeof(names[0]));
    QByteArray table;
    Put16(table, 0);
    Put16(table, quint16(count));
    // Where the strings start: 6 bytes of header and four records of 12 make 54. The offsets in
    // the records count from there.
    Put16(table, quint16(6 + 12 * count));
    return table + records + strings;
}

struct Table {
    quint32 tag;
    quint32 checksum;
    QByteArray bytes;
};

} // namespace

QByteArray FontRename::WithFamily(const QByteArray& font, const QString& family)
{
    const qint64 size = font.size();
    const uchar* d = reinterpret_cast<const uchar*>(font.constData());
    if (size < 12)
        return QByteArray();
    const quint32 version = Get32(d);
    if (version != 0x00010000 && version != Tag("OTTO") && version != Tag("true"))
        return QByteArray();
    const int count = Get16(d + 4);
    if (count == 0 || count > kMaxTables || 12 + 16 * qint64(count) > size)
        return QByteArray();
    std::vector<Table> tables;
    qint64 total = 0;
    for (int i = 0; i < count; ++i) {
        const uchar* r = d + 12 + 16 * i;
        const quint32 tag = Get32(r);
        const qint64 offset = Get32(r + 8);
        const qint64 length = Get32(r + 12);
        // Tables of a real font lie side by side: overlapping ones would
        // copy the file once for each of them.
        total += length;
        // In 64 bits the sum of two 32-bit fields can't wrap, so a huge offset fails here before
        // mid() is reached. The old naming table is checked and counted too.
        if (offset + length > size || total > size)
            return QByteArray();
        if (tag == Tag("name"))
            continue;
        tables.push_back({tag, Get32(r + 4), font.mid(int(offset), int(length))});
    }
    const QByteArray name = NameTable(family);
    tables.push_back({Tag("name"), Checksum(name), name});
    // Readers may search the directory by halves, which needs ascending tags.
    std::sort(tables.begin(), tables.end(), [](const Table& a, const Table& b) { return a.tag < b.tag; });

    const quint16 n = quint16(tables.size());
    quint16 power = 1, log = 0;
    // The search fields come from the largest power of two not above n: 10 tables give power 8 and
    // log 3, so 128, 3 and 32 are written.
    while (power * 2 <= n) {
        power *= 2;
        ++log;
    }
    QByteArray out;
    Put32(out, version);
    Put16(out, n);
    Put16(out, quint16(power * 16));
    Put16(out, log);
    Put16(out, quint16(n * 16 - power * 16));
    quint32 offset = 12 + 16 * quint32(n);
    QByteArray data;
    for (const Table& t : tables) {
        Put32(out, t.tag);
        Put32(out, t.checksum);
        // Taken before the table's bytes are added, so it is where they will start. The padding
        // below keeps each start a multiple of 4, while the length written stays unpadded.
        Put32(out, offset + quint32(data.size()));
        Put32(out, quint32(t.bytes.size()));
        data += t.bytes;
        data.append(QByteArray((4 - data.size() % 4) % 4, '\0'));
    }
    return out + data;
}
