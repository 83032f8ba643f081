// libtirvo_crypto: keys, certificates, signatures, seals, digests, envelopes,
// time stamps. Software keys are folders below the key root
// ($TIRVO_KEY_ROOT, else $XDG_DATA_HOME/tirvo/keys, else
// ~/.local/share/tirvo/keys); see tirvo-softkey --help.
//
// Conventions of every call:
// - int results are 0 for success, else a code of tirvo_crypto_errors.h.
// - Byte results go into a caller-owned TCommon::TBuffer, which is replaced.
// - Texts passed in (PINs, paths, URLs) are zero-terminated 8-bit texts;
//   texts handed out belong to the object that returned them.
// - user id / id length: the SM2 signer id; a null id or length 0 means the
//   default "1234567812345678". It is used only where the key is SM2.
// - Streaming contexts: Init makes one, the matching Final frees it in every
//   case (also after a failed Update; a null output only releases it).
// - Every call may run on any thread; objects keep their own locks.
// - Test hook: TIRVO_CRYPTO_FAIL="Name=code[,Name=code...]" (read by
//   InitEngines) makes the named call return that code (hex or decimal).
#pragma once

#include <ctime>

#include "tirvo_crypto_errors.h"

#define TC_API __attribute__((visibility("default")))

namespace TCommon {
class TBuffer;
class TString;
}

namespace TIRVO_CRYPTO {

using TCommon::TBuffer;
using TCommon::TString;

enum DigestType { DIGEST_SHA1 = 0, DIGEST_SHA256 = 1, DIGEST_SM3 = 2 };

// Key algorithms (IKeyObject::Get/SetCurrentAlgorithm, X509Reader::GetKeyAlgorithm).
enum { KEY_ALG_RSA_SHA1 = 1, KEY_ALG_RSA_SHA256 = 2, KEY_ALG_SM2 = 4 };
// Algorithms of IKeyObject::GenerateP10.
enum { P10_ALG_RSA = 1, P10_ALG_SM2 = 2 };
// Certificate usage: GetCurrentCertificate takes 1 signing / 0 encryption;
// GenerateP10 takes 1 signing / 2 encryption.
enum { CERT_USAGE_ENCRYPT = 0, CERT_USAGE_SIGN = 1 };
// X509Reader::GetKeyUsage
enum { X509_USAGE_UNKNOWN = 0, X509_USAGE_ENCRYPT = 1, X509_USAGE_SIGN = 2 };
// IKeyEvent::DeviceEventCallBack
enum { TOKEN_INSERTED = 1, TOKEN_REMOVED = 2 };
// X509Reader::GetSubject/GetIssuer parts
enum { X509_PART_CN = 0, X509_PART_ALL = 255 };

// Symmetric algorithms. Keys: SM4 and AES-128 16 bytes, AES-256 32 bytes.
// ECB and CBC use PKCS#7 padding, CFB and OFB none (128-bit feedback).
// The IV is 16 zero bytes unless an Init call is given one (16 bytes), so
// results equal "openssl enc -<cipher> -K <key> -iv 00..00".
// Envelopes: type 0 is CMS EnvelopedData with AES-256-CBC content, type 30
// with SM4-CBC content (OID 1.2.156.10197.1.104.2); 2, 12 and 22 are also
// accepted (their CBC cipher). The key transport follows the certificate:
// RSA PKCS#1 v1.5 (rsaEncryption), or SM2 encryption (1.2.156.10197.1.301.3,
// OpenSSL's DER form); random content key and IV each time.
// GenerateSymmKey(30) makes an SM4 key; EncryptSymm(30) is SM4-CBC.
enum EncryptType {
    ENC_DEFAULT = 0,         // AES-256-CBC
    ENC_SM4_ECB = 1,
    ENC_SM4_CBC = 2,
    ENC_SM4_CFB = 3,
    ENC_SM4_OFB = 4,
    ENC_AES128_ECB = 11,
    ENC_AES128_CBC = 12,
    ENC_AES128_CFB = 13,
    ENC_AES128_OFB = 14,
    ENC_AES256_ECB = 21,
    ENC_AES256_CBC = 22,
    ENC_AES256_CFB = 23,
    ENC_AES256_OFB = 24,
    ENC_SM2_ENVELOPE = 30    // SM4-CBC
};

class IKeyObject;

// Implemented by the caller; called on the library's watcher thread.
class IKeyEvent {
public:
    // event 1 inserted, 2 removed; key stays readable during the call.
    virtual void DeviceEventCallBack(unsigned int event, IKeyObject* key) = 0;

protected:
    ~IKeyEvent() {}
};

// One seal (SESeal v4 or v1). Texts and bytes belong to the seal.
class IKXSealInfo {
public:
    virtual ~IKXSealInfo() {}
    virtual const char* GetSealName() = 0;          // UTF-8
    virtual const char* GetSealID() = 0;            // esID
    virtual unsigned int GetSealType() = 0;
    virtual const char* GetPictureType() = 0;       // "png", "ofd", ...
    virtual const unsigned char* GetPicture(unsigned int* length) = 0;
    virtual unsigned int GetWidth() = 0;            // millimetres
    virtual unsigned int GetHeight() = 0;           // millimetres
    virtual time_t GetCreateDate() = 0;
    virtual time_t GetValidStart() = 0;
    virtual time_t GetValidEnd() = 0;
    virtual const unsigned char* GetSealData(unsigned int* length) = 0;  // the DER SESeal
};

// Result of a PKCS#7 verification; signer index 0 is the first signer.
class IKXVOS {
public:
    virtual ~IKXVOS() {}
    virtual int IsValid() = 0;                      // every signer valid
    virtual int GetSignedCertCount() = 0;           // number of signers
    virtual int IsSignedValid(long signer) = 0;
    virtual const char* GetSignedCert(long signer) = 0;     // Base64 DER
    virtual time_t GetSignedTime(long signer) = 0;          // signing-time attribute, 0 when none
    virtual int HasTimestamp(long signer) = 0;
    virtual int IsTimestampValid(long signer) = 0;
    virtual const char* GetTimestampCert(long signer) = 0;  // Base64 DER of the authority
    virtual time_t GetTimestampTime(long signer) = 0;
};

// Result of KXVerifyESignature. Slot order is fixed: the desktop programs
// implement this interface with their own result classes.
class IKXVOESEAL {
public:
    virtual ~IKXVOESEAL() {}
    virtual int IsValid() = 0;
    virtual int GetSignedCertCount() = 0;
    virtual int IsSignedValid(long signer) = 0;
    virtual const char* GetSignedCert(long signer) = 0;
    virtual time_t GetSignedTime(long signer) = 0;
    virtual int HasTimestamp(long signer) = 0;
    virtual int IsTimestampValid(long signer) = 0;
    virtual const char* GetTimestampCert(long signer) = 0;
    virtual time_t GetTimestampTime(long signer) = 0;
    virtual IKXSealInfo* GetSealInfo() = 0;
};

// A certificate reader; texts belong to the reader until the next Load.
class X509Reader {
public:
    virtual ~X509Reader() {}
    // Nonzero when the bytes are a certificate, 0 otherwise.
    virtual int Load(const unsigned char* der, unsigned int length) = 0;
    virtual int LoadBase64(const char* text) = 0;
    virtual const char* GetSubject(int part) = 0;   // 0 CN, 255 whole DN ("C = CN, O = .., CN = ..")
    virtual const char* GetIssuer(int part) = 0;
    virtual const char* GetSerialNumber() = 0;      // upper-case hex
    virtual const char* GetVersion() = 0;           // "1", "2" or "3"
    virtual time_t GetNotBefore() = 0;
    virtual time_t GetNotAfter() = 0;
    virtual int GetKeyAlgorithm() = 0;              // 4 SM2, 1 RSA, 0 other
    virtual int GetKeyUsage() = 0;                  // 2 signing, 1 encryption, 0 unknown
    // Value (the extension's OCTET STRING content) of the extension with
    // that dotted OID: with a null value only *length is set; else at most
    // *length bytes are copied. 0 when present, TC_ERR_CERT_NOT_FOUND when not.
    virtual int GetExtension(const char* oid, unsigned char* value, unsigned int* length) = 0;
};

// One key (a key folder). Owned by its key box; keeps its address while
// the folder stays plugged in (and until the box is destroyed). A call
// that reads the key first settles a format or installation that a killed
// process left unfinished; a call that changes it holds the key's lock
// (shared with other processes) while it works. Both answer
// TC_ERR_KEY_BUSY when the lock's holder stays stopped past the limits.
class IKeyObject {
public:
    virtual const char* GetKeyName() = 0;
    virtual const char* GetKeySerialNumber() = 0;
    virtual unsigned int GetKeyType() = 0;

    // Session. The session belongs to the physical key: every key box of
    // the process sees it. retries gets the tries left (0 = locked).
    virtual int Login(const char* pin, unsigned int* retries) = 0;
    virtual int Logout() = 0;
    virtual int IsLogin() = 0;
    virtual int ModifyUserPin(const char* oldPin, const char* newPin, unsigned int* retries) = 0;
    virtual int UnlockUserPin(const char* soPin, const char* newUserPin) = 0;
    // A new PIN out of the key's length range or breaking its rule gives
    // TC_ERR_PIN_RULE. A change answered 0 is in force, also when the disk
    // could not confirm it (then logged: a power loss may undo it). UnlockUserPin works also on a locked key. InitToken needs the SO PIN:
    // it wipes containers (keys and certificates), seals and files, seals
    // the new user PIN and the SO PIN over a new master key, ends the
    // session and, when tokenName is not empty, renames the key.
    virtual int InitToken(const char* tokenName, const char* soPin, const char* userPin) = 0;

    // Certificates, over all containers of the key in container order.
    virtual int GetCertificateCount(unsigned int* count) = 0;
    virtual int GetCertificate(unsigned int index, TBuffer* der) = 0;
    // usage 1 signing, 0 encryption, of the selected container.
    virtual int GetCurrentCertificate(unsigned int usage, TBuffer* der) = 0;
    // Selects the container holding the certificate of that serial number
    // (hex, any case) or of that index.
    virtual int SelectCertificate(const char* serialNumber) = 0;
    virtual int SelectCertificate(unsigned int index) = 0;
    virtual int GetCurrentAlgorithm(unsigned int* algorithm) = 0;
    virtual int SetCurrentAlgorithm(unsigned int algorithm) = 0;
    // Deletes every certificate of the key (keys stay); needs a session.
    virtual int DeleteExistCertificate() = 0;
    // algorithm 1 RSA (keyBits 1024..4096, 0 = 2048) / 2 SM2 (keyBits not
    // used); usage 1 signing / 2 encryption; subject "CN=a,O=b,C=CN" or
    // "/C=CN/O=b/CN=a" (a text without "=" is the CN). Makes a new key pair
    // of that usage in the selected container and gives the DER PKCS#10
    // signed by it (SHA-256 with RSA; SM2 with SM3 and the id
    // "1234567812345678"). The new pair waits beside the one in use, which
    // keeps its certificate and signs on: it takes that one's place only when
    // InstallCertificate installs a certificate for it. Needs a session.
    virtual int GenerateP10(unsigned int algorithm, const char* subject, unsigned int usage,
                            unsigned int keyBits, TBuffer* request) = 0;
    // Installs into the selected container; needs a session. signCert and
    // encCert are DER PKCS#7 certs-only bundles (or one DER certificate);
    // the certificate of the bundle that matches a key of its usage (and
    // the serial given, hex, when not empty) is installed: the pair
    // GenerateP10 made, which then replaces the one in use, else the one in
    // use. Either may be left out (length 0). Keys, certificates and the key's
    // algorithm change together or not at all. algorithm 1 RSA / 2 SM2 must
    // be the signing key's.
    // Protection of the encryption private key (encPrivateKey, may be left
    // out when GenerateP10 made the encryption key pair on the key):
    //   sessionKey    = Encrypt() of a random symmetric key for the signing
    //                   certificate (RSA PKCS#1 v1.5, or SM2 in OpenSSL's DER
    //                   form): "openssl pkeyutl -encrypt -certin -inkey sign.pem"
    //   encPrivateKey = the DER PKCS#8 private key encrypted with that key by
    //                   EncryptSymm(symmAlgorithm) (an EncryptType: 1 SM4-ECB,
    //                   2 SM4-CBC, ...; CBC with a zero IV, PKCS#7 padding):
    //                   "openssl enc -sm4-ecb -K <key hex>"
    // It must match the encryption certificate (TC_ERR_CERT_KEY_MISMATCH).
    virtual int InstallCertificate(unsigned int algorithm, const char* subject,
                                   const unsigned char* signCert, unsigned int signCertLen,
                                   const char* signSerial,
                                   const unsigned char* encCert, unsigned int encCertLen,
                                   const unsigned char* sessionKey, unsigned int sessionKeyLen,
                                   const unsigned char* encPrivateKey, unsigned int encPrivateKeyLen,
                                   const char* encSerial, unsigned int symmAlgorithm) = 0;

    // Data files of the key ("files" folder); names are one path component:
    // no "/" or "\\", not starting with ".", at most 255 bytes. WriteFile
    // creates or replaces atomically (at most 64 MiB); ReadFile and
    // DeleteFile of a missing file: TC_ERR_FILE_NOT_FOUND. No session needed.
    virtual int GetFileCount(unsigned int* count) = 0;
    virtual int GetFileName(unsigned int index, TString* name) = 0;
    virtual int ReadFile(const char* name, TBuffer* content) = 0;
    virtual int WriteFile(const char* name, const unsigned char* data, unsigned int length) = 0;
    virtual int DeleteFile(const char* name) = 0;

    // 1 to 1048576 random bytes; a random key of an EncryptType's length.
    virtual int GenerateRandom(unsigned int length, TBuffer* random) = 0;
    virtual int GenerateSymmKey(unsigned int type, TBuffer* key) = 0;

    // Raw signature (PKCS#1 v1.5 over SHA-1/SHA-256, or DER SM2 over SM3
    // with the id) with the selected signing key; needs a session.
    virtual int SignP1(const unsigned char* data, unsigned int length, TBuffer* signature,
                       const unsigned char* userId, unsigned int idLength) = 0;
    virtual int SignP1Init(void** context, const unsigned char* userId, unsigned int idLength) = 0;
    virtual int SignP1Update(void* context, const unsigned char* data, unsigned int length) = 0;
    virtual int SignP1Final(void* context, TBuffer* signature) = 0;

    // DER PKCS#7 SignedData; detached 1 leaves the content out.
    virtual int SignP7(const unsigned char* data, unsigned int length, int detached,
                       TBuffer* signature, const unsigned char* userId, unsigned int idLength) = 0;
    virtual int SignP7Init(int detached, void** context, const unsigned char* userId,
                           unsigned int idLength) = 0;
    virtual int SignP7Update(void* context, const unsigned char* data, unsigned int length) = 0;
    virtual int SignP7Final(void* context, TBuffer* signature) = 0;

    // RFC 3161 authority for the PKCS#7 signatures of this key object;
    // while enabled, every PKCS#7 carries a token over its signature value.
    virtual int SetTimestampServer(const char* url, const char* user, const char* password) = 0;
    virtual int EnableTimestamp(bool on) = 0;

    // With the encryption key of the selected container; need a session.
    // Decrypt: RSA PKCS#1 v1.5 or SM2 (OpenSSL's DER form). Envelopes: CMS
    // EnvelopedData (see Envelope) naming the encryption certificate by
    // issuer and serial or key id; encrypted null/0 takes the content inside.
    // The file form writes targetPath atomically; Final without Update
    // decrypts the content inside the envelope.
    virtual int Decrypt(const unsigned char* cipher, unsigned int length, TBuffer* plain) = 0;
    virtual int DecryptEnvelope(const unsigned char* envelope, unsigned int envelopeLen,
                                const unsigned char* encrypted, unsigned int encryptedLen,
                                TBuffer* plain) = 0;
    virtual int DecryptEnvelopeInitFile(const unsigned char* envelope, unsigned int envelopeLen,
                                        const char* targetPath, void** context) = 0;
    virtual int DecryptEnvelopeUpdate(void* context, const unsigned char* data, unsigned int length) = 0;
    virtual int DecryptEnvelopeFinal(void* context) = 0;

protected:
    ~IKeyObject() {}
};

// Implemented by the OFD program; slot order fixed.
class ISignatureEvent {
public:
    // *tokenLen / *sigLen hold the capacity on entry and the count written on
    // return; 0 for success, 0x4000015 when the result does not fit.
    virtual int OnTimeStamp(const unsigned char* data, unsigned int len, unsigned char* token,
                            unsigned int* tokenLen) = 0;
    virtual int OnSignP1(const unsigned char* data, unsigned int len, unsigned char* signature,
                         unsigned int* sigLen) = 0;

protected:
    ~ISignatureEvent() {}
};

// Builder of one OFD electronic signature (SES_Signature v4); slot order fixed.
// SetSeal takes a DER SESeal v4. Sign builds TBS_Sign (version 4, the seal,
// the time now, dataHash, propertyInfo), asks OnSignP1 for the signature
// over its DER (capacity 1024 bytes; SM2 raw r||s is turned into DER), which
// must verify with SetCert's certificate, then OnTimeStamp for a token over
// the signature value (capacity 65536); a failed OnTimeStamp leaves the
// time stamp out. Both callbacks run on the thread that calls Sign.
class TC_API IKXESignature {
public:
    static IKXESignature* Create(ISignatureEvent* event);
    static void Destroy(IKXESignature* signature);

    virtual int SetSeal(const unsigned char* seal, unsigned int len) = 0;
    virtual int SetDataHash(const unsigned char* digest, unsigned int len) = 0;
    virtual int SetCert(const unsigned char* der, unsigned int len) = 0;
    virtual int SetPropertyInfo(const char* path) = 0;
    virtual int Sign() = 0;
    // With a null out only *len is set; else the value is copied (*len = capacity on entry).
    virtual int GetSignature(unsigned char* out, unsigned int* len) = 0;

protected:
    ~IKXESignature() {}
};

// Engines and key boxes
TC_API int InitEngines();
TC_API void UnintEngines();
TC_API void* CreateKeyBox();
TC_API void DestroyKeyBox(void* box);
// A null handler removes it; when this returns, no further callback for
// the box is running or will start.
TC_API int SetEventHandler(void* box, IKeyEvent* handler);
TC_API int EnumUKeys(void* box);
TC_API int GetUKeyCount(void* box, unsigned int* count);
TC_API IKeyObject* GetUKey(void* box, unsigned int index);

// Seals
TC_API int KXReadSeals(unsigned int keyType, IKeyObject* key, void** seals);
TC_API int KXGetSealCount(void* seals, unsigned int* count);
TC_API int KXGetSealObject(void* seals, unsigned int index, IKXSealInfo** seal);
TC_API int KXSealObjectDetach(void* seals, IKXSealInfo* seal);
TC_API void KXReleasesSeals(void* seals);
TC_API void KXFreeSealInfo(IKXSealInfo* seal);
TC_API int KXDecodeSealFromESignature(const unsigned char* signedValue, unsigned int len,
                                      IKXSealInfo** seal);

// Digests. With type SM3, a public key (65-byte uncompressed SM2 point, or
// a DER SubjectPublicKeyInfo) makes the digest SM3(Z || data) with the id.
TC_API int GetDigest(DigestType type, const unsigned char* data, unsigned int length, TBuffer* digest,
                     const unsigned char* publicKey, unsigned int publicKeyLen,
                     const unsigned char* userId, unsigned int idLength);
TC_API int DigestInit(DigestType type, void** context, const unsigned char* publicKey,
                      unsigned int publicKeyLen, const unsigned char* userId, unsigned int idLength);
TC_API int DigestUpdate(void* context, const unsigned char* data, unsigned int length);
TC_API int DigestFinal(void* context, TBuffer* digest);

// Verification. valid / the result tell validity; a nonzero code means the
// check could not run. An attached PKCS#7 given with data is valid only when
// its content equals the data. PKCS#7 may be DER or BER (indefinite
// lengths), with PKCS#7 or GM/T 0010 content types in any mix; signers with
// SM2, RSA PKCS#1 v1.5, RSA-PSS, ECDSA, Ed25519 or Ed448 are checked, any
// other signer algorithm gives TC_ERR_UNKNOWN_ALGORITHM and no result.
TC_API int VerifySignatureP1(const unsigned char* data, unsigned int dataLen,
                             const unsigned char* signature, unsigned int sigLen,
                             const unsigned char* cert, unsigned int certLen, int* valid,
                             const unsigned char* userId, unsigned int idLength);
TC_API int VerifySignatureP1Init(const unsigned char* cert, unsigned int certLen,
                                 const unsigned char* signature, unsigned int sigLen, void** context,
                                 const unsigned char* userId, unsigned int idLength);
TC_API int VerifySignatureP1Update(void* context, const unsigned char* data, unsigned int length);
TC_API int VerifySignatureP1Final(void* context, int* valid);
TC_API int VerifySignatureP7(const unsigned char* data, unsigned int dataLen, const unsigned char* p7,
                             unsigned int p7Len, IKXVOS** result, const unsigned char* userId,
                             unsigned int idLength);
TC_API int VerifySignatureP7Init(const unsigned char* p7, unsigned int p7Len, void** context,
                                 const unsigned char* userId, unsigned int idLength);
TC_API int VerifySignatureP7Update(void* context, const unsigned char* data, unsigned int length);
TC_API int VerifySignatureP7Final(void* context, IKXVOS** result);
TC_API void ReleaseVerification(IKXVOS* result);

// RFC 3161 token (DER TimeStampToken) over the data, by HTTP POST to url
// (http, or https with the peer verified against the system's CAs and the
// PEM file named by $TIRVO_CRYPTO_CAFILE; the whole exchange, name look-up
// included, ends within 30 s, else TC_ERR_NETWORK).
TC_API int TimestampSign(const unsigned char* data, unsigned int length, DigestType type, const char* url,
                         const char* user, const char* password, TBuffer* token);

// Symmetric encryption (EncryptType above). The Init calls write outPath.
TC_API int GenerateSymmKey(EncryptType type, TBuffer* key);
TC_API int EncryptSymm(EncryptType type, const unsigned char* data, unsigned int length,
                       const unsigned char* key, unsigned int keyLen, TBuffer* out);
TC_API int DecryptSymm(EncryptType type, const unsigned char* data, unsigned int length,
                       const unsigned char* key, unsigned int keyLen, TBuffer* out);
TC_API int EncryptSymmInit(EncryptType type, const char* outPath, const unsigned char* iv,
                           const unsigned char* key, unsigned int keyLen, void** context);
TC_API int EncryptSymmUpdate(void* context, const unsigned char* data, unsigned int length);
TC_API int EncryptSymmFinal(void* context);
TC_API int DecryptSymmInit(EncryptType type, const char* outPath, const unsigned char* iv,
                           const unsigned char* key, unsigned int keyLen, void** context);
TC_API int DecryptSymmUpdate(void* context, const unsigned char* data, unsigned int length);
TC_API int DecryptSymmFinal(void* context);

// Public-key encryption for a certificate's key (RSA PKCS#1 v1.5; SM2 in
// OpenSSL's DER form).
TC_API int Encrypt(const unsigned char* data, unsigned int length, const unsigned char* cert,
                   unsigned int certLen, TBuffer* out);
TC_API int EncryptInitFile(const unsigned char* cert, unsigned int certLen, const char* outPath,
                           void** context);
TC_API int EncryptUpdate(void* context, const unsigned char* data, unsigned int length);
TC_API int EncryptFinal(void* context);

// Envelopes: encrypted null keeps the content inside the envelope; else the
// encrypted content goes there apart. The file form does the same with
// encPath null or given.
TC_API int Envelope(EncryptType type, const unsigned char* data, unsigned int length,
                    const unsigned char* cert, unsigned int certLen, TBuffer* encrypted,
                    TBuffer* envelope);
TC_API int EnvelopeInitFile(EncryptType type, const unsigned char* cert, unsigned int certLen,
                            const char* encPath, const char* envelopePath, void** context);
TC_API int EnvelopeUpdate(void* context, const unsigned char* data, unsigned int length);
TC_API int EnvelopeFinal(void* context);

// Certificate checks: 0 when good.
// Root: issuer name and signature (SM2 with the default id), then the
// validity dates: TC_ERR_CERT_SIGNATURE, TC_ERR_CERT_EXPIRED.
// CRL (DER or PEM) of the certificate's issuer: TC_ERR_CERT_REVOKED when
// listed, TC_ERR_CRL_ISSUER for another issuer's list (by name),
// TC_ERR_CRL_EXPIRED when past its nextUpdate or its thisUpdate lies ahead.
// The call has no issuer certificate, so the list's own signature is NOT
// checked: a list from an untrusted source must be verified against its
// issuer before (e.g. "openssl crl -CAfile"); this check does not prove the
// list genuine.
// OCSP: RFC 6960 request (SHA-1 certificate id, nonce) by HTTP POST to url
// (http or https as for TimestampSign), 30 seconds at most; the reply must be signed by the issuer or a responder
// it certified, carry the nonce and be current: TC_ERR_CERT_REVOKED,
// TC_ERR_CERT_STATUS_UNKNOWN, TC_ERR_OCSP_BAD_REPLY, TC_ERR_NETWORK.
TC_API int CheckCertificateWithRoot(const unsigned char* cert, unsigned int certLen,
                                    const unsigned char* root, unsigned int rootLen);
TC_API int CheckCertificateWithCRL(const unsigned char* cert, unsigned int certLen,
                                   const unsigned char* crl, unsigned int crlLen);
TC_API int CheckCertificateWithOCSP(const unsigned char* cert, unsigned int certLen,
                                    const unsigned char* issuer, unsigned int issuerLen,
                                    const char* url);

TC_API X509Reader* X509ReaderCreate();
TC_API void X509ReaderRelease(X509Reader* reader);

// OFD electronic signatures: 0 = valid, with a result owned by the caller.
// The signed value is an SES_Signature (type "Seal", v4 or v1) or a PKCS#7
// SignedData (type "Sign": detached over signedData, or attached over
// signedData or its SM3 digest; the result has no seal, GetSealInfo null).
// TC_ERR_SIGNATURE_INVALID (no result) when the signature over TBS_Sign,
// the seal's maker signature, the data hash (SM3 of signedData for SM2),
// the seal's list of signers, a PKCS#7 signer or a time stamp present does
// not check out; TC_ERR_UNKNOWN_ALGORITHM when a PKCS#7 signer's algorithm
// cannot be checked; TC_ERR_SEAL_PARSE when the bytes are neither form.
TC_API int KXVerifyESignature(const unsigned char* signedData, unsigned int len,
                              const unsigned char* signedValue, unsigned int valueLen,
                              IKXVOESEAL** result);
TC_API void KXFreeVOESeal(IKXVOESEAL* result);
// The propertyInfo of an SES_Signature (v4 or v1) as stored: the location
// the signer gave the signature's description. TC_ERR_SEAL_PARSE for bytes
// that are no SES_Signature (a PKCS#7 value has none).
TC_API int KXGetESignatureProperty(const unsigned char* signedValue, unsigned int len, TBuffer* property);

} // namespace TIRVO_CRYPTO
