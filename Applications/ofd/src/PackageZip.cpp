/*
 * Walks a folder and streams each regular file into a new zip through one 64 KiB buffer. The first
 * failure stops the walk, but the archive is closed in any case.
 */
#include "PackageZip.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipnewinfo.h>

namespace PackageZip {

bool Compress(const QString& folder, const QString& target)
{
    QuaZip zip(target);
    zip.setFileNameCodec("UTF-8");
    zip.setUtf8Enabled(true);
    if (!zip.open(QuaZip::mdCreate))
        return false;
    const QDir root(folder);
    bool ok = true;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    QByteArray chunk(1 << 16, Qt::Uninitialized);
    while (ok && it.hasNext()) {
        const QString path = it.next();
        // A link could bring in a file from outside the folder, so links are left out.
        if (it.fileInfo().isSymLink())
            continue;
        QFile in(path);
        QuaZipFile out(&zip);
        QuaZipNewInfo info(root.relativeFilePath(path), path);
        // Replaces the permissions taken from the file on disk with read and write for the owner.
        info.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly, info)) {
            ok = false;
            break;
        }
        for (;;) {
            qint64 n = in.read(chunk.data(), chunk.size());
            if (n < 0 || (n > 0 && out.write(chunk.constData(), n) != n))
                ok = false;
            if (n <= 0 || !ok)
                break;
        }
        // Closing finishes the entry, so its error is known only afterwards.
        out.close();
        if (out.getZipError() != ZIP_OK)
            ok = false;
    }
    // Closing the archive writes the central directory; without it the package cannot be read, so
    // its result counts too.
    zip.close();
    return ok && zip.getZipError() == ZIP_OK;
}

} // namespace PackageZip
