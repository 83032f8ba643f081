/*
 * Turns the key events of one application's key box into JSON pushes for its client. BindConnent
 * stores the client number before it sets the handler, so an event arriving at once already finds
 * its destination. The callback may run on another thread, so it reads that number atomically,
 * builds the push and emits it as a signal.
 */
#include "ConnectApp.h"

#include <QJsonObject>

#include "ResponseHelper.h"
#include "ServerCache.h"
#include "TLog.h"

ConnectApp::ConnectApp(const QString& applyID, const QString& origin)
    : m_pKeyBox(TIRVO_CRYPTO::CreateKeyBox(), [](void* box) { TIRVO_CRYPTO::DestroyKeyBox(box); }),
      m_strApplyID(applyID), m_strOrigin(origin), m_nClientID(0)
{
}

ConnectApp::~ConnectApp()
{
    // No callback runs or starts once this returns, so none reaches a
    // destroyed application.
    TIRVO_CRYPTO::SetEventHandler(m_pKeyBox.get(), nullptr);
}

void ConnectApp::BindConnent(qint64 clientID, int enabled)
{
    m_nClientID.store(clientID);
    TIRVO_CRYPTO::SetEventHandler(m_pKeyBox.get(), enabled ? this : nullptr);
}

void ConnectApp::DeviceEventCallBack(unsigned int event, TIRVO_CRYPTO::IKeyObject* key)
{
    // A missing key or name becomes an empty text, so the push is still sent, with a keyID made
    // from an empty serial number.
    const char* name = key ? key->GetKeyName() : nullptr;
    const char* serial = key ? key->GetKeySerialNumber() : nullptr;
    TLOG_DEBUG << "DeviceEvent：" << (name ? name : "") << "：" << (serial ? serial : "") << " --> " << event;

    QJsonObject arguments;
    arguments.insert(QStringLiteral("keyID"), ServerCache::MakeKeyID(m_strApplyID, QString::fromUtf8(serial ? serial : "")));
    arguments.insert(QStringLiteral("eventType"), event == TIRVO_CRYPTO::TOKEN_INSERTED ? 1 : 2);
    QJsonObject push;
    push.insert(QStringLiteral("fun"), QStringLiteral("tokenEvent"));
    push.insert(QStringLiteral("arguments"), arguments);
    emit deviceEvent(m_nClientID.load(), ResponseHelper::ToText(push));
}
