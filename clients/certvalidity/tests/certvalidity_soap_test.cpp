// VerifyCertValidity against a local stand-in of the certificate validity
// SOAP service: the answer table (failing closed on answers the service does
// not define), the operation chosen by the certificate's key, the request as
// sent, time limits and per-thread last-error texts.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>
#include <vector>

#include "CertValidateClient.h"
#include "ScopedEnv.h"
#include "ScratchDir.h"
#include "StubProcess.h"
#include "TBuffer.h"
#include "TIRVOVerCertValidity.h"

namespace {

// Uses the same TBuffer calls as the client, so KeyAlgorithmChoosesOperation can compare the
// recorded certificate text with this result directly.
std::string Base64(const std::string& text)
{
    TCommon::TBuffer buffer;
    buffer.Append(reinterpret_cast<const unsigned char*>(text.data()), static_cast<unsigned>(text.size()));
    const char* b64 = buffer.Base64EncodeA();
    return b64 ? b64 : "";
}

// Makes any text fit into one URL path segment, including blanks, slashes and the padding of
// Base64. The answer "1" is MQ== in Base64 and 4d513d3d here. The loop reads unsigned bytes
// because a negative char would index outside digits.
std::string Hex(const std::string& text)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : text) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// A file that cannot be opened reads as an empty string, so callers can't tell it from an empty
// file.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Checks structure only: each lead byte must be followed by the number of continuation bytes it
// announces. Overlong forms and surrogates are not looked for. A text ending in E4 B8, the first
// two bytes of 中, fails because three bytes are needed.
bool IsValidUtf8(const std::string& s)
{
    size_t i = 0;
    while (i < s.size()) {
        const unsigned char c = s[i];
        // A continuation byte in lead position matches none of the patterns and gives 0, which
        // rejects the text.
        const size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + n > s.size())
            return false;
        for (size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80)
                return false;
        i += n;
    }
    return true;
}

struct Result {
    int code;
    std::string message;
};

Result Verify(const std::string& url, const std::string& der)
{
    const int code = VerifyCertValidity(url.c_str(), reinterpret_cast<const unsigned char*>(der.data()),
                                        static_cast<unsigned>(der.size()));
    // Must be read on the calling thread before its next call replaces the text; Result keeps a
    // copy. A null pointer becomes "(null)", so it shows up as a mismatch instead of crashing the
    // string constructor.
    const char* message = GetLastErrorMsg();
    return {code, message ? message : "(null)"};
}

// The tests share one scratch directory, one stub and two certificates, made once because key
// generation and process start are slow. The record file is shared too, so a test has to count
// requests relative to what was there when it began.
class CertValidityTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_dir = new ScratchDir("certvalidity");
        const std::string d = s_dir->path();
        // Makes a self-signed RSA certificate and a self-signed SM2 one, which lead
        // ChooseOperation to its two results. The && chain stops at the first failing step, so the
        // exit status covers the whole sequence.
        const std::string make =
            "cd '" + d + "' && "
            "openssl req -x509 -newkey rsa:2048 -nodes -keyout rsa.key -subj /CN=rsa -days 2"
            " -outform DER -out rsa.der 2>/dev/null && "
            "openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:SM2 -out sm2.key 2>/dev/null && "
            "openssl req -x509 -new -key sm2.key -sm3 -sigopt distid:1234567812345678 -subj /CN=sm2 -days 2"
            " -outform DER -out sm2.der 2>/dev/null";
        // Only noted here; SetUp asserts it, so every test of the suite fails with a readable
        // reason.
        s_made = std::system(make.c_str()) == 0;
        s_rsa = ReadFile(s_dir->file("rsa.der"));
        s_sm2 = ReadFile(s_dir->file("sm2.der"));
        s_stub = new StubProcess("certvalidity_stub.py", {"--record", s_dir->file("record.tsv")});
    }
    static void TearDownTestSuite()
    {
        // The stub goes first because it records into the directory deleted next.
        delete s_stub;
        delete s_dir;
    }
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running with empty certificates or
        // without a stub.
        ASSERT_TRUE(s_made) << "openssl could not make the certificates";
        ASSERT_GT(s_stub->port(), 0);
    }

    // Takes the return text exactly as the service would send it, so a caller wraps it in Base64
    // itself and can also pass text that is not Base64.
    static std::string Answering(const std::string& returnText) { return s_stub->url("/cv/" + Hex(returnText)); }

    // The recorded requests, one vector of tab-separated fields per request.
    static std::vector<std::vector<std::string>> Records()
    {
        std::vector<std::vector<std::string>> out;
        std::istringstream lines(ReadFile(s_dir->file("record.tsv")));
        for (std::string line; std::getline(lines, line);) {
            std::vector<std::string> fields;
            std::istringstream cells(line);
            // An empty cell between two tabs is kept, but getline yields nothing after a final
            // tab, so an empty last field would shorten the vector.
            for (std::string cell; std::getline(cells, cell, '\t');)
                fields.push_back(cell);
            out.push_back(fields);
        }
        return out;
    }

    static ScratchDir* s_dir;
    static StubProcess* s_stub;
    static bool s_made;
    static std::string s_rsa, s_sm2;
};
ScratchDir* CertValidityTest::s_dir = nullptr;
StubProcess* CertValidityTest::s_stub = nullptr;
bool CertValidityTest::s_made = false;
std::string CertValidityTest::s_rsa, CertValidityTest::s_sm2;

// Checks the answer table from code to full message. The near misses matter most: "10" and "1 but
// revoked" start with 1 but are not the answer 1, "E4040" is not E404, and "-1 root not trusted"
// still counts as -1 because strtol stops at the blank.
TEST_F(CertValidityTest, AnswersGiveCodesAndMessages)
{
    const std::string longAnswer(700, 'x'); // beyond what a message holds
    struct Row {
        std::string url;
        int code;
        std::string message;
    } rows[] = {
        {Answering(Base64("1")), 0, ""},
        {Answering(Base64(" 1\n")), 0, ""},
        {Answering(Base64("-1")), 10, "根证书无法验证(-1)"},
        {Answering(Base64("-1 root not trusted")), 10, "根证书无法验证(-1 root not trusted)"},
        {Answering(Base64("-2")), 11, "证书已过期(-2)"},
        {Answering(Base64("-3")), 12, "证书已被吊销(-3)"},
        {Answering(Base64("-4")), 14, "系统未配置CRL(-4)"},
        {Answering(Base64("E404")), 2, "接收到证书不完整(E404)"},
        {Answering(Base64("E403")), 13, "验证失败(E403)"},
        // Answers the service does not define fail closed.
        {Answering(Base64("OK")), 13, "验证失败(OK)"},
        {Answering(Base64("0")), 13, "验证失败(0)"},
        {Answering(Base64("E4040")), 13, "验证失败(E4040)"},
        {Answering(Base64("10")), 13, "验证失败(10)"},
        {Answering(Base64("1 but revoked")), 13, "验证失败(1 but revoked)"},
        {Answering(Base64("-5")), 13, "验证失败(-5)"},
        // No answer to decode.
        {Answering(""), 8, "返回值Base64解码失败"},
        {Answering("not*base64!"), 8, "返回值Base64解码失败"},
        {Answering("   "), 8, "返回值Base64解码失败"},
        {s_stub->url("/cv-none"), 8, "返回值Base64解码失败"},
        // Only a 200 reply is an answer: "1" under 500 fails closed.
        {s_stub->url("/cv500/" + Hex(Base64("1"))), 500, "请求证书验证接口失败(500)"},
    };
    // Both certificates run through every row, since the verdict must not depend on which
    // operation carried the request.
    for (const auto& cert : {s_rsa, s_sm2}) {
        for (const Row& row : rows) {
            SCOPED_TRACE(row.url);
            const Result r = Verify(row.url, cert);
            EXPECT_EQ(r.code, row.code);
            EXPECT_EQ(r.message, row.message);
        }
    }
}

TEST_F(CertValidityTest, LongAnswersAreCutToWholeCharacters)
{
    // Answers beyond both the examined answer (1023 bytes) and a message (255 bytes).
    struct Row {
        // The answer is head followed by count copies of unit; describing it this way keeps the
        // URL short. 600 copies of 中 make 1800 bytes, well past both limits.
        std::string head, unit;
        int count, code;
        std::string start;
    } rows[] = {
        {"", "中", 600, 13, "验证失败(中中"},
        {"-2", "中", 600, 11, "证书已过期(-2中"},
        {"", "x", 5000, 13, "验证失败(xxx"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.start);
        const Result r = Verify(
            s_stub->url("/cv-b64/" + Hex(row.head) + "/" + Hex(row.unit) + "/" + std::to_string(row.count)), s_rsa);
        EXPECT_EQ(r.code, row.code);
        // Searching backwards from position 0 can only match at the start, so this is a prefix
        // test.
        EXPECT_EQ(r.message.rfind(row.start, 0), 0u) << r.message;
        EXPECT_LE(r.message.size(), certvalidity::kMaxMessageBytes);
        // A UTF-8 character has at most four bytes, so trimming a split one drops at most three
        // and a cut message has 252 to 255 bytes. A shorter one would mean that more than the
        // broken character was lost.
        EXPECT_GT(r.message.size(), certvalidity::kMaxMessageBytes - 4);
        EXPECT_TRUE(IsValidUtf8(r.message));
    }
}

TEST_F(CertValidityTest, KeyAlgorithmChoosesOperation)
{
    // Requests of earlier tests may already be in the file, so the two made here are found at
    // before and before + 1.
    const size_t before = Records().size();
    ASSERT_EQ(Verify(Answering(Base64("1")), s_rsa).code, 0);
    ASSERT_EQ(Verify(Answering(Base64("1")), s_sm2).code, 0);
    const auto records = Records();
    // Has to be fatal: the rows below index these two entries.
    ASSERT_EQ(records.size(), before + 2);
    struct Row {
        // Refers into records, which therefore must stay alive and unchanged while the rows are
        // used.
        const std::vector<std::string>& record;
        const char* operation;
        const std::string& der;
    } rows[] = {{records[before], "tirvoWSCertificateValidateString", s_rsa},
                {records[before + 1], "tirvoWSCertValidateSM2", s_sm2}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.operation);
        // Also fatal, because the checks below read fields 0 to 6.
        ASSERT_EQ(row.record.size(), 7u);
        EXPECT_EQ(row.record[0], row.operation);
        EXPECT_EQ(row.record[1], "http://validate.ws.tirvo.org/");
        EXPECT_EQ(row.record[2], Base64(row.der)); // one line, standard alphabet
        EXPECT_EQ(row.record[3], "0") << "certBase64 must be unqualified";
        EXPECT_EQ(row.record[4], "0") << "certBase64 must carry no xsi:type";
        // Two quote characters, in line with the empty method-action declared for both operations.
        EXPECT_EQ(row.record[5], "\"\"");
        EXPECT_EQ(row.record[6], "text/xml; charset=utf-8");
    }
}

TEST_F(CertValidityTest, RuntimeErrorsAreReportedWithTheirNumber)
{
    const Result fault = Verify(s_stub->url("/fault"), s_rsa);
    // The number of a fault is left open; what counts is that it is not 0 and that the message
    // names the same number as the return value.
    EXPECT_NE(fault.code, 0);
    EXPECT_EQ(fault.message, "请求证书验证接口失败(" + std::to_string(fault.code) + ")");

    // A port on which nothing listens: the stub's, once it has gone.
    int closedPort = 0;
    {
        StubProcess gone("certvalidity_stub.py", {"--record", s_dir->file("gone.tsv")});
        closedPort = gone.port();
    }
    // Without a real port from the stub, the refused connection below would prove nothing.
    ASSERT_GT(closedPort, 0);
    const auto start = std::chrono::steady_clock::now();
    const Result refused = Verify("http://127.0.0.1:" + std::to_string(closedPort) + "/cv", s_rsa);
    // A refused connection has to fail at once, not wait out the connect limit of 10 seconds.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(certvalidity::kConnectTimeoutSec));
    // Fixed to the exact number because OutcomeCode hands the runtime's error to the caller
    // unchanged.
    EXPECT_EQ(refused.code, 28);
    EXPECT_EQ(refused.message, "请求证书验证接口失败(28)");
}

TEST_F(CertValidityTest, StalledServiceEndsWithinTheReceiveLimit)
{
    // A steady clock keeps a change of the system time from distorting the measured span. The
    // bound comes to 15 + 60 = 75 seconds.
    const auto start = std::chrono::steady_clock::now();
    const Result r = Verify(s_stub->url("/stall"), s_sm2);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // The stub holds the connection until it stops; the client gives up
    // after its receive limit (the margin is for a loaded machine).
    EXPECT_LT(elapsed, std::chrono::seconds(certvalidity::kRecvTimeoutSec + 60));
    EXPECT_NE(r.code, 0);
    EXPECT_EQ(r.message, "请求证书验证接口失败(" + std::to_string(r.code) + ")");
}

TEST_F(CertValidityTest, MissingArgumentsFailClosed)
{
    // One byte is enough, as the address is checked first and the call returns before the
    // certificate is looked at. The second call names a service that would answer valid, so a
    // request sent by mistake could not pass for a refusal.
    const unsigned char byte = 0x30;
    EXPECT_EQ(VerifyCertValidity(nullptr, &byte, 1), 13);
    EXPECT_STREQ(GetLastErrorMsg(), "验证失败(服务地址为空)");
    EXPECT_EQ(VerifyCertValidity(Answering(Base64("1")).c_str(), nullptr, 0), 13);
    EXPECT_STREQ(GetLastErrorMsg(), "验证失败(证书为空)");
}

// Eight threads make 15 calls each, every thread with an answer whose text differs from all the
// others. A last-error text shared between threads would show up as a mismatch, also in the thread
// that expects an empty message.
TEST_F(CertValidityTest, EachThreadReadsItsOwnMessage)
{
    const std::pair<std::string, std::string> answers[] = {
        {"-1", "根证书无法验证(-1)"}, {"-2", "证书已过期(-2)"},      {"-3", "证书已被吊销(-3)"},
        {"-4", "系统未配置CRL(-4)"},  {"E404", "接收到证书不完整(E404)"}, {"E403", "验证失败(E403)"},
        {"OK", "验证失败(OK)"},       {"1", ""},
    };
    std::vector<std::thread> threads;
    // Sized before the threads start, so each thread writes only its own element and no lock is
    // needed. The counts are read after the joins.
    std::vector<int> mismatches(8, 0);
    for (int t = 0; t < 8; ++t) {
        // t is captured by value because the loop changes it while the threads run.
        threads.emplace_back([&, t] {
            const std::string url = Answering(Base64(answers[t].first));
            // Even threads send the RSA certificate and odd ones the SM2 one, so both operations
            // are in use at the same time.
            const std::string& der = t % 2 ? s_sm2 : s_rsa;
            for (int i = 0; i < 15; ++i)
                if (Verify(url, der).message != answers[t].second)
                    ++mismatches[t];
        });
    }
    for (auto& th : threads)
        th.join();
    for (int t = 0; t < 8; ++t)
        EXPECT_EQ(mismatches[t], 0) << "thread answering " << answers[t].first;
}

// A test CA, a server certificate it issued for 127.0.0.1 and one it issued
// for another host; stubs serving https with each.
class CertValidityTlsTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_dir = new ScratchDir("certvalidity-tls");
        s_env = new ScopedEnv;
        const std::string make =
            "cd '" + s_dir->path() + "' && "
            "openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -subj /CN=test-ca -days 2 -out ca.pem"
            " 2>/dev/null && "
            "openssl req -x509 -newkey rsa:2048 -nodes -keyout user.key -subj /CN=user -days 2"
            " -outform DER -out user.der 2>/dev/null && "
            "for h in good:127.0.0.1:IP:127.0.0.1 wrong:wrong.example:DNS:wrong.example; do"
            "  n=${h%%:*}; rest=${h#*:}; cn=${rest%%:*}; san=${rest#*:};"
            "  openssl req -newkey rsa:2048 -nodes -keyout $n.key -subj /CN=$cn -out $n.csr 2>/dev/null &&"
            "  printf 'subjectAltName=%s\\n' \"$san\" > $n.ext &&"
            "  openssl x509 -req -in $n.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2"
            "   -extfile $n.ext -out $n.pem 2>/dev/null || exit 1;"
            " done";
        s_made = std::system(make.c_str()) == 0;
        s_user = ReadFile(s_dir->file("user.der"));
        // The order fixes the indexes used by the test rows: 0 is the stub with the matching
        // certificate, 1 the one issued for another host. Each records into its own file.
        for (const char* name : {"good", "wrong"})
            s_stubs.push_back(new StubProcess("certvalidity_stub.py",
                                              {"--record", s_dir->file(std::string(name) + ".tsv"), "--tls-cert",
                                               s_dir->file(std::string(name) + ".pem"), "--tls-key",
                                               s_dir->file(std::string(name) + ".key")}));
    }
    static void TearDownTestSuite()
    {
        // Stubs are stopped before the directory with their keys and record files is removed.
        for (StubProcess* stub : s_stubs)
            delete stub;
        s_stubs.clear();
        delete s_env;
        s_env = nullptr;
        delete s_dir;
    }
    void SetUp() override
    {
        ASSERT_TRUE(s_made) << "openssl could not make the certificates";
        ASSERT_GT(s_stubs[0]->port(), 0);
        ASSERT_GT(s_stubs[1]->port(), 0);
    }
    static std::string Https(const StubProcess* stub, const std::string& path)
    {
        return "https://127.0.0.1:" + std::to_string(stub->port()) + path;
    }

    static ScratchDir* s_dir;
    static ScopedEnv* s_env;
    static std::vector<StubProcess*> s_stubs;
    static bool s_made;
    static std::string s_user;
};
ScratchDir* CertValidityTlsTest::s_dir = nullptr;
ScopedEnv* CertValidityTlsTest::s_env = nullptr;
std::vector<StubProcess*> CertValidityTlsTest::s_stubs;
bool CertValidityTlsTest::s_made = false;
std::string CertValidityTlsTest::s_user;

// The two refused rows request the valid answer, so a client that skipped the check of the chain
// or the host name would return 0 and fail the test. The status 500 row shows that a trusted peer
// alone is not enough.
TEST_F(CertValidityTlsTest, HttpsAnswersOnlyFromAVerifiedPeer)
{
    const std::string valid = "/cv/" + Hex(Base64("1"));
    struct Row {
        const char* what;
        bool trustCa;
        int stub;
        std::string path;
        int code; // -1: any failure code other than 0
    } rows[] = {
        {"trusted peer answering valid", true, 0, valid, 0},
        {"trusted peer answering revoked", true, 0, "/cv/" + Hex(Base64("-3")), 12},
        {"trusted peer answering valid with status 500", true, 0, "/cv500/" + Hex(Base64("1")), 500},
        {"peer whose CA is not trusted", false, 0, valid, -1},
        {"trusted CA, certificate for another host", true, 1, valid, -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // PrepareTls reads the setting on every call, so a change takes effect with the next row.
        // It is set or removed each time so that no row inherits trust from the one before.
        if (row.trustCa)
            s_env->Set("TIRVO_CERTVALIDITY_CAFILE", s_dir->file("ca.pem"));
        else
            s_env->Unset("TIRVO_CERTVALIDITY_CAFILE");
        const Result r = Verify(Https(s_stubs[row.stub], row.path), s_user);
        // Exact codes are compared where the client defines them; for a refused peer the number
        // comes from the runtime, so only a failure with a text is required.
        if (row.code >= 0) {
            EXPECT_EQ(r.code, row.code) << r.message;
        } else {
            EXPECT_NE(r.code, 0) << r.message;
            EXPECT_NE(r.message, "");
        }
    }
    // Nothing reached the service behind a refused peer.
    EXPECT_TRUE(ReadFile(s_dir->file("wrong.tsv")).empty());
}

} // namespace
