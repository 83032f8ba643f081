// Handle kinds of the streaming contexts of encryption and envelopes, and
// the one way the library's results reach a caller's TBuffer.
#pragma once

#include <openssl/crypto.h>

#include "Der.h"
#include "Handles.h"
#include "TBuffer.h"
#include "tirvo_crypto_errors.h"

namespace tc {

enum CryptHandleKind {
    H_SYMM_ENCRYPT = H_FREE_FROM,
    H_SYMM_DECRYPT,
    H_PK_ENCRYPT,
    H_ENVELOPE,
    H_DECRYPT_ENVELOPE
};

inline int FillBuffer(TCommon::TBuffer* out, const Bytes& b)
{
    if (!out)
        return TC_ERR_INVALID_PARAM;
    out->Empty();
    if (!b.empty() && !out->Append(b.data(), (unsigned)b.size()))
        return TC_ERR_NO_MEMORY;
    return TC_OK;
}

// Clears bytes that held plaintext or keys.
inline void Wipe(Bytes& b)
{
    if (!b.empty())
        OPENSSL_cleanse(b.data(), b.size());
    b.clear();
}

} // namespace tc
