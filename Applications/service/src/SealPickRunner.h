// Runs the key-and-seal selection program sealpick for one exchange, one
// at a time (a dialog waits for the user, and the worker with it): a
// private shared memory segment carries the request in and the answer out.
// Its key is a key file made exclusively, under a random name holding the
// process id, in the user's private folder (KeyFolder); file and segment
// are removed after the exchange. The calling worker waits for the program, without a
// time limit; at shutdown every running copy is ended.
#pragma once

#include <QByteArray>
#include <QSharedMemory>
#include <QString>

#include <memory>

namespace SealPickRunner {

// The program: the environment variable TIRVO_SEALPICK when set (tests put
// a stand-in there), else "sealpick" beside the service.
QString ProgramPath();

// The user's private "sealpick/" folder that outlives a run (WorkFolder's
// StateDir), with a final "/"; empty when it cannot be made safe.
QString KeyFolder();

// A new segment (mode 0600) under a key file made exclusively at a random
// name in KeyFolder, set in keyFile; tries fresh names while the key a file
// gives is taken. Null when none could be made.
std::unique_ptr<QSharedMemory> CreateSegment(QString* keyFile);

// Removes the segments and key files that a service no longer running left
// behind (killed during an exchange): they may hold a request or a PIN.
// Returns how many key files were removed.
int RemoveLeftovers();

// Sends request and returns the answer text; a null QByteArray when
// another dialog is open (busy set), the segment could not be made, the
// request does not fit, or shutdown has begun. When the program did not answer, the request itself comes back
// (it names no key). The segment is zeroed before it is released.
QByteArray Exchange(const QByteArray& request, bool* busy = nullptr);

// Ends every running program and refuses new exchanges (service shutdown).
void EndAll();

} // namespace SealPickRunner
