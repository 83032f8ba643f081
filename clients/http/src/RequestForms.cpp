/*
 * Builds the requests, bodies and addresses that HttpRequest sends, without sending anything
 * itself. Form bodies and key-value queries share one percent-encoding helper, so both escape text
 * alike. The multipart builder returns a form that owns its open file, and the caller takes over
 * that form.
 */
#include "RequestForms.h"

#include <QFile>
#include <QHttpMultiPart>
#include <QTextCodec>
#include <QUrl>

namespace netcourier {

namespace {

const QByteArray kFormType = QByteArrayLiteral("application/x-www-form-urlencoded");

QByteArray Encode(const QString& text)
{
    // Works on the UTF-8 bytes: "a b&c" becomes "a%20b%26c".
    return QUrl::toPercentEncoding(text);
}

QByteArray Quoted(const QString& text)
{
    return '"' + text.toUtf8() + '"';
}

} // namespace

QNetworkRequest GetRequest(const QString& url)
{
    QNetworkRequest request(QUrl(url, QUrl::TolerantMode));
    request.setHeader(QNetworkRequest::ContentTypeHeader, kFormType);
    return request;
}

QNetworkRequest PostJsonRequest(const QString& url)
{
    QNetworkRequest request(QUrl(url, QUrl::TolerantMode));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    return request;
}

QNetworkRequest FormRequest(const QUrl& url)
{
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, kFormType);
    return request;
}

QByteArray PostData(const QString& body)
{
    QTextCodec* codec = QTextCodec::codecForName("UTF-8");
    return codec ? codec->fromUnicode(body) : body.toUtf8();
}

QByteArray FormEncode(const QMap<QString, QString>& pairs)
{
    QByteArray out;
    for (auto it = pairs.cbegin(); it != pairs.cend(); ++it) {
        // The separator goes before each pair but the first: {b:2, a:1} gives "a=1&b=2", and an
        // empty map gives an empty body.
        if (!out.isEmpty())
            out += '&';
        out += Encode(it.key()) + '=' + Encode(it.value());
    }
    return out;
}

QUrl KeyValueUrl(const QString& url, const QString& token, const QString& name, const QString& value)
{
    QUrl target(url, QUrl::TolerantMode);
    const QByteArray query = "access_token=" + Encode(token) + '&' + Encode(name) + '=' + Encode(value);
    // The query is already percent-encoded ASCII, so the Latin-1 conversion loses nothing and
    // strict mode makes no corrections to it.
    target.setQuery(QString::fromLatin1(query), QUrl::StrictMode);
    return target;
}

QHttpMultiPart* BuildForm(const QString& uploadName, const QString& uploadPath,
                          const QString& jsonField, const QString& jsonText)
{
    auto* form = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    // With both jsonText and uploadPath empty the form has no parts but is still returned, not
    // null.
    if (!jsonText.isEmpty()) {
        QHttpPart part;
        part.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        part.setHeader(QNetworkRequest::ContentDispositionHeader, "form-data; name=" + Quoted(jsonField));
        part.setBody(jsonText.toUtf8());
        form->append(part);
    }
    if (!uploadPath.isEmpty()) {
        // As a child of the form, the file is closed and released with it, also when opening fails
        // below.
        auto* file = new QFile(uploadPath, form);
        if (!file->open(QIODevice::ReadOnly)) {
            delete form;
            return nullptr;
        }
        QHttpPart part;
        part.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("image/jpeg"));
        part.setHeader(QNetworkRequest::ContentDispositionHeader,
                       "form-data; name=\"filekey\"; filename=" + Quoted(uploadName));
        // The part only points at the file, which is read during the upload, so it must stay open
        // until the reply is done.
        part.setBodyDevice(file);
        form->append(part);
    }
    return form;
}

} // namespace netcourier
