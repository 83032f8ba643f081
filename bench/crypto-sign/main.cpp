// crypto-sign-bench: signatures per second of IKeyObject::SignP1 (and
// SignP7) on a software key, beside "openssl speed" for the same algorithm,
// alternating, medians of the rounds. Every signature timed is kept and
// verified afterwards (OpenSSL; SM2 with the user id); one that does not
// verify ends the run. Run it on one core:
//   taskset -c 0 build/bench/crypto-sign/crypto-sign-bench [--seconds S] [--rounds N] [--alg sm2|rsa|all]
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include "TBuffer.h"
#include "tirvo_crypto.h"

using namespace TIRVO_CRYPTO;

namespace {

const char* kPin = "12345678";
const unsigned char kUserId[] = "1234567812345678";
const unsigned int kUserIdLength = 16;

std::string RunCommand(const std::string& command)
{
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p)
        return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    pclose(p);
    return out;
}

// sign/s of "openssl speed": the second to last number of the line naming the algorithm.
double OpensslRate(const std::string& alg, int seconds)
{
    std::string out =
        RunCommand("openssl speed -elapsed -seconds " + std::to_string(seconds) + " " + alg + " 2>/dev/null");
    std::string marker = alg == "sm2" ? "SM2" : "rsa 2048 bits";
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.find(marker) == std::string::npos || line.find("sign/s") != std::string::npos)
            continue;
        std::vector<double> numbers;
        std::istringstream words(line);
        std::string w;
        while (words >> w) {
            char* end = nullptr;
            double v = strtod(w.c_str(), &end);
            if (end && *end == 0)
                numbers.push_back(v);
        }
        if (numbers.size() >= 2)
            return numbers[numbers.size() - 2];
    }
    return 0;
}

// What a signature must verify against: the signer's certificate and the
// digest its key signs with.
struct Signer {
    X509* cert = nullptr;
    const EVP_MD* md = nullptr;
    bool sm2 = false;
};

// A raw signature over `data`, by the certificate's key (SM2 with the user id).
bool VerifyP1(const Signer& s, const std::string& data, const std::string& sig)
{
    EVP_PKEY* pub = X509_get0_pubkey(s.cert);
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    EVP_PKEY_CTX* pctx = s.sm2 ? EVP_PKEY_CTX_new(pub, nullptr) : nullptr;
    bool ok = md && (!s.sm2 || (pctx && EVP_PKEY_CTX_set1_id(pctx, kUserId, kUserIdLength) == 1));
    if (ok && pctx)
        EVP_MD_CTX_set_pkey_ctx(md, pctx);
    ok = ok && EVP_DigestVerifyInit(md, nullptr, s.md, nullptr, pub) == 1
        && EVP_DigestVerify(md, (const unsigned char*)sig.data(), sig.size(), (const unsigned char*)data.data(),
                            data.size())
            == 1;
    EVP_MD_CTX_free(md);
    EVP_PKEY_CTX_free(pctx);
    return ok;
}

// A detached PKCS#7 over `data`: OpenSSL's CMS check for RSA. OpenSSL 3.0
// reads no SM2 SignedData: for SM2 the library's own check, with the user id
// (its output is judged by BouncyCastle in the library's tests).
bool VerifyP7(const Signer& s, const std::string& data, const std::string& p7)
{
    if (s.sm2) {
        IKXVOS* result = nullptr;
        if (VerifySignatureP7((const unsigned char*)data.data(), (unsigned)data.size(), (const unsigned char*)p7.data(),
                              (unsigned)p7.size(), &result, kUserId, kUserIdLength)
            != 0)
            return false;
        const bool ok = result->IsValid() == 1;
        ReleaseVerification(result);
        return ok;
    }
    const unsigned char* p = (const unsigned char*)p7.data();
    CMS_ContentInfo* cms = d2i_CMS_ContentInfo(nullptr, &p, (long)p7.size());
    BIO* in = BIO_new_mem_buf(data.data(), (int)data.size());
    STACK_OF(X509)* certs = sk_X509_new_null();
    sk_X509_push(certs, s.cert);
    const bool ok =
        cms && in && CMS_verify(cms, certs, nullptr, in, nullptr, CMS_BINARY | CMS_NO_SIGNER_CERT_VERIFY) == 1;
    sk_X509_free(certs);
    BIO_free(in);
    CMS_ContentInfo_free(cms);
    return ok;
}

// Signatures per second of wall time over `seconds`, 20 bytes each: the
// clock "openssl speed -elapsed" divides by, so both sides count alike (on
// one core, taken in turn). The signatures are verified after the timing.
double OurRate(IKeyObject* key, const Signer& signer, bool p7, double seconds)
{
    const std::string data(20, 0x5A);
    const unsigned char* bytes = (const unsigned char*)data.data();
    TCommon::TBuffer sig;
    std::vector<std::string> made;
    made.reserve(16384);
    auto start = std::chrono::steady_clock::now();
    long count = 0;
    double elapsed = 0;
    do {
        for (int i = 0; i < 16; ++i, ++count) {
            int rc = p7 ? key->SignP7(bytes, (unsigned)data.size(), 1, &sig, kUserId, kUserIdLength)
                        : key->SignP1(bytes, (unsigned)data.size(), &sig, kUserId, kUserIdLength);
            if (rc != 0) {
                fprintf(stderr, "signing failed: %s\n", ErrorText(rc));
                exit(1);
            }
            made.emplace_back((const char*)sig.GetData(), sig.GetLength());
        }
        elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    } while (elapsed < seconds);
    const double rate = count / elapsed;
    for (const std::string& one : made) {
        if (!(p7 ? VerifyP7(signer, data, one) : VerifyP1(signer, data, one))) {
            fprintf(stderr, "a %s signature does not verify\n", p7 ? "SignP7" : "SignP1");
            exit(1);
        }
    }
    return rate;
}

// The signing certificate and digest of the logged-in key.
bool LoadSigner(IKeyObject* key, Signer* signer)
{
    TCommon::TBuffer der;
    unsigned int algorithm = 0;
    if (key->GetCurrentCertificate(1, &der) != 0 || key->GetCurrentAlgorithm(&algorithm) != 0)
        return false;
    const unsigned char* p = der.GetData();
    signer->cert = d2i_X509(nullptr, &p, (long)der.GetLength());
    signer->sm2 = algorithm == KEY_ALG_SM2;
    signer->md = signer->sm2 ? EVP_sm3() : algorithm == KEY_ALG_RSA_SHA1 ? EVP_sha1() : EVP_sha256();
    return signer->cert != nullptr;
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

IKeyObject* FindKey(void* box, const char* serial)
{
    unsigned n = 0;
    GetUKeyCount(box, &n);
    for (unsigned i = 0; i < n; ++i)
        if (strcmp(GetUKey(box, i)->GetKeySerialNumber(), serial) == 0)
            return GetUKey(box, i);
    return nullptr;
}

} // namespace

int main(int argc, char** argv)
{
    int seconds = 3, rounds = 3;
    std::string which = "all";
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!strcmp(argv[i], "--seconds"))
            seconds = std::max(1, atoi(argv[i + 1]));
        else if (!strcmp(argv[i], "--rounds"))
            rounds = std::max(1, atoi(argv[i + 1]));
        else if (!strcmp(argv[i], "--alg"))
            which = argv[i + 1];
    }
    char tmpl[] = "/tmp/crypto-sign-bench-XXXXXX";
    if (!mkdtemp(tmpl))
        return 1;
    std::string root = std::string(tmpl) + "/keys";
    setenv("TIRVO_KEY_ROOT", root.c_str(), 1);
    struct Alg {
        const char* name;
        const char* softkey;
        const char* speed;
        const char* serial;
    } algs[] = {{"SM2", "sm2", "sm2", "BENCHSM2"}, {"RSA-2048", "rsa", "rsa2048", "BENCHRSA"}};
    for (const Alg& a : algs) {
        std::string cmd = std::string(TIRVO_SOFTKEY) + " --root " + root + " new --alg " + a.softkey + " --pin " + kPin
            + " --so-pin 87654321 --serial " + a.serial + " >/dev/null";
        if (system(cmd.c_str()) != 0) {
            fprintf(stderr, "cannot make the %s key\n", a.name);
            return 1;
        }
    }
    InitEngines();
    void* box = CreateKeyBox();
    EnumUKeys(box);
    printf("%-9s %12s %12s %14s %8s\n", "algorithm", "SignP1/s", "SignP7/s", "openssl sign/s", "P1 ratio");
    for (const Alg& a : algs) {
        if (which != "all" && which != a.softkey)
            continue;
        IKeyObject* key = FindKey(box, a.serial);
        unsigned retries = 0;
        if (!key || key->Login(kPin, &retries) != 0) {
            fprintf(stderr, "cannot log in to the %s key\n", a.name);
            return 1;
        }
        Signer signer;
        if (!LoadSigner(key, &signer)) {
            fprintf(stderr, "cannot read the %s key's certificate\n", a.name);
            return 1;
        }
        std::vector<double> p1, p7, theirs;
        for (int r = 0; r < rounds; ++r) {  // alternating, so both see the same machine state
            p1.push_back(OurRate(key, signer, false, seconds));
            theirs.push_back(OpensslRate(a.speed, seconds));
            p7.push_back(OurRate(key, signer, true, seconds));
        }
        X509_free(signer.cert);
        double ratio = Median(theirs) > 0 ? Median(p1) / Median(theirs) : 0;
        printf("%-9s %12.0f %12.0f %14.0f %8.2f\n", a.name, Median(p1), Median(p7), Median(theirs), ratio);
        key->Logout();
    }
    DestroyKeyBox(box);
    UnintEngines();
    RunCommand("rm -rf " + std::string(tmpl));
    return 0;
}
