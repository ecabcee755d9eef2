#include "platform/stopsignals.h"

#include "platform/stopsignals_system.h"

#include <csignal>

// The signals of standard C++, Ctrl-C and a termination request; there is
// no hangup to catch, nothing to block and no signal that a closed pipe
// would raise. Whether a handler stays after its first signal is the
// system's: where it is reset (Windows, for one) a second signal ends the
// program at once.

void installStopSignals()
{
    for (const int signalNumber : {SIGINT, SIGTERM})
        std::signal(signalNumber, onStopSignal);
}

void withStopSignalsBlocked(const std::function<void()>& startThreads)
{
    startThreads();
}
