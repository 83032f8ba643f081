// The service's listening sockets: 127.0.0.1 and [::1] of one port, since a
// page's "localhost" may reach either, and an address of the port left free
// is one another account can take. Each listens with the longest backlog the
// system allows. A machine without an IPv6 loopback (no IPv6 at all, or ::1
// not on the loopback interface) has no [::1] that anyone could take: there
// the service listens on 127.0.0.1 alone and says so.
#pragma once

#include <QString>

#include <vector>

namespace LoopbackListen {

struct Result {
    // Listening descriptors (127.0.0.1 first), the caller's to close; empty
    // when the port could not be held whole.
    std::vector<int> fds;
    quint16 port = 0;
    // Whether [::1] is held; false only where the machine has no IPv6 loopback.
    bool ipv6 = false;
    // Why the port could not be held: the address, and who holds it where
    // the kernel's socket table says.
    QString error;
};

// Listens on both loopback addresses of port (a free port, the same on
// both, when port is 0). Nothing stays open when either address fails.
Result Open(quint16 port);

// "cannot listen on 127.0.0.1:23838: it is held by uid 1001 (alice)
// listening on 0.0.0.0:23838" (or "connected from 127.0.0.1:23838 to ...",
// a socket of that address and port that connected out; an IPv6 socket on
// "::" for either address), or that the system does not say who holds it.
QString Holder(const QString& address, quint16 port);

} // namespace LoopbackListen
