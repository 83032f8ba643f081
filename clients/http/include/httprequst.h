#pragma once

#include <QMap>
#include <QObject>
#include <QString>
#include <QVariant>

#include "netcourier_global.h"

class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;
class QTimer;

// One HTTP exchange over its own QNetworkAccessManager, used on the thread
// that made it. Asynchronous calls report through the finished signals and
// the object then deletes itself; synchronous calls return the reply
// (finished, or still running when the limit passed) and the caller schedules
// the object's deletion, which releases the reply too.
//
// A synchronous call returns null when no request was sent. The timedOut flag
// must be non-null except for getRequestSyn and postRequestSyn, where null
// means "wait without a limit".
class NETCOURIER_EXPORT HttpRequest : public QObject
{
    Q_OBJECT
public:
    explicit HttpRequest(QObject* parent = nullptr, QVariant param = QVariant());
    ~HttpRequest() override;

    static HttpRequest* factory(QObject* parent, QVariant param);
    static HttpRequest* factory(QVariant param);

    // Connects signal 1 to receiver's slot finished(QNetworkReply*, QVariant, bool).
    void setConnectTo(QObject* receiver);

    // Asynchronous.
    void get(const QString& url);
    void post(const QString& url, const QString& body);
    void get_timeout(const QString& url, QTimer* timer, long msec);
    void post_timeout(const QString& url, const QString& body, QTimer* timer, long msec);
    void getRequest(const QString& url, bool withTimeout, long msec);
    void postRequest(const QString& url, const QString& body, bool withTimeout, long msec);

    // Synchronous.
    QNetworkReply* syn(QNetworkReply* reply);
    QNetworkReply* syn_timeout(QNetworkReply* reply, bool* timedOut, long msec);
    QNetworkReply* get_syn(const QString& url);
    QNetworkReply* post_syn(const QString& url, const QString& body);
    QNetworkReply* get_syn_timeout(const QString& url, bool* timedOut, long msec);
    QNetworkReply* post_syn_timeout(const QString& url, const QString& body, bool* timedOut, long msec);
    QNetworkReply* getRequestSyn(const QString& url, bool* timedOut, long msec);
    QNetworkReply* postRequestSyn(const QString& url, const QString& body, bool* timedOut, long msec);
    // Empty-body POST to url with its query replaced by the access token and the pair.
    QNetworkReply* postRequestKeyValue(const QString& url, const QString& itemName,
                                       const QString& itemValue, bool* timedOut, long msec);
    // Url-encoded form POST of the pairs in key order.
    QNetworkReply* postMultiKeyValue(const QString& url, QMap<QString, QString> keyValues,
                                     bool* timedOut, long msec);
    // Multipart form POST; null (nothing sent) when uploadPath cannot be opened.
    QNetworkReply* PostForm(const QString& url, const QString& uploadName, const QString& uploadPath,
                            const QString& jsonField, const QString& jsonText, bool* timedOut, long msec);
    // Replies made from now on are aborted once longer than this; they are
    // read in steps of that size at most, so no more is ever buffered.
    void setReplyLimit(qint64 bytes);
    // TLS with the platform's default configuration: the peer is verified.
    void setHttpSSL(const QString& url);

signals:
    void finished(QNetworkReply* reply, QVariant param, bool isTimeout);
    void finished(QNetworkReply* reply, QVariant param);
    void finished(QNetworkReply* reply, bool isTimeout);
    void finished(QNetworkReply* reply);

public slots:
    void finished();
    void timeOut();

private:
    QNetworkReply* track(QNetworkReply* reply);
    void report(bool isTimeout);

    QNetworkAccessManager* m_manager;
    QTimer* m_timer;
    QNetworkReply* m_reply = nullptr;
    QVariant m_param;
    qint64 m_replyLimit;
};
