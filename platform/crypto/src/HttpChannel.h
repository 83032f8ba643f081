// One HTTP connection, plain or TLS, whose every wait (host-name look-up,
// connect, TLS handshake, send, receive) ends by one deadline.
#pragma once

#include <chrono>
#include <cstddef>

typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_st SSL;

namespace tc {

// Environment variable naming an extra PEM file of trusted CA certificates
// for https peers, trusted beside the system store.
constexpr const char* kHttpsCaFileSetting = "TIRVO_CRYPTO_CAFILE";

class HttpChannel {
public:
    using Clock = std::chrono::steady_clock;

    explicit HttpChannel(Clock::time_point deadline);
    ~HttpChannel();
    HttpChannel(const HttpChannel&) = delete;
    HttpChannel& operator=(const HttpChannel&) = delete;

    // Connects to host:port. With `tls` the peer must complete a TLS
    // handshake with a certificate that chains to the system store (or to
    // the extra CA file) and names `host`. False on any failure or when the
    // deadline passed.
    bool Open(const char* host, const char* port, bool tls);
    // Sends all n bytes; false on failure or when the deadline passed.
    bool Send(const char* p, size_t n);
    // Bytes read (> 0), 0 when the peer ended the answer, -1 on failure or
    // when the deadline passed.
    long Receive(char* buf, size_t n);

private:
    bool Wait(short events);
    bool Connect(const char* host, const char* port);
    bool StartTls(const char* host);
    // Waits for what the TLS call that returned `rc` needs; false when it failed.
    bool WaitForTls(int rc);

    Clock::time_point m_deadline;
    int m_fd;
    SSL_CTX* m_ctx;
    SSL* m_ssl;
};

} // namespace tc
