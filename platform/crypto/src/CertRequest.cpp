#include "CertRequest.h"

#include <openssl/err.h>
#include <openssl/x509.h>

#include <string>
#include <utility>
#include <vector>

#include "Contexts.h"
#include "tirvo_crypto_errors.h"

namespace tc {

namespace {

// Attribute names OpenSSL does not know, as orders write them.
std::string AttributeName(const std::string& key)
{
    if (key == "E" || key == "e" || key == "EMAIL" || key == "email")
        return "emailAddress";
    if (key == "S" || key == "s")
        return "ST";
    return key;
}

// The parts of a distinguished name between unescaped separators, with the
// escapes ("\," "\=" "\\" ...) undone in each part's value; false for a
// dangling escape or a part without a name.
bool SplitName(const std::string& text, char sep, std::vector<std::pair<std::string, std::string>>& parts)
{
    std::string cur;
    std::vector<std::string> raw;
    bool escaped = false;
    for (char c : text) {
        if (escaped) {
            cur += '\\';
            cur += c;
            escaped = false;
        } else if (c == '\\') {
            escaped = true;
        } else if (c == sep) {
            raw.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (escaped)
        return false;
    raw.push_back(cur);
    for (const std::string& part : raw) {
        size_t b = part.find_first_not_of(' ');
        if (b == std::string::npos)
            continue;
        size_t eq = part.find('=');
        if (eq == std::string::npos || eq <= b)
            return false;
        std::string key = part.substr(b, eq - b), raw = part.substr(eq + 1), value;
        while (!key.empty() && key.back() == ' ')
            key.pop_back();
        raw.erase(0, raw.find_first_not_of(' '));
        while (raw.size() > 1 && raw.back() == ' ' && raw[raw.size() - 2] != '\\')
            raw.pop_back();
        for (size_t i = 0; i < raw.size(); ++i)
            value += raw[i] == '\\' && i + 1 < raw.size() ? raw[++i] : raw[i];
        parts.emplace_back(AttributeName(key), value);
    }
    return !parts.empty();
}

// "CN=a,O=b,C=CN" or "/C=CN/O=b/CN=a"; a text without "=" is the common
// name. Names as OpenSSL knows them (short, long or dotted), plus E and S;
// a separator inside a value is escaped with a backslash.
bool ParseSubject(const std::string& text, X509_NAME* name)
{
    if (text.find('=') == std::string::npos)
        return !text.empty()
            && X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, (const unsigned char*)text.c_str(), -1, -1, 0);
    const bool slashes = text[0] == '/';
    std::vector<std::pair<std::string, std::string>> parts;
    if (!SplitName(slashes ? text.substr(1) : text, slashes ? '/' : ',', parts))
        return false;
    for (const auto& p : parts)
        if (!X509_NAME_add_entry_by_txt(name, p.first.c_str(), MBSTRING_UTF8, (const unsigned char*)p.second.c_str(),
                                        -1, -1, 0))
            return false;
    return X509_NAME_entry_count(name) > 0;
}

} // namespace

int BuildRequest(EVP_PKEY* key, const char* subject, Bytes& der)
{
    X509_REQ* req = X509_REQ_new();
    X509_NAME* name = X509_NAME_new();
    MdCtxPtr md(EVP_MD_CTX_new());
    EVP_PKEY_CTX* pctx = nullptr;
    bool sm2 = IsSm2Key(key);
    int rc = TC_ERR_FAILED;
    if (req && name && md) {
        if (!ParseSubject(subject, name)) {
            rc = TC_ERR_BAD_VALUE;
        } else if (X509_REQ_set_version(req, 0) && X509_REQ_set_subject_name(req, name)
                   && X509_REQ_set_pubkey(req, key)
                   && EVP_DigestSignInit_ex(md.get(), &pctx, sm2 ? "SM3" : "SHA256", nullptr, nullptr, key, nullptr) == 1
                   && (!sm2 || EVP_PKEY_CTX_set1_id(pctx, kDefaultSm2Id, 16) == 1)
                   && X509_REQ_sign_ctx(req, md.get()) > 0) {
            unsigned char* p = nullptr;
            int n = i2d_X509_REQ(req, &p);
            if (n > 0) {
                der.assign(p, p + n);
                rc = TC_OK;
            }
            OPENSSL_free(p);
        }
    }
    ERR_clear_error();
    X509_NAME_free(name);
    X509_REQ_free(req);
    return rc;
}

} // namespace tc
