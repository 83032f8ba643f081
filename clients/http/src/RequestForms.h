#pragma once

#include <QByteArray>
#include <QMap>
#include <QNetworkRequest>
#include <QString>

#include "netcourier.h"

class QHttpMultiPart;

namespace netcourier {

// Replies larger than this are aborted rather than buffered.
constexpr qint64 kMaxReplyBytes = NetCourier::kMaxReplyBytes;

QNetworkRequest GetRequest(const QString& url);
QNetworkRequest PostJsonRequest(const QString& url);
QNetworkRequest FormRequest(const QUrl& url);
QByteArray PostData(const QString& body);

// key=value pairs joined by '&', every byte outside the unreserved set
// percent-encoded, so '+', '&', '=' and spaces survive a form decoder.
QByteArray FormEncode(const QMap<QString, QString>& pairs);
// url with its query replaced by access_token=<token>&<name>=<value>.
QUrl KeyValueUrl(const QString& url, const QString& token, const QString& name, const QString& value);

// The multipart form of PostForm: JSON part first, then the file part.
// Null when the file cannot be opened, so that nothing half-made is sent.
QHttpMultiPart* BuildForm(const QString& uploadName, const QString& uploadPath,
                          const QString& jsonField, const QString& jsonText);

} // namespace netcourier
