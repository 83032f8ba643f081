// NetCourier against a local HTTP stub: result codes of every kind of reply,
// the encoded bodies as Python's own decoders read them, multipart layout,
// the access token from configuration and TLS peer verification.
#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTcpServer>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <thread>

#include "ScratchDir.h"
#include "StubProcess.h"
#include "netcourier.h"

namespace {

// The limit of the calls that must time out, and of those that must not
// (long: the stub answers late on a loaded machine).
constexpr long kLimitMs = 1500;
constexpr long kAnswerLimitMs = 60000;
// Generous margin for "returned within the limit": start-up and scheduling
// noise on a loaded machine; the stub's stall lasts until it stops, so a
// call that never times out still fails it.
constexpr qint64 kMarginMs = 60000;
// Preloaded into the result before a call that must fail; finding it unchanged afterwards proves
// that the call wrote nothing there.
const QString kUntouched = QStringLiteral("untouched");

// Gives the tests one stub server and one scratch folder for the whole suite, held in statics
// because the suite hooks are static. The stub's request count and events file therefore carry
// over from test to test, so a test must compare against a count taken beforehand or use a path of
// its own.
class HttpStubTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // The folder must exist first, since EventsFile() on the next line asks s_dir for the path
        // handed to the stub.
        s_dir = std::make_unique<ScratchDir>("netcourier-http");
        s_stub = std::make_unique<StubProcess>("http_stub.py", std::vector<std::string>{"--events", EventsFile()});
    }
    static void TearDownTestSuite()
    {
        // Reverse order of the set-up: the stub goes before the folder that holds its events file.
        s_stub.reset();
        s_dir.reset();
    }
    static std::string EventsFile() { return s_dir->file("events.txt"); }

    static QString Url(const char* path) { return QString::fromStdString(s_stub->url(path)); }

    // Parses the JSON in which the stub describes the request it received. Callers pass the
    // request call and its output string in one argument list; this works in either order of
    // evaluation because reply is a reference and is read only in here, after the call has filled
    // it. Text that is not a JSON object gives an empty object, so the caller's field checks then
    // fail.
    static QJsonObject Echo(int code, const QString& reply)
    {
        EXPECT_EQ(code, NetCourier::Ok) << reply.toStdString();
        return QJsonDocument::fromJson(reply.toUtf8()).object();
    }

    // Asks the stub how many requests it has served. Comparing two results for equality, as
    // FormWithUnreadableFileIsNotSent does, relies on the stub leaving the /count requests
    // themselves out of the number.
    static int Served()
    {
        QString count;
        EXPECT_EQ(NetCourier::HttpGetData(Url("/count"), count, kAnswerLimitMs), NetCourier::Ok);
        return count.toInt();
    }

    static std::unique_ptr<ScratchDir> s_dir;
    static std::unique_ptr<StubProcess> s_stub;
};
std::unique_ptr<ScratchDir> HttpStubTest::s_dir;
std::unique_ptr<StubProcess> HttpStubTest::s_stub;

// A port on which nothing listens: taken from the system, then released.
quint16 ClosedPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

// Stores the token in the user's INI settings, or removes the entry when the token is null; an
// empty but non-null string would be stored as a value. The local QSettings object writes its
// changes out when it is destroyed, so the next request can read them. The setting outlives the
// test that made it.
void SetAccessToken(const QString& token)
{
    QSettings settings(QSettings::IniFormat, QSettings::UserScope, "TIRVO", "NetCourier");
    if (token.isNull())
        settings.remove("NetCourier/AccessToken");
    else
        settings.setValue("NetCourier/AccessToken", token);
}

// Keeps every value sent under the key, in order, so a parameter sent twice shows as two entries.
// A missing key gives an empty list, which differs from a list holding one empty string.
QStringList Values(const QJsonObject& parsed, const QString& key)
{
    QStringList out;
    for (const auto& v : parsed.value(key).toArray())
        out << v.toString();
    return out;
}

TEST_F(HttpStubTest, ReplyKindsGiveTheirCodes)
{
    ASSERT_GT(s_stub->port(), 0);
    const QString closed = QString("http://127.0.0.1:%1/text").arg(ClosedPort());
    struct Row {
        QString url;
        int code;
        QString text; // expected result text; kUntouched when it must not change
    } rows[] = {
        {Url("/text"), NetCourier::Ok, QString::fromUtf8("证书已下载 ok")},
        {Url("/missing"), NetCourier::Ok, "<html>no such order</html>"},
        {Url("/failure"), NetCourier::Ok, "<html>server failure</html>"},
        {Url("/nobody"), NetCourier::EmptyBody, kUntouched},
        {Url("/hangup"), NetCourier::EmptyBody, kUntouched},
        {Url("/truncated"), NetCourier::TransferFailed, kUntouched},
        {closed, NetCourier::EmptyBody, kUntouched},
        {Url("/slow"), NetCourier::TimedOut, kUntouched},
    };
    // The error pages of /missing and /failure count as Ok because they have a body. /hangup and
    // the closed port fail without one and give EmptyBody, while /truncated delivers some text
    // before the cut and so gives TransferFailed.
    for (const Row& row : rows) {
        for (bool post : {false, true}) {
            SCOPED_TRACE(row.url.toStdString() + (post ? " POST" : " GET"));
            QString result = kUntouched;
            QElapsedTimer clock;
            clock.start();
            // Only the /slow row has to wait out its limit, so it alone gets the short one; with
            // the margin it must return within 1500 + 60000 = 61500 ms.
            const long limit = row.code == NetCourier::TimedOut ? kLimitMs : kAnswerLimitMs;
            const int code = post ? NetCourier::HttpPostData(row.url, "{}", result, limit)
                                  : NetCourier::HttpGetData(row.url, result, limit);
            EXPECT_LT(clock.elapsed(), limit + kMarginMs);
            EXPECT_EQ(code, row.code);
            EXPECT_EQ(result, row.text);
        }
    }
}

// After the limit passes the connection is closed before the call returns,
// not whenever the caller's event loop next runs (none runs here).
TEST_F(HttpStubTest, TimeOutClosesTheConnectionAtOnce)
{
    ASSERT_GT(s_stub->port(), 0);
    for (bool post : {false, true}) {
        SCOPED_TRACE(post ? "POST" : "GET");
        // Each exchange is told apart in the events, so that an earlier one
        // closing late cannot stand in for this one.
        const std::string path = post ? "/watch?call=post" : "/watch?call=get";
        QString result = kUntouched;
        const QString url = QString::fromStdString(s_stub->url(path));
        const int code = post ? NetCourier::HttpPostData(url, "{}", result, 300) : NetCourier::HttpGetData(url, result, 300);
        EXPECT_EQ(code, NetCourier::TimedOut);
        std::string events;
        // The stub notes the close on its own turn, late on a loaded machine.
        for (int i = 0; i < 1200 && events.find("closed " + path) == std::string::npos; ++i) {
            // 1200 rounds of 50 ms allow about a minute. A plain sleep handles no Qt events, so a
            // close left to deferred work in this thread would not happen during the wait.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            std::ifstream in(EventsFile());
            // Replaces the text of the previous round with the whole file as it is now.
            events.assign(std::istreambuf_iterator<char>(in), {});
        }
        EXPECT_NE(events.find("closed " + path), std::string::npos) << "the stub still holds the connection";
    }
}

TEST_F(HttpStubTest, RequestsCarryTheirMethodTypeAndBody)
{
    // The non-ASCII name shows whether the body goes out as UTF-8, as the stub's decoded text must
    // equal the original.
    const QString body = QString::fromUtf8("{\"name\":\"张三\",\"n\":1}");
    QString reply;
    const QJsonObject post = Echo(NetCourier::HttpPostData(Url("/echo"), body, reply, kAnswerLimitMs), reply);
    EXPECT_EQ(post["method"].toString(), "POST");
    EXPECT_EQ(post["content_type"].toString(), "application/json");
    EXPECT_EQ(post["body"].toString(), body);

    const QJsonObject get = Echo(NetCourier::HttpGetData(Url("/echo?id=7"), reply, kAnswerLimitMs), reply);
    EXPECT_EQ(get["method"].toString(), "GET");
    // A GET carries the form content type too, although its body is empty.
    EXPECT_EQ(get["content_type"].toString(), "application/x-www-form-urlencoded");
    EXPECT_EQ(get["raw_query"].toString(), "id=7");
    EXPECT_EQ(get["body"].toString(), "");
}

TEST_F(HttpStubTest, KeyValuePostReplacesQueryWithTokenAndPair)
{
    const QString token = "3f2a9c4e-1b7d-4e8a-9c0f-5d6e7a8b9c0d";
    SetAccessToken(token);
    // Each special character would change the parsed value if sent unescaped: & would end the
    // pair, + would read as a space and % would start an escape.
    const QString value = QString::fromUtf8("a+b&c=d e%中");
    QString reply;
    const QJsonObject echo = Echo(
        NetCourier::HttpPostKeyValue(Url("/echo?old=1&params=stale"), "params", value, reply, kAnswerLimitMs), reply);
    EXPECT_EQ(echo["method"].toString(), "POST");
    EXPECT_EQ(echo["content_type"].toString(), "application/x-www-form-urlencoded");
    EXPECT_EQ(echo["body"].toString(), "");
    const QJsonObject query = echo["query"].toObject();
    // QJsonObject returns its keys sorted, so this shows that old is gone but nothing about the
    // order sent; the raw query is checked for that below.
    EXPECT_EQ(query.keys(), (QStringList{"access_token", "params"}));
    EXPECT_EQ(Values(query, "access_token"), QStringList{token});
    // A single value also proves that params=stale from the URL was replaced and not joined by the
    // new one.
    EXPECT_EQ(Values(query, "params"), QStringList{value});
    EXPECT_TRUE(echo["raw_query"].toString().startsWith("access_token="));
}

TEST_F(HttpStubTest, ReplyLongerThanTheCallersLimitIsNoAnswer)
{
    QString reply;
    ASSERT_EQ(NetCourier::HttpPostKeyValue(Url("/echo"), "params", "x", reply, kAnswerLimitMs), NetCourier::Ok);
    // Measured in bytes, as the limit is, and not in characters. The later calls repeat the same
    // request with the same token setting, so their replies should have this size again.
    const int size = reply.toUtf8().size();
    // The exact size must still pass, one byte less is the nearest refusal, and 16 cuts the reply
    // off early.
    for (const qint64 limit : {qint64(size), qint64(size - 1), qint64(16)}) {
        SCOPED_TRACE(limit);
        QString result = kUntouched;
        const int code = NetCourier::HttpPostKeyValue(Url("/echo"), "params", "x", result, kAnswerLimitMs, limit);
        if (limit >= size) {
            EXPECT_EQ(code, NetCourier::Ok);
            EXPECT_EQ(result, reply);
        } else {
            // Either failure code will do: Run gives EmptyBody when a cut-off reply is already
            // closed and nothing can be read, and TransferFailed when it reads more than the
            // limit.
            EXPECT_NE(code, NetCourier::Ok);
            EXPECT_EQ(result, kUntouched);
        }
    }
}

TEST_F(HttpStubTest, AccessTokenFollowsConfiguration)
{
    struct Row {
        QString configured; // null: not configured
        QString sent;
    } rows[] = {
        {"0c1d2e3f-4a5b-6c7d-8e9f-a0b1c2d3e4f5", "0c1d2e3f-4a5b-6c7d-8e9f-a0b1c2d3e4f5"},
        {"9e8d7c6b-5a49-3827-1605-f4e3d2c1b0a9", "9e8d7c6b-5a49-3827-1605-f4e3d2c1b0a9"},
        {QString(), ""},
    };
    // The token changes between calls within one process, so a value remembered from the first
    // request would fail the second row. The last row removes the setting and leaves none behind.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.configured.toStdString());
        SetAccessToken(row.configured);
        QString reply;
        const QJsonObject echo =
            Echo(NetCourier::HttpPostKeyValue(Url("/echo"), "params", "TIRVO_NOTICE", reply, kAnswerLimitMs), reply);
        // Without a configured token the parameter must still be sent, with an empty value: Values
        // would return an empty list if it were absent, and that does not equal a list of one
        // empty string.
        EXPECT_EQ(Values(echo["query"].toObject(), "access_token"), QStringList{row.sent});
    }
}

TEST_F(HttpStubTest, FormPostRoundTripsThroughParseQs)
{
    const QMap<QString, QString> pairs{
        {"b", "x+y&z=1"}, {"a", "1 2"}, {"c", QString::fromUtf8("中文/?#%")}, {"d", ""}};
    QString reply;
    const QJsonObject echo = Echo(NetCourier::HttpPostMultiKeyValue(Url("/echo"), pairs, reply, kAnswerLimitMs), reply);
    EXPECT_EQ(echo["content_type"].toString(), "application/x-www-form-urlencoded");
    const QJsonObject form = echo["form"].toObject();
    // Both key lists come sorted, from QMap and from QJsonObject, so they can be compared
    // directly. The key d proves that a pair with an empty value is not dropped.
    EXPECT_EQ(form.keys(), pairs.keys());
    for (auto it = pairs.cbegin(); it != pairs.cend(); ++it)
        EXPECT_EQ(Values(form, it.key()), QStringList{it.value()}) << it.key().toStdString();
    // In key order.
    const QString body = echo["body"].toString();
    // This leans on the key check above, because indexOf gives -1 for a key that is absent.
    EXPECT_TRUE(body.startsWith("a=") && body.indexOf("&b=") < body.indexOf("&c=")) << body.toStdString();

    QString empty;
    // An empty map is still a valid request: it is sent, with an empty body.
    const QJsonObject none = Echo(NetCourier::HttpPostMultiKeyValue(Url("/echo"), {}, empty, kAnswerLimitMs), empty);
    EXPECT_EQ(none["body"].toString(), "");
}

TEST_F(HttpStubTest, MultipartFormHasJsonPartThenFilePart)
{
    ScratchDir dir("netcourier-form");
    // The length is explicit because the data contains a zero byte, where a constructor without a
    // length would stop. The 27 bytes are 4 + 19 + 3 and the literal's closing zero.
    QByteArray picture("\xff\xd8\xff\xe0 not really a jpeg \x00\x01\x02", 27);
    QFile file(QString::fromStdString(dir.file("seal.jpg")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(picture);
    // Closing flushes the bytes to disk before the client opens the file by its path.
    file.close();
    const QString json = QString::fromUtf8("{\"order\":\"订单1\"}");

    struct Row {
        const char* name;
        QString jsonText;
        QString path;
        QStringList names; // expected part names in order
    } rows[] = {
        {"both", json, file.fileName(), {"data", "filekey"}},
        {"json only", json, QString(), {"data"}},
        {"file only", QString(), file.fileName(), {"filekey"}},
    };
    // A null JSON text or a null path leaves out its part altogether, and no empty part is sent in
    // its place.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QString reply;
        const QJsonObject echo = Echo(
            NetCourier::HttpPostForm(Url("/echo"), "photo.jpg", row.path, "data", row.jsonText, reply, kAnswerLimitMs),
            reply);
        // Only the start is compared, since the boundary after it is not fixed.
        EXPECT_TRUE(echo["content_type"].toString().startsWith("multipart/form-data; boundary="));
        const QJsonArray parts = echo["parts"].toArray();
        QStringList names;
        for (const auto& p : parts)
            names << p.toObject()["name"].toString();
        ASSERT_EQ(names, row.names);
        for (const auto& p : parts) {
            const QJsonObject part = p.toObject();
            // The stub sends part bodies as Base64 because JSON text cannot carry the picture's
            // raw bytes.
            const QByteArray body = QByteArray::fromBase64(part["body_b64"].toString().toLatin1());
            if (part["name"] == "data") {
                EXPECT_EQ(part["content_type"].toString(), "application/json");
                EXPECT_EQ(part["disposition"].toString(), "form-data; name=\"data\"");
                EXPECT_EQ(QString::fromUtf8(body), json);
            } else {
                EXPECT_EQ(part["content_type"].toString(), "image/jpeg");
                // The file on disk is seal.jpg, so photo.jpg here shows that the upload name is
                // sent and not the local one.
                EXPECT_EQ(part["disposition"].toString(), "form-data; name=\"filekey\"; filename=\"photo.jpg\"");
                EXPECT_EQ(part["filename"].toString(), "photo.jpg");
                EXPECT_EQ(body, picture);
            }
        }
    }
}

TEST_F(HttpStubTest, FormWithUnreadableFileIsNotSent)
{
    ScratchDir dir("netcourier-form");
    const int before = Served();
    QString reply = kUntouched;
    // The JSON part alone would be sendable, yet an unreadable file must stop the whole form.
    // PostForm then has no reply to return, which Run reports as NoRequest.
    EXPECT_EQ(NetCourier::HttpPostForm(Url("/echo"), "x.jpg", QString::fromStdString(dir.file("missing.jpg")),
                                       "data", "{}", reply, kAnswerLimitMs),
              NetCourier::NoRequest);
    EXPECT_EQ(reply, kUntouched);
    EXPECT_EQ(Served(), before);
}

TEST(NetCourierTls, PeerIsVerified)
{
    ScratchDir dir("netcourier-tls");
    const std::string key = dir.file("key.pem"), cert = dir.file("cert.pem");
    // Makes a self-signed certificate with the openssl command, which must be installed. The
    // subjectAltName has to name the IP address, because the URL uses it and the client checks the
    // host against the certificate. With -nodes the key has no passphrase, so the stub can load it
    // unattended.
    const std::string make = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1"
                             " -addext subjectAltName=IP:127.0.0.1 -keyout '" + key + "' -out '" + cert +
                             "' 2>/dev/null";
    ASSERT_EQ(std::system(make.c_str()), 0);
    StubProcess stub("http_stub.py", {"--tls-cert", cert, "--tls-key", key});
    ASSERT_GT(stub.port(), 0);
    const QString url = QString("https://127.0.0.1:%1/text").arg(stub.port());

    // A peer whose certificate nothing vouches for gets no request through.
    QString reply = kUntouched;
    // A failed handshake brings no body, and Run tests for that before it looks at the transport
    // error.
    EXPECT_EQ(NetCourier::HttpsGetData(url, reply, kAnswerLimitMs), NetCourier::EmptyBody);
    EXPECT_EQ(NetCourier::HttpsPostData(url, "{}", reply, kAnswerLimitMs), NetCourier::EmptyBody);
    EXPECT_EQ(reply, kUntouched);

    // Once the platform configuration trusts it, the same peer is reached.
    const QSslConfiguration original = QSslConfiguration::defaultConfiguration();
    QSslConfiguration trusting = original;
    // Being self-signed, the certificate is its own issuer and can be added as the authority that
    // vouches for it.
    trusting.addCaCertificates(QSslCertificate::fromPath(QString::fromStdString(cert)));
    QSslConfiguration::setDefaultConfiguration(trusting);
    EXPECT_EQ(NetCourier::HttpsGetData(url, reply, kAnswerLimitMs), NetCourier::Ok);
    EXPECT_EQ(reply, QString::fromUtf8("证书已下载 ok"));
    QSslConfiguration::setDefaultConfiguration(original);
}

TEST(NetCourierText, Base64AndMd5)
{
    // Lengths 1, 2 and 3 cover the three padding cases: two = signs, one, and none.
    const QString texts[] = {"", "a", "ab", "abc", QString::fromUtf8("证书 +/= ✓"), QString(300, 'z')};
    for (const QString& text : texts) {
        SCOPED_TRACE(text.toStdString());
        EXPECT_EQ(NetCourier::Base64ToQString(NetCourier::QStringToBase64(text)), text);
    }
    EXPECT_EQ(NetCourier::QStringToMD5(""), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(NetCourier::QStringToMD5("abc"), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(NetCourier::QStringToBase64(""), "");
    EXPECT_EQ(NetCourier::QStringToBase64("ab"), "YWI=");
    // Characters outside the alphabet are skipped; decoding stops at a zero byte.
    EXPECT_EQ(NetCourier::Base64ToQString("YW\nJj"), "abc");
    // YQBi stands for the three bytes a, zero and b, so only the a before the zero remains.
    EXPECT_EQ(NetCourier::Base64ToQString("YQBi"), "a");
}

} // namespace
