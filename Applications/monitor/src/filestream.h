// Reads a file from its start in chunks of 20 MiB (the last holds the rest)
// with one buffer, handing each chunk to a callback.
#pragma once

#include <QString>

#include <functional>

class FileStream
{
public:
    static const unsigned int kChunk = 0x1400000;

    explicit FileStream(const QString& path);
    ~FileStream();
    FileStream(const FileStream&) = delete;
    FileStream& operator=(const FileStream&) = delete;

    bool IsOpen() const;
    // Calls update for every chunk until one returns nonzero; that code is
    // returned, 0 when all chunks went through, readError (1 by default)
    // when the file could not be read.
    int Run(const std::function<int(const unsigned char*, unsigned int)>& update, int readError = 1);

private:
    struct Private;
    Private* d;
};
