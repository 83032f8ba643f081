#pragma once

#include <QMap>
#include <QString>

#include "netcourier_global.h"

// One HTTP exchange per call, waited for on the caller's thread in a nested
// event loop (the thread must run a Qt event loop). Every request operation
// returns one of the codes below; the result text is written only with
// Ok. The HTTP status is not judged: an error page with a body is Ok with
// that body, a failure without a body (refused, TLS peer not verified) is
// EmptyBody, and a transfer that failed after part of a body came (the peer
// closed before the announced length) is TransferFailed. When the limit
// passes, the connection is closed before the call returns.
class NETCOURIER_EXPORT NetCourier
{
public:
    enum Result {
        Ok = 0,        // reply finished in time with a body; result = body (UTF-8)
        NoRequest = 1, // no request was sent (nothing made, or form file unreadable)
        TimedOut = 2,  // the limit passed first; result unchanged
        EmptyBody = 3, // reply finished in time without a body; result unchanged
        TransferFailed = 4, // the transfer broke off after part of a body; result unchanged
    };

    // A reply longer than its limit is cut off and reported TransferFailed
    // (or EmptyBody); the default limit, where a call takes none.
    static constexpr qint64 kMaxReplyBytes = 64LL * 1024 * 1024;

    NetCourier();

    // POST, Content-Type application/json, body = text as UTF-8.
    static int HttpPostData(const QString& url, const QString& body, QString& result, long msec);
    // GET without a body.
    static int HttpGetData(const QString& url, QString& result, long msec);
    // As above; https peers are always verified.
    static int HttpsPostData(const QString& url, const QString& body, QString& result, long msec,
                             qint64 maxReplyBytes = kMaxReplyBytes);
    static int HttpsGetData(const QString& url, QString& result, long msec);
    // POST with an empty body; the address's query becomes
    // access_token=<configured token>&key=value.
    static int HttpPostKeyValue(const QString& url, const QString& key, const QString& value,
                                QString& result, long msec, qint64 maxReplyBytes = kMaxReplyBytes);
    // multipart/form-data: JSON part (when jsonText is not empty), then the file
    // part "filekey" (when uploadPath is not empty) as image/jpeg.
    static int HttpPostForm(const QString& url, const QString& uploadName, const QString& uploadPath,
                            const QString& jsonField, const QString& jsonText, QString& result, long msec);
    // application/x-www-form-urlencoded body of the pairs, in key order.
    static int HttpPostMultiKeyValue(const QString& url, const QMap<QString, QString>& pairs,
                                     QString& result, long msec);

    // Standard Base64 of the UTF-8 bytes, and back.
    static QString QStringToBase64(const QString& text);
    static QString Base64ToQString(const QString& text);
    // MD5 of the UTF-8 bytes, 32 lower-case hex digits.
    static QString QStringToMD5(const QString& text);
};
