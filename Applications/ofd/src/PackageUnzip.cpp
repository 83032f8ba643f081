/*
 * Unpacks in two walks over the zip's central directory. The first, in Plan, judges the entries
 * and writes nothing; it leaves one Item per entry, in directory order. Extract then puts the
 * declared total to the caller's budget and walks again, pairing the entries with the Items by
 * index, so both walks must see the same order. In the second walk an entry's local name is
 * compared before its folders are made and its bytes copied. Helpers report through Fail, and the
 * first failure ends the work, leaving what was already written in the folder.
 */
#include "PackageUnzip.h"

#include <QFile>
#include <QStringList>
#include <QVector>

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipfileinfo.h>
#include <quazip/unzip.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace PackageUnzip {
namespace {

const int kLocalHeaderBytes = 30;

// The components of a safe relative name; empty when the name is unsafe.
QStringList SafeComponents(const QString& name)
{
    // A zero character would end the name early in the system calls, so the file made would not be
    // the one judged.
    if (name.isEmpty() || name.startsWith('/') || name.contains('\\') || name.contains(QChar(0)))
        return {};
    // A drive prefix such as "C:" is refused with or without a slash after it.
    if (name.size() >= 2 && name.at(1) == ':' && name.at(0).isLetter())
        return {};
    QStringList parts;
    // Empty parts and "." are dropped, so "a//./b" gives a, b. A name of nothing but these, such
    // as "./", gives an empty list and is thereby refused like an unsafe one.
    for (const QString& part : name.split('/', Qt::SkipEmptyParts)) {
        if (part == "..")
            return {};
        if (part != ".")
            parts << part;
    }
    return parts;
}

// Makes folder/parts[0]/... (no links followed: each step must be a folder).
bool MakeFolders(const QString& folder, const QStringList& parts, int count)
{
    QString path = folder;
    for (int i = 0; i < count; ++i) {
        path += parts[i];
        QByteArray native = QFile::encodeName(path);
        // A folder that exists already is no failure, since many entries share their parents. But
        // EEXIST is also given for a file or a link, so lstat, which does not follow links, must
        // confirm a real folder before the next step goes through it.
        if (mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
            return false;
        struct stat st;
        if (lstat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode))
            return false;
        path += '/';
    }
    return true;
}

// write may take fewer bytes than asked, so the rest is offered again until nothing is left; a
// call interrupted by a signal is repeated.
bool WriteAll(int fd, const char* data, qint64 length)
{
    while (length > 0) {
        ssize_t n = write(fd, data, static_cast<size_t>(length));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        length -= n;
    }
    return true;
}

// Returns false in every case, so that a caller can give the reason and refuse in one statement.
// error may be null.
bool Fail(QString* error, const QString& reason)
{
    if (error)
        *error = reason;
    return false;
}

// Copies the current entry into a new file; counts real bytes, since the
// sizes in the directory may lie.
bool CopyEntry(QuaZip& zip, const QString& target, qint64 declared, qint64* total, QString* error)
{
    QuaZipFile in(&zip);
    if (!in.open(QIODevice::ReadOnly))
        return Fail(error, QStringLiteral("entry cannot be read"));
    // O_EXCL makes a second entry of the same name fail instead of overwriting the first, and
    // O_NOFOLLOW refuses a link in the last place.
    int fd = open(QFile::encodeName(target).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                  0600);
    if (fd < 0)
        return Fail(error, QStringLiteral("entry cannot be created (twice in the package?)"));
    char buffer[65536];
    qint64 written = 0;
    bool ok = true;
    while (ok) {
        qint64 n = in.read(buffer, sizeof(buffer));
        if (n < 0) {
            ok = Fail(error, QStringLiteral("entry is damaged"));
            break;
        }
        if (n == 0)
            break;
        written += n;
        *total += n;
        // Tested before the chunk is written, so the file on disk never grows past the declared
        // size. total runs on over all entries of the package.
        if (written > declared || written > kMaxEntryBytes || *total > kMaxTotalBytes)
            ok = Fail(error, QStringLiteral("entry larger than it says or than allowed"));
        else if (!WriteAll(fd, buffer, n))
            ok = Fail(error, QStringLiteral("cannot write the working folder"));
    }
    if (close(fd) != 0)
        ok = false;
    // The library compares the checksum when a fully read entry is closed, so the error must be
    // asked for after close, not before.
    in.close();
    if (ok && in.getZipError() != UNZ_OK)
        ok = Fail(error, QStringLiteral("entry is damaged"));
    return ok;
}

// The current entry's name in its local header is the directory's, byte
// for byte: other readers go by the local one.
bool LocalNameMatches(QuaZip& zip)
{
    unzFile file = zip.getUnzFile();
    unz_file_info64 info;
    // A zip name's length is a 16-bit field, at most 65535 bytes, so this room holds the longest
    // one.
    QByteArray central(65536, Qt::Uninitialized);  // the name is read into it
    if (unzGetCurrentFileInfo64(file, &info, central.data(), static_cast<uLong>(central.size()), nullptr, 0,
                                nullptr, 0) != UNZ_OK ||
        info.size_filename > static_cast<ZPOS64_T>(central.size()))
        return false;
    central.truncate(static_cast<int>(info.size_filename));
    // Opening the entry makes the library read the local header and place itself at the start of
    // the data; the position asked for below is that start.
    QuaZipFile entry(&zip);
    if (!entry.open(QIODevice::ReadOnly))
        return false;
    const int extra = unzGetLocalExtrafield(file, nullptr, 0);
    // Counts back from the data over extra field, name and fixed part to the header. With data at
    // 37, a name of 7 bytes and no extra field, the header is at 37 - 0 - 7 - 30 = 0.
    const qint64 header =
        static_cast<qint64>(unzGetCurrentFileZStreamPos64(file)) - extra - central.size() - kLocalHeaderBytes;
    QIODevice* device = zip.getIoDevice();
    bool same = false;
    // A negative extra is an error code of the library, which also makes header meaningless. The
    // signature test below confirms that the computed place really is a local header.
    if (extra >= 0 && header >= 0 && device && device->seek(header)) {
        const QByteArray local = device->read(kLocalHeaderBytes + central.size());
        same = local.size() == kLocalHeaderBytes + central.size() && local.startsWith("PK\x03\x04") &&
               local.mid(kLocalHeaderBytes) == central;
    }
    entry.close();
    return same;
}

// What Plan found out about one entry: its name in checked components, and its declared size,
// which stays 0 for a folder.
struct Item {
    QStringList parts;
    bool folder = false;
    qint64 size = 0;
};

// Reads the whole central directory and judges it: names, types, sizes.
bool Plan(QuaZip& zip, QVector<Item>* items, QString* error)
{
    const int entries = zip.getEntriesCount();
    if (entries < 0 || entries > kMaxEntries)
        return Fail(error, QStringLiteral("too many entries"));
    qint64 total = 0;
    for (bool more = zip.goToFirstFile(); more; more = zip.goToNextFile()) {
        // The walk is counted too, and does not rely on the number the package gives for its
        // entries.
        if (items->size() >= kMaxEntries)
            return Fail(error, QStringLiteral("too many entries"));
        QuaZipFileInfo64 info;
        if (!zip.getCurrentFileInfo(&info))
            return Fail(error, QStringLiteral("damaged directory"));
        Item item;
        item.parts = SafeComponents(info.name);
        if (item.parts.isEmpty())
            return Fail(error, QStringLiteral("unsafe entry name: ") + info.name);
        // The upper 16 bits hold the Unix mode. An attribute of 0xA1FF0000 gives type 0xA000, a
        // symbolic link, which is refused; 0 means that the packer recorded no type.
        const quint32 type = (info.externalAttr >> 16) & S_IFMT;
        if (type != 0 && type != S_IFREG && type != S_IFDIR)
            return Fail(error, QStringLiteral("link or special entry: ") + info.name);
        // Bit 0 of the flags marks an encrypted entry.
        if (info.flags & 1)
            return Fail(error, QStringLiteral("encrypted entry: ") + info.name);
        item.folder = info.name.endsWith('/') || type == S_IFDIR;
        if (!item.folder) {
            item.size = static_cast<qint64>(info.uncompressedSize);
            // Compared unsigned, so that a size too large for qint64 is refused and not taken as
            // negative. With each size bounded here and the sum tested at each step, total cannot
            // overflow.
            if (info.uncompressedSize > static_cast<quint64>(kMaxEntryBytes))
                return Fail(error, QStringLiteral("entry too large: ") + info.name);
            total += item.size;
            if (total > kMaxTotalBytes)
                return Fail(error, QStringLiteral("package too large unpacked"));
        }
        items->append(item);
    }
    // goToNextFile returns false at the end as well as on an error; only the error code tells a
    // whole walk from a broken one.
    if (zip.getZipError() != UNZ_OK)
        return Fail(error, QStringLiteral("damaged package"));
    if (items->isEmpty())
        return Fail(error, QStringLiteral("empty package"));
    return true;
}

} // namespace

// folder is joined to the names as it stands, hence its closing slash. A false return may follow
// after some entries were written.
bool Extract(QIODevice* device, const QString& folder, QString* error, const std::function<bool(qint64)>& take)
{
    QuaZip zip(device);
    zip.setFileNameCodec("UTF-8");
    if (!zip.open(QuaZip::mdUnzip))
        return Fail(error, QStringLiteral("not a zip package"));
    QVector<Item> items;
    if (!Plan(zip, &items, error))
        return false;
    qint64 declared = 0;
    for (const Item& item : items)
        declared += item.size;
    // An empty take means that no budget is asked.
    if (take && !take(declared))
        return Fail(error, QStringLiteral("past the document's budget of unpacked bytes"));
    qint64 total = 0;
    int index = 0;
    for (bool more = zip.goToFirstFile(); more; more = zip.goToNextFile(), ++index) {
        if (index >= items.size())
            return Fail(error, QStringLiteral("damaged directory"));
        const Item& item = items[index];
        if (!LocalNameMatches(zip))
            return Fail(error, QStringLiteral("local name differs from the directory's: ") + item.parts.join('/'));
        if (item.folder) {
            if (!MakeFolders(folder, item.parts, item.parts.size()))
                return Fail(error, QStringLiteral("cannot make folder: ") + item.parts.join('/'));
            continue;
        }
        // The last component is the file itself: for Doc_0/Pages/a.xml the count is 2, making
        // Doc_0 and Doc_0/Pages. Parents are made here because a package need not have entries for
        // its folders.
        if (!MakeFolders(folder, item.parts, item.parts.size() - 1))
            return Fail(error, QStringLiteral("cannot make folder for: ") + item.parts.join('/'));
        if (!CopyEntry(zip, folder + item.parts.join('/'), item.size, &total, error))
            return false;
    }
    // A second walk that ends early leaves index below the number of Items and is refused, even
    // when the library reports no error.
    if (zip.getZipError() != UNZ_OK || index != items.size())
        return Fail(error, QStringLiteral("damaged package"));
    return true;
}

} // namespace PackageUnzip
