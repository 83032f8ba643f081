// An IPdfEvent that answers OnSign with fixed bytes or a fixed code.
#ifndef PDFSIGN_FAKE_EVENT_H
#define PDFSIGN_FAKE_EVENT_H

#include <cstring>
#include <string>

#include "tirvo_pdf_sign.h"

class FakeEvent : public IPdfEvent {
public:
    unsigned int result = 0;       // returned by OnSign
    long long lengthDelta = 0;     // added to the capacity as the returned length when nonzero
    std::string signature = "\x30\x03\x02\x01\x01";  // bytes written when lengthDelta is 0
    unsigned int calls = 0;
    unsigned int mode = 0xFFFFFFFF;
    unsigned int capacity = 0;
    std::string data;

    unsigned int OnSign(unsigned int m, const unsigned char* d, unsigned int len, unsigned char* out,
                        unsigned int* outLen, int final) override {
        ++calls;
        mode = m;
        capacity = *outLen;
        data.assign(reinterpret_cast<const char*>(d), len);
        if (result) return result;
        if (lengthDelta) {
            *outLen = static_cast<unsigned int>(capacity + lengthDelta);
            return 0;
        }
        std::memcpy(out, signature.data(), signature.size());
        *outLen = static_cast<unsigned int>(signature.size());
        return 0;
    }
    unsigned int OnVerify(int, unsigned int, const unsigned char*, unsigned int, const unsigned char*, unsigned int,
                          int) override {
        return 0;
    }
};

#endif
