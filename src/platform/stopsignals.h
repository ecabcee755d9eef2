#pragma once

#include <functional>

// Turns an interrupt (Ctrl-C), a termination request or a hangup (a closed
// terminal or SSH session) into a flag that the main thread polls, so that
// the run can cancel its jobs and clean up. The first signal of each kind is
// caught; a second one of the same kind ends the program at once, as if
// nothing were caught. One that the program was started ignoring stays
// ignored (`nohup`, a shell's background job). SIGPIPE is ignored: a
// closed pipe on standard error only ends the output there.
void installStopSignals();

// The signal that asked the program to stop, or 0.
int stopSignal();

// Runs startThreads with the stop signals blocked. The threads that it
// starts, and the threads that those start (decoder and OpenCV threads),
// inherit the block, so the signals reach only the calling thread, which
// polls the flag; no signal waits forever on a thread that sleeps in a
// library.
void withStopSignalsBlocked(const std::function<void()>& startThreads);
