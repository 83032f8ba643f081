// crypto-sign-bench: signatures per second of IKeyObject::SignP1 (and
// SignP7) on a software key, beside "openssl speed" for the same algorithm,
// alternating, medians of the rounds. Run it on one core:
//   taskset -c 0 build/bench/crypto-sign/crypto-sign-bench [--seconds S] [--rounds N] [--alg sm2|rsa|all]
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "TBuffer.h"
#include "tirvo_crypto.h"

using namespace TIRVO_CRYPTO;

namespace {

const char* kPin = "12345678";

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
    std::string out = RunCommand("openssl speed -seconds " + std::to_string(seconds) + " " + alg + " 2>/dev/null");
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

double CpuSeconds()
{
    struct timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

// Signatures per CPU second (user and system time of this process) over
// `seconds` of wall time, 20 bytes each. "openssl speed" likewise divides by
// the CPU time it used (user time only), so other load on the core does not
// skew the ratio.
double OurRate(IKeyObject* key, bool p7, double seconds)
{
    unsigned char data[20];
    memset(data, 0x5A, sizeof data);
    TCommon::TBuffer sig;
    auto start = std::chrono::steady_clock::now();
    double cpuStart = CpuSeconds();
    long count = 0;
    double elapsed = 0;
    do {
        for (int i = 0; i < 16; ++i, ++count) {
            int rc = p7 ? key->SignP7(data, sizeof data, 1, &sig, nullptr, 0)
                        : key->SignP1(data, sizeof data, &sig, nullptr, 0);
            if (rc != 0) {
                fprintf(stderr, "signing failed: %s\n", ErrorText(rc));
                exit(1);
            }
        }
        elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    } while (elapsed < seconds);
    return count / (CpuSeconds() - cpuStart);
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
        std::vector<double> p1, p7, theirs;
        for (int r = 0; r < rounds; ++r) {  // alternating, so both see the same machine state
            p1.push_back(OurRate(key, false, seconds));
            theirs.push_back(OpensslRate(a.speed, seconds));
            p7.push_back(OurRate(key, true, seconds));
        }
        double ratio = Median(theirs) > 0 ? Median(p1) / Median(theirs) : 0;
        printf("%-9s %12.0f %12.0f %14.0f %8.2f\n", a.name, Median(p1), Median(p7), Median(theirs), ratio);
        key->Logout();
    }
    DestroyKeyBox(box);
    UnintEngines();
    RunCommand("rm -rf " + std::string(tmpl));
    return 0;
}
