/*
 * Looks up a request's "fun" in a table of member function pointers, runs the handler found and
 * emits its reply text under the same client ID. The other methods are the steps handlers are
 * built from: they read typed fields out of "arguments", find a key within an application of the
 * same origin, move data as Base64 or files, and stream files through a library context. A failing
 * step yields a code or a finished error reply, and its caller stops there. The table is filled in
 * the constructor and only read afterwards.
 */
#include "TransProc.h"

#include <QFile>
#include <QJsonValue>

#include <memory>
#include <unistd.h>

#include "ConnectApp.h"
#include "OutputJournal.h"
#include "ResponseHelper.h"
#include "ServerCache.h"
#include "TBuffer.h"
#include "TLog.h"
#include "tirvo_crypto_global.h"

TransProc::TransProc()
{
    // The names are the protocol that clients speak, so they must stay as spelled, capitals
    // included: "Digest" is found, "digest" is answered with 613. Mind the pair "generateSymmKey"
    // and "generateSymmKey2": the first goes to OnKeyGenerateSymmKey, the second to
    // OnGenerateSymmKey.
    m_mapHandlers = {
        {QStringLiteral("createApply"), &TransProc::OnCreateApp},
        {QStringLiteral("destroyApply"), &TransProc::OnDestroyApp},
        {QStringLiteral("enumKey"), &TransProc::OnEnumKey},
        {QStringLiteral("registListener"), &TransProc::OnRegistListener},
        {QStringLiteral("getKeyName"), &TransProc::OnGetKeyName},
        {QStringLiteral("getKeySerialNumber"), &TransProc::OnGetKeySerialNumber},
        {QStringLiteral("getFileList"), &TransProc::OnGetFileList},
        {QStringLiteral("readFile"), &TransProc::OnReadFile},
        {QStringLiteral("writeFile"), &TransProc::OnWriteFile},
        {QStringLiteral("deleteFile"), &TransProc::OnDeleteFile},
        {QStringLiteral("generateRandom"), &TransProc::OnGenerateRandom},
        {QStringLiteral("generateSymmKey"), &TransProc::OnKeyGenerateSymmKey},
        {QStringLiteral("getCertList"), &TransProc::OnGetCertList},
        {QStringLiteral("getCurrentAlgorithm"), &TransProc::OnGetCurrentAlgo},
        {QStringLiteral("setCurrentAlgorithm"), &TransProc::OnSetCurrentAlgo},
        {QStringLiteral("setCurrentCert"), &TransProc::OnSetCurrentCert},
        {QStringLiteral("loginKey"), &TransProc::OnLogin},
        {QStringLiteral("logoutKey"), &TransProc::OnLogout},
        {QStringLiteral("loginState"), &TransProc::OnGetLoginState},
        {QStringLiteral("signP1"), &TransProc::OnSignP1},
        {QStringLiteral("signP7"), &TransProc::OnSignP7},
        {QStringLiteral("dataDecrypt"), &TransProc::OnDecrypt},
        {QStringLiteral("dataDecEnvelop"), &TransProc::OnDecryptEnvelope},
        {QStringLiteral("Digest"), &TransProc::OnDigest},
        {QStringLiteral("generateSymmKey2"), &TransProc::OnGenerateSymmKey},
        {QStringLiteral("symmEncrypt"), &TransProc::OnSymmEncrypt},
        {QStringLiteral("dataEncrypt"), &TransProc::OnDataEncrypt},
        {QStringLiteral("dataEnvelope"), &TransProc::OnDataEnvelope},
        {QStringLiteral("signedVerifyP1"), &TransProc::OnVerifySignedP1},
        {QStringLiteral("signedVerifyP7"), &TransProc::OnVerifySignedP7},
        {QStringLiteral("signatureVerify"), &TransProc::OnVerifySignature},
        {QStringLiteral("timestampSign"), &TransProc::OnTimestamp},
        {QStringLiteral("certVerify"), &TransProc::OnVerifyCert},
        {QStringLiteral("analyseCert"), &TransProc::OnParseCert},
        {QStringLiteral("initToken"), &TransProc::OnKeyFormat},
        {QStringLiteral("resetUserPIN"), &TransProc::OnUnlockUserPin},
        {QStringLiteral("generatePkcs10"), &TransProc::OnGeneratePkcs10},
        {QStringLiteral("installCerts"), &TransProc::OnInstallCerts},
        {QStringLiteral("deleteCerts"), &TransProc::OnDeleteCerts},
        {QStringLiteral("readSeals"), &TransProc::OnReadSeal},
        {QStringLiteral("initDocSign"), &TransProc::OnInitSign},
        {QStringLiteral("uninitDocSign"), &TransProc::OnUnintSign},
        {QStringLiteral("resetDocSign"), &TransProc::OnResetSign},
        {QStringLiteral("loadPdf"), &TransProc::OnLoadPdf},
        {QStringLiteral("signBegin"), &TransProc::OnSignBegin},
        {QStringLiteral("signCommit"), &TransProc::OnSignCommit},
        {QStringLiteral("signEnd"), &TransProc::OnSignEnd},
        {QStringLiteral("doSignDoc"), &TransProc::OnDoSign},
    };
}

bool TransProc::HasRequest(const QString& name) const
{
    return m_mapHandlers.count(name) > 0;
}

// The request is taken by value, so the handler works on a copy of its own and the caller's object
// may go away meanwhile.
void TransProc::operator()(qint64 clientID, QJsonObject request, ServerCache* cache, const QString& origin)
{
    emit transResult(clientID, Answer(request, cache, origin));
}

QString TransProc::Answer(QJsonObject& request, ServerCache* cache, const QString& origin)
{
    const QJsonValue fun = request.value(QStringLiteral("fun"));
    // A "fun" that is missing or not text is looked up as an empty name, which the table does not
    // hold, and so ends in 613 like an unknown one. find is used because operator[] would add a
    // null handler to the table.
    auto it = m_mapHandlers.find(fun.isString() ? fun.toString() : QString());
    if (it != m_mapHandlers.end())
        return (this->*(it->second))(request, cache, origin);
    TLOG_DEBUG << "Not Find";
    return OnFunNameError(request);
}

QString TransProc::OnFunNameError(QJsonObject& request)
{
    return ResponseHelper::Instance()->MakeErrorResponsePreset(RequestID(request), 613);
}

// Missing or non-object "arguments" become an empty object, so a handler sees its fields as absent
// and answers with its own code; a key request, for example, then gets 607.
QJsonObject TransProc::Arguments(const QJsonObject& request)
{
    return request.value(QStringLiteral("arguments")).toObject();
}

QString TransProc::RequestID(const QJsonObject& request)
{
    // Every reply echoes it: one longer than any client uses is not echoed,
    // as one that is not text is not.
    const int kMostLength = 1024;
    // The limit counts UTF-16 units: an id of 1024 is echoed, one of 1025 gives a reply with an
    // empty id, and the request itself still runs.
    const QJsonValue id = Arguments(request).value(QStringLiteral("requestID"));
    return id.isString() && id.toString().size() <= kMostLength ? id.toString() : QString();
}

// JSON null counts as absent, while an empty text, 0 or false counts as given. Callers use this to
// tell a missing field from a bad one, since Text and Number return the same value for both.
bool TransProc::IsGiven(const QJsonObject& args, const char* name)
{
    const QJsonValue v = args.value(QLatin1String(name));
    return !v.isUndefined() && !v.isNull();
}

QString TransProc::Text(const QJsonObject& args, const char* name)
{
    const QJsonValue v = args.value(QLatin1String(name));
    return v.isString() ? v.toString() : QString();
}

qint64 TransProc::Number(const QJsonObject& args, const char* name)
{
    const QJsonValue v = args.value(QLatin1String(name));
    if (!v.isDouble())
        return 0;
    // The limits are tested before the cast because converting a double outside the range of
    // qint64 is undefined. The cast drops the fraction towards zero: 3.9 gives 3, -3.9 gives -3,
    // and 5000000000 is held at 2147483647.
    const double d = v.toDouble();
    // Whole part, held within 32 bits so that it reaches the library unchanged.
    if (d >= 2147483647.0)
        return 2147483647;
    if (d <= -2147483648.0)
        return -2147483648LL;
    return static_cast<qint64>(d);
}

// The fallback applies only to an absent or null field. A field given with another type, such as 1
// or "true", reads as false even when the fallback is true.
bool TransProc::Flag(const QJsonObject& args, const char* name, bool fallback)
{
    if (!IsGiven(args, name))
        return fallback;
    return args.value(QLatin1String(name)).toBool(false);
}

bool TransProc::Base64Field(const QJsonObject& args, const char* name, TCommon::TBuffer& out)
{
    // Emptied first, so a buffer used before does not keep its old bytes when the field is absent.
    out.Empty();
    const QByteArray text = Text(args, name).toLocal8Bit();
    if (text.isEmpty() || !out.Base64Decode(text.constData()))
        return false;
    return out.GetLength() > 0;
}

QString TransProc::Base64Text(TCommon::TBuffer& bytes)
{
    if (bytes.GetLength() == 0)
        return QString();
    const char* text = bytes.Base64EncodeA();
    return QString::fromLatin1(text ? text : "");
}

TransProc::KeyRef TransProc::FindKeyObject(QJsonObject& request, ServerCache* cache, const QString& origin,
                                           QString& reply)
{
    ResponseHelper* rh = ResponseHelper::Instance();
    const QJsonObject args = Arguments(request);
    const QString requestID = RequestID(request);
    KeyRef ref;
    // The checks run from the outside in, and the first that fails sets the code. A "keyID" given
    // as a number passes this one, reads as empty text and fails the split below with 605.
    if (!IsGiven(args, "keyID")) {
        reply = rh->MakeErrorResponsePreset(requestID, 607);
        return ref;
    }
    // The split is at the first ":", so "17:AB:1" means application "17" and serial "AB:1".
    QString applyID, serial;
    if (!ServerCache::SplitKeyID(Text(args, "keyID"), applyID, serial)) {
        reply = rh->MakeErrorResponsePreset(requestID, 605);
        return ref;
    }
    std::shared_ptr<ConnectApp> app = cache->FindApp(applyID, origin);
    if (!app) {
        reply = rh->MakeErrorResponsePreset(requestID, 604);
        return ref;
    }
    // Starts at 0, so if the call leaves it untouched the loop is skipped and the answer is 606.
    // The key box is not enumerated again here; the search covers the keys it already holds.
    unsigned int count = 0;
    TIRVO_CRYPTO::GetUKeyCount(app->KeyBox(), &count);
    const QByteArray wanted = serial.toUtf8();
    for (unsigned int i = 0; i < count; ++i) {
        TIRVO_CRYPTO::IKeyObject* key = TIRVO_CRYPTO::GetUKey(app->KeyBox(), i);
        const char* sn = key ? key->GetKeySerialNumber() : nullptr;
        if (sn && wanted == sn) {
            // The application goes into the result along with the key because the key belongs to
            // its key box. Dropping it would let a destroyApply on another thread free the key
            // while the handler still uses it.
            ref.app = app;
            ref.key = key;
            return ref;
        }
    }
    reply = rh->MakeErrorResponsePreset(requestID, 606);
    return ref;
}

int TransProc::ReadInput(const QJsonObject& args, const char* dataMember, const char* fileMember,
                         TCommon::TBuffer& out, bool* fromFile)
{
    // The data member wins when both are given: if it does not decode, the answer is 608 and the
    // file is not tried. An empty text also counts as given, so it yields 608 too.
    const bool file = !IsGiven(args, dataMember);
    if (fromFile)
        *fromFile = file;
    if (!file)
        return Base64Field(args, dataMember, out) ? 0 : 608;
    if (!fileMember || !IsGiven(args, fileMember))
        return 607;
    return LoadFileContent(Text(args, fileMember), out) ? 0 : 610;
}

int TransProc::WriteOutput(bool toFile, const QString& target, const char* dataMember, TCommon::TBuffer& bytes,
                           QJsonObject& result)
{
    if (!toFile) {
        result.insert(QLatin1String(dataMember), Base64Text(bytes));
        return 0;
    }
    // The journal names the file where it is written, links resolved.
    const QString resolved = WritableTarget(target);
    if (resolved.isEmpty())
        return 611;
    // Must be a named local made before the save, so that it lives across the whole write; a
    // temporary would be gone before the first byte.
    const OutputJournal journal(kOutputJournal, {resolved});
    if (!SaveFileContent(target, bytes.GetData(), bytes.GetLength()))
        return 611;
    // The reply carries the path as the request gave it, not the resolved one.
    result.insert(QStringLiteral("targetFilePath"), target);
    return 0;
}

bool TransProc::StreamInput(const QString& requestID, int fd, const Stream& stream, QString& reply)
{
    ResponseHelper* rh = ResponseHelper::Instance();
    int updated = 0;
    // The descriptor is closed straight after the loop, before the outcome is looked at, so no
    // branch below has to do it.
    const StreamOutcome outcome = StreamChunks(fd, stream.update, &updated);
    ::close(fd);
    switch (outcome) {
    case StreamOutcome::Done:
        break;
    case StreamOutcome::UpdateFailed:
        stream.release();
        // The code is the one the failed update left in updated; the out-of-memory branch has no
        // such code and supplies its own.
        reply = rh->MakeErrorResponse(requestID, updated, stream.updateText);
        return false;
    case StreamOutcome::ReadError:
        stream.release();
        reply = rh->MakeErrorResponsePreset(requestID, 610);
        return false;
    case StreamOutcome::NoMemory:
        stream.release();
        reply = rh->MakeErrorResponse(requestID, TC_ERR_NO_MEMORY, stream.updateText);
        return false;
    }
    // There is no release after this call, even when it fails: release is itself a finish made
    // only to free the context, so it would end the same context twice.
    int finished = stream.finish();
    if (finished != 0) {
        reply = rh->MakeErrorResponse(requestID, finished, stream.finishText);
        return false;
    }
    return true;
}

bool TransProc::StreamFile(const QString& requestID, const QString& path, const Stream& stream, QString& reply,
                           const std::vector<Output>& outputs)
{
    // The input is opened before the outputs are looked at, so when both are bad the answer is
    // 610. Until StreamInput takes over the descriptor, each early return has to close it.
    int fd = OpenInputFile(path);
    if (fd < 0) {
        reply = ResponseHelper::Instance()->MakeErrorResponsePreset(requestID, 610);
        return false;
    }
    QStringList targets;
    // Each native path is filled in before start runs, because the context is made with it. One
    // output that cannot be written stops the request before the library is called.
    for (const Output& output : outputs) {
        targets << WritableTarget(output.path);
        *output.native = QFile::encodeName(targets.last());
        if (targets.last().isEmpty()) {
            ::close(fd);
            reply = ResponseHelper::Instance()->MakeErrorResponsePreset(requestID, 611);
            return false;
        }
    }
    // Lives until this function returns, and so covers the start, the streaming and the finish.
    const OutputJournal journal(kOutputJournal, targets);
    int rc = stream.start();
    if (rc != 0) {
        ::close(fd);
        // The library cannot make its output: the page named a folder that
        // cannot be written.
        for (const QString& target : targets) {
            // A failed start is blamed on the folder only if a file cannot be made in one of them.
            // With two outputs and only the second folder closed, the answer is 611; with no
            // outputs, or all folders writable, the library's own code goes out.
            if (!CanMakeFileIn(target)) {
                reply = ResponseHelper::Instance()->MakeErrorResponsePreset(requestID, 611);
                return false;
            }
        }
        reply = ResponseHelper::Instance()->MakeErrorResponse(requestID, rc, stream.startText);
        return false;
    }
    return StreamInput(requestID, fd, stream, reply);
}

QString TransProc::Answer(const QString& requestID, int rc, const QString& failText, QJsonObject data)
{
    ResponseHelper* rh = ResponseHelper::Instance();
    if (rc != 0)
        return rh->MakeErrorResponse(requestID, rc, failText);
    return rh->MakeResponse(requestID, data);
}

QString TransProc::OnKeyCall(QJsonObject& request, ServerCache* cache, const QString& origin,
                             const std::function<int(TIRVO_CRYPTO::IKeyObject*, const QJsonObject& args)>& call,
                             const QString& failText)
{
    QString reply;
    // ref stays in scope during the call below, which keeps the application and its key alive
    // until the library returns.
    KeyRef ref = FindKeyObject(request, cache, origin, reply);
    if (!ref.key)
        return reply;
    return Answer(RequestID(request), call(ref.key, Arguments(request)), failText);
}
