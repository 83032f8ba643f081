/*
 * Builds the JSON text of replies from a request's ID, a result code, a message and, for results
 * that carry one, a data object. The short forms look their text up in the code table and pass it
 * to the long forms, which both end in ToText. The table is filled in the constructor and only
 * read afterwards, so these methods take no lock.
 */
#include "ResponseHelper.h"

#include <QJsonDocument>

ResponseHelper::ResponseHelper()
{
    // A number inserted twice would silently keep only the later text. MakeResponse without a code
    // relies on the entry for 0.
    m_mapMessages.insert(0, QStringLiteral("操作成功"));
    m_mapMessages.insert(601, QStringLiteral("请求命令解析失败"));
    m_mapMessages.insert(602, QStringLiteral("请求JSON格式不正确"));
    m_mapMessages.insert(603, QStringLiteral("找不到DataID对应的事务"));
    m_mapMessages.insert(604, QStringLiteral("找不到applyID对应的应用"));
    m_mapMessages.insert(605, QStringLiteral("找不到KeyID指定的密钥介质"));
    m_mapMessages.insert(606, QStringLiteral("证书对象没有参数值"));
    m_mapMessages.insert(607, QStringLiteral("报文错误：缺少数据参数"));
    m_mapMessages.insert(608, QStringLiteral("数据Base64解码失败"));
    m_mapMessages.insert(609, QStringLiteral("客户端协议版本高于服务"));
    m_mapMessages.insert(610, QStringLiteral("读取文件内容失败"));
    m_mapMessages.insert(611, QStringLiteral("保存文件失败"));
    m_mapMessages.insert(612, QStringLiteral("解析证书数据失败"));
    m_mapMessages.insert(613, QStringLiteral("无法识别请求命令"));
    m_mapMessages.insert(614, QStringLiteral("找不到signID对应的应用"));
    m_mapMessages.insert(615, QStringLiteral("无法识别签章流水号参数"));
    m_mapMessages.insert(616, QStringLiteral("HTTP协议不支持该接口"));
    m_mapMessages.insert(617, QStringLiteral("请求报文过大"));
    m_mapMessages.insert(618, QStringLiteral("签章对话框已打开，请稍后再试"));
}

ResponseHelper* ResponseHelper::Instance()
{
    // A function-local static is made exactly once even when workers race.
    static ResponseHelper* instance = new ResponseHelper();
    // The object is never deleted, so a pointer from here stays valid after Release and during
    // process exit.
    return instance;
}

void ResponseHelper::Release() {}

QString ResponseHelper::Message(int code) const
{
    // value() leaves the table unchanged for an unknown code, where operator[] would add an empty
    // entry.
    return m_mapMessages.value(code, QStringLiteral("未知错误"));
}

QString ResponseHelper::ToText(const QJsonObject& object)
{
    // QJsonObject keeps its members sorted by UTF-16 code units and the
    // compact writer leaves non-ASCII characters unescaped.
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

QString ResponseHelper::MakeResponse(const QString& requestID, QJsonObject& data)
{
    return MakeResponse(requestID, 0, Message(0), data);
}

QString ResponseHelper::MakeResponse(const QString& requestID, int code, const QString& msg, QJsonObject& data)
{
    QJsonObject reply;
    reply.insert(QStringLiteral("requestID"), requestID);
    reply.insert(QStringLiteral("code"), code);
    reply.insert(QStringLiteral("msg"), msg);
    // The reply takes its own copy, so the caller's object is unchanged; an empty one still gives
    // "data":{}.
    reply.insert(QStringLiteral("data"), data);
    return ToText(reply);
}

QString ResponseHelper::MakeErrorResponse(const QString& requestID, int code, const QString& msg)
{
    QJsonObject reply;
    reply.insert(QStringLiteral("requestID"), requestID);
    reply.insert(QStringLiteral("code"), code);
    reply.insert(QStringLiteral("msg"), msg);
    return ToText(reply);
}

QString ResponseHelper::MakeErrorResponsePreset(const QString& requestID, int code)
{
    // For requestID r7 and code 613 this gives {"code":613,"msg":"无法识别请求命令","requestID":"r7"}.
    return MakeErrorResponse(requestID, code, Message(code));
}
