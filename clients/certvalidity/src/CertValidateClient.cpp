#include "CertValidateClient.h"

#include <openssl/x509.h>

#include <cstdlib>
#include <mutex>

#include "ReturnCode.h"
#include "soaptirvoWSCertValidateProxy.h"
// The shared SOAP runtime looks the namespace table up by name.
#pragma GCC visibility push(default)
#include "tirvoWSCertValidate.nsmap"
#pragma GCC visibility pop

namespace certvalidity {

namespace {

// https peers are verified against the system's trust store and, when the
// setting names one, an extra CA file; the host name must match.
bool PrepareTls(struct soap* soap)
{
    static std::once_flag once;
    std::call_once(once, [] { soap_ssl_init(); });
    const char* caFile = std::getenv(kCaFileSetting);
    if (caFile && !*caFile)
        caFile = nullptr;
    return soap_ssl_client_context(soap, SOAP_SSL_DEFAULT, nullptr, nullptr, caFile, X509_get_default_cert_dir(),
                                   nullptr) == SOAP_OK;
}

// One context per call: made, limited, used and released here.
class Exchange
{
public:
    Exchange()
    {
        soap_set_mode(m_proxy.soap, SOAP_C_UTFSTRING);
        m_proxy.soap->connect_timeout = kConnectTimeoutSec;
        m_proxy.soap->send_timeout = kSendTimeoutSec;
        m_proxy.soap->recv_timeout = kRecvTimeoutSec;
        m_proxy.soap->transfer_timeout = kTransferTimeoutSec;
        m_proxy.soap->recv_maxlength = kMaxAnswerMessageBytes;
        m_tlsReady = PrepareTls(m_proxy.soap);
    }

    bool tlsReady() const { return m_tlsReady; }
    ~Exchange() { m_proxy.destroy(); }
    Exchange(const Exchange&) = delete;
    Exchange& operator=(const Exchange&) = delete;

    tirvoWSCertValidateProxy& proxy() { return m_proxy; }

    Verdict Judge(int status, const std::string& answer)
    {
        Verdict verdict;
        if (status != SOAP_OK) {
            verdict.outcome = Outcome::RequestFailed;
            verdict.runtimeError = m_proxy.soap->error ? m_proxy.soap->error : status;
            return verdict;
        }
        // The runtime reads a response body under any status; only 200 is an answer.
        if (m_proxy.soap->status != 200) {
            verdict.outcome = Outcome::RequestFailed;
            verdict.runtimeError = m_proxy.soap->status > 0 ? m_proxy.soap->status : SOAP_HTTP_ERROR;
            return verdict;
        }
        verdict.outcome = GetReturnCode(answer, verdict.detail);
        return verdict;
    }

private:
    tirvoWSCertValidateProxy m_proxy;
    bool m_tlsReady = false;
};

} // namespace

Verdict verifySignFromCAValidate(const char* url, const std::string& certBase64)
{
    Exchange exchange;
    std::string answer;
    const int status = exchange.tlsReady()
                           ? exchange.proxy().tirvoWSCertificateValidateString(url, "", certBase64, answer)
                           : SOAP_SSL_ERROR;
    return exchange.Judge(status, answer);
}

Verdict verifySignFromCAValidateSM2(const char* url, const std::string& certBase64)
{
    Exchange exchange;
    std::string answer;
    const int status = exchange.tlsReady() ? exchange.proxy().tirvoWSCertValidateSM2(url, "", certBase64, answer)
                                           : SOAP_SSL_ERROR;
    return exchange.Judge(status, answer);
}

} // namespace certvalidity
