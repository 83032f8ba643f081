// HttpRequest's asynchronous road and its synchronous wait: the four finished
// signals come once, in order, with the time-out flag; a late reply after a
// time-out reports nothing more.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkReply>
#include <QPointer>
#include <QTimer>
#include <gtest/gtest.h>

#include "StubProcess.h"
#include "httprequst.h"

namespace {

class Receiver : public QObject
{
    Q_OBJECT
public:
    QStringList calls;
    QByteArray body;
    QVariant param;

public slots:
    void finished(QNetworkReply* reply, QVariant p, bool isTimeout)
    {
        calls << QString("finished(reply,param,%1)").arg(isTimeout);
        param = p;
        if (!isTimeout)
            body = reply->readAll();
    }
};

// Runs the event loop until the request object is gone, or 120 s at most
// (a loaded machine).
void WaitUntilDeleted(QPointer<HttpRequest> request)
{
    QElapsedTimer clock;
    clock.start();
    while (request && clock.elapsed() < 120000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
}

TEST(HttpRequestAsync, SignalsOnceWithTimeoutFlag)
{
    StubProcess stub("http_stub.py", {});
    ASSERT_GT(stub.port(), 0);
    struct Row {
        const char* path;
        bool isTimeout;
        QByteArray body;
        int limitMs;  // long where an answer is due: the stub may be slow
    } rows[] = {
        {"/text", false, QString::fromUtf8("证书已下载 ok").toUtf8(), 60000},
        {"/slow", true, QByteArray(), 1000},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        Receiver receiver;
        QStringList order;
        QPointer<HttpRequest> request = HttpRequest::factory(QVariant(42));
        request->setConnectTo(&receiver);
        QObject::connect(request, qOverload<QNetworkReply*, QVariant>(&HttpRequest::finished),
                         [&](QNetworkReply*, QVariant) { order << "2"; });
        QObject::connect(request, qOverload<QNetworkReply*, bool>(&HttpRequest::finished),
                         [&](QNetworkReply*, bool) { order << "3"; });
        QObject::connect(request, qOverload<QNetworkReply*>(&HttpRequest::finished),
                         [&](QNetworkReply*) { order << "4"; });
        request->getRequest(QString::fromStdString(stub.url(row.path)), true, row.limitMs);
        WaitUntilDeleted(request);
        EXPECT_TRUE(request.isNull());
        EXPECT_EQ(receiver.calls, QStringList{QString("finished(reply,param,%1)").arg(row.isTimeout)});
        EXPECT_EQ(order, (QStringList{"2", "3", "4"}));
        EXPECT_EQ(receiver.param.toInt(), 42);
        EXPECT_EQ(receiver.body, row.body);
    }
}

TEST(HttpRequestSync, FlagTellsFinishedFromTimedOut)
{
    StubProcess stub("http_stub.py", {});
    ASSERT_GT(stub.port(), 0);
    HttpRequest* request = HttpRequest::factory(QVariant());
    bool timedOut = true;
    QNetworkReply* done = request->getRequestSyn(QString::fromStdString(stub.url("/text")), &timedOut, 60000);
    ASSERT_NE(done, nullptr);
    EXPECT_FALSE(timedOut);
    EXPECT_TRUE(done->isFinished());

    timedOut = false;
    QNetworkReply* slow = request->postRequestSyn(QString::fromStdString(stub.url("/slow")), "{}", &timedOut, 500);
    ASSERT_NE(slow, nullptr);
    EXPECT_TRUE(timedOut);
    // Timed out means closed: the reply is aborted before the call returns.
    EXPECT_TRUE(slow->isFinished());
    EXPECT_EQ(slow->error(), QNetworkReply::OperationCanceledError);
    delete request; // releases the reply
}

} // namespace

#include "httprequest_async_test.moc"
