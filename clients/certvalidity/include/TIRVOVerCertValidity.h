#pragma once
// Client of the certificate validity web service (SOAP 1.1 over HTTP or
// HTTPS).

#if defined(TIRVOVERCERTVALIDITY_LIBRARY)
#define TIRVO_CERTVALIDITY_API __attribute__((visibility("default")))
#else
#define TIRVO_CERTVALIDITY_API
#endif

extern "C" {

// Asks the service at url (scheme, host, port and path, used unchanged)
// whether the DER certificate cert[0..len) is valid. SM2 certificates go to
// the service's SM2 operation, all others to the general one. Blocks until
// the exchange ends; connecting and receiving have time limits. An https://
// address is verified: the peer's certificate must chain to the system's
// trust store (or to the PEM file named by the environment setting
// TIRVO_CERTVALIDITY_CAFILE) and name the host; otherwise the call fails
// with the runtime's TLS error number. Only an HTTP 200 reply is an answer.
//
// Returns 0 only when the service answered "1" (valid). Otherwise:
//   2  certificate incomplete ("E404")        10 root cannot be verified (-1)
//   11 certificate expired (-2)                12 certificate revoked (-3)
//   13 verification failed ("E403", any answer the service does not define,
//      a missing address or certificate)        14 no CRL configured (-4)
//   8  the answer is missing or not Base64     -5 unexpected failure inside
//   any other value: the SOAP runtime's error number (transport, TLS,
//      fault or unexpected reply) or the HTTP status of a reply other than 200.
TIRVO_CERTVALIDITY_API int VerifyCertValidity(const char* url, const unsigned char* cert, unsigned int len);

// UTF-8 text describing the calling thread's last VerifyCertValidity result
// (empty after a valid verdict). Never null; valid until the same thread's
// next VerifyCertValidity call.
TIRVO_CERTVALIDITY_API const char* GetLastErrorMsg();

} // extern "C"
