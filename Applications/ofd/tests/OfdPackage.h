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
