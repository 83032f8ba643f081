// One client application of the service: its own key box (shared with the
// signers made for it) and the forwarding of key events to the connection
// that registered for them.
#pragma once

#include <QObject>
#include <QString>

#include <atomic>
#include <memory>

#include "tirvo_crypto.h"

// A key box handle that is destroyed when its last holder lets go.
using KeyBoxRef = std::shared_ptr<void>;

class ConnectApp : public QObject, public TIRVO_CRYPTO::IKeyEvent {
    Q_OBJECT
public:
    // origin: the web origin of the page that made the application ("" for
    // a client without one); only requests from the same origin find it.
    ConnectApp(const QString& applyID, const QString& origin);
    // Unhooks the key events; the key box goes with its last holder.
    ~ConnectApp() override;

    // Binds the client that receives the pushes and turns them on or off.
    void BindConnent(qint64 clientID, int enabled);

    void DeviceEventCallBack(unsigned int event, TIRVO_CRYPTO::IKeyObject* key) override;

    void* KeyBox() const { return m_pKeyBox.get(); }
    KeyBoxRef SharedKeyBox() const { return m_pKeyBox; }
    const QString& ApplyID() const { return m_strApplyID; }
    const QString& Origin() const { return m_strOrigin; }

signals:
    void deviceEvent(qint64 nClient, QString strRes);

private:
    KeyBoxRef m_pKeyBox;
    const QString m_strApplyID;
    const QString m_strOrigin;
    std::atomic<qint64> m_nClientID;
};
