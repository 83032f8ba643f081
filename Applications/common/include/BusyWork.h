// Runs a call that may take long (a network check, signing, loading a
// document) on a worker thread while the program keeps repainting under a
// busy cursor. The user's input and the window system's close requests are
// dropped until the call ends, so no second action starts meanwhile.
//
// The call must not touch widgets; it may use everything the caller does not
// use until Run returns.
#pragma once

#include <functional>

namespace BusyWork {

// Returns when work has finished.
void Run(const std::function<void()>& work);

} // namespace BusyWork
