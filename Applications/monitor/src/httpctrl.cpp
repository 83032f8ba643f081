/*
 * Posts requests to the authority's services and turns the replies into records. Each exchange
 * takes the caller's address or, if that is empty, the configured one, refuses it unless it is
 * https, and then posts through NetCourier with a time and a size limit. The three certificate
 * calls differ only in type and names and share CertExchange. A transport error is returned
 * unchanged, while a reply that does not decode gives 1.
 */
#include "httpctrl.h"

#include <QUrl>

#include "configctrl.h"
#include "monitorlog.h"

HttpCtrl::HttpCtrl(QObject* parent) : QObject(parent) {}

bool HttpCtrl::IsSecureUrl(const QString& url)
{
    const QUrl parsed(url, QUrl::StrictMode);
    return parsed.isValid() && parsed.scheme() == "https" && !parsed.host().isEmpty();
}

unsigned int HttpCtrl::GetConfigUrl(const QString& group, const QString& key, QString& url)
{
    ConfigCtrl config;
    const QString value = config.Get(group.isEmpty() ? "ServiceConfig" : group, key).toString();
    // A single character counts as not configured. The caller's url is left as it was in that
    // case.
    if (value.size() < 2)
        return 1;
    url = value;
    return 0;
}

void HttpCtrl::FillUrl(QString& url, const char* fallbackKey)
{
    // The result can be ignored: if nothing is configured, url stays empty and the https check
    // that follows refuses it.
    if (url.isEmpty())
        GetConfigUrl("ServiceConfig", fallbackKey, url);
}

unsigned int HttpCtrl::CertExchange(int type, const char* name, const char* fallbackKey, QString url,
                                    const RequestCertDownLoad& req, ResponseCertDownLoad& resp)
{
    const QString op = QString::fromLatin1(name);
    FillUrl(url, fallbackKey);
    if (!IsSecureUrl(url)) {
        WriteLocalLog(op + " address is not https, nothing sent...");
        return NetCourier::NoRequest;
    }
    QString body;
    JsonCertDownRequst(type, req, body);
    WriteLocalLog(op + " send:" + body);
    QString reply;
    // The download has the smaller limit, 256 KiB against 1 MiB for the other replies.
    const qint64 limit = type == kDownLoad ? kMaxDownloadBytes : kMaxReplyBytes;
    const unsigned int rc = NetCourier::HttpsPostData(url, body, reply, kTimeoutMs, limit);
    if (rc != 0) {
        WriteLocalLog(op + " HttpPostData failed,err:" + HexCode(rc));
        return rc;
    }
    WriteLocalLog(op + " recive:" + LoggableReply(reply));
    unsigned int decoded = JsonCertDownResponse(type, reply, resp);
    // Overwritten before the decoding result is looked at, so a reply that failed to decode is
    // cleared as well. Logging and decoding must stay above this line.
    reply.fill(QChar(0)); // may hold a protected key
    if (decoded != 0) {
        WriteLocalLog(op + " JsonCertDownResponse failed...");
        return 1;
    }
    // A missing member decodes as empty text and is no error, so the serial is checked here. After
    // a download that returns 0 the caller can count on at least two characters.
    if (type == kDownLoad && resp.strSignCertSN.size() < 2) {
        WriteLocalLog("CertDownLoad SignCertSN is null...");
        return 1;
    }
    return 0;
}

unsigned int HttpCtrl::CertOrderQuery(QString url, RequestCertDownLoad req, ResponseCertDownLoad& resp)
{
    return CertExchange(kOrderQuery, "CertOrderQuery", "CertOrderQuery", url, req, resp);
}

unsigned int HttpCtrl::CertDownLoad(QString url, RequestCertDownLoad req, ResponseCertDownLoad& resp)
{
    return CertExchange(kDownLoad, "CertDownLoad", "CertDownLoad", url, req, resp);
}

unsigned int HttpCtrl::CertDownCallBack(QString url, RequestCertDownLoad req, ResponseCertDownLoad& resp)
{
    return CertExchange(kCallBack, "CertDownCallBack", "CertDownCallBack", url, req, resp);
}

unsigned int HttpCtrl::VersionCheck(QString url, std::string clientType, std::string version,
                                    ResponseVersionCheck& resp)
{
    FillUrl(url, "VersionCheck");
    if (!IsSecureUrl(url)) {
        WriteLocalLog("VersionCheck address is not https, nothing sent...");
        return NetCourier::NoRequest;
    }
    QString body, reply;
    JsonVersionCheckRequst(clientType, version, body);
    const unsigned int rc = NetCourier::HttpsPostData(url, body, reply, kTimeoutMs, kMaxReplyBytes);
    if (rc != 0) {
        WriteLocalLog("VersionCheck HttpPostData failed...");
        return rc;
    }
    WriteLocalLog("VersionCheck recive:" + LoggableReply(reply));
    // Tells only whether the reply could be decoded. An error code sent by the service arrives in
    // resp.nErrCode and does not change this result.
    return JsonVersionCheckResponse(reply, resp);
}

unsigned int HttpCtrl::GetNotice(QString url, QString& notice)
{
    FillUrl(url, "NoticeUrl");
    if (!IsSecureUrl(url)) {
        WriteLocalLog("GetNotice address is not https, nothing sent...");
        return NetCourier::NoRequest;
    }
    QString reply;
    const unsigned int rc =
        NetCourier::HttpPostKeyValue(url, "params", "TIRVO_NOTICE", reply, kTimeoutMs, kMaxReplyBytes);
    if (rc != 0) {
        WriteLocalLog("GetNotice recive failed...");
        return rc;
    }
    // The notice is not parsed as JSON. LoggableReply would reduce plain text to its length, so
    // the start of the raw text is logged instead.
    WriteLocalLog("GetNotice recive:" + LogPrefix(reply, reply.size()));
    // An empty reply still counts as success and leaves the caller's previous notice in place.
    if (!reply.isEmpty())
        notice = reply;
    return 0;
}

unsigned int HttpCtrl::BSSServiceNetQuery(QString url)
{
    FillUrl(url, "ServiceNetQuery");
    if (!IsSecureUrl(url)) {
        WriteLocalLog("BSSServiceNetQuery address is not https, nothing sent...");
        return NetCourier::NoRequest;
    }
    WriteLocalLog("BSSServiceNetQuery HttpPostKeyValue send:TIRVO_BSS_NET");
    QString reply;
    const unsigned int rc =
        NetCourier::HttpPostKeyValue(url, "params", "TIRVO_BSS_NET", reply, kTimeoutMs, kMaxReplyBytes);
    if (rc != 0) {
        WriteLocalLog("BSSServiceNetQuery HttpPostKeyValue failed,err:" + HexCode(rc));
        return rc;
    }
    // The service has to echo the word exactly; even an added line feed gives 1.
    return reply == "TIRVO_BSS_NET" ? 0 : 1;
}
