// Small OFD packages made by the tests: XML trees zipped in memory, and
// hostile zips.
#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QVector>

namespace OfdPackage {

struct Entry {
    QString name;
    QByteArray bytes;
    unsigned int unixMode = 0;  // e.g. S_IFLNK | 0777 for a link entry
};

// A zip of the entries, in order (stored names exactly as given).
QByteArray Zip(const QVector<Entry>& entries);
// The entries, then `copies` entries "<prefix><n>" of the same bytes,
// compressed once (so thousands of large entries are quick to make).
QByteArray ZipCopies(const QVector<Entry>& entries, const QString& prefix, const QByteArray& bytes, int copies);
// Sets the unpacked size that the zip's directory (and the entry's local
// header, when it holds one) declares for the entry of that name.
bool SetDeclaredSize(QByteArray& zip, const QByteArray& name, quint32 size);
// The same from a name -> bytes map (sorted names).
QByteArray Zip(const QMap<QString, QByteArray>& files);

// A one-document package with pages of the given page-file bodies (the
// XML inside the root "ofd:Page" element), page IDs 1, 2, ...; the default
// page area is 210 x 297.
QMap<QString, QByteArray> Basic(int pages);
QByteArray PageXml(const QByteArray& inner);
QByteArray Xml(const char* root, const QByteArray& inner, const QByteArray& attributes = QByteArray());

// Entries of a zip file: name -> bytes.
QMap<QString, QByteArray> Unzip(const QString& path);

bool WriteFile(const QString& path, const QByteArray& bytes);
QByteArray ReadFile(const QString& path);

} // namespace OfdPackage
