// Helpers for tests that sign, re-parse and verify documents in memory.
#ifndef PDFSIGN_SIGNED_DOCS_H
#define PDFSIGN_SIGNED_DOCS_H

#include <memory>
#include <string>
#include <vector>

#include "FakeEvent.h"
#include "tirvo_pdf_sign.h"

namespace pdftest {

struct LibDeleter {
    void operator()(IKXPDFLib* lib) const { IKXPDFLib::ReleaseInstance(lib); }
};
using LibPtr = std::unique_ptr<IKXPDFLib, LibDeleter>;

// Signs like FakeEvent and records every OnVerify call; answers 0.
class VerifyProbe : public FakeEvent {
public:
    unsigned int verifyCalls = 0;
    int signatureID = -1;
    unsigned int kind = 0xFFFFFFFF;
    std::string verifiedData;
    std::string contents;

    unsigned int OnVerify(int id, unsigned int k, const unsigned char* d, unsigned int len, const unsigned char* c,
                          unsigned int cLen, int) override {
        ++verifyCalls;
        signatureID = id;
        kind = k;
        verifiedData.assign(reinterpret_cast<const char*>(d), len);
        contents.assign(c ? reinterpret_cast<const char*>(c) : "", cLen);
        return 0;
    }
};

// An instance bound to `event` with a 80 x 40 point seal, holding `pdf`.
LibPtr ReadyLib(IPdfEvent* event, const std::string& pdf, unsigned int signatureSize = 256);
// The bytes GetPDFSteam hands out; empty on failure.
std::string Bytes(IKXPDFLib* lib);
// Loads `bytes` into `lib`; true on success.
bool LoadBytes(IKXPDFLib* lib, std::string bytes);

// A signature dictionary with `subFilter`, room for 8 KiB of signature
// and placeholders for its byte range, for FillSignature.
std::string SignatureDict(const std::string& subFilter = "adbe.pkcs7.detached");
// `pdf` with the placeholders of its last SignatureDict filled: the range
// covers the whole file but the contents; with `signer`, what its OnSign
// (mode 0) makes of the two ranges becomes the contents, else they stay zero.
std::string FillSignature(std::string pdf, IPdfEvent* signer);

}  // namespace pdftest

#endif
