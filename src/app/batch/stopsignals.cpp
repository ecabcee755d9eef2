#include "app/batch/stopsignals.h"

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
    struct sigaction action = {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESETHAND: the second signal takes the default action.
    action.sa_flags = SA_RESETHAND | SA_RESTART;
    sigaction(signalNumber, &action, nullptr);
#endif
}

} // namespace

void installStopSignals()
{
    catchOnce(SIGINT);
    catchOnce(SIGTERM);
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
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &stopSignals, &previous);
    startThreads();
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
#endif
}
