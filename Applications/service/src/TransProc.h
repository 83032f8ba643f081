// The request dispatcher of the service: a table from request name to
// handler, run on the worker thread of each request. A handler receives the
// whole request, the caches and the web origin of the connection that sent
// it, and returns the complete reply text.
#pragma once

#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "tirvo_crypto.h"

class ConnectApp;
class DocSignServer;
class ServerCache;

class TransProc : public QObject {
    Q_OBJECT
public:
    TransProc();

    // Runs one request and emits its reply once through transResult.
    void operator()(qint64 clientID, QJsonObject request, ServerCache* cache, const QString& origin);
    // Runs one request and returns its reply.
    QString Answer(QJsonObject& request, ServerCache* cache, const QString& origin);

    // Whether the table knows the name (exact, case-sensitive).
    bool HasRequest(const QString& name) const;

    QString OnFunNameError(QJsonObject& request);

    // The key named by "keyID" of the application that origin made; the key
    // object lives as long as app. On failure key is null and reply holds
    // the complete error reply (607, 605, 604 or 606).
    struct KeyRef {
        std::shared_ptr<ConnectApp> app;
        TIRVO_CRYPTO::IKeyObject* key = nullptr;
    };
    KeyRef FindKeyObject(QJsonObject& request, ServerCache* cache, const QString& origin, QString& reply);

    // Reading of request fields, shared by every handler.
    static QJsonObject Arguments(const QJsonObject& request);
    static QString RequestID(const QJsonObject& request);
    static bool IsGiven(const QJsonObject& args, const char* name);
    static QString Text(const QJsonObject& args, const char* name);
    static qint64 Number(const QJsonObject& args, const char* name);
    static bool Flag(const QJsonObject& args, const char* name, bool fallback);
    // false when absent, not Base64 or no bytes.
    static bool Base64Field(const QJsonObject& args, const char* name, TCommon::TBuffer& out);
    static QString Base64Text(TCommon::TBuffer& bytes);
    // A request input given as Base64 in dataMember or as a local file in
    // fileMember (read whole and once, at most kMaxWholeFileSize): 0, or the
    // preset code to answer: 607 neither given, 608 Base64 that does not
    // decode, 610 a file that cannot be read. fromFile (when given) says which.
    static int ReadInput(const QJsonObject& args, const char* dataMember, const char* fileMember,
                         TCommon::TBuffer& out, bool* fromFile = nullptr);
    // A request output: with toFile saved whole to target (which then goes
    // into result as "targetFilePath"), else Base64 under dataMember: 0, or
    // 611 when the file cannot be written.
    // The journal of the outputs being written (OutputJournal's name).
    static constexpr const char* kOutputJournal = "service-outputs";
    static int WriteOutput(bool toFile, const QString& target, const char* dataMember, TCommon::TBuffer& bytes,
                           QJsonObject& result);

signals:
    void transResult(qint64 nClientID, QString strRes);

private:
    using Handler = QString (TransProc::*)(QJsonObject& request, ServerCache* cache, const QString& origin);
    std::map<QString, Handler> m_mapHandlers;

    // Streams the open input file fd through a library context in chunks of
    // 10485760 bytes: update per chunk, then finish; after a failed update or
    // a read error, release only. true when finish succeeded; else reply holds
    // the error reply. Closes fd.
    struct Stream {
        std::function<int()> start;  // makes the context (StreamFile only)
        QString startText;
        std::function<int(const unsigned char*, unsigned int)> update;
        QString updateText;
        std::function<int()> finish;
        QString finishText;
        std::function<void()> release;  // finish only to free the context
    };
    bool StreamInput(const QString& requestID, int fd, const Stream& stream, QString& reply);
    // An output file the library writes: the path the request gave, and
    // where the path to write through goes (WritableTarget, as the library
    // takes it) before the context starts.
    struct Output {
        QString path;
        QByteArray* native;
    };
    // Opens the input file at path (610 when refused), checks that the
    // library may write the outputs (611), starts the context (its code and
    // startText when that fails) and streams the file.
    bool StreamFile(const QString& requestID, const QString& path, const Stream& stream, QString& reply,
                    const std::vector<Output>& outputs = {});

    // The reply to one library call: its code and failText, or success with data.
    static QString Answer(const QString& requestID, int rc, const QString& failText, QJsonObject data = QJsonObject());
    // Finds the key, makes one call on it and answers as Answer does, with empty data.
    QString OnKeyCall(QJsonObject& request, ServerCache* cache, const QString& origin,
                      const std::function<int(TIRVO_CRYPTO::IKeyObject*, const QJsonObject& args)>& call,
                      const QString& failText);

    // Client applications and key events.
    QString OnCreateApp(QJsonObject& request, ServerCache* cache, const QString& origin);
    QString OnDestroyApp(QJsonObject& request, ServerCache* cache, const QString& origin);
    QString OnEnumKey(QJsonObject& request, ServerCache* cache, const QString& origin);
    QString OnRegistListener(QJsonObject& request, ServerCache* cache, const QString& origin);

    // Key information and login.
    QString OnGetKeyName(QJsonObject& request, ServerCache* cache, const QString& origin);
    QString OnGetKeySerialNumber(QJsonObject& request, ServerCache* cache, const QString& origin);
    QString OnGetCertList(QJsonObject& request, ServerCache* cache, const QString& origin);
    QString OnGetCurrentAlgo(QJsonObject& request, ServerCache* cache, const QString& origin);
    QString OnSetCurrentAlgo(QJsonObject& request, ServerCache* cache, const QString& origin);
    QString OnSetCurrentCert(QJsonObject& request, ServerCache* cache, const QString& origin);
    QString OnLogin(QJsonObject& request, ServerCache* cache, const QString& origin);
    QString OnLogout(QJsonObject& request, ServerCache* cache, const QString& origin);
    QString OnGetLoginState(QJsonObject& request, ServerCache* cache, const QString& origin);
    QString OnReadSeal(QJsonObject& request, ServerCache* cache, const QString& origin);

    // Key files and key administration.
    QString OnGetFileList(QJsonObject& request, ServerCache* cache, const QString& origin);
    QString OnReadFile(QJsonObject& request, ServerCache* cache, const QString& origin);
    QString OnWriteFile(QJsonObject& request, ServerCache* cache, const QString& origin);
    QString OnDeleteFile(QJsonObject& request, ServerCache* cache, const QString& origin);
    QString OnGenerateRandom(QJsonObject& request, ServerCache* cache, const QString& origin);
    QString OnKeyGenerateSymmKey(QJsonObject& request, ServerCache* cache, const QString& origin);
    QString OnKeyFormat(QJsonObject& request, ServerCache* cache, const QString& origin);
    QString OnUnlockUserPin(QJsonObject& request, ServerCache* cache, const QString& origin);
    QString OnGeneratePkcs10(QJsonObject& request, ServerCache* cache, const QString& origin);
    QString OnInstallCerts(QJsonObject& request, ServerCache* cache, const QString& origin);
    QString OnDeleteCerts(QJsonObject& request, ServerCache* cache, const QString& origin);

    // Signing and decryption with a key.
    QString OnSignP1(QJsonObject& request, ServerCache* cache, const QString& origin);
    // signP1 of data given in the request.
    QString SignP1Data(QJsonObject& request, ServerCache* cache, const QString& origin);
    QString OnSignP7(QJsonObject& request, ServerCache* cache, const QString& origin);
    QString OnDecrypt(QJsonObject& request, ServerCache* cache, const QString& origin);
    QString OnDecryptEnvelope(QJsonObject& request, ServerCache* cache, const QString& origin);
    // Finds the key and checks its session; null key with reply set otherwise.
    KeyRef FindLoggedInKey(QJsonObject& request, ServerCache* cache, const QString& origin, QString& reply);

    // Digests, symmetric encryption, envelopes.
    QString OnDigest(QJsonObject& request, ServerCache* cache, const QString& origin);
    QString OnGenerateSymmKey(QJsonObject& request, ServerCache* cache, const QString& origin);
    QString OnSymmEncrypt(QJsonObject& request, ServerCache* cache, const QString& origin);
    QString OnDataEncrypt(QJsonObject& request, ServerCache* cache, const QString& origin);
    QString OnDataEnvelope(QJsonObject& request, ServerCache* cache, const QString& origin);

    // Signature verification.
    QString OnVerifySignedP1(QJsonObject& request, ServerCache* cache, const QString& origin);
    QString OnVerifySignedP7(QJsonObject& request, ServerCache* cache, const QString& origin);
    QString OnVerifySignature(QJsonObject& request, ServerCache* cache, const QString& origin);
    static void InitDataNode(TIRVO_CRYPTO::IKXVOS* result, QJsonObject& data);
    // The PKCS#7 of "signatureData" or "signatureFile"; false with reply set.
    bool ReadSignatureP7(const QJsonObject& args, const QString& requestID, TCommon::TBuffer& p7, QString& reply);

    // Certificates and time stamps.
    QString OnVerifyCert(QJsonObject& request, ServerCache* cache, const QString& origin);
    QString OnParseCert(QJsonObject& request, ServerCache* cache, const QString& origin);
    QString OnTimestamp(QJsonObject& request, ServerCache* cache, const QString& origin);

    // PDF sealing.
    QString OnInitSign(QJsonObject& request, ServerCache* cache, const QString& origin);
    QString OnUnintSign(QJsonObject& request, ServerCache* cache, const QString& origin);
    QString OnResetSign(QJsonObject& request, ServerCache* cache, const QString& origin);
    QString OnLoadPdf(QJsonObject& request, ServerCache* cache, const QString& origin);
    QString OnSignBegin(QJsonObject& request, ServerCache* cache, const QString& origin);
    QString OnSignCommit(QJsonObject& request, ServerCache* cache, const QString& origin);
    QString OnSignEnd(QJsonObject& request, ServerCache* cache, const QString& origin);
    QString OnDoSign(QJsonObject& request, ServerCache* cache, const QString& origin);
    // The reply of a successful loadPdf: every signature with its verdict.
    QString GetSignatureInfo(QString requestID, DocSignServer* signer);
    // Runs work on the signer named by member ("signID", or the part of
    // "jobID" before its ":") under the signer's request lock; 614 when the
    // signer is unknown or was made by another origin.
    using SignerWork = std::function<QString(DocSignServer& signer, const QJsonObject& args, const QString& requestID)>;
    static QString OnSigner(QJsonObject& request, const char* member, ServerCache* cache, const QString& origin,
                            const SignerWork& work);
};
