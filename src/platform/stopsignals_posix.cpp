#include "platform/stopsignals.h"

#include "platform/stopsignals_system.h"

#include <csignal>

#include <pthread.h>
#include <signal.h>

namespace {

// Ctrl-C, a termination request and a closed terminal or SSH session.
const int stopSignals[] = {SIGINT, SIGTERM, SIGHUP};

void catchOnce(int signalNumber)
{
    // Started ignoring it: `nohup` ignores SIGHUP so that a closed session
    // does not end the run, and a shell's background job ignores Ctrl-C.
    struct sigaction inherited = {};
    if (sigaction(signalNumber, nullptr, &inherited) == 0 && inherited.sa_handler == SIG_IGN)
        return;
    struct sigaction action = {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESETHAND: the second signal takes the default action.
    action.sa_flags = SA_RESETHAND | SA_RESTART;
    sigaction(signalNumber, &action, nullptr);
}

} // namespace

void installStopSignals()
{
    for (const int signalNumber : stopSignals)
        catchOnce(signalNumber);
    // A closed pipe on standard error (a reader like head that has seen
    // enough) shows as a failed write there, which only silences the output.
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
}

void withStopSignalsBlocked(const std::function<void()>& startThreads)
{
    sigset_t blocked;
    sigemptyset(&blocked);
    for (const int signalNumber : stopSignals)
        sigaddset(&blocked, signalNumber);
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &blocked, &previous);
    startThreads();
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}
