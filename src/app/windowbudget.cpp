#include "app/windowbudget.h"

#include "analysis/analysissettings.h"
#include "analysis/threadplan.h"
#include "kernels/parallelloop.h"
#include "platform/addressspace.h"

#include <QSemaphore>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <memory>

namespace {

// Qt's image threads under a limit: enough to share a scaling, and stacks
// that its scaling and conversion loops do not come near.
constexpr int imageThreadsUnderLimit = 2;
constexpr int imageThreadStack = 1 << 20;
constexpr int threadStartMilliseconds = 5000;

} // namespace

WindowBudget planWindowBudget(int jobsAtOnce, qint64 left, int cores, qint64 threadStack)
{
    WindowBudget budget;
    budget.jobsAtOnce = jobsAtOnce;
    if (left < 0)
        return budget;
    budget.limited = true;
    const ThreadPlan plan = planThreads(jobsAtOnce, windowSettings().decoderThreads, cores,
                                        std::max<qint64>(0, left - windowOwnAddressSpace), threadStack);
    budget.jobsAtOnce = plan.jobs;
    budget.parallelThreads = plan.parallelThreads;
    return budget;
}

const WindowBudget& processWindowBudget()
{
    static const WindowBudget budget = [] {
        const WindowBudget planned = planWindowBudget(windowJobsAtOnce, addressSpaceLeft(), QThread::idealThreadCount(),
                                                      threadStackSize());
        if (planned.limited) {
            setParallelThreads(planned.parallelThreads);
            QThreadPool* images = QThreadPool::globalInstance();
            images->setMaxThreadCount(imageThreadsUnderLimit);
            images->setStackSize(imageThreadStack);
            keepPoolThreads(*images, imageThreadsUnderLimit);
        }
        return planned;
    }();
    return budget;
}

int keepPoolThreads(QThreadPool& pool, int count)
{
    count = std::min(count, pool.maxThreadCount());
    pool.setExpiryTimeout(-1);
    // Each task holds its thread until all have one, so that every task
    // gets a thread of its own. Shared: a thread that comes up late still
    // finds them.
    struct Gate
    {
        QSemaphore arrived;
        QSemaphore leave;
    };
    const auto gate = std::make_shared<Gate>();
    for (int i = 0; i < count; ++i) {
        pool.start([gate] {
            gate->arrived.release();
            gate->leave.acquire();
        });
    }
    const int started = gate->arrived.tryAcquire(count, threadStartMilliseconds) ? count : gate->arrived.available();
    gate->leave.release(count);
    return started;
}
