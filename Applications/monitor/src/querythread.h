// Worker that runs the certificate order query on a thread of its own. The
// panel fills the request, starts the query by a queued signal and fetches
// the reply when SendServerMsg(1) arrives. One mutex guards both records.
#pragma once

#include <QMutex>
#include <QObject>

#include <string>

#include "certrecords.h"
#include "httpctrl.h"

class QueryThread : public QObject
{
    Q_OBJECT
public:
    explicit QueryThread(QObject* parent = nullptr);

    // Empties both records, then sets the key serial and the two old
    // certificate serials (upper case).
    void SetRequestData(const std::string& keySN, const std::string& signSN, const std::string& encSN);
    void GetRequestData(RequestCertDownLoad& out);
    void GetResponseData(ResponseCertDownLoad& out);
    void ClearData();

public slots:
    int ServiceNetQuery();
    int CertOrderQuery();

signals:
    void SendServerMsg(int nRet);

private:
    QMutex m_mutex;
    RequestCertDownLoad m_request;
    ResponseCertDownLoad m_response;
    HttpCtrl m_ctrl;
};
