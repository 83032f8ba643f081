// A request body that can be read once and never rewound. Qt sends a
// request again over a new connection when the peer closed the old one
// before answering, after rewinding its body; a body that cannot rewind
// makes that a failure instead, so a request is sent once.
#pragma once

#include <QByteArray>
#include <QIODevice>

class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;

class OneShotBody : public QIODevice
{
    Q_OBJECT
public:
    explicit OneShotBody(const QByteArray& data, QObject* parent = nullptr);

    // POSTs data with request through manager; the body belongs to the reply.
    static QNetworkReply* Post(QNetworkAccessManager* manager, QNetworkRequest request, const QByteArray& data);

    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override;
    bool seek(qint64) override { return false; }
    bool reset() override { return false; }

protected:
    qint64 readData(char* out, qint64 max) override;
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QByteArray m_data;
    qint64 m_offset = 0;
};
