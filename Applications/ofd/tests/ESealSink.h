// The desktop program's part of signing and verifying, as a test sink over
// a software key: SES_Signature values over the SM3 of Signature.xml with the
// key's seal and certificate, or PKCS#7 values (signatures of type "Sign");
// verification through KXVerifyESignature.
#pragma once

#include <QByteArray>
#include <QString>

#include "PaginEx.h"
#include "tirvo_crypto.h"

class ESealSink : public IOfdEvent, public TIRVO_CRYPTO::ISignatureEvent {
public:
    enum Pkcs7Form { NONE, DETACHED, ATTACHED_OVER_DIGEST };

    // Logs in to the first key of the box with the PIN and takes its first seal.
    bool UseFirstKey(void* box, const char* pin);

    int OnSign(unsigned mode, const QString& path, const QByteArray& xml, QByteArray& value) override;
    int OnVerify(int signId, bool digestsOk, const QByteArray& xml, const QByteArray& value) override;
    int OnTimeStamp(const unsigned char*, unsigned int, unsigned char*, unsigned int*) override { return 1; }
    int OnSignP1(const unsigned char* data, unsigned int len, unsigned char* signature,
                 unsigned int* sigLen) override;

    // Signs page 0 of the package open in `library` (made over this sink)
    // with a PKCS#7 value of that form, and writes it to `out` with the list
    // entry's type "Sign" (the list is not covered by the references).
    bool SaveSignPackage(IPaginEx* library, Pkcs7Form form, const QString& out);

    Pkcs7Form pkcs7 = NONE;
    TIRVO_CRYPTO::IKeyObject* key = nullptr;
    QByteArray seal;
    bool lastDigestsOk = false;

private:
    int SignP7(const QByteArray& xml, QByteArray& value);
};
