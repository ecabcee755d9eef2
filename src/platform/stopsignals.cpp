#include "platform/stopsignals.h"

#include "platform/stopsignals_system.h"

#include <atomic>

// The flag, the same on every system; what is caught, and how, is in
// stopsignals_posix.cpp and stopsignals_portable.cpp.

namespace {

// Written inside the signal handler: only a lock-free atomic is safe there.
std::atomic<int> caughtSignal{0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal flag must be lock-free");

} // namespace

extern "C" void onStopSignal(int signalNumber)
{
    int none = 0;
    caughtSignal.compare_exchange_strong(none, signalNumber);
}

int stopSignal()
{
    return caughtSignal.load();
}
