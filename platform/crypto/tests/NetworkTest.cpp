// Network waits of the library end within their limit: time-stamp and OCSP
// peers that accept the connection and then stay silent, or answer one byte
// a second, give a network code after the 30 s limit, never a hang. The
// cases run side by side so the test takes one limit, not four.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <vector>

#include "KeyFixture.h"
#include "StubProcess.h"

using namespace TIRVO_CRYPTO;
using namespace keyfix;

namespace {

constexpr double kLimitSeconds = 30.0;
constexpr double kSlackSeconds = 8.0;

struct Outcome {
    int rc = 0;
    double seconds = 0;
};

Outcome Timed(const std::function<int()>& call)
{
    auto start = std::chrono::steady_clock::now();
    Outcome o;
    o.rc = call();
    o.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return o;
}

class NetworkWait : public KeyFixture {};

TEST_F(NetworkWait, SilentAndTricklingPeersEndWithinTheLimit)
{
    StubProcess stub("http_stub.py", {});
    ASSERT_GT(stub.port(), 0);
    const std::string silent = stub.url("/slow"), trickle = stub.url("/trickle");

    IKeyObject* key = LoggedIn("SM21");
    ASSERT_NE(nullptr, key);
    ASSERT_EQ(0, key->SetTimestampServer(silent.c_str(), "user", "secret"));
    ASSERT_EQ(0, key->EnableTimestamp(true));
    Bytes cert = CurrentCert(key, 1), issuer = cert;  // any issuer: the answer never comes
    Bytes data = {'d', 'a', 't', 'a'};

    struct Case {
        const char* name;
        std::function<int()> call;
    };
    std::vector<Case> cases = {
        {"SignP7 with a silent time-stamp authority",
         [&] {
             TBuffer sig;
             return key->SignP7(data.data(), (unsigned)data.size(), 1, &sig, nullptr, 0);
         }},
        {"TimestampSign from a trickling authority",
         [&] {
             TBuffer token;
             return TimestampSign(data.data(), (unsigned)data.size(), DIGEST_SM3, trickle.c_str(), "", "", &token);
         }},
        {"OCSP from a silent responder",
         [&] {
             return CheckCertificateWithOCSP(cert.data(), (unsigned)cert.size(), issuer.data(),
                                             (unsigned)issuer.size(), silent.c_str());
         }},
        {"OCSP from a trickling responder",
         [&] {
             return CheckCertificateWithOCSP(cert.data(), (unsigned)cert.size(), issuer.data(),
                                             (unsigned)issuer.size(), trickle.c_str());
         }},
    };
    std::vector<std::future<Outcome>> running;
    for (const Case& c : cases)
        running.push_back(std::async(std::launch::async, Timed, c.call));
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        ASSERT_EQ(std::future_status::ready,
                  running[i].wait_for(std::chrono::duration<double>(kLimitSeconds + kSlackSeconds)));
        Outcome o = running[i].get();
        EXPECT_EQ(TC_ERR_NETWORK, o.rc);
        EXPECT_GE(o.seconds, kLimitSeconds - 1.0);  // the limit, not an early give-up
        EXPECT_LE(o.seconds, kLimitSeconds + kSlackSeconds);
    }
    key->EnableTimestamp(false);
}

} // namespace
