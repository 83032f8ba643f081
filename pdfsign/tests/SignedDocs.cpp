#include "SignedDocs.h"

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
    if (!lib->GetPDFSteam(nullptr, &n)) return std::string();
    std::string out(n, '\0');
    if (!lib->GetPDFSteam(reinterpret_cast<unsigned char*>(&out[0]), &n)) return std::string();
    out.resize(n);
    return out;
}

bool LoadBytes(IKXPDFLib* lib, std::string bytes) {
    return lib->LoadPDFSteam(reinterpret_cast<unsigned char*>(&bytes[0]), static_cast<unsigned int>(bytes.size())) == 1;
}

}  // namespace pdftest
