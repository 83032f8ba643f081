/*
 * Supplies the current time from a replaceable function, falling back to the system clock when
 * none is set.
 */
#include "LogClock.h"

#include <atomic>

namespace TCommon {
namespace LogClock {

namespace {
std::atomic<Now> g_now{nullptr};
}

std::chrono::system_clock::time_point Read()
{
    // One load serves both the test and the call, so a concurrent Set(nullptr) cannot come between
    // them.
    Now now = g_now.load();
    return now ? now() : std::chrono::system_clock::now();
}

void Set(Now now)
{
    g_now.store(now);
}

} // namespace LogClock
} // namespace TCommon
