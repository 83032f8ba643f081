/*
 * Sends one blocking HTTP or HTTPS request per call and gives back a result code, with the reply
 * text in an output parameter; small helpers turn text into Base64 and MD5 hex. Each request
 * method wraps its HttpRequest call in a lambda and passes it to Run, which makes the request
 * object, sets the reply limit, performs the exchange and sorts the outcome into a code. The
 * output text is written only together with Ok, so callers must look at the code first.
 */
#include "netcourier.h"

#include <QCryptographicHash>
#include <QNetworkReply>
#include <QTextCodec>

#include <functional>

#include "httprequst.h"

namespace {

using Exchange = std::function<QNetworkReply*(HttpRequest&, bool* timedOut)>;

// A failure of the connection itself (refused, cut, TLS, aborted, malformed
// reply), as opposed to an HTTP error status, whose body is a real answer.
bool TransportFailed(QNetworkReply::NetworkError error)
{
    // Both bounds are exclusive: OperationCanceledError (5) lies inside and is a transport
    // failure, ContentNotFoundError (203, a 404 status) lies above and is not. The two protocol
    // errors have values beyond the range, so they are named.
    return (error > QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied) ||
           error == QNetworkReply::ProtocolUnknownError || error == QNetworkReply::ProtocolFailure;
}

// The common road of every request operation: one request object, one
// synchronous exchange, the body as the result.
int Run(const Exchange& exchange, QString& result, qint64 maxReplyBytes = NetCourier::kMaxReplyBytes)
{
    HttpRequest* request = HttpRequest::factory(QVariant());
    if (!request)
        return NetCourier::NoRequest;
    request->setReplyLimit(maxReplyBytes);
    // Starts as true, so an exchange that leaves the flag unwritten counts as timed out and its
    // reply is not read.
    bool timedOut = true;
    QNetworkReply* reply = exchange(*request, &timedOut);
    if (!reply) {
        request->deleteLater();
        return NetCourier::NoRequest;
    }
    int code = NetCourier::TimedOut;
    if (!timedOut) {
        reply->attribute(QNetworkRequest::HttpStatusCodeAttribute); // read, not judged
        QTextCodec* codec = QTextCodec::codecForName("UTF-8");
        // A reply that came whole in one piece may still be over the limit.
        const QByteArray body = reply->isOpen() ? reply->read(qMin(reply->bytesAvailable(), maxReplyBytes + 1)) : QByteArray(); // closed when cut off
        const QString text = codec->toUnicode(body);
        // Emptiness is tested before the transport error, so a refused connection, which brings no
        // body, gives EmptyBody and not TransferFailed.
        if (text.isEmpty()) {
            code = NetCourier::EmptyBody;
        } else if (TransportFailed(reply->error()) || body.size() > maxReplyBytes) {
            // The read above takes up to one byte more than the limit, which is how excess shows:
            // with a limit of 16, a 17th byte leads here.
            code = NetCourier::TransferFailed; // a cut body is not an answer
        } else {
            result = text;
            code = NetCourier::Ok;
        }
    }
    reply->deleteLater();
    request->deleteLater();
    return code;
}

} // namespace

NetCourier::NetCourier() = default;

int NetCourier::HttpPostData(const QString& url, const QString& body, QString& result, long msec)
{
    // Capturing the arguments by reference holds because Run calls the lambda before it returns
    // and keeps no copy of it.
    return Run([&](HttpRequest& r, bool* t) { return r.postRequestSyn(url, body, t, msec); }, result);
}

int NetCourier::HttpGetData(const QString& url, QString& result, long msec)
{
    return Run([&](HttpRequest& r, bool* t) { return r.getRequestSyn(url, t, msec); }, result);
}

int NetCourier::HttpsPostData(const QString& url, const QString& body, QString& result, long msec,
                              qint64 maxReplyBytes)
{
    return Run(
        [&](HttpRequest& r, bool* t) {
            r.setHttpSSL(url);
            return r.postRequestSyn(url, body, t, msec);
        },
        result, maxReplyBytes);
}

int NetCourier::HttpsGetData(const QString& url, QString& result, long msec)
{
    return Run(
        [&](HttpRequest& r, bool* t) {
            r.setHttpSSL(url);
            return r.getRequestSyn(url, t, msec);
        },
        result);
}

int NetCourier::HttpPostKeyValue(const QString& url, const QString& key, const QString& value,
                                 QString& result, long msec, qint64 maxReplyBytes)
{
    return Run([&](HttpRequest& r, bool* t) { return r.postRequestKeyValue(url, key, value, t, msec); },
               result, maxReplyBytes);
}

int NetCourier::HttpPostForm(const QString& url, const QString& uploadName, const QString& uploadPath,
                             const QString& jsonField, const QString& jsonText, QString& result, long msec)
{
    return Run(
        [&](HttpRequest& r, bool* t) {
            return r.PostForm(url, uploadName, uploadPath, jsonField, jsonText, t, msec);
        },
        result);
}

int NetCourier::HttpPostMultiKeyValue(const QString& url, const QMap<QString, QString>& pairs,
                                      QString& result, long msec)
{
    return Run([&](HttpRequest& r, bool* t) { return r.postMultiKeyValue(url, pairs, t, msec); }, result);
}

QString NetCourier::QStringToBase64(const QString& text)
{
    return QString::fromLatin1(text.toUtf8().toBase64());
}

QString NetCourier::Base64ToQString(const QString& text)
{
    if (text.isEmpty())
        return QString();
    QByteArray bytes = text.toUtf8();
    const int nul = bytes.indexOf('\0');
    if (nul >= 0)
        bytes.truncate(nul);
    QByteArray decoded = QByteArray::fromBase64(bytes);
    // Zero bytes can also come out of the decoding itself, so text containing U+0000 does not
    // survive a round trip whole.
    const int end = decoded.indexOf('\0');
    if (end >= 0)
        decoded.truncate(end);
    return QString::fromUtf8(decoded);
}

QString NetCourier::QStringToMD5(const QString& text)
{
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Md5).toHex());
}
