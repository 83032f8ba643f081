/*
 * Prepares library instances for signing tests, moves whole documents through the library's
 * in-memory calls, and signs a document without the library. For the last, SignatureDict reserves
 * fixed-width digits for the range and the contents, and FillSignature overwrites them in place,
 * so no offset in the finished PDF shifts.
 */
#include "SignedDocs.h"

#include <cstdio>

#include "TestSupport.h"

namespace pdftest {

LibPtr ReadyLib(IPdfEvent* event, const std::string& pdf, unsigned int signatureSize) {
    LibPtr lib(IKXPDFLib::CreateInstance(event));
    const std::vector<unsigned char> seal = MakeSealDib(80, 40, 72, 0x0000FF);
    lib->SetSealStream(seal.data(), static_cast<unsigned int>(seal.size()), 1);
    lib->SetSignatureSize(signatureSize);
    LoadBytes(lib.get(), pdf);
    return lib;
}

std::string Bytes(IKXPDFLib* lib) {
    unsigned int n = 0;
    // The call with a null buffer fetches the length; the second call fills the buffer and may
    // change n, hence the resize below.
    if (!lib->GetPDFSteam(nullptr, &n)) return std::string();
    std::string out(n, '\0');
    if (!lib->GetPDFSteam(reinterpret_cast<unsigned char*>(&out[0]), &n)) return std::string();
    out.resize(n);
    return out;
}

bool LoadBytes(IKXPDFLib* lib, std::string bytes) {
    return lib->LoadPDFSteam(reinterpret_cast<unsigned char*>(&bytes[0]), static_cast<unsigned int>(bytes.size())) == 1;
}

namespace {

const char kRangePlaceholder[] = "/ByteRange [0 0000000000 0000000000 0000000000]";
const size_t kContentsCapacity = 8192;

}  // namespace

std::string SignatureDict(const std::string& subFilter) {
    return "<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /" + subFilter + " " + kRangePlaceholder +
           " /Contents <" + std::string(2 * kContentsCapacity, '0') + "> >>";
}

std::string FillSignature(std::string pdf, IPdfEvent* signer) {
    const size_t range = pdf.rfind(kRangePlaceholder);
    if (range == std::string::npos) return pdf;
    const size_t gapStart = pdf.find("/Contents <", range) + 10;
    const size_t gapEnd = pdf.find('>', gapStart) + 1;
    char numbers[64];
    std::snprintf(numbers, sizeof(numbers), "%010zu %010zu %010zu", gapStart, gapEnd, pdf.size() - gapEnd);
    // Offset 14 skips "/ByteRange [0 "; three ten-digit numbers and two spaces make 32 characters,
    // so the length stays the same. This must precede signing, because the range lies within the
    // signed data.
    pdf.replace(range + 14, 32, numbers);
    if (!signer) return pdf;
    const std::string data = pdf.substr(0, gapStart) + pdf.substr(gapEnd);
    std::string sig(kContentsCapacity, '\0');
    unsigned int len = static_cast<unsigned int>(sig.size());
    if (signer->OnSign(0, reinterpret_cast<const unsigned char*>(data.data()), static_cast<unsigned int>(data.size()),
                       reinterpret_cast<unsigned char*>(&sig[0]), &len, 1) != 0)
        return pdf;
    static const char kHex[] = "0123456789ABCDEF";
    for (unsigned int i = 0; i < len; ++i) {
        // Digits start after the "<" at gapStart: byte 0x3F at i = 0 puts "3" at +1 and "F" at +2.
        pdf[gapStart + 1 + 2 * i] = kHex[static_cast<unsigned char>(sig[i]) >> 4];
        pdf[gapStart + 2 + 2 * i] = kHex[static_cast<unsigned char>(sig[i]) & 15];
    }
    return pdf;
}

}  // namespace pdftest
