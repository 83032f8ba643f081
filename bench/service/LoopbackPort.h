// A port free on both loopback addresses (the service holds both), for the
// service benchmarks; 0 when none was found.
#pragma once

#include <QHostAddress>
#include <QTcpServer>

inline quint16 FreeLoopbackPort()
{
    for (int i = 0; i < 16; ++i) {
        QTcpServer probe, probe6;
        probe.listen(QHostAddress::LocalHost, 0);
        if (probe6.listen(QHostAddress::LocalHostIPv6, probe.serverPort()) ||
            probe6.serverError() != QAbstractSocket::AddressInUseError)
            return probe.serverPort();
    }
    return 0;
}
