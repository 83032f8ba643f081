// Client applications: createApply, destroyApply, enumKey, and the table
// entry of registListener (which the server answers itself).
#include <QJsonArray>

#include "ConnectApp.h"
#include "ResponseHelper.h"
#include "ServerCache.h"
#include "TransProc.h"

namespace {
// Highest "clientVer" accepted: "1" passes, "2" is answered with 609.
const int kProtocolVersion = 1;
// Reported to the client as "packetSize" when its application is made.
const int kPacketSize = 10240;
} // namespace

QString TransProc::OnCreateApp(QJsonObject& request, ServerCache* cache, const QString& origin)
{
    ResponseHelper* rh = ResponseHelper::Instance();
    const QJsonObject args = Arguments(request);
    const QString requestID = RequestID(request);
    if (IsGiven(args, "clientVer")) {
        bool ok = false;
        // Only a version that parses as a number can be refused; an absent one, or text that is
        // not a number, goes on to get an application.
        const qlonglong version = Text(args, "clientVer").toLongLong(&ok);
        if (ok && version > kProtocolVersion)
            return rh->MakeErrorResponsePreset(requestID, 609);
    }
    std::shared_ptr<ConnectApp> app = cache->CreateApp(origin);
    QJsonObject data;
    data.insert(QStringLiteral("applyID"), app->ApplyID());
    data.insert(QStringLiteral("packetSize"), kPacketSize);
    return rh->MakeResponse(requestID, data);
}

QString TransProc::OnDestroyApp(QJsonObject& request, ServerCache* cache, const QString& origin)
{
    ResponseHelper* rh = ResponseHelper::Instance();
    const QString requestID = RequestID(request);
    // An application of another origin gets the same 604 as an unknown one, so a page cannot tell
    // the two apart.
    if (!cache->DestroyApp(Text(Arguments(request), "applyID"), origin))
        return rh->MakeErrorResponsePreset(requestID, 604);
    // Preset code 0 is the success reply for a request that has no data to return.
    return rh->MakeErrorResponsePreset(requestID, 0);
}

QString TransProc::OnEnumKey(QJsonObject& request, ServerCache* cache, const QString& origin)
{
    ResponseHelper* rh = ResponseHelper::Instance();
    const QString requestID = RequestID(request);
    const QString applyID = Text(Arguments(request), "applyID");
    std::shared_ptr<ConnectApp> app = cache->FindApp(applyID, origin);
    if (!app)
        return rh->MakeErrorResponsePreset(requestID, 604);
    // Has to come before the count and GetUKey below, which read the key box without enumerating.
    // The ids returned here are what FindKeyObject later splits and looks up in the same key box.
    int rc = TIRVO_CRYPTO::EnumUKeys(app->KeyBox());
    if (rc != 0)
        return rh->MakeErrorResponse(requestID, rc, QStringLiteral("EnumUKeys Failed"));
    unsigned int count = 0;
    TIRVO_CRYPTO::GetUKeyCount(app->KeyBox(), &count);
    QJsonArray keys;
    for (unsigned int i = 0; i < count; ++i) {
        TIRVO_CRYPTO::IKeyObject* key = TIRVO_CRYPTO::GetUKey(app->KeyBox(), i);
        // A null key or serial becomes an empty text, since a QString cannot be built from a key
        // that is not there, and the list still gets one entry for each index. FindKeyObject skips
        // such keys when it searches.
        const char* serial = key ? key->GetKeySerialNumber() : nullptr;
        keys.append(ServerCache::MakeKeyID(applyID, QString::fromUtf8(serial ? serial : "")));
    }
    QJsonObject data;
    data.insert(QStringLiteral("keys"), keys);
    return rh->MakeResponse(requestID, data);
}

QString TransProc::OnRegistListener(QJsonObject& request, ServerCache*, const QString&)
{
    // The table entry makes HasRequest true for this name; a request that does reach the handler
    // is answered with 615.
    return ResponseHelper::Instance()->MakeErrorResponsePreset(RequestID(request), 615);
}
