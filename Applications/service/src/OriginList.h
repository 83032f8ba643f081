// The web origins the user listed (Server/AllowedOrigins), as far as they can
// be trusted. Any account of this computer may serve pages on its addresses,
// so a page of this computer is trusted only by the very address the user
// listed: a browser that loads "localhost" (or another name of this
// computer) tries [::1] and 127.0.0.1 in turn, and whoever holds the port on
// the address it tries first serves the page. An entry whose host is such a
// name admits nothing: localhost and its subdomains, this computer's own
// host name, and any name that resolves to a loopback, any or own interface
// address. Names are looked up once, when the list is set; until a name's
// answer is in, its entry admits nothing. Each entry refused is logged once
// with the reason and the literal address to list instead.
#pragma once

#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QSet>
#include <QStringList>

class OriginList : public QObject {
    Q_OBJECT
public:
    // Takes the entries as configured and starts the lookups of their names.
    void Set(const QStringList& listed);
    // The entries that may admit a page now.
    QStringList Admitted() const { return m_admitted; }
    // Whether every name has been looked up.
    bool Settled() const { return m_pending.isEmpty(); }

    // Why an entry's host admits no page whatever it resolves to (localhost,
    // a subdomain of it, this computer's host name), or empty.
    static QString NameOfThisComputer(const QString& host);
    // Whether an address resolved from a listed name reaches this computer.
    static bool IsThisComputer(const QHostAddress& address, const QList<QHostAddress>& own);
    // Whether host is written as an address (127.0.0.1, [::1]), not a name.
    static bool IsLiteral(const QString& host);

signals:
    // The admitted entries changed (a lookup came in).
    void Changed();

private:
    void Refuse(const QString& entry, const QString& reason);
    void OnLookedUp(const QString& entry, const QList<QHostAddress>& addresses);

    QStringList m_admitted;
    QSet<QString> m_pending;
    // Bumped by Set: answers of an earlier list are ignored.
    int m_generation = 0;
};
