/*
 * Finds which user id owns a TCP socket of this machine. It asks the kernel through
 * NETLINK_SOCK_DIAG and turns to /proc/net/tcp and tcp6 when that is unavailable. Lookup asks for
 * one connection as its other end sees it; Holders dumps the sockets of both families and keeps
 * those of a port on a loopback or any address, and Listeners narrows that to listening ones.
 * Sockets without an inode are left out on either route. Nothing is kept between calls: each
 * request opens and closes its own netlink socket.
 */
#include "PeerOwner.h"

#include <QFile>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <functional>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// NotFound is the kernel's answer and final for Lookup; only Unavailable sends the callers to the
// /proc tables.
enum class DiagResult { Found, NotFound, Unavailable };

// Sends one request through NETLINK_SOCK_DIAG and hands each socket of the
// answer to each; NotFound when the kernel knows no such socket.
DiagResult AskSockDiag(const inet_diag_req_v2& request, bool dump,
                       const std::function<void(const inet_diag_msg&)>& each)
{
    const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0)
        return DiagResult::Unavailable;
    // Header and request go out as one block: the 16 byte header needs no padding, so the request
    // starts where netlink expects the payload.
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message;
    std::memset(&message, 0, sizeof message);
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST | (dump ? NLM_F_DUMP : 0);
    message.request = request;
    sockaddr_nl kernel = {};
    kernel.nl_family = AF_NETLINK;
    // Stays Unavailable until a reply says otherwise, so a failed send, which skips the loop, or a
    // failed first read leads to the file.
    DiagResult result = DiagResult::Unavailable;
    bool done = ::sendto(fd, &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) !=
                static_cast<ssize_t>(sizeof message);
    while (!done) {
        // Aligned because the replies are read in place as nlmsghdr. One read can carry several
        // replies, and a dump can take several reads.
        alignas(nlmsghdr) char buffer[16384];
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0)
            break;
        unsigned int left = static_cast<unsigned int>(got);
        for (const nlmsghdr* reply = reinterpret_cast<const nlmsghdr*>(buffer); !done && NLMSG_OK(reply, left);
             reply = NLMSG_NEXT(reply, left)) {
            if (reply->nlmsg_type == SOCK_DIAG_BY_FAMILY && reply->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg))) {
                each(*static_cast<const inet_diag_msg*>(NLMSG_DATA(reply)));
                result = DiagResult::Found;
                // A request for one socket has one reply; a dump goes on until NLMSG_DONE.
                done = !dump;
            } else if (reply->nlmsg_type == NLMSG_DONE) {
                result = result == DiagResult::Found ? result : DiagResult::NotFound;
                done = true;
            } else if (reply->nlmsg_type == NLMSG_ERROR && reply->nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr))) {
                // Netlink carries errors negated: -2 in the reply becomes 2, ENOENT.
                const int error = -static_cast<const nlmsgerr*>(NLMSG_DATA(reply))->error;
                // No such socket is an answer; anything else (no diagnostics
                // module, not permitted) sends us to the file.
                result = error == ENOENT ? DiagResult::NotFound : DiagResult::Unavailable;
                done = true;
            } else {
                done = true;
            }
        }
    }
    ::close(fd);
    return result;
}

// A full socket of a running program: a closed one (time-wait, orphaned)
// has no inode and the table shows root as its owner.
bool IsFullSocket(int state, quint64 inode, int wanted)
{
    return state == wanted && inode != 0;
}

// The sixteen bytes of an address, IPv4 as IPv4-mapped IPv6.
Q_IPV6ADDR Bytes16(const QHostAddress& address)
{
    bool v4 = false;
    const quint32 ip4 = address.toIPv4Address(&v4);
    return v4 ? QHostAddress(QStringLiteral("::ffff:%1").arg(QHostAddress(ip4).toString())).toIPv6Address()
              : address.toIPv6Address();
}

bool SameAddress(const QHostAddress& a, const QHostAddress& b)
{
    const Q_IPV6ADDR x = Bytes16(a), y = Bytes16(b);
    return std::memcmp(&x, &y, sizeof x) == 0;
}

// "0100007F:1F90" or, in tcp6, 32 hex digits: the words of the address as
// the kernel holds them (in network byte order), then the port in hex.
bool ParseEndpoint(const QByteArray& text, QHostAddress* address, quint16* port)
{
    const int colon = text.indexOf(':');
    // Eight or 32 address digits, the colon and four port digits: 13 or 37 characters in all.
    if ((colon != 8 && colon != 32) || text.size() != colon + 5)
        return false;
    quint8 bytes[16];
    for (int word = 0; word < colon / 8; ++word) {
        bool ok = false;
        // On a little-endian machine "0100007F" reads as 0x0100007F, whose bytes in memory are 7F
        // 00 00 01, the address in network order. The copy keeps those bytes; ntohl below then
        // gives Qt the host order it takes for IPv4.
        const quint32 raw = text.mid(word * 8, 8).toUInt(&ok, 16);
        if (!ok)
            return false;
        std::memcpy(bytes + 4 * word, &raw, 4);
    }
    bool okPort = false;
    // The port is printed in host order, unlike the address: "1F90" is 8080 with no swap.
    const uint p = text.mid(colon + 1).toUInt(&okPort, 16);
    if (!okPort || p > 0xFFFF)
        return false;
    if (colon == 8) {
        quint32 network = 0;
        std::memcpy(&network, bytes, 4);
        address->setAddress(ntohl(network));
    } else {
        address->setAddress(bytes);
    }
    *port = static_cast<quint16>(p);
    return true;
}

bool ReadProcTables(const std::function<void(const PeerOwner::Entry&)>& each)
{
    bool read = false;
    for (const char* name : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        QFile table(QString::fromLatin1(name));
        // A kernel without IPv6 has no tcp6 table; that does not stop the other one.
        if (!table.open(QIODevice::ReadOnly))
            continue;
        read = true;
        PeerOwner::Entry entry;
        while (!table.atEnd()) {
            if (PeerOwner::ParseProcLine(table.readLine(), &entry))
                each(entry);
        }
    }
    return read;
}

bool IsLoopbackOrAny(const QHostAddress& address)
{
    bool v4 = false;
    const quint32 ip4 = address.toIPv4Address(&v4);
    if (v4)
        return ip4 == 0 || (ip4 >> 24) == 127;
    return address.isLoopback() || address == QHostAddress(QHostAddress::AnyIPv6);
}

} // namespace

namespace PeerOwner {

bool ParseProcLine(const QByteArray& line, Entry* entry)
{
    // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode ...
    const QList<QByteArray> fields = line.simplified().split(' ');
    // The inode is field 9, so ten are needed. simplified() folds the column padding, which keeps
    // the indexes fixed. The heading row is turned down below, as "local_address" is no endpoint.
    if (fields.size() < 10)
        return false;
    Entry parsed;
    if (!ParseEndpoint(fields[1], &parsed.local, &parsed.localPort) ||
        !ParseEndpoint(fields[2], &parsed.remote, &parsed.remotePort))
        return false;
    bool okState = false, okUid = false, okInode = false;
    // The state is in hex, so "0A" is 10, TCP_LISTEN; uid and inode are decimal.
    parsed.state = static_cast<int>(fields[3].toUInt(&okState, 16));
    parsed.uid = static_cast<uid_t>(fields[7].toUInt(&okUid));
    parsed.inode = fields[9].toULongLong(&okInode);
    if (!okState || !okUid || !okInode)
        return false;
    *entry = parsed;
    return true;
}

bool MatchesPeer(const Entry& entry, const QHostAddress& local, quint16 localPort, const QHostAddress& peer,
                 quint16 peerPort)
{
    // The ends are crossed because the row wanted is the client's. For a service on port 23838 and
    // a client on 50000 it has local port 50000 and remote port 23838; the row the other way round
    // is the service's own socket and would give the service's uid.
    return entry.localPort == peerPort && entry.remotePort == localPort && SameAddress(entry.local, peer) &&
           SameAddress(entry.remote, local) && IsFullSocket(entry.state, entry.inode, TCP_ESTABLISHED);
}

bool Lookup(const QHostAddress& local, quint16 localPort, const QHostAddress& peer, quint16 peerPort, uid_t* uid)
{
    if (!uid || local.isNull() || peer.isNull())
        return false;
    bool okLocal = false, okPeer = false;
    const quint32 local4 = local.toIPv4Address(&okLocal);
    const quint32 peer4 = peer.toIPv4Address(&okPeer);
    inet_diag_req_v2 request;
    std::memset(&request, 0, sizeof request);
    request.sdiag_protocol = IPPROTO_TCP;
    // All states are asked for, and the callback does the choosing: a connection already closing
    // then counts as an answer of no, not as a reason to read the file.
    request.idiag_states = ~0u;
    request.id.idiag_sport = htons(peerPort);
    request.id.idiag_dport = htons(localPort);
    // IPv4-mapped addresses convert too, so such a pair is asked for as AF_INET. IPv4 fills only
    // the first word of each address; the memset left the rest zero.
    if (okLocal && okPeer) {
        request.sdiag_family = AF_INET;
        request.id.idiag_src[0] = htonl(peer4);
        request.id.idiag_dst[0] = htonl(local4);
    } else {
        request.sdiag_family = AF_INET6;
        const Q_IPV6ADDR src = Bytes16(peer), dst = Bytes16(local);
        std::memcpy(request.id.idiag_src, &src, sizeof src);
        std::memcpy(request.id.idiag_dst, &dst, sizeof dst);
    }
    // No cookie is known beforehand; this value tells the kernel not to compare it.
    request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    bool found = false;
    switch (AskSockDiag(request, false, [&](const inet_diag_msg& diag) {
        // The uid is written even for a socket that is not established, so it counts only when
        // Lookup returns true.
        found = IsFullSocket(diag.idiag_state, diag.idiag_inode, TCP_ESTABLISHED);
        *uid = static_cast<uid_t>(diag.idiag_uid);
    })) {
    case DiagResult::Found:
        return found;
    case DiagResult::NotFound:
        return false;
    case DiagResult::Unavailable:
        break;
    }
    // The file: IPv4 clients in tcp, IPv4-mapped IPv6 clients in tcp6.
    ReadProcTables([&](const Entry& entry) {
        if (!found && MatchesPeer(entry, local, localPort, peer, peerPort)) {
            *uid = entry.uid;
            found = true;
        }
    });
    return found;
}

QList<Entry> Listeners(quint16 port)
{
    QList<Entry> listening;
    for (const Entry& entry : Holders(port))
        if (entry.state == TCP_LISTEN)
            listening.append(entry);
    return listening;
}

QList<Entry> Holders(quint16 port)
{
    QList<Entry> found;
    // Shared by both sources so they filter alike. The state is not tested: a socket that
    // connected out from the port holds it as well as a listener.
    const auto keep = [&](const Entry& entry) {
        if (entry.localPort == port && IsLoopbackOrAny(entry.local) && entry.inode != 0)
            found.append(entry);
    };
    bool diagnosed = true;
    for (int family : {AF_INET, AF_INET6}) {
        inet_diag_req_v2 request;
        std::memset(&request, 0, sizeof request);
        request.sdiag_family = static_cast<quint8>(family);
        request.sdiag_protocol = IPPROTO_TCP;
        request.idiag_states = ~0u;
        const DiagResult result = AskSockDiag(request, true, [&](const inet_diag_msg& diag) {
            Entry entry;
            if (family == AF_INET) {
                entry.local.setAddress(ntohl(diag.id.idiag_src[0]));
                entry.remote.setAddress(ntohl(diag.id.idiag_dst[0]));
            } else {
                entry.local.setAddress(reinterpret_cast<const quint8*>(diag.id.idiag_src));
                entry.remote.setAddress(reinterpret_cast<const quint8*>(diag.id.idiag_dst));
            }
            entry.localPort = ntohs(diag.id.idiag_sport);
            entry.remotePort = ntohs(diag.id.idiag_dport);
            entry.state = diag.idiag_state;
            entry.uid = static_cast<uid_t>(diag.idiag_uid);
            entry.inode = diag.idiag_inode;
            keep(entry);
        });
        diagnosed = diagnosed && result != DiagResult::Unavailable;
    }
    // One family without an answer discards both. The tables cover IPv4 and IPv6, so entries kept
    // from the family that did answer would appear twice.
    if (!diagnosed) {
        found.clear();
        ReadProcTables(keep);
    }
    return found;
}

} // namespace PeerOwner
