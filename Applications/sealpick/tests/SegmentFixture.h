// The service's side of the exchange, as the signing service does it: a
// fresh segment of the exchange size under a unique key, the request written
// into it, the answer read back, the segment wiped.
#pragma once

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSharedMemory>

#include "KeySealExchange.h"

class ServiceSegment
{
public:
    ServiceSegment()
    {
        static int counter = 0;
        // Milliseconds since the epoch, as the service names segments; retried on a collision.
        for (int attempt = 0; attempt < 50 && !m_shm.isAttached(); ++attempt) {
            m_shm.setKey(QString::number(QDateTime::currentMSecsSinceEpoch() + 1000 * ++counter));
            m_shm.create(KeySealExchange::kSegmentSize, QSharedMemory::ReadWrite);
        }
    }
    ~ServiceSegment()
    {
        if (m_shm.isAttached()) m_shm.detach();
    }

    bool IsReady() const { return m_shm.isAttached() && m_shm.size() == KeySealExchange::kSegmentSize; }
    QString Key() const { return m_shm.key(); }
    char* Data() { return static_cast<char*>(m_shm.data()); }
    int Size() const { return m_shm.size(); }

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
    QSharedMemory m_shm;
};
