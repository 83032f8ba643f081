// Who is at the other end of a loopback TCP connection: the owner of the
// peer's socket, as the kernel's socket table records it. Loopback TCP says
// nothing of the account that connects; this lookup does.
#pragma once

#include <QHostAddress>

#include <sys/types.h>

namespace PeerOwner {

// The uid owning the socket at peer:peerPort that is connected to
// local:localPort on this computer (IPv4). Asks the kernel's socket
// diagnostics first and reads /proc/net/tcp when those are not available.
// False when no such socket is found or neither source can be read.
bool Lookup(const QHostAddress& local, quint16 localPort, const QHostAddress& peer, quint16 peerPort, uid_t* uid);

// Parses one data line of /proc/net/tcp; true with the uid when the line's
// local end is peer:peerPort and its remote end local:localPort.
bool MatchProcLine(const QByteArray& line, quint32 local, quint16 localPort, quint32 peer, quint16 peerPort, uid_t* uid);

} // namespace PeerOwner
