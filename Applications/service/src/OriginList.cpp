/*
 * Decides which configured origin entries may admit a page. Set sorts each entry by its host:
 * names of this computer are refused, literal addresses and entries without a host are admitted,
 * and other names go to an asynchronous QHostInfo lookup. OnLookedUp later refuses or admits a
 * waiting entry and emits Changed. What Set settles itself brings no signal, so it is read from
 * Admitted after the call.
 */
#include "OriginList.h"

#include <QHostInfo>
#include <QNetworkInterface>
#include <QUrl>

#include "TLog.h"

namespace {

// The host of an entry ("http://app.test:*" gives "app.test"); empty when
// the entry is no origin.
QString HostOf(const QString& entry)
{
    QString text = entry;
    // QUrl takes no "*" as a port, so the wildcard has to go before the strict parse.
    if (text.endsWith(QLatin1String(":*")))
        text.chop(2);
    const QUrl url(text, QUrl::StrictMode);
    return url.isValid() ? url.host().toLower() : QString();
}

// "http://127.0.0.1:8080 (or http://[::1]:8080)" for an entry's scheme and port.
QString Instead(const QString& entry)
{
    QString text = entry;
    const bool anyPort = text.endsWith(QLatin1String(":*"));
    if (anyPort)
        text.chop(2);
    const QUrl url(text, QUrl::StrictMode);
    const QString port = anyPort || url.port() < 0 ? QStringLiteral(":PORT") : QStringLiteral(":%1").arg(url.port());
    const QString scheme = url.scheme().isEmpty() ? QStringLiteral("http") : url.scheme().toLower();
    return QStringLiteral("%1://127.0.0.1%2 (or %1://[::1]%2)").arg(scheme, port);
}

} // namespace

bool OriginList::IsLiteral(const QString& host)
{
    QString name = host;
    if (name.startsWith(QLatin1Char('[')) && name.endsWith(QLatin1Char(']')))
        name = name.mid(1, name.size() - 2);
    return !QHostAddress(name).isNull();
}

QString OriginList::NameOfThisComputer(const QString& host)
{
    QString name = host.toLower();
    // "localhost." names the same host.
    if (name.endsWith(QLatin1Char('.')))
        name.chop(1);
    if (name == QLatin1String("localhost") || name.endsWith(QLatin1String(".localhost")))
        return QStringLiteral("localhost names this computer");
    const QString own = QHostInfo::localHostName().toLower();
    const QString domain = QHostInfo::localDomainName().toLower();
    // An entry without a host arrives here as an empty name; the check on own keeps it from
    // matching a computer that reports no name.
    if (!own.isEmpty() && (name == own || (!domain.isEmpty() && name == own + QLatin1Char('.') + domain)))
        return QStringLiteral("it is this computer's own name");
    return QString();
}

bool OriginList::IsThisComputer(const QHostAddress& address, const QList<QHostAddress>& own)
{
    bool v4 = false;
    const quint32 ip4 = address.toIPv4Address(&v4);
    if (v4 && ((ip4 >> 24) == 127 || ip4 == 0))
        return true;
    if (address.isLoopback() || address == QHostAddress(QHostAddress::AnyIPv6))
        return true;
    for (const QHostAddress& mine : own)
        if (address.isEqual(mine, QHostAddress::TolerantConversion))
            return true;
    return false;
}

void OriginList::Set(const QStringList& listed)
{
    // Lookups of the previous list may still be running; their lambdas carry the older number and
    // fail the comparison when they answer.
    const int generation = ++m_generation;
    m_admitted.clear();
    m_pending.clear();
    for (const QString& entry : listed) {
        const QString host = HostOf(entry);
        const QString named = NameOfThisComputer(host);
        if (!named.isEmpty()) {
            Refuse(entry, named);
        } else if (host.isEmpty() || IsLiteral(host)) {
            m_admitted << entry;
        } else {
            m_pending.insert(entry);
            QHostInfo::lookupHost(host, this, [this, entry, generation](const QHostInfo& info) {
                if (generation == m_generation)
                    OnLookedUp(entry, info.addresses());
            });
        }
    }
}

void OriginList::OnLookedUp(const QString& entry, const QList<QHostAddress>& addresses)
{
    // An entry listed twice starts two lookups but is pending once: the first answer settles it
    // and the second stops here.
    if (!m_pending.remove(entry))
        return;
    const QList<QHostAddress> own = QNetworkInterface::allAddresses();
    // One address of this computer among several is enough to refuse the entry, since a browser
    // may pick any of them.
    for (const QHostAddress& address : addresses) {
        if (IsThisComputer(address, own)) {
            Refuse(entry, QStringLiteral("its name resolves to %1, an address of this computer").arg(address.toString()));
            emit Changed();
            return;
        }
    }
    m_admitted << entry;
    emit Changed();
}

void OriginList::Refuse(const QString& entry, const QString& reason)
{
    TLOG_WARNING << "AllowedOrigins: " << entry.toUtf8().constData() << " admits no page: " << reason.toUtf8().constData()
                 << ". Any account of this computer may serve pages there, and a name does not say whose server "
                    "the browser reached (it tries [::1] and 127.0.0.1 in turn). List "
                 << Instead(entry).toUtf8().constData() << " instead and open the page by that address";
}
