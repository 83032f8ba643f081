// The clock of the log writer; tests replace it to cross midnight.
#pragma once

#include <chrono>

namespace TCommon {
namespace LogClock {

using Now = std::chrono::system_clock::time_point (*)();

std::chrono::system_clock::time_point Read();
// nullptr restores the system clock.
void Set(Now now);

} // namespace LogClock
} // namespace TCommon
