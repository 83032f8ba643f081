/*
 * Serves a byte array to Qt as an upload that only moves forward. Post creates the body and starts
 * the request; Qt then pulls bytes through readData, which advances the offset that bytesAvailable
 * counts from.
 */
#include "OneShotBody.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <cstring>

OneShotBody::OneShotBody(const QByteArray& data, QObject* parent) : QIODevice(parent), m_data(data)
{
    open(QIODevice::ReadOnly);
}

QNetworkReply* OneShotBody::Post(QNetworkAccessManager* manager, QNetworkRequest request, const QByteArray& data)
{
    // With its length known Qt streams the body instead of keeping a copy
    // it could send again.
    request.setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true);
    request.setHeader(QNetworkRequest::ContentLengthHeader, data.size());
    auto* body = new OneShotBody(data);
    QNetworkReply* reply = manager->post(request, body);
    // The upload reads the body after this returns, so it must live as long as the reply.
    if (reply)
        body->setParent(reply);
    else
        delete body;
    return reply;
}

qint64 OneShotBody::bytesAvailable() const
{
    return m_data.size() - m_offset + QIODevice::bytesAvailable();
}

qint64 OneShotBody::readData(char* out, qint64 max)
{
    // With 10 bytes held, offset 8 and max 4, this gives the last 2; the next read returns -1, the
    // end mark.
    const qint64 n = qMin(max, static_cast<qint64>(m_data.size()) - m_offset);
    if (n <= 0)
        return m_offset >= m_data.size() ? -1 : 0;
    memcpy(out, m_data.constData() + m_offset, static_cast<size_t>(n));
    m_offset += n;
    return n;
}
