#include "platform/addressspace.h"

#include <QFile>

#include <algorithm>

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
