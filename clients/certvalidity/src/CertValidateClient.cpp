#include "CertValidateClient.h"

#include "ReturnCode.h"
#include "soaptirvoWSCertValidateProxy.h"
// The shared SOAP runtime looks the namespace table up by name.
#pragma GCC visibility push(default)
#include "tirvoWSCertValidate.nsmap"
#pragma GCC visibility pop

namespace certvalidity {

namespace {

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
    }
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
        verdict.outcome = GetReturnCode(answer, verdict.detail);
        return verdict;
    }

private:
    tirvoWSCertValidateProxy m_proxy;
};

} // namespace

Verdict verifySignFromCAValidate(const char* url, const std::string& certBase64)
{
    Exchange exchange;
    std::string answer;
    const int status = exchange.proxy().tirvoWSCertificateValidateString(url, "", certBase64, answer);
    return exchange.Judge(status, answer);
}

Verdict verifySignFromCAValidateSM2(const char* url, const std::string& certBase64)
{
    Exchange exchange;
    std::string answer;
    const int status = exchange.proxy().tirvoWSCertValidateSM2(url, "", certBase64, answer);
    return exchange.Judge(status, answer);
}

} // namespace certvalidity
