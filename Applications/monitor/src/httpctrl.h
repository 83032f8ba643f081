// Client of the certificate authority's HTTP services: certificate order,
// download and call-back, version check, notice and reachability, plus the
// coder of the key backup file. Every exchange is synchronous (30 s at most)
// and goes only to an https address whose peer is verified; a plain http
// address is refused with 1 before anything is sent. Replies are capped
// (a longer one fails as a broken transfer) and only their start is logged.
#pragma once

#include <QObject>
#include <QString>

#include <string>

#include "certrecords.h"
#include "netcourier.h"

class HttpCtrl : public QObject
{
    Q_OBJECT
public:
    enum { kOrderQuery = 1, kDownLoad = 2, kCallBack = 3 };
    static const long kTimeoutMs = 30000;
    // Far above any real answer; a certificate download carries two
    // certificate bundles and a protected key, a few kilobytes.
    static constexpr qint64 kMaxReplyBytes = 1024 * 1024;
    static constexpr qint64 kMaxDownloadBytes = 256 * 1024;
    static const int kLoggedCharacters = 512;

    explicit HttpCtrl(QObject* parent = nullptr);

    // 0 and the address for a value of two characters or more; 1 otherwise.
    unsigned int GetConfigUrl(const QString& group, const QString& key, QString& url);

    unsigned int CertOrderQuery(QString url, RequestCertDownLoad req, ResponseCertDownLoad& resp);
    unsigned int CertDownLoad(QString url, RequestCertDownLoad req, ResponseCertDownLoad& resp);
    unsigned int CertDownCallBack(QString url, RequestCertDownLoad req, ResponseCertDownLoad& resp);
    unsigned int VersionCheck(QString url, std::string clientType, std::string version, ResponseVersionCheck& resp);
    unsigned int GetNotice(QString url, QString& notice);
    unsigned int BSSServiceNetQuery(QString url);

    // Bodies: compact JSON, members sorted by name, one final line feed.
    static unsigned int JsonCertDownRequst(int type, const RequestCertDownLoad& req, QString& body);
    static unsigned int JsonVersionCheckRequst(const std::string& clientType, const std::string& version,
                                               QString& body);
    // 0, or 1 for an empty reply, invalid JSON or a member of a wrong type.
    static unsigned int JsonCertDownResponse(int type, const QString& reply, ResponseCertDownLoad& resp);
    static unsigned int JsonVersionCheckResponse(const QString& reply, ResponseVersionCheck& resp);
    // The reply as it may be logged: protected members blanked, at most
    // kLoggedCharacters of it, then its length.
    static QString LoggableReply(const QString& reply);
    // At most kLoggedCharacters of a text, then the length of the whole.
    static QString LogPrefix(const QString& text, int total);

    static unsigned int FileSaveToJson(const KeyInfoSave& save, QString& json);
    static unsigned int JsonToFileSave(const QString& json, KeyInfoSave& save);

    // True for an https address with a host.
    static bool IsSecureUrl(const QString& url);

private:
    unsigned int CertExchange(int type, const char* name, const char* fallbackKey, QString url,
                              const RequestCertDownLoad& req, ResponseCertDownLoad& resp);
    void FillUrl(QString& url, const char* fallbackKey);

    NetCourier m_netCourier;
};
