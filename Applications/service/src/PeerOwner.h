// Who is at the other end of a loopback TCP connection, and who listens on a
// loopback port: the owner of the socket, as the kernel's socket table
// records it. Loopback TCP says nothing of the account that connects; this
// lookup does. Only a full socket names an owner: one that has closed (a
// time-wait entry, owned by root with no inode) names nobody.
#pragma once

#include <QHostAddress>
#include <QList>

#include <sys/types.h>

namespace PeerOwner {

// One data line of /proc/net/tcp or /proc/net/tcp6.
struct Entry {
    QHostAddress local;
    quint16 localPort = 0;
    QHostAddress remote;
    quint16 remotePort = 0;
    int state = 0;
    uid_t uid = 0;
    quint64 inode = 0;
};

// The uid owning the established socket at peer:peerPort that is connected
// to local:localPort (IPv4 or IPv6) on this computer. Asks the kernel's socket
// diagnostics first and reads /proc/net/tcp and tcp6 when those are not
// available. False when no such full socket is found or neither source can
// be read.
bool Lookup(const QHostAddress& local, quint16 localPort, const QHostAddress& peer, quint16 peerPort, uid_t* uid);

// The sockets listening on a loopback or any address at port, IPv4 and
// IPv6, with their owners (local, localPort, uid); empty when there is none
// or the table cannot be read.
QList<Entry> Listeners(quint16 port);
// Every full socket on a loopback or any address at port, in any state
// (listening, or connected from that port), with its owner and both ends.
QList<Entry> Holders(quint16 port);

// Whether a table entry is the established, full socket of peer:peerPort
// connected to local:localPort (IPv4 peers may show as IPv4-mapped IPv6).
bool MatchesPeer(const Entry& entry, const QHostAddress& local, quint16 localPort, const QHostAddress& peer,
                 quint16 peerPort);

// Parses one data line of /proc/net/tcp or tcp6; false for the header and
// anything malformed.
bool ParseProcLine(const QByteArray& line, Entry* entry);

} // namespace PeerOwner
