/*
 * Judges the same signed PDF with pdfsig and with the library, and compares the verdicts field by
 * field. SetUp makes one key and certificate in the temporary directory, and the signer built from
 * them also does the verifying on the library's side. MakeNssDatabase copies that identity into an
 * NSS database, which has to exist before SignWithPdfsig is called.
 */
#include "PdfsigPeer.h"

#include <sstream>

#include "SignedDocs.h"

namespace pdftest {

std::map<std::string, bool> PdfsigVerdicts(const std::string& path) {
    std::string report;
    // The exit status is ignored: a report without validation lines simply gives an empty map.
    pdftest::Run("pdfsig -nocert '" + path + "'", &report);
    std::map<std::string, bool> verdicts;
    std::istringstream lines(report);
    std::string line, field;
    while (std::getline(lines, line)) {
        const std::string nameKey = "Signature Field Name: ";
        const std::string validKey = "Signature Validation: ";
        size_t at = line.find(nameKey);
        // The name is remembered until the validation line that follows it in the report.
        if (at != std::string::npos) field = line.substr(at + nameKey.size());
        at = line.find(validKey);
        if (at != std::string::npos) verdicts[field] = line.find("Signature is Valid.", at) != std::string::npos;
    }
    return verdicts;
}

std::vector<Verdict> OurVerdicts(OpenSslSigner* signer, const std::string& pdf) {
    LibPtr lib(IKXPDFLib::CreateInstance(signer));
    std::vector<Verdict> out;
    // A document that fails to load or parse gives an empty list, just like one without
    // signatures; the count check in ExpectAgreement tells them apart from a signed one.
    if (!LoadBytes(lib.get(), pdf) || !lib->ParseSignature()) return out;
    for (int i = 0; i < lib->GetSignatureCount(); ++i) {
        const char* name = lib->GetSignFieldName(i);
        out.push_back({name ? name : "", lib->VerifySignature(i) == 1});
    }
    return out;
}

void PdfsigPeerTest::SetUp() {
    signer = OpenSslSigner::WithNewKey(tmp.File("key.pem"), tmp.File("cert.pem"));
    ASSERT_TRUE(signer);
}

void PdfsigPeerTest::ExpectAgreement(const std::string& pdf, size_t signatures, bool expected) {
    const std::string path = tmp.File("judged.pdf");
    WriteFile(path, pdf);
    const std::map<std::string, bool> theirs = PdfsigVerdicts(path);
    const std::vector<Verdict> ours = OurVerdicts(signer.get(), pdf);
    // Without this check an empty list would skip the loop and pass.
    ASSERT_EQ(signatures, ours.size());
    for (const Verdict& v : ours) {
        SCOPED_TRACE(v.field);
        EXPECT_EQ(expected, v.valid);
        // Must come before at(), which throws when pdfsig did not report the field.
        ASSERT_EQ(1u, theirs.count(v.field));
        EXPECT_EQ(theirs.at(v.field), v.valid);
    }
}

void PdfsigPeerTest::MakeNssDatabase() {
    const std::string nss = tmp.File("nss");
    ASSERT_EQ(0, pdftest::Run("mkdir '" + nss + "' && certutil -N -d 'sql:" + nss + "' --empty-password"));
    // PKCS#12 carries key and certificate together into NSS. The name "signer" becomes the
    // nickname SignWithPdfsig selects, and the password must match the one given to pk12util.
    ASSERT_EQ(0, pdftest::Run("openssl pkcs12 -export -inkey '" + tmp.File("key.pem") + "' -in '" +
                              tmp.File("cert.pem") + "' -name signer -passout pass:pw -out '" + tmp.File("id.p12") +
                              "'"));
    ASSERT_EQ(0, pdftest::Run("pk12util -i '" + tmp.File("id.p12") + "' -d 'sql:" + nss + "' -W pw"));
}

bool PdfsigPeerTest::SignWithPdfsig(const std::string& input, const std::string& output, const std::string& extra,
                                    const std::string& field) {
    std::string out;
    const std::string name = field.empty() ? std::string() : "-add-signature -new-signature-field-name " + field;
    const int rc = pdftest::Run("pdfsig " + name + " -nssdir 'sql:" + tmp.File("nss") + "' -nick signer " + extra +
                                    " '" + input + "' '" + output + "'",
                                &out);
    // EXPECT, since the fatal ASSERT macros cannot be used in a function that returns a value.
    EXPECT_EQ(0, rc) << out;
    return rc == 0;
}

}  // namespace pdftest
