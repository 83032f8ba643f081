// Tests that sign with OpenSSL and with pdfsig and compare verdicts with
// pdfsig's own: a fixture holding a fresh key, certificate and NSS database.
#ifndef PDFSIGN_PDFSIG_PEER_H
#define PDFSIGN_PDFSIG_PEER_H

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "OpenSslSigner.h"
#include "TestSupport.h"

namespace pdftest {

// pdfsig's verdict per signature field name: true when "Signature is Valid.".
std::map<std::string, bool> PdfsigVerdicts(const std::string& path);

struct Verdict {
    std::string field;
    bool valid;
};

// Our verdicts, one per signature, through OpenSslSigner::OnVerify.
std::vector<Verdict> OurVerdicts(OpenSslSigner* signer, const std::string& pdf);

class PdfsigPeerTest : public ::testing::Test {
protected:
    void SetUp() override;
    // Our verdicts agree with pdfsig's, and are all `expected`.
    void ExpectAgreement(const std::string& pdf, size_t signatures, bool expected);
    // An NSS database holding the signer's key and certificate as "signer".
    void MakeNssDatabase();
    // pdfsig signs `input` into `output` as a new field `field` (none: `extra`
    // names the field, as "-sign NAME" does).
    bool SignWithPdfsig(const std::string& input, const std::string& output, const std::string& extra = "",
                        const std::string& field = "ByPdfsig");

    TempDir tmp;
    std::unique_ptr<OpenSslSigner> signer;
};

}  // namespace pdftest

#endif
