#include "platform/stopsignals.h"

#include <QtGlobal>

#include <atomic>
#include <csignal>

#ifndef Q_OS_WIN
#include <pthread.h>
#include <signal.h>
#endif

namespace {

// Written inside the signal handler: only a lock-free atomic is safe there.
std::atomic<int> caughtSignal{0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal flag must be lock-free");

extern "C" void onStopSignal(int signalNumber)
{
    int none = 0;
    caughtSignal.compare_exchange_strong(none, signalNumber);
}

void catchOnce(int signalNumber)
{
#ifdef Q_OS_WIN
    // Windows resets the handler to the default before calling it.
    std::signal(signalNumber, onStopSignal);
#else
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
#endif
}

// The signals that stop a run: Ctrl-C, a termination request and, but on
// Windows, a closed terminal or SSH session.
const int stopSignals[] = {
    SIGINT,
    SIGTERM,
#ifndef Q_OS_WIN
    SIGHUP,
#endif
};

} // namespace

void installStopSignals()
{
    for (const int signalNumber : stopSignals)
        catchOnce(signalNumber);
#ifndef Q_OS_WIN
    // A closed pipe on standard error (a reader like head that has seen
    // enough) shows as a failed write there, which only silences the output.
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
#endif
}

int stopSignal()
{
    return caughtSignal.load();
}

void withStopSignalsBlocked(const std::function<void()>& startThreads)
{
#ifdef Q_OS_WIN
    startThreads();
#else
    sigset_t blocked;
    sigemptyset(&blocked);
    for (const int signalNumber : stopSignals)
        sigaddset(&blocked, signalNumber);
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &blocked, &previous);
    startThreads();
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
#endif
}
