/*
 * Checks the arguments, encodes the certificate as Base64, sends it through the operation that
 * fits its key and turns the verdict into a return code. Verify leaves through Report on its
 * normal paths, which keeps the code and the thread's stored text in step. Exceptions are caught
 * in VerifyCertValidity and never reach the C caller.
 */
#include "TIRVOVerCertValidity.h"

#include <string>

#include "CertOperation.h"
#include "CertValidateClient.h"
#include "Outcome.h"
#include "TBuffer.h"

using namespace certvalidity;

namespace {

// Each thread reads the text of its own last call: the signing service
// verifies from several workers at once.
thread_local std::string t_lastError;

int Report(Outcome outcome, const std::string& detail = std::string(), int runtimeError = 0)
{
    // A valid outcome stores an empty text, which also clears the message of an earlier failure.
    t_lastError = OutcomeMessage(outcome, detail, runtimeError);
    return OutcomeCode(outcome, runtimeError);
}

int Verify(const char* url, const unsigned char* cert, unsigned int len)
{
    if (!url || !*url)
        return Report(Outcome::Failed, "服务地址为空");
    if (!cert || len == 0)
        return Report(Outcome::Failed, "证书为空");

    TCommon::TBuffer der;
    der.Append(cert, len);
    const char* base64 = der.Base64EncodeA();
    if (!base64)
        return Report(Outcome::Exception);
    const std::string certBase64(base64);

    const Verdict verdict = ChooseOperation(cert, len) == Operation::Sm2
                                ? verifySignFromCAValidateSM2(url, certBase64)
                                : verifySignFromCAValidate(url, certBase64);
    return Report(verdict.outcome, verdict.detail, verdict.runtimeError);
}

} // namespace

extern "C" int VerifyCertValidity(const char* url, const unsigned char* cert, unsigned int len)
{
    try {
        return Verify(url, cert, len);
    } catch (...) {
        // Building the text may itself throw, for instance when memory is short; the code alone
        // needs no allocation.
        try {
            return Report(Outcome::Exception);
        } catch (...) {
            return OutcomeCode(Outcome::Exception);
        }
    }
}

extern "C" const char* GetLastErrorMsg()
{
    return t_lastError.c_str();
}
