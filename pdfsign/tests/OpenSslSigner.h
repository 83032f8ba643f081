// Test driver: IPdfEvent::OnSign with OpenSSL, RSA PKCS#7 as the signers make it.
#ifndef PDFSIGN_OPENSSL_SIGNER_H
#define PDFSIGN_OPENSSL_SIGNER_H

#include <memory>
#include <string>

#include "tirvo_pdf_sign.h"

class OpenSslSigner : public IPdfEvent {
public:
    // Key and certificate as PEM files.
    OpenSslSigner(const std::string& keyPem, const std::string& certPem);
    // Verifies only (OnSign fails): no key is read.
    OpenSslSigner();
    ~OpenSslSigner();
    // Makes a new RSA key and self-signed certificate into the two files;
    // NULL when openssl fails.
    static std::unique_ptr<OpenSslSigner> WithNewKey(const std::string& keyPem, const std::string& certPem);

    // Mode 1: PKCS#7 holding the SHA-1 digest of the data ("adbe.pkcs7.sha1");
    // any other mode: detached PKCS#7 over the data. 0x4000015 when the
    // result does not fit into the capacity.
    unsigned int OnSign(unsigned int mode, const unsigned char* data, unsigned int len, unsigned char* out,
                        unsigned int* outLen, int final) override;
    // Kind 1: the PKCS#7 content must equal the SHA-1 digest of the data;
    // otherwise the signature is verified as detached over the data. The
    // certificate chain is not judged. 0 valid, kVerifyFailed otherwise.
    unsigned int OnVerify(int signatureID, unsigned int kind, const unsigned char* data, unsigned int len,
                          const unsigned char* contents, unsigned int contentsLen, int final) override;

    static const unsigned int kVerifyFailed = 0x4000002;
    unsigned int verifyCalls = 0;
    unsigned int lastKind = 0xFFFFFFFF;

    // Added to the true length when reporting it (to test a lying handler).
    unsigned int lengthBonus = 0;

private:
    void* m_key;
    void* m_cert;
};

#endif
