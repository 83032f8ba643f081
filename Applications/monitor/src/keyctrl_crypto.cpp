// KeyCtrl: test and file cryptography with the current key.
#include "keyctrl.h"

#include <QFile>

#include "TBuffer.h"
#include "TFile.h"
#include "filestream.h"
#include "monitorlog.h"

using namespace TIRVO_CRYPTO;

namespace {

// SM2 hashes the user ID into the digest it signs, so signing and verifying must pass the same
// one.
const unsigned char kUserId[] = "1234567812345678";
// The characters without the closing NUL; sizeof would give 17.
const unsigned int kUserIdLength = 16;
// Signature and envelope files are read whole; anything bigger is no such file.
const qint64 kMaxSmallFile = 16 * 1024 * 1024;

const unsigned char* Bytes(const QByteArray& b)
{
    return reinterpret_cast<const unsigned char*>(b.constData());
}

unsigned int Size(const QByteArray& b)
{
    return static_cast<unsigned int>(b.size());
}

// Exactly 16777216 bytes still pass; one more is refused before anything is read. An empty file is
// a success with an empty out.
bool ReadSmallFile(const QString& path, QByteArray& out)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxSmallFile)
        return false;
    out = file.readAll();
    return true;
}


} // namespace

// Works in the session already open and does not log in, unlike FileSign. The text goes as
// Latin-1; TestCertSignVerify has to convert it the same way or the signature would not match.
int KeyCtrl::TestCertSign(const QString& data, QString& signature)
{
    IKeyObject* key = CurrentKeyObject();
    if (!key) {
        WriteLocalLog("TestCertSign GetUKey failed...");
        return 1;
    }
    const QByteArray bytes = data.toLatin1();
    TCommon::TBuffer sig;
    const int rc = key->SignP1(Bytes(bytes), Size(bytes), &sig, kUserId, kUserIdLength);
    if (rc != 0) {
        WriteLocalLog("SignP1 failed,err:" + HexCode(rc));
        return -1;
    }
    signature = QString::fromLatin1(sig.Base64EncodeA());
    return 0;
}

int KeyCtrl::TestCertSignVerify(const QString& data, const QString& signature)
{
    IKeyObject* key = CurrentKeyObject();
    if (!key) {
        WriteLocalLog("TestCertSignVerify GetUKey failed...");
        return 1;
    }
    const QByteArray bytes = data.toLatin1();
    const QByteArray sig = QByteArray::fromBase64(signature.toLatin1());
    TCommon::TBuffer cert;
    key->GetCurrentCertificate(CERT_USAGE_SIGN, &cert);
    // rc tells whether the check could run, valid whether the signature fits the text; only both
    // together give 0.
    int valid = 0;
    const int rc = VerifySignatureP1(Bytes(bytes), Size(bytes), Bytes(sig), Size(sig), cert.GetData(),
                                     cert.GetLength(), &valid, kUserId, kUserIdLength);
    if (rc != 0) {
        WriteLocalLog("VerifySignatureP1 failed,err:" + HexCode(rc));
        return -1;
    }
    return valid ? 0 : -1;
}

// Uses the certificate alone; the private key on the token comes in only with TestCertDecrypt.
int KeyCtrl::TestCertEncrypt(const QString& data, QString& cipher)
{
    IKeyObject* key = CurrentKeyObject();
    if (!key)
        return -1;
    const QByteArray bytes = data.toLatin1();
    TCommon::TBuffer cert, out;
    key->GetCurrentCertificate(CERT_USAGE_ENCRYPT, &cert);
    const int rc = Encrypt(Bytes(bytes), Size(bytes), cert.GetData(), cert.GetLength(), &out);
    if (rc != 0) {
        WriteLocalLog("Encrypt failed,err:" + HexCode(rc));
        return -1;
    }
    cipher = QString::fromLatin1(out.Base64EncodeA());
    return 0;
}

// Shows that certificate and private key belong together: cipher is the output of TestCertEncrypt,
// data the text that went into it.
int KeyCtrl::TestCertDecrypt(const QString& data, const QString& cipher)
{
    IKeyObject* key = CurrentKeyObject();
    if (!key) {
        WriteLocalLog("TestCertDecrypt GetUKey failed...");
        return -1;
    }
    const QByteArray bytes = QByteArray::fromBase64(cipher.toLatin1());
    TCommon::TBuffer plain;
    const int rc = key->Decrypt(Bytes(bytes), Size(bytes), &plain);
    if (rc != 0) {
        WriteLocalLog("Decrypt failed,err:" + HexCode(rc));
        return -1;
    }
    // The key only works when it gives back the text that was encrypted.
    const QByteArray expected = data.toLatin1();
    // Lengths are compared first so that memcmp stays inside both buffers: for "abc", a result of
    // 4 bytes fails as 4 against 3. An empty text is settled by its length, without handing memcmp
    // a pointer that may be null.
    const bool same = plain.GetLength() == Size(expected) &&
                      (expected.isEmpty() || memcmp(plain.GetData(), expected.constData(), expected.size()) == 0);
    if (!same) {
        WriteLocalLog("Decrypt result differs from the encrypted text...");
        return -1;
    }
    return 0;
}

// Logs in, feeds the file in chunks to a signing context and writes the result as Base64 text, the
// form FileSignedVerify reads. The session is still open at the end; Logout closes it.
int KeyCtrl::FileSign(const QString& srcPath, const QString& pin, const QString& outPath)
{
    // Positions 0 to 99 of the key list are accepted; 100 is refused before the key is used.
    if (m_vecKeyData.empty() || CurrentListPosition() < 0 || CurrentListPosition() > 99)
        return 1;
    IKeyObject* key = CurrentKeyObject();
    if (!key) {
        WriteLocalLog("FileSign GetUKey failed...");
        return 1;
    }
    unsigned int retries = 0;
    const SecretText secret(pin);
    int rc = key->Login(secret.c_str(), &retries);
    if (rc != 0) {
        WriteLocalLog("FileSign Login failed,err:" + HexCode(rc));
        return rc;
    }
    unsigned int alg = 0;
    key->GetCurrentAlgorithm(&alg);
    key->SetCurrentAlgorithm(alg);
    key->EnableTimestamp(false);
    FileStream source(srcPath);
    if (!source.IsOpen())
        return 1;
    void* context = nullptr;
    rc = key->SignP7Init(1, &context, kUserId, kUserIdLength);
    if (rc != 0 || !context) {
        WriteLocalLog("FileSign SignP7Init failed,err:" + HexCode(rc));
        // A context that came along with an error still has to be ended.
        if (context)
            key->SignP7Final(context, nullptr);
        // An rc of 0 with a null context is a failure too, hence the 1.
        return rc != 0 ? rc : 1;
    }
    rc = source.Run([&](const unsigned char* chunk, unsigned int n) { return key->SignP7Update(context, chunk, n); });
    if (rc != 0) {
        // Ends the context; with null in place of a buffer no signature is taken.
        key->SignP7Final(context, nullptr);
        return rc;
    }
    TCommon::TBuffer signature;
    rc = key->SignP7Final(context, &signature);
    if (rc != 0) {
        WriteLocalLog("FileSign SignP7Final failed,err:" + HexCode(rc));
        return rc;
    }
    const char* text = signature.Base64EncodeA();
    const QByteArray b64(text ? text : "");
    return TCommon::TWriteFileAtomic(QFile::encodeName(outPath).constData(), b64.constData(),
                                     static_cast<size_t>(b64.size()))
               ? 0
               : 1;
}

// A current key must be plugged in, but there is no login and the PIN is unused: library functions
// check the signature against the file.
int KeyCtrl::FileSignedVerify(const QString& srcPath, const QString& /*pin*/, const QString& sigPath)
{
    IKeyObject* key = CurrentKeyObject();
    if (!key) {
        WriteLocalLog("FileSignedVerify GetUKey failed...");
        return 1;
    }
    QByteArray text;
    if (!ReadSmallFile(sigPath, text))
        return 1;
    const QByteArray p7 = QByteArray::fromBase64(text);
    // Stops an empty file, or text that decodes to nothing, before a context is made.
    if (p7.size() < 2)
        return 1;
    FileStream source(srcPath);
    if (!source.IsOpen())
        return 1;
    void* context = nullptr;
    int rc = VerifySignatureP7Init(Bytes(p7), Size(p7), &context, kUserId, kUserIdLength);
    if (rc != 0) {
        WriteLocalLog("FileSignedVerify VerifySignatureP7Init failed,err:" + HexCode(rc));
        return rc;
    }
    rc = source.Run([&](const unsigned char* chunk, unsigned int n) { return VerifySignatureP7Update(context, chunk, n); });
    if (rc != 0) {
        VerifySignatureP7Final(context, nullptr);
        return rc;
    }
    IKXVOS* result = nullptr;
    rc = VerifySignatureP7Final(context, &result);
    int outcome = 0;
    // A signature that was checked and found wrong can arrive with an rc of 0, so IsValid decides
    // as well.
    if (rc != 0 || !result || !result->IsValid()) {
        WriteLocalLog("FileSignedVerify VerifySignatureP7Final failed,err:" + HexCode(rc));
        outcome = 1;
    }
    if (result)
        ReleaseVerification(result);
    return outcome;
}

// Encrypts to the current key's own encryption certificate, so FileDecryptEnvelop needs that same
// key. There is no login, since the private key is not used.
int KeyCtrl::FileEnvelop(const QString& srcPath, const QString& /*pin*/, const QString& envPath,
                         const QString& encPath)
{
    if (m_vecKeyData.empty() || CurrentListPosition() < 0 || CurrentListPosition() > 99)
        return -1;
    if (!CurrentKeyObject()) {
        WriteLocalLog("FileEnvelop GetUKey failed...");
        return -1;
    }
    EncryptType type = ENC_SM2_ENVELOPE;
    std::string certText;
    if (GetCertData(type, certText) != 0) {
        WriteLocalLog("FileEnvelop GetCertData failed...");
        return -1;
    }
    const QByteArray cert = QByteArray::fromBase64(QByteArray::fromStdString(certText));
    FileStream source(srcPath);
    if (!source.IsOpen())
        return -1;
    void* context = nullptr;
    // The library takes the encrypted file before the envelope, the reverse of this method's
    // parameters; swapped paths would still compile.
    int rc = EnvelopeInitFile(type, Bytes(cert), Size(cert), encPath.toUtf8().constData(),
                              envPath.toUtf8().constData(), &context);
    if (rc != 0) {
        WriteLocalLog("FileEnvelop EnvelopeInitFile failed,err:" + HexCode(rc));
        return -1;
    }
    rc = source.Run([&](const unsigned char* chunk, unsigned int n) { return EnvelopeUpdate(context, chunk, n); });
    if (rc != 0) {
        // The context has to be ended after a failed run too; the result is ignored because the
        // failure is returned anyway.
        EnvelopeFinal(context);
        return -1;
    }
    rc = EnvelopeFinal(context);
    if (rc != 0) {
        WriteLocalLog("FileEnvelop EnvelopeFinal failed,err:" + HexCode(rc));
        return -1;
    }
    return 0;
}

// Undoes FileEnvelop: the small envelope is read whole, the encrypted file runs through in chunks
// and the library gets outPath for the plain text.
int KeyCtrl::FileDecryptEnvelop(const QString& envPath, const QString& encPath, const QString& pin,
                                const QString& outPath)
{
    if (m_vecKeyData.empty() || CurrentListPosition() < 0 || CurrentListPosition() > 99)
        return -1;
    IKeyObject* key = CurrentKeyObject();
    if (!key) {
        WriteLocalLog("FileDecryptEnvelop GetUKey failed...");
        return -1;
    }
    unsigned int retries = 0;
    const SecretText secret(pin);
    // Decryption uses the private key, so the login comes first. A wrong PIN gives -1, and the
    // retries left are not reported.
    if (key->Login(secret.c_str(), &retries) != 0)
        return -1;
    QByteArray envelope;
    FileStream encrypted(encPath);
    if (!ReadSmallFile(envPath, envelope) || !encrypted.IsOpen())
        return -1;
    void* context = nullptr;
    int rc = key->DecryptEnvelopeInitFile(Bytes(envelope), Size(envelope), outPath.toUtf8().constData(), &context);
    if (rc != 0) {
        WriteLocalLog("FileDecryptEnvelop DecryptEnvelopeInitFile failed,err:" + HexCode(rc));
        return -1;
    }
    rc = encrypted.Run([&](const unsigned char* chunk, unsigned int n) { return key->DecryptEnvelopeUpdate(context, chunk, n); });
    if (rc != 0) {
        key->DecryptEnvelopeFinal(context);
        return -1;
    }
    // Chunks that all went through are not yet a success; the result of this last call decides.
    rc = key->DecryptEnvelopeFinal(context);
    if (rc != 0) {
        WriteLocalLog("FileDecryptEnvelop DecryptEnvelopeFinal failed,err:" + HexCode(rc));
        return -1;
    }
    return 0;
}
