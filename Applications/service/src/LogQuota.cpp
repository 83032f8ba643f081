/*
 * Bounds how many bytes of log lines may be written per calendar day, for each origin and for all
 * together. A Scope marks the current thread as working for an origin. Gate, which Install
 * registers with the logger, charges that thread's lines to the origin under one mutex and returns
 * whether to keep them. Refused lines are tallied, and a summary goes out through Gate's note
 * argument. Threads outside a Scope are not limited.
 */
#include "LogQuota.h"

#include <QDate>

#include <chrono>
#include <map>
#include <mutex>

#include "TLog.h"

namespace {

// Kept apart from tl_origin because an empty origin is a valid one: it stands for the local
// programs.
thread_local bool tl_scoped = false;
thread_local std::string tl_origin;

struct Dropped {
    qint64 lines = 0;
    qint64 bytes = 0;
};

struct State {
    std::mutex mutex;
    qint64 perOrigin = LogQuota::kPerOrigin;
    qint64 allOrigins = LogQuota::kAllOrigins;
    QDate day;
    std::map<std::string, qint64> used;
    qint64 total = 0;
    // Dropped since the last summary.
    std::map<std::string, Dropped> dropped;
    bool summarized = false;
    std::chrono::steady_clock::time_point lastSummary;
};

State& Shared()
{
    static State* const state = new State;  // lines may come while the process ends
    return *state;
}

// "Dropped 120 lines (3400 bytes) of https://app.test, ...": the lines
// dropped since the last summary, at most eight origins by name.
std::string Summary(State& state, const std::string& when)
{
    const int kMostNamed = 8;
    std::string text = "Log bound: dropped";
    int named = 0;
    for (const auto& entry : state.dropped) {
        if (named == kMostNamed)
            break;
        text += (named++ ? ", " : " ") + std::to_string(entry.second.lines) + " lines (" +
                std::to_string(entry.second.bytes) + " bytes) of " +
                (entry.first.empty() ? std::string("the local programs") : entry.first);
    }
    if (state.dropped.size() > static_cast<size_t>(kMostNamed))
        text += " and of " + std::to_string(state.dropped.size() - kMostNamed) + " more origins";
    text += " " + when + ": each origin may log " + std::to_string(state.perOrigin) + " bytes a day, all together " +
            std::to_string(state.allOrigins) + "; lines dropped later are counted likewise";
    // Starts a new tally, so no dropped line is reported twice; the caller holds the mutex.
    state.dropped.clear();
    state.summarized = true;
    state.lastSummary = std::chrono::steady_clock::now();
    return text;
}

bool SummaryDue(const State& state)
{
    // The first drop after Install is reported at once, later ones only after the interval.
    return !state.dropped.empty() &&
           (!state.summarized || std::chrono::steady_clock::now() - state.lastSummary >=
                                     std::chrono::seconds(LogQuota::kSummaryEverySeconds));
}

bool Gate(size_t size, std::string* note)
{
    if (!tl_scoped)
        return true;
    State& state = Shared();
    std::lock_guard<std::mutex> lock(state.mutex);
    const qint64 bytes = static_cast<qint64>(size);
    const QDate today = QDate::currentDate();
    if (today != state.day) {
        // Must run before state.day is overwritten, as the summary names the day that ended.
        if (!state.dropped.empty())
            *note = Summary(state, "on " + state.day.toString(Qt::ISODate).toStdString());
        state.day = today;
        state.used.clear();
        state.total = 0;
    }
    qint64& used = state.used[tl_origin];
    // With 1000 bytes per origin and 900 used, a line of 100 is kept and one of 101 dropped. A
    // dropped line uses up nothing, so a shorter one may still fit.
    const bool keep = used + bytes <= state.perOrigin && state.total + bytes <= state.allOrigins;
    if (keep) {
        used += bytes;
        state.total += bytes;
    } else {
        Dropped& dropped = state.dropped[tl_origin];
        ++dropped.lines;
        dropped.bytes += bytes;
    }
    if (note->empty() && SummaryDue(state))
        *note = Summary(state, "since the last summary");
    return keep;
}

} // namespace

void LogQuota::Install(qint64 perOrigin, qint64 allOrigins)
{
    State& state = Shared();
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        state.perOrigin = perOrigin;
        state.allOrigins = allOrigins;
        // A null date differs from today, so the next scoped line starts a fresh day.
        state.day = QDate();
        state.used.clear();
        state.total = 0;
        state.dropped.clear();
        state.summarized = false;
    }
    TCommon::TLogger::SetLogGate(Gate);
}

void LogQuota::Uninstall()
{
    TCommon::TLogger::SetLogGate(nullptr);
}

LogQuota::Scope::Scope(const QString& origin) : m_previous(tl_origin), m_hadPrevious(tl_scoped)
{
    tl_origin = origin.toStdString();
    tl_scoped = true;
}

LogQuota::Scope::~Scope()
{
    // Restoring the saved values lets scopes nest, provided they end in reverse order on the
    // thread that opened them.
    tl_origin = m_previous;
    tl_scoped = m_hadPrevious;
}
