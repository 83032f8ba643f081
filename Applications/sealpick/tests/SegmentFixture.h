// The service's side of the exchange, as the signing service does it: a
// fresh segment of the exchange size under a native key (a key file made
// exclusively under a random name in a private folder), the request written
// into it, the answer read back, the segment wiped.
#pragma once

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QSharedMemory>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/shm.h>
#include <unistd.h>

#include "KeySealExchange.h"

class ServiceSegment
{
public:
    ServiceSegment()
    {
        for (int attempt = 0; attempt < 50 && !m_shm.isAttached(); ++attempt) {
            const QString file = NewKeyFile(m_dir);
            if (file.isEmpty()) continue;
            m_shm.setNativeKey(file);
            m_shm.create(KeySealExchange::kSegmentSize, QSharedMemory::ReadWrite);
        }
    }
    ~ServiceSegment()
    {
        if (m_shm.isAttached()) m_shm.detach();
    }

    // A key file of a random name made exclusively in dir; empty on failure.
    static QString NewKeyFile(const QTemporaryDir& dir)
    {
        const QString path = dir.filePath(QString::number(QRandomGenerator::system()->generate64(), 16));
        const int fd = open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) return QString();
        close(fd);
        return path;
    }

    bool IsReady() const { return m_shm.isAttached() && m_shm.size() == KeySealExchange::kSegmentSize; }
    QString Key() const { return m_shm.nativeKey(); }
    char* Data() { return static_cast<char*>(m_shm.data()); }
    int Size() const { return m_shm.size(); }
    // Changes the segment's permission bits, as its owner may.
    bool SetMode(int mode)
    {
        shmid_ds status;
        const int id = KeySealExchange::SegmentId(Key());
        if (id == -1 || shmctl(id, IPC_STAT, &status) != 0) return false;
        status.shm_perm.mode = static_cast<unsigned short>(mode);
        return shmctl(id, IPC_SET, &status) == 0;
    }

    bool WriteRequest(const QJsonObject& request)
    {
        return KeySealExchange::WriteRequest(Data(), Size(), QJsonDocument(request).toJson(QJsonDocument::Compact));
    }
    QByteArray Text() const { return KeySealExchange::ReadText(m_shm.constData(), m_shm.size()); }
    QJsonObject Answer() const { return QJsonDocument::fromJson(Text()).object(); }
    // True when every byte from `from` to the segment's end is zero.
    bool ZeroFrom(int from) const
    {
        const char* p = static_cast<const char*>(m_shm.constData());
        for (int i = from; i < m_shm.size(); ++i)
            if (p[i] != 0) return false;
        return true;
    }

private:
    QTemporaryDir m_dir;
    QSharedMemory m_shm;
};
