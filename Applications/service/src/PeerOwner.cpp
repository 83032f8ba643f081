#include "PeerOwner.h"

#include <QFile>
#include <QList>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

enum class DiagResult { Found, NotFound, Unavailable };

// One exact lookup through NETLINK_SOCK_DIAG: the socket whose source is
// the peer and whose destination is our end.
DiagResult AskSockDiag(quint32 local, quint16 localPort, quint32 peer, quint16 peerPort, uid_t* uid)
{
    const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0)
        return DiagResult::Unavailable;
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message;
    std::memset(&message, 0, sizeof message);
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST;
    message.request.sdiag_family = AF_INET;
    message.request.sdiag_protocol = IPPROTO_TCP;
    message.request.idiag_states = ~0u;
    message.request.id.idiag_sport = htons(peerPort);
    message.request.id.idiag_dport = htons(localPort);
    message.request.id.idiag_src[0] = htonl(peer);
    message.request.id.idiag_dst[0] = htonl(local);
    message.request.id.idiag_if = 0;
    message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    sockaddr_nl kernel = {};
    kernel.nl_family = AF_NETLINK;
    DiagResult result = DiagResult::Unavailable;
    if (::sendto(fd, &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) ==
        static_cast<ssize_t>(sizeof message)) {
        alignas(nlmsghdr) char buffer[8192];
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        const nlmsghdr* reply = reinterpret_cast<const nlmsghdr*>(buffer);
        if (got > 0 && NLMSG_OK(reply, static_cast<unsigned int>(got))) {
            if (reply->nlmsg_type == SOCK_DIAG_BY_FAMILY &&
                reply->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg))) {
                const auto* diag = static_cast<const inet_diag_msg*>(NLMSG_DATA(reply));
                *uid = static_cast<uid_t>(diag->idiag_uid);
                result = DiagResult::Found;
            } else if (reply->nlmsg_type == NLMSG_ERROR &&
                       reply->nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr))) {
                const int error = -static_cast<const nlmsgerr*>(NLMSG_DATA(reply))->error;
                // No such socket is an answer; anything else (no diagnostics
                // module, not permitted) sends us to the file.
                result = error == ENOENT ? DiagResult::NotFound : DiagResult::Unavailable;
            }
        }
    }
    ::close(fd);
    return result;
}

// "0100007F:1F90" (address in the kernel's byte order as hex, port in hex).
bool ParseEndpoint(const QByteArray& text, quint32* address, quint16* port)
{
    const int colon = text.indexOf(':');
    if (colon != 8 || text.size() != 13)
        return false;
    bool okAddress = false, okPort = false;
    const quint32 raw = text.left(colon).toUInt(&okAddress, 16);
    const uint p = text.mid(colon + 1).toUInt(&okPort, 16);
    if (!okAddress || !okPort || p > 0xFFFF)
        return false;
    // The file prints the 32-bit word as the kernel holds it (network order).
    *address = ntohl(raw);
    *port = static_cast<quint16>(p);
    return true;
}

} // namespace

namespace PeerOwner {

bool MatchProcLine(const QByteArray& line, quint32 local, quint16 localPort, quint32 peer, quint16 peerPort, uid_t* uid)
{
    // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid ...
    const QList<QByteArray> fields = line.simplified().split(' ');
    if (fields.size() < 8)
        return false;
    quint32 srcAddress = 0, dstAddress = 0;
    quint16 srcPort = 0, dstPort = 0;
    if (!ParseEndpoint(fields[1], &srcAddress, &srcPort) || !ParseEndpoint(fields[2], &dstAddress, &dstPort))
        return false;
    if (srcAddress != peer || srcPort != peerPort || dstAddress != local || dstPort != localPort)
        return false;
    bool ok = false;
    const uint owner = fields[7].toUInt(&ok);
    if (!ok)
        return false;
    *uid = static_cast<uid_t>(owner);
    return true;
}

bool Lookup(const QHostAddress& local, quint16 localPort, const QHostAddress& peer, quint16 peerPort, uid_t* uid)
{
    bool okLocal = false, okPeer = false;
    const quint32 local4 = local.toIPv4Address(&okLocal);
    const quint32 peer4 = peer.toIPv4Address(&okPeer);
    if (!okLocal || !okPeer || !uid)
        return false;
    switch (AskSockDiag(local4, localPort, peer4, peerPort, uid)) {
    case DiagResult::Found:
        return true;
    case DiagResult::NotFound:
        return false;
    case DiagResult::Unavailable:
        break;
    }
    QFile table(QStringLiteral("/proc/net/tcp"));
    if (!table.open(QIODevice::ReadOnly))
        return false;
    table.readLine();
    while (!table.atEnd()) {
        if (MatchProcLine(table.readLine(), local4, localPort, peer4, peerPort, uid))
            return true;
    }
    return false;
}

} // namespace PeerOwner
