/*
 * Carries bytes over one TCP connection, with or without TLS, under a single deadline set at
 * construction. Open resolves the host, tries its addresses in turn and, if asked, does the TLS
 * handshake; Send and Receive then work on the result. The socket is non-blocking: a call that
 * cannot go on ends in Wait, which polls for what is left until the deadline. A failed Open leaves
 * its socket and TLS objects to the destructor.
 */
#include "HttpChannel.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

namespace tc {

namespace {

using Clock = HttpChannel::Clock;

// A name look-up in a thread of its own, waited for until the deadline: the
// system resolver has no time limit of its own. A look-up still running then
// is left to end by itself and free its answer.
struct Lookup {
    // Guards the fields below. Whichever of done and abandoned is set first decides who frees the
    // answer: the waiting caller or the look-up thread.
    std::mutex lock;
    std::condition_variable ended;
    bool done = false;
    bool abandoned = false;
    struct addrinfo* answer = nullptr;
};

struct addrinfo* Resolve(const char* host, const char* port, Clock::time_point deadline)
{
    struct addrinfo hints = {}, *answer = nullptr;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST;
    if (getaddrinfo(host, port, &hints, &answer) == 0)
        return answer;  // an address needs no look-up
    auto lookup = std::make_shared<Lookup>();
    try {
        // The thread gets its own copies of the names and a share of the Lookup, because it may
        // outlive this call and the caller's strings.
        std::thread([lookup, name = std::string(host), service = std::string(port)] {
            struct addrinfo hints = {}, *found = nullptr;
            hints.ai_socktype = SOCK_STREAM;
            if (getaddrinfo(name.c_str(), service.c_str(), &hints, &found) != 0)
                found = nullptr;
            std::lock_guard<std::mutex> guard(lookup->lock);
            if (lookup->abandoned) {
                if (found)
                    freeaddrinfo(found);
                return;
            }
            lookup->answer = found;
            lookup->done = true;
            lookup->ended.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        return nullptr;
    }
    std::unique_lock<std::mutex> guard(lookup->lock);
    // On a timeout the lock is held again when wait_until returns, so abandoned is set before the
    // thread can store an answer nobody would free.
    if (!lookup->ended.wait_until(guard, deadline, [&] { return lookup->done; })) {
        lookup->abandoned = true;
        return nullptr;
    }
    // Null when the look-up failed; otherwise the caller frees it.
    return lookup->answer;
}

// OpenSSL writes to the socket with write(), which raises SIGPIPE when the
// peer has gone: the signal is held back for this thread and dropped.
class QuietPipe {
public:
    QuietPipe()
    {
        sigemptyset(&m_pipe);
        sigaddset(&m_pipe, SIGPIPE);
        sigset_t pending;
        sigemptyset(&pending);
        // A SIGPIPE already pending was not caused by this object, so the destructor must leave it
        // in place.
        m_wasPending = sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &m_pipe, &m_old);
    }
    ~QuietPipe()
    {
        sigset_t pending;
        sigemptyset(&pending);
        // The signal is taken out before the old mask returns, or it would be delivered at that
        // moment. The zero timeout keeps the call from blocking.
        if (!m_wasPending && sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1) {
            const struct timespec none = {0, 0};
            while (sigtimedwait(&m_pipe, nullptr, &none) < 0 && errno == EINTR) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &m_old, nullptr);
    }
    QuietPipe(const QuietPipe&) = delete;
    QuietPipe& operator=(const QuietPipe&) = delete;

private:
    sigset_t m_pipe, m_old;
    bool m_wasPending = false;
};

bool IsAddress(const char* host)
{
    unsigned char buf[sizeof(struct in6_addr)];
    return inet_pton(AF_INET, host, buf) == 1 || inet_pton(AF_INET6, host, buf) == 1;
}

} // namespace

HttpChannel::HttpChannel(Clock::time_point deadline)
    : m_deadline(deadline), m_fd(-1), m_ctx(nullptr), m_ssl(nullptr)
{
}

HttpChannel::~HttpChannel()
{
    // SSL_set_fd leaves the socket's ownership here, so it is closed separately and once. Both
    // free calls accept null, as after a plain connection.
    SSL_free(m_ssl);
    SSL_CTX_free(m_ctx);
    if (m_fd >= 0)
        close(m_fd);
    // OpenSSL's error queue belongs to the thread, and leftovers could mislead SSL_get_error on a
    // later connection.
    ERR_clear_error();
}

bool HttpChannel::Wait(short events)
{
    for (;;) {
        // Worked out anew for each poll, so interruptions and repeated waits do not extend the
        // deadline. Less than a millisecond left rounds down to 0 and counts as expired.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(m_deadline - Clock::now()).count();
        if (left <= 0)
            return false;
        struct pollfd p = {m_fd, events, 0};
        int n = poll(&p, 1, (int)(left > INT_MAX ? INT_MAX : left));
        if (n < 0 && errno == EINTR)
            continue;
        // An error or hang-up on the socket also gives n > 0; the caller's next socket call then
        // reports it.
        return n > 0;
    }
}

bool HttpChannel::Open(const char* host, const char* port, bool tls)
{
    return Connect(host, port) && (!tls || StartTls(host));
}

// One non-blocking connection attempt per address, within the deadline.
bool HttpChannel::Connect(const char* host, const char* port)
{
    struct addrinfo* res = Resolve(host, port, m_deadline);
    for (struct addrinfo* a = res; a && m_fd < 0; a = a->ai_next) {
        m_fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
        if (m_fd < 0)
            continue;
        int rc = connect(m_fd, a->ai_addr, a->ai_addrlen);
        if (rc != 0 && errno == EINPROGRESS) {
            int err = 0;
            socklen_t len = sizeof err;
            // Writable means just that the attempt has ended; SO_ERROR tells whether it succeeded.
            rc = Wait(POLLOUT) && getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0 ? 0 : -1;
        }
        if (rc != 0) {
            close(m_fd);
            // Back to -1, which lets the loop go on to the next address.
            m_fd = -1;
        }
    }
    if (res)
        freeaddrinfo(res);
    return m_fd >= 0;
}

bool HttpChannel::StartTls(const char* host)
{
    m_ctx = SSL_CTX_new(TLS_client_method());
    if (!m_ctx || SSL_CTX_set_min_proto_version(m_ctx, TLS1_2_VERSION) != 1)
        return false;
    SSL_CTX_set_verify(m_ctx, SSL_VERIFY_PEER, nullptr);
    // A system without a store may still trust the extra file alone.
    if (SSL_CTX_set_default_verify_paths(m_ctx) != 1)
        ERR_clear_error();
    const char* extra = getenv(kHttpsCaFileSetting);
    // The extra file adds to the system's store. If it is set but cannot be loaded, the connection
    // fails instead of going on without it.
    if (extra && *extra && SSL_CTX_load_verify_locations(m_ctx, extra, nullptr) != 1)
        return false;
    m_ssl = SSL_new(m_ctx);
    if (!m_ssl || SSL_set_fd(m_ssl, m_fd) != 1)
        return false;
    X509_VERIFY_PARAM* param = SSL_get0_param(m_ssl);
    // An address is matched against the certificate's IP entries, a name against its host names.
    // The server name extension is sent for names only, as it does not allow addresses.
    if (IsAddress(host)) {
        if (X509_VERIFY_PARAM_set1_ip_asc(param, host) != 1)
            return false;
    } else if (X509_VERIFY_PARAM_set1_host(param, host, 0) != 1 || SSL_set_tlsext_host_name(m_ssl, host) != 1) {
        return false;
    }
    for (;;) {
        const int rc = SSL_connect(m_ssl);
        if (rc == 1)
            return SSL_get_verify_result(m_ssl) == X509_V_OK;
        if (!WaitForTls(rc))
            return false;
    }
}

// Must directly follow the failed call on the same thread, with that call's result. Either
// direction can come up in any TLS call: a read may have to write first, and the reverse.
bool HttpChannel::WaitForTls(int rc)
{
    switch (SSL_get_error(m_ssl, rc)) {
    case SSL_ERROR_WANT_READ:
        return Wait(POLLIN);
    case SSL_ERROR_WANT_WRITE:
        return Wait(POLLOUT);
    default:
        return false;
    }
}

bool HttpChannel::Send(const char* p, size_t n)
{
    while (n > 0) {
        if (m_ssl) {
            QuietPipe quiet;  // plain sends use MSG_NOSIGNAL
            size_t done = 0;
            // OpenSSL wants an unfinished write repeated with the same data, so p and n move on
            // only after success.
            const int rc = SSL_write_ex(m_ssl, p, n, &done);
            if (rc == 1) {
                p += done;
                n -= done;
            } else if (!WaitForTls(rc)) {
                return false;
            }
            continue;
        }
        ssize_t w = send(m_fd, p, n, MSG_NOSIGNAL);
        if (w > 0) {
            p += w;
            n -= (size_t)w;
        } else if (w < 0 && errno == EINTR) {
            continue;
        } else if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!Wait(POLLOUT))
                return false;
        } else {
            return false;
        }
    }
    return true;
}

long HttpChannel::Receive(char* buf, size_t n)
{
    for (;;) {
        if (m_ssl) {
            QuietPipe quiet;  // a renegotiation may write
            size_t got = 0;
            const int rc = SSL_read_ex(m_ssl, buf, n, &got);
            if (rc == 1)
                return (long)got;
            // The peer's proper TLS close gives 0, the end of data. A connection cut without it
            // falls through to -1, so a truncated reply can be told from a complete one.
            if (SSL_get_error(m_ssl, rc) == SSL_ERROR_ZERO_RETURN)
                return 0;
            if (!WaitForTls(rc))
                return -1;
            continue;
        }
        ssize_t r = recv(m_fd, buf, n, 0);
        if (r >= 0)
            return (long)r;
        if (errno == EINTR)
            continue;
        if ((errno == EAGAIN || errno == EWOULDBLOCK) && Wait(POLLIN))
            continue;
        return -1;
    }
}

} // namespace tc
