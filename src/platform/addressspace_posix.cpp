#include "platform/addressspace.h"

#include <QFile>

#include <algorithm>
#include <cstdint>

#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

qint64 threadStackSize()
{
    struct rlimit stack;
    if (::getrlimit(RLIMIT_STACK, &stack) == 0 && stack.rlim_cur != RLIM_INFINITY)
        return std::max<qint64>(qint64(stack.rlim_cur), 1 << 20);
    return defaultThreadStack;
}

void shareAllocatorArenasUnderLimit()
{
    // The arenas are glibc's; other C libraries share theirs as they will.
#ifdef __GLIBC__
    struct rlimit limit;
    if (::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        mallopt(M_ARENA_MAX, 2);
#endif
}

qint64 addressSpaceLeft()
{
    struct rlimit limit;
    if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return -1;
    // What is mapped already: the libraries, mostly. Where it cannot be
    // read, a figure measured on the program as it starts.
    qint64 used = 256ll << 20;
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (statm.open(QIODevice::ReadOnly)) {
        bool ok = false;
        const qint64 pages = statm.readLine().split(' ').value(0).toLongLong(&ok);
        if (ok)
            used = pages * ::sysconf(_SC_PAGESIZE);
    }
    return std::max<qint64>(0, qint64(limit.rlim_cur) - used);
}

void adviseLargePages(void* start, qint64 bytes)
{
#ifdef MADV_HUGEPAGE
    // Transparent huge pages of 2 MiB, where the system leaves them to
    // madvise(); elsewhere the call fails and changes nothing.
    constexpr uintptr_t largePage = uintptr_t(2) << 20;
    if (!start || bytes < qint64(largePage))
        return;
    const uintptr_t first = (reinterpret_cast<uintptr_t>(start) + largePage - 1) & ~(largePage - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(start) + uintptr_t(bytes)) & ~(largePage - 1);
    if (end > first)
        ::madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
#else
    (void)start;
    (void)bytes;
#endif
}
