// The service's bound on its log. Lines written on behalf of a connection
// (its requests, refusals of its messages, what the libraries log while its
// request is worked on) count against its web origin (the local programs as
// one): each origin may write kPerOrigin bytes a day, all origins together
// kAllOrigins; beyond that their lines are dropped and counted, and a summary
// line names what was dropped, at most once a minute. Lines of the service's
// own (its start, refusals of other accounts, already held to a line a
// second) are not bounded here.
#pragma once

#include <QString>

#include <string>

class LogQuota {
public:
    static constexpr qint64 kPerOrigin = 16LL * 1024 * 1024;
    static constexpr qint64 kAllOrigins = 64LL * 1024 * 1024;
    static constexpr int kSummaryEverySeconds = 60;

    // Sets the bound on this process's log (the limits for tests).
    static void Install(qint64 perOrigin = kPerOrigin, qint64 allOrigins = kAllOrigins);
    // Removes it.
    static void Uninstall();

    // While a scope lives, the lines this thread logs count against origin
    // (an OriginKey); scopes nest.
    class Scope {
    public:
        explicit Scope(const QString& origin);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        std::string m_previous;
        bool m_hadPrevious;
    };
};
