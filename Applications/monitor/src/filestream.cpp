/*
 * Opens the file in the constructor and passes its contents to a callback through one reused
 * buffer, so memory use does not grow with the file. Run does not rewind, so a second call goes on
 * from the current read position.
 */
#include "filestream.h"

#include <QFile>

#include <vector>

struct FileStream::Private {
    QFile file;
    std::vector<unsigned char> buffer;
};

FileStream::FileStream(const QString& path) : d(new Private)
{
    d->file.setFileName(path);
    d->file.open(QIODevice::ReadOnly);
}

FileStream::~FileStream()
{
    delete d;
}

bool FileStream::IsOpen() const
{
    return d->file.isOpen();
}

int FileStream::Run(const std::function<int(const unsigned char*, unsigned int)>& update, int readError)
{
    if (!d->file.isOpen())
        return readError;
    d->buffer.resize(kChunk + 1);
    for (;;) {
        // Fill the chunk completely unless the file ends first.
        qint64 got = 0;
        while (got < kChunk) {
            const qint64 n = d->file.read(reinterpret_cast<char*>(d->buffer.data()) + got, kChunk - got);
            if (n < 0)
                return readError;
            if (n == 0)
                break;
            got += n;
        }
        if (got == 0)
            return 0;
        const int rc = update(d->buffer.data(), static_cast<unsigned int>(got));
        if (rc != 0)
            return rc;
        // A short chunk means the file has ended: 50 MiB arrives as 20, 20 and 10. A 40 MiB file
        // gives two full chunks and stops at the zero test.
        if (got < kChunk)
            return 0;
    }
}
