// PKCS#7 written by other producers: GM/T 0010 content types mixed with the
// PKCS#7 ones, RSA-PSS, ECDSA, EdDSA, BER from streaming encoders and NSS
// (pdfsig). Every fixture is first judged good by an outside checker
// (openssl cms -verify or BouncyCastle's bc-check), then by the library; one
// changed byte must still fail. Algorithms the library cannot check give a
// code, never "invalid".
#include <gtest/gtest.h>
#include <openssl/pem.h>

#include <algorithm>
#include <functional>
#include <regex>

#include "CmsParse.h"
#include "CmsSign.h"
#include "Der.h"
#include "FileUtil.h"
#include "KeyFixture.h"
#include "Ossl.h"

using namespace TIRVO_CRYPTO;
using namespace keyfix;

namespace {

const std::string kBcCheck = std::string(TIRVO_SHARED_DIR) + "/tools/bc-check/bc-check";

// 1 valid, 0 invalid, or the library's code when the check could not run.
int Verdict(const Bytes* data, const Bytes& p7)
{
    IKXVOS* r = nullptr;
    // A null data pointer with length 0 makes the check use the content carried inside the p7, so
    // that form only suits attached signatures; a detached one needs its data passed here.
    int rc = VerifySignatureP7(data ? data->data() : nullptr, data ? (unsigned)data->size() : 0, p7.data(),
                               (unsigned)p7.size(), &r, nullptr, 0);
    if (rc != 0)
        return rc;
    int valid = r->IsValid();
    ReleaseVerification(r);
    return valid;
}

// Re-encodes DER with the nth (document order; -1 the last) OID `from`
// replaced by `to`.
Bytes ReplaceOid(const Bytes& der, const std::string& from, const std::string& to, int nth)
{
    // Finds the index of the last occurrence by counting hits of the encoded OID in the raw bytes:
    // three hits take nth from -1 to 2. With no hit nth stays -1, which seen never equals, so the
    // input comes back with nothing replaced. The count relies on those bytes occurring only as
    // real OID elements, since the walk below counts only these.
    if (nth < 0) {
        Bytes probe = tc::DerOid(from);
        nth = -1;
        for (auto it = der.begin(); (it = std::search(it, der.end(), probe.begin(), probe.end())) != der.end(); ++it)
            ++nth;
    }
    int seen = 0;
    // Rebuilds the tree from the inside out. Each constructed element gets its length from its
    // rewritten content, so the new OID may be shorter or longer than the old one: 1.2.3.4.5 takes
    // 4 content bytes where 1.2.840.10045.4.3.2 takes 8, and the enclosing lengths shrink to
    // match.
    std::function<Bytes(const unsigned char*, size_t)> walk = [&](const unsigned char* p, size_t n) {
        tc::DerReader r(p, n);
        tc::DerItem it;
        Bytes out;
        while (!r.AtEnd() && r.Next(it)) {
            // The order of the conditions matters: seen grows only on a matching OID, so it
            // numbers the matches from 0 across all levels of the recursion, and exactly one of
            // them can equal nth. Bit 0x20 of the tag marks a constructed element, which is
            // entered; a primitive one, an OCTET STRING included, is copied whole and not
            // searched.
            if (it.tag == tc::der::OID && tc::DerToOid(it) == from && seen++ == nth)
                tc::Append(out, tc::DerOid(to));
            else if (it.tag & 0x20)
                tc::Append(out, tc::DerTLV(it.tag, walk(it.content, it.contentLen)));
            else
                tc::Append(out, tc::DerWhole(it));
        }
        return out;
    };
    return walk(der.data(), der.size());
}

// Helpers that share the fixture's work directory: the openssl commands run there with relative
// names, and Path gives the same files to the test code. File names are fixed or derived from the
// signer, so a later fixture overwrites an earlier one; the tests go on with the bytes they have
// already read.
class Producers : public KeyFixture {
protected:
    std::string File(const std::string& name, const Bytes& b)
    {
        testkeys::WriteAll(Path(name), b);
        return Path(name);
    }
    // Checks a fixture outside, then here: valid over the data, invalid after
    // one changed byte of the data and of the signature value.
    void ExpectGood(const std::string& label, const Bytes& data, const Bytes& p7, bool attached, bool byBc)
    {
        SCOPED_TRACE(label);
        std::string sig = File("fixture.p7", p7), content = File("fixture.dat", data), out;
        // Both checkers get the content as a separate file, for attached signatures too. With
        // openssl, -noverify skips only the check of the signer's certificate chain, which a
        // self-signed certificate would fail; the signature itself is still verified.
        if (byBc)
            EXPECT_EQ(0, testkeys::Run(kBcCheck + " cms " + sig + " " + content, &out)) << out;
        else
            EXPECT_EQ(0, testkeys::Run("openssl cms -verify -binary -inform DER -noverify -in " + sig + " -content "
                                           + content + " -out /dev/null",
                                       &out))
                << out;
        EXPECT_EQ(1, Verdict(&data, p7));
        if (attached) {
            EXPECT_EQ(1, Verdict(nullptr, p7));
        }
        // One flipped bit in the middle, byte 1500 of 3000, must give the verdict 0 and not an
        // error code. For an attached signature this also shows that the data passed in counts,
        // not just the content embedded in the p7.
        Bytes other = data;
        other[other.size() / 2] ^= 0x04;
        EXPECT_EQ(0, Verdict(&other, p7));
        tc::ParsedP7 parsed;
        ASSERT_EQ(0, tc::ParseSignedData(p7.data(), p7.size(), parsed));
        // The parser supplies the signature value, and a byte search then finds its place in the
        // encoded message. Flipping a bit there changes no outer length, so the message still
        // parses and the answer has to be "invalid" rather than a parse error. For a 256-byte RSA
        // value it is byte 128 that changes.
        const Bytes& value = parsed.signers.back().signature;
        auto at = std::search(p7.begin(), p7.end(), value.begin(), value.end());
        ASSERT_NE(p7.end(), at);
        Bytes flipped = p7;
        flipped[(size_t)(at - p7.begin()) + value.size() / 2] ^= 0x01;  // inside the signature value
        EXPECT_EQ(0, Verdict(&data, flipped));
    }
    // A self-signed signer made by the openssl command: key file, certificate file.
    void OpensslSigner(const std::string& name, const std::string& newkey)
    {
        // The newkey text goes into the command unquoted on purpose of its callers: it may bring
        // further options, as "ec -pkeyopt ec_paramgen_curve:P-256" does. The name becomes both
        // the file stem and the CN, so it must be a plain word without spaces or slashes.
        Sh(work, "openssl req -x509 -newkey " + newkey + " -nodes -keyout " + name + ".key -out " + name
                     + ".pem -subj /CN=" + name + " -days 5 2>/dev/null");
    }
    Bytes OpensslCms(const std::string& name, const std::string& dataFile, const std::string& options)
    {
        // The openssl command leaves the content out unless the options say -nodetach. With
        // -binary it does not convert line ends, so the digest covers exactly the bytes of the
        // data file.
        Sh(work, "openssl cms -sign -binary -in " + dataFile + " -signer " + name + ".pem -inkey " + name
                     + ".key -outform DER -out " + name + ".p7 " + options);
        return testkeys::ReadAll(Path(name + ".p7"));
    }
};

TEST_F(Producers, GmContentTypesInEveryMixVerify)
{
    // An SM2 signature also hashes an identifier of the signer; distid sets the one used for the
    // certificate's own signature.
    Sh(work, "openssl genpkey -algorithm SM2 -out sm2.key && openssl req -new -x509 -key sm2.key -sm3 -sigopt "
             "distid:1234567812345678 -subj /CN=GmProducer -days 5 -out sm2.pem");
    tc::X509Ptr cert;
    tc::PkeyPtr key;
    ASSERT_EQ(0, tc::ReadPemPair(Path("sm2.pem"), Path("sm2.key"), cert, key));
    Bytes data = testkeys::RandomData(3000, 5);
    Bytes digest;
    ASSERT_TRUE(tc::Digest(EVP_sm3(), data.data(), data.size(), digest));
    // eContentType is the first "data" OID in document order, the content-type
    // attribute the second; the outer type is the first "signedData".
    struct Form {
        const char* name;
        const char* signedType;  // content type when signing (both places)
        const char* eContent;    // eContentType written afterwards, null = as signed
        bool gmOuter;
    } forms[] = {
        {"GM outer and content type, PKCS#7 attribute", tc::kOidData, tc::kOidGmData, true},
        {"GM attribute, PKCS#7 content type", tc::kOidGmData, tc::kOidData, false},
        {"GM everywhere", tc::kOidGmData, nullptr, true},
    };
    for (const Form& f : forms)
        for (bool attached : {false, true}) {
            tc::P7SignParams prm;
            prm.cert = cert.get();
            prm.key = key.get();
            prm.md = EVP_sm3();
            prm.signingTime = time(nullptr);
            prm.contentType = f.signedType;
            Bytes p7;
            // The digest is handed over ready made, and the content is passed only to be embedded;
            // a null pointer gives the detached form of the same signature.
            ASSERT_EQ(0, tc::BuildSignedData(prm, digest, attached ? &data : nullptr, p7));
            // Changing these types after signing keeps the signature good, because it covers the
            // signed attributes and neither eContentType nor the outer type. In the first form
            // both places are signed as kOidData; replacing match 0 turns eContentType into the GM
            // type, while match 1, the signed attribute, stays as it was.
            if (f.eContent)
                p7 = ReplaceOid(p7, f.signedType, f.eContent, 0);
            if (f.gmOuter)
                p7 = ReplaceOid(p7, tc::kOidSignedData, tc::kOidGmSignedData, 0);
            ExpectGood(std::string(f.name) + (attached ? ", attached" : ", detached"), data, p7, attached, true);
        }
}

TEST_F(Producers, RsaPssEcdsaAndBerFromOpensslVerify)
{
    Bytes data = testkeys::RandomData(5000, 9);
    std::string dataFile = File("data.bin", data);
    OpensslSigner("rsa", "rsa:2048");
    OpensslSigner("p256", "ec -pkeyopt ec_paramgen_curve:P-256");
    OpensslSigner("p384", "ec -pkeyopt ec_paramgen_curve:P-384");
    struct Row {
        const char* name;
        const char* signer;
        std::string options;
        bool attached;
    } rows[] = {
        {"RSA-PSS", "rsa", "-keyopt rsa_padding_mode:pss", false},
        {"RSA-PSS SHA-384, salt 20", "rsa", "-md sha384 -keyopt rsa_padding_mode:pss -keyopt rsa_pss_saltlen:20", true},
        {"ECDSA P-256", "p256", "", false},
        {"ECDSA P-384 SHA-384", "p384", "-md sha384 -nodetach", true},
        {"BER, streamed with indefinite lengths", "rsa", "-stream -nodetach", true},
        {"BER, streamed and detached", "p256", "-stream", false},
    };
    for (const Row& row : rows) {
        // Adds -nodetach to an attached row that does not already have it, as for the PSS row with
        // salt 20; the P-384 row brings its own.
        Bytes p7 = OpensslCms(row.signer, dataFile, row.options + (row.attached && row.options.find("nodetach") ==
                                                                            std::string::npos ? " -nodetach" : ""));
        ASSERT_FALSE(p7.empty()) << row.name;
        if (std::string(row.name).compare(0, 3, "BER") == 0) {
            // The second byte of the message is the length of the outer SEQUENCE, and 0x80 there
            // means an indefinite length, which DER forbids. Without this check a fixture that
            // came out as plain DER would pass without testing BER.
            EXPECT_EQ(0x80, p7[1]) << row.name << ": the fixture has an indefinite length";
        }
        ExpectGood(row.name, data, p7, row.attached, false);
    }
}

// Ed25519 (SHA-512) and Ed448 (SHAKE256, 512 bits) signers with signed
// attributes; the openssl command cannot make them, BouncyCastle judges them.
// Ed448 over a SHA-512 digest is refused (Ed448 goes with SHAKE256 only):
// a combination the library does not check, not a signature found false.
TEST_F(Producers, EdDsaSignersVerify)
{
    Bytes data = testkeys::RandomData(2000, 3);
    // A detached SignedData by the signer `alg` over data's digest by `md`.
    auto edP7 = [&](const char* alg, const EVP_MD* md, const std::string& mdOid) {
        tc::X509Ptr cert;
        tc::PkeyPtr key;
        EXPECT_EQ(0, tc::ReadPemPair(Path(std::string(alg) + ".pem"), Path(std::string(alg) + ".key"), cert, key));
        Bytes digest(64);
        tc::MdCtxPtr h(EVP_MD_CTX_new());
        EXPECT_EQ(1, EVP_DigestInit_ex(h.get(), md, nullptr));
        EXPECT_EQ(1, EVP_DigestUpdate(h.get(), data.data(), data.size()));
        // SHAKE256 has no fixed output size, so the 64 bytes are asked for explicitly; SHA-512
        // yields 64 by itself. The buffer is sized for these two digests.
        EXPECT_EQ(1, (EVP_MD_get_flags(md) & EVP_MD_FLAG_XOF) ? EVP_DigestFinalXOF(h.get(), digest.data(), 64)
                                                                : EVP_DigestFinal_ex(h.get(), digest.data(), nullptr));
        auto attr = [](const char* oid, const Bytes& v) { return tc::DerSeq({tc::DerOid(oid), tc::DerSetOf({v})}); };
        Bytes attrs = tc::DerSetOf({attr(tc::kOidContentType, tc::DerOid(tc::kOidData)),
                                    attr(tc::kOidMessageDigest, tc::DerOctets(digest))});
        tc::SignCtx s;
        Bytes sig;
        // No digest is given for signing, as Ed25519 and Ed448 hash the message internally. The md
        // parameter only shapes the message-digest attribute and the algorithm named beside it.
        EXPECT_TRUE(s.InitSign(key.get(), nullptr, tc::PickId(nullptr, 0)) && s.Update(attrs.data(), attrs.size())
                    && s.FinalSign(sig));
        // OpenSSL's i2d functions are called twice: with null for the length that sizes the
        // buffer, then to write. The second call advances the pointer it gets, hence the separate
        // w.
        Bytes issuer(i2d_X509_NAME(X509_get_issuer_name(cert.get()), nullptr)),
            serial(i2d_ASN1_INTEGER(X509_get0_serialNumber(cert.get()), nullptr));
        unsigned char* w = issuer.data();
        i2d_X509_NAME(X509_get_issuer_name(cert.get()), &w);
        w = serial.data();
        i2d_ASN1_INTEGER(X509_get0_serialNumber(cert.get()), &w);
        // CMS signs the attributes encoded as a SET OF but stores them under an implicit [0] tag.
        // Only the first byte differs, so it is swapped in a copy after signing.
        Bytes signedAttrs = attrs;
        signedAttrs[0] = tc::der::CTX0;
        Bytes digestAlg = tc::DerSeq({tc::DerOid(mdOid)});
        const bool ed448 = std::string(alg) == "ed448";
        Bytes si = tc::DerSeq({tc::DerInt(1), tc::DerSeq({issuer, serial}), digestAlg, signedAttrs,
                               tc::DerSeq({tc::DerOid(ed448 ? "1.3.101.113" : "1.3.101.112")}), tc::DerOctets(sig)});
        Bytes sd = tc::DerSeq({tc::DerInt(1), tc::DerSetOf({digestAlg}), tc::DerSeq({tc::DerOid(tc::kOidData)}),
                               tc::DerTLV(tc::der::CTX0, tc::CertDer(cert.get())), tc::DerSetOf({si})});
        return tc::DerSeq({tc::DerOid(tc::kOidSignedData), tc::DerTLV(tc::der::CTX0, sd)});
    };
    const std::string sha512 = "2.16.840.1.101.3.4.2.3", shake256 = "2.16.840.1.101.3.4.2.12";
    OpensslSigner("ed25519", "ed25519");
    OpensslSigner("ed448", "ed448");
    ExpectGood("ed25519", data, edP7("ed25519", EVP_sha512(), sha512), false, true);
    ExpectGood("ed448", data, edP7("ed448", EVP_shake256(), shake256), false, true);
    EXPECT_EQ(TC_ERR_UNKNOWN_ALGORITHM, Verdict(&data, edP7("ed448", EVP_sha512(), sha512)));
}

TEST_F(Producers, AlgorithmsTheLibraryCannotCheckGiveACode)
{
    Bytes data = testkeys::RandomData(1000, 4);
    std::string dataFile = File("data.bin", data);
    Sh(work, "openssl genpkey -genparam -algorithm DSA -pkeyopt dsa_paramgen_bits:2048 -out dsa-param.pem 2>/dev/null");
    OpensslSigner("dsa", "param:dsa-param.pem");
    OpensslSigner("p256", "ec -pkeyopt ec_paramgen_curve:P-256");
    Bytes dsa = OpensslCms("dsa", dataFile, "");
    // The self-signed certificate names the same ECDSA algorithm and comes earlier in the message.
    // Taking the last match changes the signer's signature algorithm and leaves the certificate
    // intact.
    Bytes unknownOid = ReplaceOid(OpensslCms("p256", dataFile, ""), "1.2.840.10045.4.3.2", "1.2.3.4.5", -1);
    EXPECT_EQ(TC_ERR_UNKNOWN_ALGORITHM, Verdict(&data, dsa));
    EXPECT_EQ(TC_ERR_UNKNOWN_ALGORITHM, Verdict(&data, unknownOid));
}

// A minimal one-page PDF with a correct cross-reference table.
Bytes MinimalPdf()
{
    // The stream's /Length of 30 is the 29 characters of drawing operators plus the line break; it
    // must be updated with the text.
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R /Resources << >> >>",
        "<< /Length 30 >>\nstream\n0 0 1 rg 100 100 200 100 re f\nendstream"};
    std::string pdf = "%PDF-1.7\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < objects.size(); ++i) {
        // Offsets are taken before each object is appended; the first is 9, just after the header
        // line.
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    size_t xref = pdf.size();
    pdf += "xref\n0 5\n0000000000 65535 f \n";
    for (size_t o : offsets) {
        char line[32];
        // A cross-reference entry must be exactly 20 bytes, which is why a space precedes the line
        // break: "0000000009 00000 n " and the newline.
        snprintf(line, sizeof line, "%010zu 00000 n \n", o);
        pdf += line;
    }
    pdf += "trailer\n<< /Size 5 /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return Bytes(pdf.begin(), pdf.end());
}

// Every signature of a PDF signed by pdfsig (NSS, which writes BER).
TEST_F(Producers, PdfsigSignaturesVerify)
{
    OpensslSigner("nss", "rsa:2048");
    Sh(work, "mkdir nssdb && certutil -N -d sql:nssdb --empty-password && openssl pkcs12 -export -inkey nss.key -in "
             "nss.pem -name signer -passout pass:pw -out id.p12 && pk12util -i id.p12 -d sql:nssdb -W pw >/dev/null");
    File("plain.pdf", MinimalPdf());
    Sh(work, "pdfsig -add-signature -nssdir sql:nssdb -nick signer -new-signature-field-name First plain.pdf one.pdf"
             " && pdfsig -add-signature -nssdir sql:nssdb -nick signer -new-signature-field-name Second one.pdf two.pdf");
    Bytes pdf = testkeys::ReadAll(Path("two.pdf"));
    // The string keeps every byte, zeros included, so positions in the text are also positions in
    // the file.
    std::string text(pdf.begin(), pdf.end());
    std::regex range("/ByteRange\\s*\\[\\s*(\\d+)\\s+(\\d+)\\s+(\\d+)\\s+(\\d+)\\s*\\]");
    int count = 0;
    for (std::sregex_iterator it(text.begin(), text.end(), range), end; it != end; ++it) {
        size_t a = std::stoul((*it)[1]), b = std::stoul((*it)[2]), c = std::stoul((*it)[3]), d = std::stoul((*it)[4]);
        // A byte range is two pieces, a with length b and c with length d, around the hex
        // signature. With 0 1000 5000 300 the gap is bytes 1000 to 4999, brackets included, so the
        // hex starts at 1001 and has 3998 digits. The first signature's range may end before the
        // end of the file, as the second was added later.
        ASSERT_TRUE(a == 0 && a + b < c && c + d <= pdf.size());
        Bytes covered(pdf.begin(), pdf.begin() + (long)b);
        covered.insert(covered.end(), pdf.begin() + (long)c, pdf.begin() + (long)(c + d));
        Bytes p7;
        ASSERT_TRUE(tc::FromHex(text.substr(b + 1, c - b - 2), p7));  // between < and >
        ++count;
        SCOPED_TRACE("signature " + std::to_string(count));
        EXPECT_EQ(0x80, p7[1]) << "NSS writes an indefinite length";
        EXPECT_EQ(1, Verdict(&covered, p7));
        covered[covered.size() / 3] ^= 0x01;
        EXPECT_EQ(0, Verdict(&covered, p7));
    }
    // Without this count the test would pass if the expression matched nothing.
    EXPECT_EQ(2, count);
}

} // namespace
