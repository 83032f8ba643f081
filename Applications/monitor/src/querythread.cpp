/*
 * Carries one certificate order query from the panel to the server and back. SetRequestData fills
 * the request, CertOrderQuery works on a copy of it and stores the reply, and SendServerMsg tells
 * the panel to call GetResponseData. The mutex is held only while records are copied, never during
 * network traffic; it does not cover m_ctrl.
 */
#include "querythread.h"

#include <QDebug>
#include <QMutexLocker>

#include "configctrl.h"

namespace {

std::string Upper(std::string text)
{
    for (char& c : text) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

} // namespace

QueryThread::QueryThread(QObject* parent) : QObject(parent) {}

void QueryThread::SetRequestData(const std::string& keySN, const std::string& signSN, const std::string& encSN)
{
    QMutexLocker lock(&m_mutex);
    m_request.Clear();
    // The old reply goes too, so it cannot be read as the answer for the new key.
    m_response.Clear();
    m_request.strKeySN = keySN;
    m_request.strOldSignCertSN = Upper(signSN);
    m_request.strOldKmcCertSN = Upper(encSN);
}

void QueryThread::GetRequestData(RequestCertDownLoad& out)
{
    QMutexLocker lock(&m_mutex);
    out = m_request;
}

void QueryThread::GetResponseData(ResponseCertDownLoad& out)
{
    QMutexLocker lock(&m_mutex);
    out = m_response;
}

void QueryThread::ClearData()
{
    QMutexLocker lock(&m_mutex);
    m_request.Clear();
    m_response.Clear();
}

int QueryThread::ServiceNetQuery()
{
    QString url;
    {
        ConfigCtrl config;
        url = config.Get("ServerConfig", "ServiceNetQuery").toString();
    }
    return static_cast<int>(m_ctrl.BSSServiceNetQuery(url));
}

int QueryThread::CertOrderQuery()
{
    QString url;
    {
        ConfigCtrl config;
        url = config.Get("ServerConfig", "CertOrderQuery").toString();
    }
    RequestCertDownLoad request;
    {
        QMutexLocker lock(&m_mutex);
        // A signing serial under two characters means nothing to query: the result is 0, but no
        // signal follows.
        if (m_request.strOldSignCertSN.size() < 2)
            return 0;
        request = m_request;
    }
    qDebug() << "-------CertOrderQuery";
    ResponseCertDownLoad reply;
    const unsigned int rc = m_ctrl.CertOrderQuery(url, request, reply);
    {
        QMutexLocker lock(&m_mutex);
        m_response = reply;
        // Tells the receiver which key the reply is for, as the request may have been replaced
        // meanwhile. A failed query stores its reply too.
        m_response.strKeySN = request.strKeySN;
    }
    // Emitted after the lock is released, because a directly connected slot calling
    // GetResponseData would otherwise deadlock on this non-recursive mutex.
    if (rc == 0)
        emit SendServerMsg(1);
    return static_cast<int>(rc);
}
