#include "LoopbackListen.h"

#include <QHostAddress>
#include <QStringList>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include "PeerOwner.h"

namespace {

// A fresh port for the second address may be taken there: a few tries.
const int kPortTries = 16;

QString UserName(uid_t uid)
{
    passwd entry;
    passwd* found = nullptr;
    char buffer[4096];
    if (getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_name)
        return QString::fromLocal8Bit(found->pw_name);
    return QString();
}

// A listening socket on address:port; -1 with errno set when it fails.
int ListenOn(int family, quint16 port, quint16* bound)
{
    const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    const int on = 1;
    // A restart finds the last run's connections in time-wait: they do not
    // hold the port against a listener (a listener of anyone still does).
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_storage address = {};
    socklen_t length = 0;
    if (family == AF_INET) {
        auto* in = reinterpret_cast<sockaddr_in*>(&address);
        in->sin_family = AF_INET;
        in->sin_port = htons(port);
        in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        length = sizeof *in;
    } else {
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&address);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(port);
        in6->sin6_addr = in6addr_loopback;
        length = sizeof *in6;
    }
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd, SOMAXCONN) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    *bound = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in*>(&address)->sin_port
                                     : reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
    return fd;
}

QString Failure(const QString& address, quint16 port, int error)
{
    if (error == EADDRINUSE)
        return LoopbackListen::Holder(address, port);
    return QStringLiteral("cannot listen on %1:%2: %3").arg(address).arg(port).arg(QString::fromLocal8Bit(std::strerror(error)));
}

// No IPv6 in the kernel, or no ::1 on the loopback interface: then no one
// can listen on [::1] either.
bool NoIpv6Loopback(int error)
{
    return error == EAFNOSUPPORT || error == EADDRNOTAVAIL || error == EPROTONOSUPPORT;
}

// The IPv4 address an address stands for: itself, or an IPv4-mapped IPv6
// one. Qt also calls "::" convertible (to 0.0.0.0): an IPv6 socket there is
// not an IPv4 one.
bool AsIpv4(const QHostAddress& address, quint32* ip4)
{
    if (address.protocol() == QAbstractSocket::IPv4Protocol) {
        *ip4 = address.toIPv4Address();
        return true;
    }
    const Q_IPV6ADDR bytes = address.toIPv6Address();
    for (int i = 0; i < 10; ++i)
        if (bytes[i] != 0)
            return false;
    if (bytes[10] != 0xFF || bytes[11] != 0xFF)
        return false;
    *ip4 = (quint32(bytes[12]) << 24) | (quint32(bytes[13]) << 16) | (quint32(bytes[14]) << 8) | bytes[15];
    return true;
}

// Whether a socket on local keeps others from 127.0.0.1 (ipv6 false) or
// [::1] (ipv6 true) of its port: the same address or the family's any; an
// IPv6 socket on "::" may take IPv4 too.
bool Blocks(const QHostAddress& local, bool ipv6)
{
    const bool anyIpv6 = local.protocol() == QAbstractSocket::IPv6Protocol &&
                         local == QHostAddress(QHostAddress::AnyIPv6);
    quint32 ip4 = 0;
    if (ipv6)
        return anyIpv6 || (local.protocol() == QAbstractSocket::IPv6Protocol &&
                           local == QHostAddress(QHostAddress::LocalHostIPv6));
    return anyIpv6 || (AsIpv4(local, &ip4) && (ip4 == INADDR_LOOPBACK || ip4 == INADDR_ANY));
}

QString Endpoint(const QHostAddress& address, quint16 port)
{
    return (address.protocol() == QAbstractSocket::IPv6Protocol ? QStringLiteral("[%1]:%2")
                                                                 : QStringLiteral("%1:%2"))
        .arg(address.toString())
        .arg(port);
}

// "uid 1001 (alice) listening on 0.0.0.0:23838", or "... connected from
// 127.0.0.1:23838 to 127.0.0.1:80".
QString HolderText(const PeerOwner::Entry& entry)
{
    const QString name = UserName(entry.uid);
    const QString who = QStringLiteral("uid %1%2").arg(entry.uid).arg(name.isEmpty() ? QString()
                                                                                      : QStringLiteral(" (%1)").arg(name));
    if (entry.state == TCP_LISTEN)
        return QStringLiteral("%1 listening on %2").arg(who, Endpoint(entry.local, entry.localPort));
    return QStringLiteral("%1 connected from %2 to %3")
        .arg(who, Endpoint(entry.local, entry.localPort), Endpoint(entry.remote, entry.remotePort));
}

} // namespace

namespace LoopbackListen {

QString Holder(const QString& address, quint16 port)
{
    QStringList holders;
    const bool ipv6 = address.startsWith(QLatin1Char('['));
    for (const PeerOwner::Entry& entry : PeerOwner::Holders(port))
        if (Blocks(entry.local, ipv6))
            holders << HolderText(entry);
    if (holders.isEmpty())
        return QStringLiteral("cannot listen on %1:%2: it is in use, and the system does not say by whom")
            .arg(address)
            .arg(port);
    return QStringLiteral("cannot listen on %1:%2: it is held by %3").arg(address).arg(port).arg(holders.join(", "));
}

Result Open(quint16 port)
{
    Result result;
    for (int attempt = 0; attempt < (port == 0 ? kPortTries : 1); ++attempt) {
        quint16 bound = 0;
        const int v4 = ListenOn(AF_INET, port, &bound);
        if (v4 < 0) {
            result.error = Failure(QStringLiteral("127.0.0.1"), port, errno);
            return result;
        }
        quint16 bound6 = 0;
        const int v6 = ListenOn(AF_INET6, bound, &bound6);
        if (v6 >= 0 || NoIpv6Loopback(errno)) {
            result.fds.push_back(v4);
            if (v6 >= 0)
                result.fds.push_back(v6);
            result.port = bound;
            result.ipv6 = v6 >= 0;
            result.error.clear();
            return result;
        }
        const int error = errno;
        ::close(v4);
        result.error = Failure(QStringLiteral("[::1]"), bound, error);
        // A port the system chose may be taken on [::1] only: another one.
        if (port != 0 || error != EADDRINUSE)
            break;
    }
    return result;
}

} // namespace LoopbackListen
