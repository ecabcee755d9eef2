// Linked into the tests of the ThreadSanitizer build only: makes the
// libraries' synchronisation that the sanitizer cannot see either visible to
// it or unnecessary, so that what it reports is about our code.

#include <QMutex>

#include <opencv2/core/utility.hpp>

#include <dlfcn.h>
#include <sanitizer/tsan_interface.h>

// OpenCV hands the bands of cv::parallel_for_ to TBB workers that synchronise
// in code the sanitizer cannot see, so every hand-off would be reported as a
// race, and a suppression broad enough to silence them would also hide real
// races of the bands' bodies with our own threads. Running the bands on the
// calling thread keeps every access on a thread whose hand-offs are seen.
namespace {
const bool openCvSerial = [] {
    cv::setNumThreads(1);
    return true;
}();

template <typename Function>
Function qtCore(const char* symbol)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, symbol));
}
} // namespace

// QMutex waits on a futex inside libQt5Core: under contention the sanitizer
// misses the hand-over of a mutex (the analysis' map mutex, codecLock). Our
// code calls these three out of line; these definitions take its calls, run
// Qt's own and tell the sanitizer what happened. Qt's calls to its own
// mutexes stay direct and unseen.
void QMutex::lock() QT_MUTEX_LOCK_NOEXCEPT
{
    static const auto real = qtCore<void (*)(QMutex*)>("_ZN6QMutex4lockEv");
    real(this);
    __tsan_acquire(this);
}

bool QMutex::tryLock(int timeout) QT_MUTEX_LOCK_NOEXCEPT
{
    static const auto real = qtCore<bool (*)(QMutex*, int)>("_ZN6QMutex7tryLockEi");
    const bool locked = real(this, timeout);
    if (locked)
        __tsan_acquire(this);
    return locked;
}

void QMutex::unlock() noexcept
{
    static const auto real = qtCore<void (*)(QMutex*)>("_ZN6QMutex6unlockEv");
    __tsan_release(this);
    real(this);
}
