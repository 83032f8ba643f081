// Reply texts of the signing service: compact JSON, members sorted by name,
// non-ASCII characters as raw UTF-8, and the table of the service's own codes.
#pragma once

#include <QJsonObject>
#include <QMap>
#include <QString>

class ResponseHelper {
public:
    // The one instance; made once, safe on first use from several threads.
    static ResponseHelper* Instance();
    // Kept for the interface: the instance lives until the process ends.
    static void Release();

    // {"code":0,"data":data,"msg":"操作成功","requestID":requestID}
    QString MakeResponse(const QString& requestID, QJsonObject& data);
    // {"code":code,"data":data,"msg":msg,"requestID":requestID}
    QString MakeResponse(const QString& requestID, int code, const QString& msg, QJsonObject& data);
    // {"code":code,"msg":msg,"requestID":requestID}, no "data".
    QString MakeErrorResponse(const QString& requestID, int code, const QString& msg);
    // As MakeErrorResponse with the table's text ("未知错误" for a code not in it).
    QString MakeErrorResponsePreset(const QString& requestID, int code);

    // The table's text of code, "未知错误" when the code has none.
    QString Message(int code) const;

    // Compact text of any object as every reply and push is written.
    static QString ToText(const QJsonObject& object);

private:
    ResponseHelper();
    QMap<int, QString> m_mapMessages;
};
