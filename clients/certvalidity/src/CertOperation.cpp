#include "CertOperation.h"

#include <memory>

#include "tirvo_crypto.h"

namespace certvalidity {

namespace {

constexpr int kKeyAlgorithmSm2 = 4;

struct ReaderRelease {
    void operator()(TIRVO_CRYPTO::X509Reader* reader) const { TIRVO_CRYPTO::X509ReaderRelease(reader); }
};

} // namespace

Operation ChooseOperation(const unsigned char* der, unsigned int len)
{
    std::unique_ptr<TIRVO_CRYPTO::X509Reader, ReaderRelease> reader(TIRVO_CRYPTO::X509ReaderCreate());
    if (!reader)
        return Operation::General;
    // A certificate that does not parse reports no SM2 key and goes to the
    // general operation, whose service then judges it.
    reader->Load(der, len);
    return reader->GetKeyAlgorithm() == kKeyAlgorithmSm2 ? Operation::Sm2 : Operation::General;
}

} // namespace certvalidity
