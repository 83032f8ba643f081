/*
 * Sends GET and POST requests through one manager and delivers the reply by signal or by waiting
 * in a nested event loop. Both paths pass the new reply through track, which caps its size. The
 * asynchronous path keeps it in m_reply, and finished or timeOut, whichever comes first, reports
 * it and schedules the object's deletion. The synchronous path leaves m_reply alone and waits in
 * syn or syn_timeout. Call setReplyLimit before the request, since track copies the limit when the
 * reply is made.
 */
#include "httprequst.h"

#include <QEventLoop>
#include <QHttpMultiPart>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QSslConfiguration>
#include <QTimer>
#include <QUrl>

#include <climits>

#include "AccessToken.h"
#include "OneShotBody.h"
#include "RequestForms.h"

using namespace netcourier;

namespace {

int TimerInterval(long msec)
{
    // QTimer takes an int. A negative wait becomes 0, which expires as soon as the event loop
    // runs; a longer one than INT_MAX is held there, about 24.8 days.
    if (msec < 0)
        return 0;
    return msec > INT_MAX ? INT_MAX : static_cast<int>(msec);
}

} // namespace

HttpRequest::HttpRequest(QObject* parent, QVariant param)
    : QObject(parent), m_manager(new QNetworkAccessManager), m_timer(new QTimer), m_param(std::move(param)),
      m_replyLimit(kMaxReplyBytes)
{
    connect(m_timer, &QTimer::timeout, this, &HttpRequest::timeOut);
}

HttpRequest::~HttpRequest()
{
    m_param.clear();
    // The timer and the manager were made without a parent, so they must be deleted here.
    delete m_timer;
    delete m_manager; // aborts and releases every reply it made
}

HttpRequest* HttpRequest::factory(QObject* parent, QVariant param)
{
    return new HttpRequest(parent, std::move(param));
}

HttpRequest* HttpRequest::factory(QVariant param)
{
    return new HttpRequest(nullptr, std::move(param));
}

void HttpRequest::setConnectTo(QObject* receiver)
{
    // The receiver is known only as a QObject, so its slot is looked up by signature text at run
    // time; if it has none, Qt logs a warning and nothing is connected.
    connect(this, SIGNAL(finished(QNetworkReply*, QVariant, bool)), receiver,
            SLOT(finished(QNetworkReply*, QVariant, bool)));
}

// Every reply is capped so that a peer cannot make us buffer without end.
QNetworkReply* HttpRequest::track(QNetworkReply* reply)
{
    if (!reply)
        return nullptr;
    // The bounded read buffer keeps the network thread from running ahead
    // of the abort: one byte over the limit stops the reply.
    reply->setReadBufferSize(m_replyLimit + 1);
    const qint64 limit = m_replyLimit;
    // With a limit of 100, a reply of 100 bytes passes and the 101st aborts it. The reply is also
    // the context object, so the connection ends with it.
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply, limit](qint64 received, qint64) {
        if (received > limit)
            reply->abort();
    });
    return reply;
}

void HttpRequest::setReplyLimit(qint64 bytes)
{
    // Zero or a negative value restores the default limit.
    m_replyLimit = bytes > 0 ? bytes : kMaxReplyBytes;
}

// ---- asynchronous -------------------------------------------------------

void HttpRequest::get(const QString& url)
{
    // m_reply holds a single reply and its end deletes this object, so use one object for one
    // asynchronous request.
    m_reply = track(m_manager->get(GetRequest(url)));
    // The name finished covers four signals and a slot; the empty qOverload picks the slot without
    // parameters.
    connect(m_reply, &QNetworkReply::finished, this, qOverload<>(&HttpRequest::finished));
}

void HttpRequest::post(const QString& url, const QString& body)
{
    m_reply = track(OneShotBody::Post(m_manager, PostJsonRequest(url), PostData(body)));
    connect(m_reply, &QNetworkReply::finished, this, qOverload<>(&HttpRequest::finished));
}

void HttpRequest::get_timeout(const QString& url, QTimer* timer, long msec)
{
    get(url);
    // The constructor connects only m_timer to timeOut; the caller must connect any other timer
    // passed here, or its expiry ends nothing.
    timer->start(TimerInterval(msec));
}

void HttpRequest::post_timeout(const QString& url, const QString& body, QTimer* timer, long msec)
{
    post(url, body);
    timer->start(TimerInterval(msec));
}

void HttpRequest::getRequest(const QString& url, bool withTimeout, long msec)
{
    if (withTimeout)
        get_timeout(url, m_timer, msec);
    else
        get(url);
}

void HttpRequest::postRequest(const QString& url, const QString& body, bool withTimeout, long msec)
{
    if (withTimeout)
        post_timeout(url, body, m_timer, msec);
    else
        post(url, body);
}

void HttpRequest::report(bool isTimeout)
{
    // All four forms go out in turn, so a receiver connected to several is called once for each.
    emit finished(m_reply, m_param, isTimeout);
    emit finished(m_reply, m_param);
    emit finished(m_reply, isTimeout);
    emit finished(m_reply);
}

void HttpRequest::finished()
{
    // Stops a pending timeout from reporting the same request a second time; without a limit the
    // timer never ran and this does nothing.
    m_timer->stop();
    report(false);
    // Deferred because this runs inside the reply's own signal. The reply goes with the object, so
    // receivers must read it within their slot.
    deleteLater();
}

void HttpRequest::timeOut()
{
    // The timer repeats by default and could fire again if a receiver runs an event loop in its
    // slot.
    m_timer->stop();
    // Becomes null if a receiver deletes the reply while handling the report.
    QPointer<QNetworkReply> reply = m_reply;
    report(true);
    // Closed now, not when the event loop next runs: the peer must not wait
    // on a connection nobody reads.
    if (reply) {
        // abort emits finished, which would otherwise report the request again, this time as not
        // timed out.
        disconnect(reply, &QNetworkReply::finished, this, qOverload<>(&HttpRequest::finished));
        reply->abort();
    }
    deleteLater();
}

// ---- synchronous --------------------------------------------------------

QNetworkReply* HttpRequest::syn(QNetworkReply* reply)
{
    // A finished reply does not signal again, so waiting for it would never end.
    if (!reply || reply->isFinished())
        return reply;
    QEventLoop loop;
    connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // Other events of this thread are handled while waiting, so the caller's objects can change
    // before this returns.
    loop.exec();
    return reply;
}

QNetworkReply* HttpRequest::syn_timeout(QNetworkReply* reply, bool* timedOut, long msec)
{
    if (!reply)
        return nullptr;
    if (reply->isFinished()) {
        *timedOut = false;
        return reply;
    }
    QEventLoop loop;
    auto link = connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer timer;
    timer.setInterval(TimerInterval(msec));
    timer.setSingleShot(true);
    connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    timer.start();
    loop.exec();
    // A single-shot timer is inactive once it has fired, so an active one means the reply ended
    // the wait. With msec 500, a reply at 200 ms leaves it active; silence until 500 ms does not.
    // A reply aborted by the size cap also counts as finished in time.
    if (timer.isActive()) {
        timer.stop();
        *timedOut = false;
    } else {
        disconnect(link);
        *timedOut = true;
        reply->abort(); // closes the connection at once
    }
    return reply;
}

QNetworkReply* HttpRequest::get_syn(const QString& url)
{
    return syn(track(m_manager->get(GetRequest(url))));
}

QNetworkReply* HttpRequest::post_syn(const QString& url, const QString& body)
{
    return syn(track(OneShotBody::Post(m_manager, PostJsonRequest(url), PostData(body))));
}

QNetworkReply* HttpRequest::get_syn_timeout(const QString& url, bool* timedOut, long msec)
{
    return syn_timeout(track(m_manager->get(GetRequest(url))), timedOut, msec);
}

QNetworkReply* HttpRequest::post_syn_timeout(const QString& url, const QString& body, bool* timedOut, long msec)
{
    return syn_timeout(track(OneShotBody::Post(m_manager, PostJsonRequest(url), PostData(body))), timedOut, msec);
}

QNetworkReply* HttpRequest::getRequestSyn(const QString& url, bool* timedOut, long msec)
{
    return timedOut ? get_syn_timeout(url, timedOut, msec) : get_syn(url);
}

QNetworkReply* HttpRequest::postRequestSyn(const QString& url, const QString& body, bool* timedOut, long msec)
{
    return timedOut ? post_syn_timeout(url, body, timedOut, msec) : post_syn(url, body);
}

QNetworkReply* HttpRequest::postRequestKeyValue(const QString& url, const QString& itemName,
                                                const QString& itemValue, bool* timedOut, long msec)
{
    // Without a configured token the query still starts with "access_token=", followed by an empty
    // value.
    const QUrl target = KeyValueUrl(url, AccessToken(), itemName, itemValue);
    return syn_timeout(track(OneShotBody::Post(m_manager, FormRequest(target), QByteArray())), timedOut, msec);
}

QNetworkReply* HttpRequest::postMultiKeyValue(const QString& url, QMap<QString, QString> keyValues,
                                              bool* timedOut, long msec)
{
    const QNetworkRequest request = FormRequest(QUrl(url, QUrl::TolerantMode));
    return syn_timeout(track(OneShotBody::Post(m_manager, request, FormEncode(keyValues))), timedOut, msec);
}

QNetworkReply* HttpRequest::PostForm(const QString& url, const QString& uploadName, const QString& uploadPath,
                                     const QString& jsonField, const QString& jsonText, bool* timedOut, long msec)
{
    QHttpMultiPart* form = BuildForm(uploadName, uploadPath, jsonField, jsonText);
    if (!form)
        return nullptr;
    // No Content-Type is set here: Qt fills in the multipart type with the form's boundary.
    QNetworkReply* reply = m_manager->post(QNetworkRequest(QUrl(url, QUrl::TolerantMode)), form);
    // The form and its open file are read during the upload, so the reply owns them and releases
    // them with itself.
    form->setParent(reply);
    return syn_timeout(track(reply), timedOut, msec);
}

void HttpRequest::setHttpSSL(const QString& url)
{
    // Open the TLS connection ahead with the default configuration: the peer
    // is verified and its errors are never ignored. The request reuses it.
    const QUrl target(url, QUrl::TolerantMode);
    // Other schemes have no TLS connection to prepare.
    if (target.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0)
        return;
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setPeerVerifyMode(QSslSocket::VerifyPeer);
    // Only starts connecting and returns at once. Call it before the request on the same object,
    // whose manager holds the connection; an address without a port uses 443.
    m_manager->connectToHostEncrypted(target.host(), static_cast<quint16>(target.port(443)), config);
}
