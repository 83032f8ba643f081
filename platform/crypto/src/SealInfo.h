// A seal read from DER SESeal bytes (version 4, or version 1), and the
// builder of version 4 seals used by tirvo-softkey and the tests.
#pragma once

#include <memory>
#include <string>

#include "Der.h"
#include "Ossl.h"
#include "tirvo_crypto.h"

namespace tc {

constexpr size_t kMaxSealSize = 16u << 20;

class SealInfo : public TIRVO_CRYPTO::IKXSealInfo {
public:
    // 0, or TC_ERR_SEAL_PARSE for bytes that are no seal.
    static int Parse(const unsigned char* der, size_t n, std::unique_ptr<SealInfo>& out);
    // Reads the SESeal inside an SES_Signature (v4 or v1).
    static int FromSignature(const unsigned char* der, size_t n, std::unique_ptr<SealInfo>& out);

    const char* GetSealName() override { return m_name.c_str(); }
    const char* GetSealID() override { return m_id.c_str(); }
    unsigned int GetSealType() override { return m_type; }
    const char* GetPictureType() override { return m_pictureType.c_str(); }
    const unsigned char* GetPicture(unsigned int* length) override;
    unsigned int GetWidth() override { return m_width; }
    unsigned int GetHeight() override { return m_height; }
    time_t GetCreateDate() override { return m_created; }
    time_t GetValidStart() override { return m_validStart; }
    time_t GetValidEnd() override { return m_validEnd; }
    const unsigned char* GetSealData(unsigned int* length) override;

    int Version() const { return m_version; }
    const Bytes& MakerCert() const { return m_makerCert; }

private:
    bool ParseSealInfo(const DerReader& parent, const DerItem& item);
    bool ParseProperty(const DerReader& parent, const DerItem& item);
    bool ParsePicture(const DerReader& parent, const DerItem& item);

    Bytes m_data;
    int m_version = 0;
    std::string m_id, m_name, m_pictureType;
    unsigned m_type = 0, m_width = 0, m_height = 0;
    time_t m_created = 0, m_validStart = 0, m_validEnd = 0;
    Bytes m_picture;
    Bytes m_makerCert;
};

struct SealParams {
    std::string esId;
    std::string vid = "TIRVO";
    unsigned type = 1;
    std::string name;
    std::vector<Bytes> userCerts;  // signers allowed to use it (DER)
    time_t created = 0, validStart = 0, validEnd = 0;
    std::string pictureType;       // "png", ...
    Bytes picture;
    unsigned widthMm = 0, heightMm = 0;
};

// DER SESeal version 4 signed by the maker (an SM2 key and certificate).
int BuildSealV4(const SealParams& params, X509* makerCert, EVP_PKEY* makerKey, Bytes& out);

} // namespace tc
