// HttpCtrl: the JSON bodies of the exchanges and of the key backup file.
#include "httpctrl.h"

#include <json/json.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <sstream>

namespace {

// Json::Value keeps object members sorted by name, so the order of the assignments in the request
// builders does not matter. The empty indentation puts everything on one line, and emitUTF8 writes
// non-ASCII text as it is rather than as escapes.
std::string Compact(const Json::Value& value)
{
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    builder["emitUTF8"] = true;
    return Json::writeString(builder, value) + "\n";
}

// Parses an object; false for anything else (and for deep nesting).
bool ParseObject(const QString& text, Json::Value& root)
{
    if (text.isEmpty())
        return false;
    // Needs a variable of its own: the reader works on pointers into these bytes until parse
    // returns.
    const QByteArray utf8 = text.toUtf8();
    Json::CharReaderBuilder builder;
    // JsonCpp throws when nesting passes this limit instead of returning false, which is why parse
    // stands in a try block.
    builder["stackLimit"] = 64;
    // A repeated name is accepted and its last value counts.
    builder["rejectDupKeys"] = false;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    try {
        if (!reader->parse(utf8.constData(), utf8.constData() + utf8.size(), &root, &errors))
            return false;
    } catch (const std::exception&) {
        return false;
    }
    // The parser also accepts an array at the top. The member readers call find, which needs an
    // object, so other kinds end here.
    return root.isObject();
}

// Member readers: a missing member reads as empty / 0; a wrong type fails.
bool ReadText(const Json::Value& root, const char* name, std::string& out)
{
    // The lookup with find does not add a missing member, as the subscript operator would, and so
    // works on a const value.
    const Json::Value* v = root.find(name, name + strlen(name));
    if (!v) {
        out.clear();
        return true;
    }
    // A number or an explicit null counts as a wrong type: "status":5 fails, while leaving status
    // out gives empty text. Booleans are accepted and become words.
    if (v->isString()) {
        out = v->asString();
        return true;
    }
    if (v->isBool()) {
        out = v->asBool() ? "true" : "false";
        return true;
    }
    return false;
}

bool ReadInt(const Json::Value& root, const char* name, int& out)
{
    const Json::Value* v = root.find(name, name + strlen(name));
    if (!v) {
        out = 0;
        return true;
    }
    if (v->isBool()) {
        out = v->asBool() ? 1 : 0;
        return true;
    }
    if (!v->isNumeric())
        return false;
    // The fraction is dropped first, so 2048.9 gives 2048 and -1.5 gives -1. The range is tested
    // while the value is still a double, because converting one that does not fit an int is
    // undefined: 2147483647.5 passes as 2147483647, 2147483648 fails. The negated test also turns
    // away a NaN.
    const double d = std::trunc(v->asDouble());
    if (!(d >= std::numeric_limits<int>::min() && d <= std::numeric_limits<int>::max()))
        return false;
    out = static_cast<int>(d);
    return true;
}

// Unlike the other readers this one cannot report a wrong type; each kind of value is mapped to
// yes or no. Missing, null, 0, empty text and empty containers are false. Text is judged only by
// its length, so "0" is true.
bool ReadFlag(const Json::Value& root, const char* name)
{
    const Json::Value* v = root.find(name, name + strlen(name));
    if (!v)
        return false;
    if (v->isBool())
        return v->asBool();
    if (v->isNumeric())
        return v->asDouble() != 0;
    if (v->isString())
        return !v->asString().empty();
    if (v->isArray() || v->isObject())
        return !v->empty();
    return false;
}

} // namespace

// The type selects both the action and the members. An unknown type gives an empty object, and the
// result is still 0.
unsigned int HttpCtrl::JsonCertDownRequst(int type, const RequestCertDownLoad& req, QString& body)
{
    Json::Value root(Json::objectValue);
    switch (type) {
    case kOrderQuery:
        root["action"] = "getapply";
        root["applyid"] = req.strApplyId;
        root["oldkmccertsn"] = req.strOldKmcCertSN;
        root["oldsigncertsn"] = req.strOldSignCertSN;
        break;
    case kDownLoad:
        root["action"] = "downcert";
        root["applyid"] = req.strApplyId;
        root["cspname"] = "";
        root["customp10"] = "";
        root["doublep10"] = req.strKmcP10;
        root["multialgorithm"] = "N";
        root["oldsigncertsn"] = req.strOldSignCertSN;
        root["p10"] = req.strSignP10;
        break;
    case kCallBack:
        root["action"] = "backwrite";
        root["applyid"] = req.strApplyId;
        root["certdn"] = req.strCertDN;
        root["keysn"] = req.strKeySN;
        root["status"] = req.strStatus;
        break;
    default:
        break;
    }
    body = QString::fromStdString(Compact(root));
    return 0;
}

unsigned int HttpCtrl::JsonVersionCheckRequst(const std::string& clientType, const std::string& version,
                                              QString& body)
{
    Json::Value root(Json::objectValue);
    root["action"] = "updateclient";
    root["clienttype"] = clientType;
    root["version"] = version;
    body = QString::fromStdString(Compact(root));
    return 0;
}

// The readers run in a chain that stops at the first member of a wrong type. On 1 the record may
// therefore be partly filled and must not be used. A call-back reply has only the two common
// members read.
unsigned int HttpCtrl::JsonCertDownResponse(int type, const QString& reply, ResponseCertDownLoad& resp)
{
    Json::Value root;
    if (!ParseObject(reply, root))
        return 1;
    bool ok = ReadText(root, "resultCode", resp.strResultCode) && ReadText(root, "resultDesc", resp.strResultDesc);
    if (ok && type == kOrderQuery) {
        std::string status;
        ok = ReadText(root, "certDN", resp.strCertDN) && ReadText(root, "applyId", resp.strApplyId) &&
             ReadText(root, "applytype", resp.strApplyType) && ReadInt(root, "nKeyLength", resp.nKeyLength) &&
             ReadText(root, "regularpwd", resp.strRegularPwd) &&
             ReadText(root, "regularpwdmsg", resp.strRegularPwdMsg) && ReadText(root, "sopin", resp.strSoPin) &&
             ReadText(root, "oldsopin", resp.strOldSoPin) && ReadText(root, "status", status);
        if (ok) {
            // The words hold and revoke win over the application number. For other words, or none,
            // the number decides: "123" has more than two characters and gives 1, "12" gives 0.
            if (status == "hold")
                resp.nStatus = 3;
            else if (status == "revoke")
                resp.nStatus = 2;
            else
                resp.nStatus = resp.strApplyId.size() > 2 ? 1 : 0;
        }
        WipeText(status);
    } else if (ok && type == kDownLoad) {
        ok = ReadText(root, "signCertSn", resp.strSignCertSN) && ReadText(root, "kmcCertSn", resp.strKmcCertSN) &&
             ReadText(root, "signP7b", resp.strSignP7b) && ReadText(root, "kmcP7b", resp.strKmcP7b) &&
             ReadText(root, "sessionKey", resp.strSessionKey) && ReadText(root, "privateKey", resp.strPrivateKey) &&
             ReadText(root, "sessionKeyType", resp.strSessionKeyType);
    }
    return ok ? 0 : 1;
}

unsigned int HttpCtrl::JsonVersionCheckResponse(const QString& reply, ResponseVersionCheck& resp)
{
    Json::Value root;
    if (!ParseObject(reply, root))
        return 1;
    const bool ok = ReadInt(root, "errcode", resp.nErrCode) && ReadText(root, "errinfo", resp.strErrInfo) &&
                    ReadText(root, "version", resp.strVersion) && ReadText(root, "exeFileUrl", resp.strExeFileUrl);
    // Read apart from the chain, so an odd must_update value does not make the reply fail.
    resp.bMustUpdate = ReadFlag(root, "must_update");
    return ok ? 0 : 1;
}

QString HttpCtrl::LoggableReply(const QString& reply)
{
    Json::Value root;
    // Text that does not parse cannot have its protected members found, so only its length goes to
    // the log.
    if (!ParseObject(reply, root))
        return QString("<%1 characters, not a JSON object>").arg(reply.size());
    // Covers the top level, where the readers above look for these members. The isMember test
    // keeps the log from showing a member that the reply did not have.
    for (const char* secret : {"sopin", "oldsopin", "sessionKey", "privateKey"}) {
        if (root.isMember(secret))
            root[secret] = "***";
    }
    QString text = QString::fromStdString(Compact(root));
    // Removes the line feed that Compact adds.
    text.chop(1);
    // Passes the size of the original reply, not that of the blanked text, which can be shorter.
    return LogPrefix(text, reply.size());
}

QString HttpCtrl::LogPrefix(const QString& text, int total)
{
    // Exactly 512 characters are returned whole. A text of 600 is cut to its first 512, followed
    // by "...<600 characters>" when total is its own length.
    if (text.size() <= kLoggedCharacters)
        return text;
    return text.left(kLoggedCharacters) + QString("...<%1 characters>").arg(total);
}

unsigned int HttpCtrl::FileSaveToJson(const KeyInfoSave& save, QString& json)
{
    Json::Value root(Json::objectValue);
    root["EncCertSN"] = save.strEncCertSN;
    root["KeySN"] = save.strKeySN;
    root["SignCertSN"] = save.strSignCertSN;
    // The old certificate and the call-back pair are written only when set; reading gives empty
    // text for what is left out. The application number alone decides about the pair.
    if (!save.strOldSignCert.empty())
        root["OldSignCert"] = save.strOldSignCert;
    if (!save.strCallbackApplyId.empty()) {
        root["CallbackApplyId"] = save.strCallbackApplyId;
        root["CallbackSignCertSN"] = save.strCallbackSignCertSN;
    }
    // Starts as null and becomes an array with the first append. Without files the member is
    // therefore written as null, which JsonToFileSave accepts as no files.
    Json::Value files(Json::nullValue);
    for (const KeyFileData& f : save.vecSaveFiles) {
        Json::Value entry(Json::objectValue);
        entry["FileData"] = f.strFileData;
        entry["FileName"] = f.strFileName;
        files.append(entry);
    }
    root["SaveFiles"] = files;
    json = QString::fromStdString(Compact(root));
    return 0;
}

// Appends to vecSaveFiles without clearing it, so pass a fresh record. After a 1 the record may
// hold the part that was read before the error.
unsigned int HttpCtrl::JsonToFileSave(const QString& json, KeyInfoSave& save)
{
    Json::Value root;
    if (!ParseObject(json, root))
        return 1;
    if (!ReadText(root, "KeySN", save.strKeySN) || !ReadText(root, "SignCertSN", save.strSignCertSN) ||
        !ReadText(root, "EncCertSN", save.strEncCertSN) || !ReadText(root, "OldSignCert", save.strOldSignCert) ||
        !ReadText(root, "CallbackApplyId", save.strCallbackApplyId) ||
        !ReadText(root, "CallbackSignCertSN", save.strCallbackSignCertSN))
        return 1;
    // The subscript adds a null for a missing member, so absent and null both leave by the next
    // test with success and no files.
    const Json::Value& files = root["SaveFiles"];
    if (!files.isArray())
        return 0;
    for (const Json::Value& entry : files) {
        // One bad entry makes the whole backup unreadable; it is not skipped.
        if (!entry.isObject())
            return 1;
        KeyFileData f;
        if (!ReadText(entry, "FileName", f.strFileName) || !ReadText(entry, "FileData", f.strFileData))
            return 1;
        save.vecSaveFiles.push_back(f);
    }
    return 0;
}
