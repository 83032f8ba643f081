// Object identifiers written into and recognised in OFD signatures, indexed
// by OFD_DIGEST_MODE.
#pragma once

const int kDigestModes = 3;

// Digest of the covered files ("CheckMethod").
extern const char* const CheckMethod[kDigestModes];
// Signature over Signature.xml ("SignatureMethod").
extern const char* const SignatureMethod[kDigestModes];
