// SIGTERM and SIGINT end the application's event loop, so that a program
// stopped that way leaves by its normal way out and its destructors remove
// its working files. The handler only writes a byte to a socket pair that
// the event loop watches.
#pragma once

class QCoreApplication;

namespace StopSignals {

// Once, after the application object exists; false when the signals keep
// their default action.
bool Install(QCoreApplication* app);

} // namespace StopSignals
