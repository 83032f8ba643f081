// Seals and verifies a large PDF through the PDF signature library, beside
// pdfsig doing the same job on the same file: whole processes, the two
// alternating, medians, min-max, ratios and peak memory (getrusage).
//
//   pdf_sign_bench make OUT.pdf [PAGES] [QUALITY]
//   pdf_sign_bench seal IN.pdf [RUNS]
//   pdf_sign_bench seal-sm2 IN.pdf [RUNS]      (SM2 through the crypto library vs pdfsig's RSA)
//   pdf_sign_bench verify IN.pdf [RUNS]        (adds one pdfsig seal first)
//   pdf_sign_bench many OUT.pdf N [cjk]        (one page, N of our seals; cjk: the page below)
//   pdf_sign_bench pdfsig-many OUT.pdf N [IN]  (one page with a CJK-style font, or IN, N pdfsig signatures)
//   pdf_sign_bench verify-as-is IN.pdf [RUNS]  (verifies the seals IN holds)
//   pdf_sign_bench flat OUT.pdf PAGES          (one flat /Kids array of PAGES pages)
//   pdf_sign_bench range IN.pdf [RUNS]         (page-range and cross-page seals over every page;
//                                               mutool pages and pdfsig on them and on IN)
//   pdf_sign_bench verdicts FILE...            (each file's answers to the verification queries,
//                                               signatures judged in order, in reverse and alone)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <sstream>
#include <cstdlib>
#include <string>
#include <vector>

#include "FakeEvent.h"
#include "LargePdf.h"
#include "TBuffer.h"
#include "tirvo_crypto.h"
#include "OpenSslSigner.h"
#include "PdfBuilder.h"
#include "SignedDocs.h"
#include "TestSupport.h"

using namespace pdftest;

namespace {

struct Sample {
    double seconds;
    double peakMiB;
};

// Runs argv as a child with its output discarded; fills the sample.
bool RunChild(const std::vector<std::string>& argv, Sample* sample) {
    std::fflush(nullptr);  // nothing buffered is written twice by the child
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        if (!freopen("/dev/null", "w", stdout) || !freopen("/dev/null", "w", stderr)) _exit(126);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    rusage usage;
    if (wait4(pid, &status, 0, &usage) != pid) return false;
    const auto end = std::chrono::steady_clock::now();
    sample->seconds = std::chrono::duration<double>(end - start).count();
    sample->peakMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void Report(const char* name, const std::vector<Sample>& samples, double* median) {
    std::vector<double> t, m;
    for (const Sample& s : samples) {
        t.push_back(s.seconds);
        m.push_back(s.peakMiB);
    }
    *median = Median(t);
    std::printf("%-34s median %7.3f s  min-max %7.3f-%7.3f s  peak memory %6.1f MiB\n", name, *median,
                *std::min_element(t.begin(), t.end()), *std::max_element(t.begin(), t.end()),
                *std::max_element(m.begin(), m.end()));
}

// pdfsig's verdict on `path`: every signature valid and the last one whole.
bool PdfsigValid(const std::string& path) {
    std::string report;
    Run("pdfsig -nocert '" + path + "'", &report);
    return report.find("Signature is Valid.") != std::string::npos &&
           report.find("Total document signed") != std::string::npos &&
           report.find("Signature is Invalid") == std::string::npos;
}

// Key, certificate and an NSS database holding them as "signer".
struct Keys {
    TempDir dir;
    std::string key = dir.File("key.pem"), cert = dir.File("cert.pem"), nss = dir.File("nss");
    bool Make() {
        if (!OpenSslSigner::WithNewKey(key, cert)) return false;
        return Run("mkdir '" + nss + "' && certutil -N -d 'sql:" + nss + "' --empty-password") == 0 &&
               Run("openssl pkcs12 -export -inkey '" + key + "' -in '" + cert +
                   "' -name signer -passout pass:pw -out '" + dir.File("id.p12") + "'") == 0 &&
               Run("pk12util -i '" + dir.File("id.p12") + "' -d 'sql:" + nss + "' -W pw") == 0;
    }
};

// One RSA seal of page 0 through the library, written to `out`.
int SealOnce(const std::string& in, const std::string& out, const std::string& key, const std::string& cert) {
    OpenSslSigner signer(key, cert);
    LibPtr lib(IKXPDFLib::CreateInstance(&signer));
    const std::vector<unsigned char> seal = MakeSealDib(160, 160, 96, 0x0000FF);
    lib->SetSealStream(seal.data(), static_cast<unsigned int>(seal.size()), 1);
    lib->SetSignatureSize(8192);
    lib->SetTargetPath(out.c_str());
    if (!lib->LoadPDF(in.c_str()) || !lib->SignSeal(0, 100, 100)) {
        std::fprintf(stderr, "seal failed: %d\n", lib->GetLastError());
        return 1;
    }
    return 0;
}

// Lists and verifies every signature (OpenSSL checks the PKCS#7) and the
// coverage of the file, as a reader does.
int VerifyOnce(const std::string& in) {
    OpenSslSigner verifier;  // like pdfsig -nocert, reads no key
    LibPtr lib(IKXPDFLib::CreateInstance(&verifier));
    if (!lib->LoadPDF(in.c_str()) || !lib->ParseSignature()) return 1;
    for (int i = 0; i < lib->GetSignatureCount(); ++i) {
        if (!lib->VerifySignature(i)) return 2;
        if (!lib->IsLastSignature(i) && !lib->CheckSignature(i)) return 3;
    }
    return lib->GetSignatureCount() > 0 ? 0 : 4;
}

const char kSm2Pin[] = "12345678";
const char kSm2Serial[] = "BENCHPDFSM2";
const unsigned char kSm2UserId[] = "1234567812345678";
const unsigned int kSm2UserIdLen = 16;

// Signs as the programs do with an SM2 key: the SM3 digest of the signed
// bytes in an SM2 PKCS#7 made by the cryptography library.
class CryptoSigner : public IPdfEvent {
public:
    explicit CryptoSigner(TIRVO_CRYPTO::IKeyObject* key) : m_key(key) {}
    unsigned int OnSign(unsigned int, const unsigned char* data, unsigned int len, unsigned char* out,
                        unsigned int* outLen, int) override {
        TCommon::TBuffer digest, p7;
        int rc = TIRVO_CRYPTO::GetDigest(TIRVO_CRYPTO::DIGEST_SM3, data, len, &digest, nullptr, 0, kSm2UserId,
                                         kSm2UserIdLen);
        if (rc == 0) rc = m_key->SignP7(digest.GetData(), digest.GetLength(), 0, &p7, kSm2UserId, kSm2UserIdLen);
        if (rc != 0) return static_cast<unsigned int>(rc);
        if (p7.GetLength() > *outLen) return 0x4000015;
        std::copy(p7.GetData(), p7.GetData() + p7.GetLength(), out);
        *outLen = p7.GetLength();
        return 0;
    }
    unsigned int OnVerify(int, unsigned int, const unsigned char*, unsigned int, const unsigned char*, unsigned int,
                          int) override {
        return 1;
    }

private:
    TIRVO_CRYPTO::IKeyObject* m_key;
};

// One SM2 seal of page 0 with the software key under $TIRVO_KEY_ROOT,
// written to `out`; with an empty `in` only the key's login (its PIN check
// is a deliberately slow scrypt), to tell that cost from the seal's.
int SealSm2Once(const std::string& in, const std::string& out) {
    using namespace TIRVO_CRYPTO;
    InitEngines();
    void* box = CreateKeyBox();
    EnumUKeys(box);
    unsigned int count = 0;
    GetUKeyCount(box, &count);
    IKeyObject* key = nullptr;
    for (unsigned int i = 0; i < count && !key; ++i)
        if (std::string(GetUKey(box, i)->GetKeySerialNumber()) == kSm2Serial) key = GetUKey(box, i);
    unsigned int retries = 0;
    int rc = 1;
    if (key && key->Login(kSm2Pin, &retries) == 0) {
        rc = 0;
        if (!in.empty()) {
            CryptoSigner signer(key);
            LibPtr lib(IKXPDFLib::CreateInstance(&signer));
            const std::vector<unsigned char> seal = MakeSealDib(160, 160, 96, 0x0000FF);
            lib->SetSealStream(seal.data(), static_cast<unsigned int>(seal.size()), 1);
            lib->SetSignatureSize(8192);
            lib->SetSignMode(KXPDF_SIGN_PKCS7_SM3);
            lib->SetTargetPath(out.c_str());
            rc = lib->LoadPDF(in.c_str()) && lib->SignSeal(0, 100, 100) ? 0 : 1;
            if (rc) std::fprintf(stderr, "seal failed: %d\n", lib->GetLastError());
        }
        key->Logout();
    } else {
        std::fprintf(stderr, "no SM2 key to log in to\n");
    }
    DestroyKeyBox(box);
    UnintEngines();
    return rc;
}

// The BouncyCastle checker's verdict on every signature of `path`.
bool BcCheckValid(const std::string& path) {
    std::string report;
    const int rc = Run(std::string("'") + TIRVO_BC_CHECK + "' --strict pdf '" + path + "'", &report);
    return rc == 0 && report.find("VALID") != std::string::npos && report.find("INVALID") == std::string::npos;
}

std::string MakeCjkPdf();

// A one-page PDF (with `cjk`, MakeCjkPdf's) with `count` of our RSA seals,
// one update each.
int MakeMany(const std::string& out, int count, bool cjk) {
    Keys keys;
    if (!keys.Make()) return 1;
    OpenSslSigner signer(keys.key, keys.cert);
    LibPtr lib(IKXPDFLib::CreateInstance(&signer));
    const std::vector<unsigned char> seal = MakeSealDib(60, 60, 96, 0x0000FF);
    lib->SetSealStream(seal.data(), static_cast<unsigned int>(seal.size()), 1);
    lib->SetSignatureSize(8192);
    if (!LoadBytes(lib.get(), cjk ? MakeCjkPdf() : MakePdf(595, 842))) return 1;
    for (int i = 0; i < count; ++i)
        if (!lib->SignSeal(0, 20 + (i % 8) * 70, 20 + (i / 8) * 70)) return 1;
    WriteFile(out, Bytes(lib.get()));
    return PdfsigValid(out) ? 0 : 1;
}

// One page whose text uses a CID font of the kind CJK documents carry: its
// width array ("W") holds 50,000 numbers.
std::string MakeCjkPdf() {
    PdfBuilder b;
    b.Add("<< /Type /Catalog /Pages 2 0 R >>");
    b.Add("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.Add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 5 0 R >> >>"
          " /Contents 4 0 R >>");
    b.Add(Stream("BT /F1 24 Tf 72 700 Td <00410042> Tj ET"));
    b.Add("<< /Type /Font /Subtype /Type0 /BaseFont /SongStd /Encoding /Identity-H /DescendantFonts [6 0 R] >>");
    b.Add("<< /Type /Font /Subtype /CIDFontType2 /BaseFont /SongStd /W 7 0 R /DW 1000"
          " /CIDSystemInfo << /Registry (Adobe) /Ordering (GB1) /Supplement 2 >> >>");
    std::string widths = "[1 [";
    for (int i = 0; i < 50000; ++i) widths += i % 3 ? " 1000" : " 500";
    b.Add(widths + "]]");
    return b.Build(1);
}

// That page (or the file `in`) signed `count` times by pdfsig, one update each.
int MakePdfsigMany(const std::string& out, int count, const std::string& in) {
    Keys keys;
    if (!keys.Make()) return 1;
    std::string current = keys.dir.File("0.pdf");
    WriteFile(current, in.empty() ? MakeCjkPdf() : ReadFile(in));
    for (int i = 1; i <= count; ++i) {
        const std::string next = keys.dir.File(std::to_string(i) + ".pdf");
        if (Run("pdfsig -add-signature -nssdir 'sql:" + keys.nss + "' -nick signer -new-signature-field-name Sig" +
                std::to_string(i) + " '" + current + "' '" + next + "'") != 0)
            return 1;
        current = next;
    }
    WriteFile(out, ReadFile(current));
    return PdfsigValid(out) ? 0 : 1;
}

int Compare(const std::string& self, const std::string& in, int runs, bool seal, bool asIs = false, bool sm2 = false) {
    Keys keys;
    if (!keys.Make()) {
        std::fprintf(stderr, "cannot make the signing key\n");
        return 1;
    }
    if (sm2) {
        // A software SM2 key in a key root of its own; the children find it there.
        const std::string root = keys.dir.File("keys");
        setenv("TIRVO_KEY_ROOT", root.c_str(), 1);
        if (Run(std::string("'") + TIRVO_SOFTKEY + "' --root '" + root + "' new --alg sm2 --pin " + kSm2Pin +
                " --so-pin 87654321 --serial " + kSm2Serial + " >/dev/null") != 0) {
            std::fprintf(stderr, "cannot make the SM2 key\n");
            return 1;
        }
    }
    const std::string ours = keys.dir.File("ours.pdf"), theirs = keys.dir.File("theirs.pdf");
    std::string target = in;
    if (!seal && !asIs) {
        // Both verify the same file: one seal made by pdfsig.
        target = keys.dir.File("signed.pdf");
        if (Run("pdfsig -add-signature -nssdir 'sql:" + keys.nss + "' -nick signer '" + in + "' '" + target + "'") != 0)
            return 1;
    }
    std::vector<Sample> a, b, login;
    for (int i = 0; i < runs; ++i) {
        Sample s;
        const bool okOurs =
            sm2    ? RunChild({self, "seal-sm2-once", in, ours}, &s)
            : seal ? RunChild({self, "seal-once", in, ours, keys.key, keys.cert}, &s)
                   : RunChild({self, "verify-once", target}, &s);
        if (!okOurs) return std::fprintf(stderr, "our run failed\n"), 1;
        a.push_back(s);
        const bool okPeer =
            seal ? RunChild({"pdfsig", "-add-signature", "-nssdir", "sql:" + keys.nss, "-nick", "signer", in, theirs}, &s)
                 : RunChild({"pdfsig", "-nocert", target}, &s);
        if (!okPeer) return std::fprintf(stderr, "pdfsig failed\n"), 1;
        b.push_back(s);
        if (sm2) {
            if (!RunChild({self, "seal-sm2-once", "", ours + ".unused"}, &s)) return std::fprintf(stderr, "login failed\n"), 1;
            login.push_back(s);
        }
    }
    const long long size = static_cast<long long>(ReadFile(in).size());
    std::printf("%s of %s (%.1f MiB), %d runs each, alternating\n",
                sm2    ? "One SM2 seal (pdfsig: RSA)"
                : seal ? "One RSA seal"
                : asIs ? "Verifying every signature"
                       : "Verifying one signature",
                in.c_str(),
                static_cast<double>(size) / 1048576.0, runs);
    double mine = 0, peer = 0;
    Report(sm2 ? "ours (SM2 seal, written to a file)" : seal ? "ours (seal, written to a file)"
                                                           : "ours (list, verify, coverage)",
           a, &mine);
    Report(seal ? "pdfsig -add-signature" : "pdfsig -nocert", b, &peer);
    std::printf("ratio ours / pdfsig: %.2f\n", mine / peer);
    if (!seal && !sm2) {
        // Verification should hold no more than the file and 16 MiB.
        double peak = 0;
        for (const Sample& s : a) peak = std::max(peak, s.peakMiB);
        const double file = static_cast<double>(ReadFile(target).size()) / 1048576.0;
        std::printf("our peak memory: file (%.1f MiB) + %.1f MiB%s\n", file, peak - file,
                    peak - file <= 16 ? "" : ", more than file + 16 MiB");
    }
    if (sm2) {
        double loginOnly = 0;
        Report("ours (the key's login alone)", login, &loginOnly);
        std::printf("ratio (ours - login) / pdfsig: %.2f\n", (mine - loginOnly) / peer);
        const bool valid = BcCheckValid(ours);
        std::printf("bc-check --strict on our output: %s\n", valid ? "VALID" : "NOT VALID");
        return valid ? 0 : 1;
    }
    if (seal) {
        const bool valid = PdfsigValid(ours);
        std::printf("pdfsig on our output: %s\n", valid ? "Signature is Valid., Total document signed" : "NOT VALID");
        return valid ? 0 : 1;
    }
    return 0;
}

// Subsections of the cross-reference table of the last update of `pdf`;
// -1 when it ends with no classic table.
long long LastSubsections(const std::string& pdf) {
    const size_t mark = pdf.rfind("startxref");
    if (mark == std::string::npos) return -1;
    const long long at = std::atoll(pdf.c_str() + mark + 9);
    if (at < 0 || static_cast<size_t>(at) >= pdf.size() || pdf.compare(static_cast<size_t>(at), 4, "xref") != 0)
        return -1;
    std::istringstream lines(pdf.substr(static_cast<size_t>(at) + 4, mark - static_cast<size_t>(at) - 4));
    long long count = 0;
    for (std::string line; std::getline(lines, line) && line.compare(0, 7, "trailer") != 0;) {
        std::istringstream fields(line);
        std::string a, b, c;
        fields >> a >> b >> c;
        if (!a.empty() && !b.empty() && c.empty()) ++count;
    }
    return count;
}

// Seals every page of `in` into `out`: one page-range seal (one widget
// shared by the pages) or a cross-page seal (a widget per page, groups of 4).
int SealPages(const std::string& in, const std::string& out, const std::string& key, const std::string& cert,
              bool crossPage) {
    OpenSslSigner signer(key, cert);
    LibPtr lib(IKXPDFLib::CreateInstance(&signer));
    const std::vector<unsigned char> seal = MakeSealDib(160, 160, 96, 0x0000FF);
    lib->SetSealStream(seal.data(), static_cast<unsigned int>(seal.size()), 1);
    lib->SetSignatureSize(8192);
    lib->SetTargetPath(out.c_str());
    if (!lib->LoadPDF(in.c_str())) return 1;
    const int last = lib->GetPageCount() - 1;
    const int ok = crossPage ? lib->SignPagingSeal(0, last, 1, 100, 4) : lib->SignSealBatch(0, last, 20, 20);
    if (!ok) std::fprintf(stderr, "seal failed: %d\n", lib->GetLastError());
    return ok ? 0 : 1;
}

int LibPageCount(const std::string& path) {
    OpenSslSigner verifier;
    LibPtr lib(IKXPDFLib::CreateInstance(&verifier));
    return lib->LoadPDF(path.c_str()) ? lib->GetPageCount() : 0;
}

// mutool and pdfsig on the sealed files against the unsealed one.
int CompareReaders(const std::string& self, const std::string& in, int runs) {
    Keys keys;
    if (!keys.Make()) return 1;
    const std::string range = keys.dir.File("range.pdf"), cross = keys.dir.File("cross.pdf");
    Sample s;
    if (!RunChild({self, "seal-pages-once", in, range, keys.key, keys.cert, "range"}, &s)) return 1;
    std::printf("page-range seal written in %.3f s\n", s.seconds);
    if (!RunChild({self, "seal-pages-once", in, cross, keys.key, keys.cert, "cross"}, &s)) return 1;
    std::printf("cross-page seal written in %.3f s\n", s.seconds);
    // pdfsig checks a cross-page seal once per page (each widget is a field
    // naming the same signature): beyond a thousand pages that takes minutes.
    const bool pdfsigToo = LibPageCount(in) <= 1000;
    const std::vector<std::string> files = {in, range, cross};
    const char* names[] = {"unsealed", "page-range seal", "cross-page seal"};
    for (size_t f = 1; f < files.size(); ++f) {
        const std::string bytes = ReadFile(files[f]);
        std::printf("%s: %.1f MiB, last update's table has %lld subsections\n", names[f],
                    static_cast<double>(bytes.size()) / 1048576.0, LastSubsections(bytes));
        if (!RunChild({self, "verify-once", files[f]}, &s)) return std::fprintf(stderr, "our check failed\n"), 1;
        std::printf("  our list, verify and check: %.3f s\n", s.seconds);
        if (pdfsigToo && !PdfsigValid(files[f])) return std::fprintf(stderr, "pdfsig: not valid\n"), 1;
    }
    for (const char* tool : {"mutool", "pdfsig"}) {
        if (std::string(tool) == "pdfsig" && !pdfsigToo) continue;
        std::vector<std::vector<Sample>> samples(files.size());
        for (int i = 0; i < runs; ++i) {
            for (size_t f = 0; f < files.size(); ++f) {
                const std::vector<std::string> argv =
                    std::string(tool) == "mutool" ? std::vector<std::string>{"mutool", "pages", files[f]}
                                                  : std::vector<std::string>{"pdfsig", "-nocert", files[f]};
                if (!RunChild(argv, &s) && f == 0 && std::string(tool) == "mutool")
                    return std::fprintf(stderr, "%s failed\n", tool), 1;
                samples[f].push_back(s);
            }
        }
        double base = 0, median = 0;
        for (size_t f = 0; f < files.size(); ++f) {
            Report((std::string(tool) + " " + names[f]).c_str(), samples[f], f ? &median : &base);
            if (f) std::printf("ratio to unsealed: %.2f\n", median / base);
        }
    }
    return 0;
}

// The answers one instance gives to the queries a reader asks of each
// signature, judged in `order`: "index:verify/code,last,check/code".
std::string Answers(const std::string& bytes, const std::vector<int>& order) {
    FakeEvent event;  // every signature's contents taken as valid: only the structure is judged
    LibPtr lib(IKXPDFLib::CreateInstance(&event));
    if (!LoadBytes(lib.get(), bytes)) return "load " + std::to_string(lib->GetLastError());
    if (!lib->ParseSignature()) return "parse " + std::to_string(lib->GetLastError());
    std::string out = std::to_string(lib->GetSignatureCount()) + " signatures";
    for (int i : order) {
        if (i >= lib->GetSignatureCount()) continue;
        const int verified = lib->VerifySignature(i);
        out += " " + std::to_string(i) + ":" + std::to_string(verified) + "/" + std::to_string(lib->GetLastError());
        out += "," + std::to_string(lib->IsLastSignature(i));
        const int checked = lib->CheckSignature(i);
        out += "," + std::to_string(checked) + "/" + std::to_string(lib->GetLastError());
    }
    return out;
}

int SignatureCount(const std::string& bytes) {
    FakeEvent event;
    LibPtr lib(IKXPDFLib::CreateInstance(&event));
    return LoadBytes(lib.get(), bytes) && lib->ParseSignature() ? lib->GetSignatureCount() : 0;
}

// For each file: the answers with the signatures judged in order, in reverse
// order and each alone in a fresh instance, one line each, to compare builds.
int PrintVerdicts(int count, char** files) {
    for (int f = 0; f < count; ++f) {
        const std::string bytes = ReadFile(files[f]);
        const int signatures = SignatureCount(bytes);
        std::vector<int> forward, backward;
        for (int i = 0; i < signatures; ++i) forward.push_back(i);
        backward.assign(forward.rbegin(), forward.rend());
        std::string alone;
        for (int i : forward) alone += " [" + Answers(bytes, {i}) + "]";
        std::printf("%s\n  in order: %s\n  reversed: %s\n  alone:%s\n", files[f], Answers(bytes, forward).c_str(),
                    Answers(bytes, backward).c_str(), alone.c_str());
        std::fflush(stdout);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string cmd = argc > 1 ? argv[1] : "";
    if (cmd == "make" && argc >= 3) {
        const int pages = argc > 3 ? std::atoi(argv[3]) : 300;
        const int quality = argc > 4 ? std::atoi(argv[4]) : 70;
        const long long size = WriteNoisePdf(argv[2], pages, quality);
        std::printf("%s: %d pages, %.1f MiB\n", argv[2], pages, static_cast<double>(size) / 1048576.0);
        return size > 0 ? 0 : 1;
    }
    if (cmd == "seal-once" && argc == 6) return SealOnce(argv[2], argv[3], argv[4], argv[5]);
    if (cmd == "seal-sm2-once" && argc == 4) return SealSm2Once(argv[2], argv[3]);  // IN "" logs in only
    if (cmd == "seal-sm2" && argc >= 3)
        return Compare("/proc/self/exe", argv[2], argc > 3 ? std::atoi(argv[3]) : 10, true, false, true);
    if (cmd == "verify-once" && argc == 3) return VerifyOnce(argv[2]);
    if (cmd == "verdicts" && argc >= 3) return PrintVerdicts(argc - 2, argv + 2);
    if (cmd == "many" && (argc == 4 || argc == 5))
        return MakeMany(argv[2], std::atoi(argv[3]), argc == 5 && std::string(argv[4]) == "cjk");
    if (cmd == "pdfsig-many" && (argc == 4 || argc == 5))
        return MakePdfsigMany(argv[2], std::atoi(argv[3]), argc == 5 ? argv[4] : "");
    if (cmd == "flat" && argc == 4) {
        WriteFile(argv[2], MakePdf(595, 842, std::vector<int>(static_cast<size_t>(std::max(1, std::atoi(argv[3]))), 0)));
        return 0;
    }
    if (cmd == "seal-pages-once" && argc == 7)
        return SealPages(argv[2], argv[3], argv[4], argv[5], std::string(argv[6]) == "cross");
    if (cmd == "range" && argc >= 3) return CompareReaders("/proc/self/exe", argv[2], argc > 3 ? std::atoi(argv[3]) : 5);
    if (cmd == "verify-as-is" && argc >= 3)
        return Compare("/proc/self/exe", argv[2], argc > 3 ? std::atoi(argv[3]) : 10, false, true);
    if ((cmd == "seal" || cmd == "verify") && argc >= 3)
        return Compare("/proc/self/exe", argv[2], argc > 3 ? std::atoi(argv[3]) : 10, cmd == "seal");
    std::fprintf(stderr,
                 "usage: pdf_sign_bench make OUT.pdf [PAGES] [QUALITY]\n"
                 "       pdf_sign_bench seal IN.pdf [RUNS]\n"
                 "       pdf_sign_bench seal-sm2 IN.pdf [RUNS]\n"
                 "       pdf_sign_bench verify IN.pdf [RUNS]\n"
                 "       pdf_sign_bench many OUT.pdf N [cjk]\n"
                 "       pdf_sign_bench pdfsig-many OUT.pdf N [IN.pdf]\n"
                 "       pdf_sign_bench verify-as-is IN.pdf [RUNS]\n"
                 "       pdf_sign_bench flat OUT.pdf PAGES\n"
                 "       pdf_sign_bench range IN.pdf [RUNS]\n"
                 "       pdf_sign_bench verdicts FILE...\n");
    return 2;
}
