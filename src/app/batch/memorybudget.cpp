#include "app/batch/memorybudget.h"

#include <QFile>

#include <algorithm>

#ifdef Q_OS_UNIX
#include <sys/resource.h>
#include <unistd.h>
#endif
#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {

// What one more decoder thread holds beyond its stack: its own context and
// the pictures in flight, at 1080p.
constexpr qint64 perDecoderThread = 32ll << 20;
constexpr qint64 defaultThreadStack = 8ll << 20;

} // namespace

ThreadPlan planThreads(int jobs, int decoderThreads, int cores, qint64 left, qint64 threadStack)
{
    ThreadPlan plan;
    plan.jobs = std::max(1, jobs);
    cores = std::max(1, cores);
    const auto automaticDecoderThreads = [&] {
        return std::clamp(cores / plan.jobs, 1, largestAutomaticDecoderThreads);
    };
    plan.decoderThreads = decoderThreads == 0 ? automaticDecoderThreads() : decoderThreads;
    plan.parallelThreads = cores;
    if (left < 0) {
        plan.learnAlongside = plan.jobs == 1 || cores > 2 * plan.jobs;
        return plan;
    }

    plan.jobs = int(std::clamp<qint64>(left / addressSpacePer1080pJob, 1, plan.jobs));
    qint64 spare = std::max<qint64>(0, left - plan.jobs * addressSpacePer1080pJob);
    // Half of what is spare for the decoders, half for the parallel loops.
    const qint64 decoderThreadCost = threadStack + perDecoderThread;
    if (decoderThreads == 0)
        plan.decoderThreads = int(std::clamp<qint64>(spare / 2 / plan.jobs / decoderThreadCost, 1,
                                                     automaticDecoderThreads()));
    spare -= qint64(plan.jobs) * std::max(0, plan.decoderThreads - 1) * decoderThreadCost;
    plan.parallelThreads = int(std::clamp<qint64>(spare / std::max<qint64>(1, threadStack), 1, cores));
    if (left < plan.jobs * addressSpacePer1080pJob)
        plan.readAheadPictures = 2;
    return plan;
}

qint64 threadStackSize()
{
#ifdef Q_OS_UNIX
    struct rlimit stack;
    if (::getrlimit(RLIMIT_STACK, &stack) == 0 && stack.rlim_cur != RLIM_INFINITY)
        return std::max<qint64>(qint64(stack.rlim_cur), 1 << 20);
#endif
    return defaultThreadStack;
}

void shareAllocatorArenasUnderLimit()
{
#if defined(Q_OS_UNIX) && defined(__GLIBC__)
    struct rlimit limit;
    if (::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        mallopt(M_ARENA_MAX, 2);
#endif
}

qint64 addressSpaceLeft()
{
#ifdef Q_OS_UNIX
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
#else
    return -1;
#endif
}
