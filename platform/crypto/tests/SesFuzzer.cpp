// Fuzz target: the electronic-seal readers on outside bytes: SESeal (v4 and
// v1) and SES_Signature, through the part parsers and the seal object the
// public calls hand out.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "SealInfo.h"
#include "SesSignature.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    tc::SealParts seal;
    if (tc::ParseSealParts(data, size, seal) == 0 && seal.whole.size() > size) std::abort();
    tc::SesParts ses;
    if (tc::ParseSesParts(data, size, ses) == 0 && ses.tbs.size() > size) std::abort();

    std::unique_ptr<tc::SealInfo> info;
    if (tc::SealInfo::Parse(data, size, info) == 0 && info) {
        info->GetWidth();
        info->GetHeight();
        info->GetSealType();
    }
    info.reset();
    tc::SealInfo::FromSignature(data, size, info);
    return 0;
}
