// What tirvo-softkey adds to a made key for the tests of encryption and
// key files: an encryption certificate and key, and data files.
#pragma once

#include <string>
#include <vector>

namespace tc {

struct EncCertOptions {
    std::string serial, pin;
    std::string certPem, keyPem;   // import; else issued by the test CA
    std::string commonName;
};

class KeyExtras {
public:
    explicit KeyExtras(std::string root) : m_root(std::move(root)) {}

    // Encryption certificate and private key (sealed under the key's PIN)
    // in the key's first container; replaces those of before.
    int AddEncCert(const EncCertOptions& o, std::string& error);
    int WriteFile(const std::string& serial, const std::string& name, const std::string& from, std::string& error);
    int ListFiles(const std::string& serial, std::vector<std::string>& names, std::string& error);
    // DER certificate of that usage ("sign" or "enc") to a file.
    int ExportCert(const std::string& serial, const std::string& usage, const std::string& out, std::string& error);

private:
    std::string m_root;
};

} // namespace tc
