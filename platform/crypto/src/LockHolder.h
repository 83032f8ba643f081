// Who holds an flock on a file, as the kernel lists it in /proc/locks, and
// whether that process is still at work: a waiter waits for a holder that
// runs, sleeps or waits on the disk however slow the machine is, and gives
// up on one that is stopped.
#pragma once

namespace tc {

enum class HolderState {
    Working,  // running, sleeping or in disk I/O
    Stopped,  // stopped by a signal or a tracer
    Unknown,  // not listed, not visible (no /proc, another pid namespace, a list
              // too long to read at once) or an exited leader
};

// The state of the process that holds an flock on the file open at fd.
HolderState FlockHolderState(int fd);

} // namespace tc
