#include "kernels/parallelloop.h"

#include <opencv2/core.hpp>
#include <opencv2/core/parallel/parallel_backend.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#if defined(_MSC_VER)
#include <intrin.h>
#endif

namespace {

thread_local int poolThreadIndex = 0; // 0: a thread not of the pool
thread_local bool runningLoop = false;  // inside a task of a spread loop

// Tells the processor that this thread is waiting in a loop, so that it
// spares the core's other thread and power.
inline void relaxProcessor()
{
#if defined(__i386__) || defined(__x86_64__)
    __builtin_ia32_pause();
#elif defined(_M_IX86) || defined(_M_X64)
    _mm_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

// Waits while condition holds, for at most longest.
template <typename Condition, typename Duration>
void spinWhile(const Condition& condition, Duration longest)
{
    const auto start = std::chrono::steady_clock::now();
    for (int round = 0; condition(); ++round) {
        relaxProcessor();
        if ((round & 63) == 63 && std::chrono::steady_clock::now() - start > longest)
            return;
    }
}

// Waits while condition holds, which it does for a few instructions of
// another thread; if that thread lost its processor, gives this one up.
template <typename Condition>
void waitBriefly(const Condition& condition)
{
    spinWhile(condition, std::chrono::microseconds(20));
    while (condition())
        std::this_thread::yield();
}

class ParallelPool : public cv::parallel::ParallelForAPI
{
public:
    explicit ParallelPool(int threads) : threadCount(std::max(1, threads)) {}

    void parallel_for(int tasks, FN_parallel_for_body_cb_t body, void* data) override
    {
        spread(tasks, [&](int task) { body(task, task + 1, data); });
    }

    // Runs the tasks on the caller and on free workers. Loops of several
    // callers run at once, each worker helping the loop with the fewest
    // helpers; a loop started inside a task, or one that finds no free
    // slot, runs in its caller's thread.
    void spread(int tasks, const std::function<void(int)>& run)
    {
        if (tasks <= 1 || threadCount.load() <= 1 || runningLoop || poolThreadIndex != 0) {
            runInCaller(tasks, run);
            return;
        }
        const int available = startWorkers(threadCount.load() - 1);
        if (available == 0) {
            runInCaller(tasks, run);
            return;
        }
        Loop loop(tasks, run);
        int slot = 0;
        for (Loop* empty = nullptr; slot < slotCount; ++slot, empty = nullptr) {
            if (slots[slot].compare_exchange_strong(empty, &loop))
                break;
        }
        if (slot == slotCount) {
            runInCaller(tasks, run);
            return;
        }
        activeLoops.fetch_add(1);
        posted.fetch_add(1);
        {
            std::lock_guard<std::mutex> lock(sleepMutex);
            for (int k = std::min({available, tasks - 1, sleepers}); k > 0; --k)
                wake.notify_one();
        }
        runningLoop = true;
        runTasks(loop);
        runningLoop = false;
        // Workers that found the loop have counted themselves as helpers
        // before they leave joining; after that none can find it any more.
        slots[slot].store(nullptr);
        activeLoops.fetch_sub(1);
        waitBriefly([&] { return joining.load() != 0; });
        // The helpers' last tasks are usually about to end.
        spinWhile([&] { return loop.helpers.load() != 0; }, spinTime);
        {
            // Also when helpers is 0 already: the last helper may still be
            // inside leave(), holding the mutex that ends with the loop.
            std::unique_lock<std::mutex> lock(loop.doneMutex);
            loop.done.wait(lock, [&] { return loop.helpers.load() == 0; });
        }
        if (loop.failure)
            std::rethrow_exception(loop.failure);
    }

    int getThreadNum() const override { return poolThreadIndex; }
    int getNumThreads() const override { return threadCount.load(); }

    int setNumThreads(int threads) override
    {
        // Workers once started stay; a loop uses no more than asked for.
        return threadCount.exchange(threads > 0 ? threads : cv::getNumberOfCPUs());
    }

    const char* getName() const override { return "stirgram"; }

private:
    struct Loop
    {
        Loop(int tasks, const std::function<void(int)>& run) : taskCount(tasks), run(run) {}
        const int taskCount;
        const std::function<void(int)>& run;
        std::atomic<int> nextTask{0};
        std::atomic<int> helpers{0};
        std::mutex doneMutex; // for the caller's wait for the helpers, and failure
        std::condition_variable done;
        std::exception_ptr failure; // the first
    };

    static constexpr int slotCount = 64;
    // How long an idle worker, or a caller whose tasks are all taken, waits
    // for work before it sleeps.
    static constexpr std::chrono::microseconds spinTime{50};

    static void runInCaller(int tasks, const std::function<void(int)>& run)
    {
        for (int task = 0; task < tasks; ++task)
            run(task);
    }

    // Up to count workers, as many as can be had; returns how many there are.
    int startWorkers(int count)
    {
        std::lock_guard<std::mutex> lock(startMutex);
        while (int(workers.size()) < count) {
            const int index = int(workers.size()) + 1;
            try {
                workers.emplace_back(&ParallelPool::workerLoop, this, index);
            } catch (const std::system_error&) {
                break;
            }
        }
        return std::min(count, int(workers.size()));
    }

    // Joins the loop with tasks left and the fewest helpers; null when
    // there is none. The caller must leave the loop with leave().
    Loop* join()
    {
        joining.fetch_add(1);
        // Workers started for a larger size stay, but help no more than
        // the present size allows (about: others may be joining too).
        const int mostHelpers = threadCount.load() - 1;
        Loop* chosen = nullptr;
        for (std::atomic<Loop*>& slot : slots) {
            Loop* loop = slot.load();
            if (loop && loop->nextTask.load() < loop->taskCount && loop->helpers.load() < mostHelpers
                && (!chosen || loop->helpers.load() < chosen->helpers.load()))
                chosen = loop;
        }
        if (chosen)
            chosen->helpers.fetch_add(1);
        joining.fetch_sub(1);
        return chosen;
    }

    static void leave(Loop& loop)
    {
        // The caller may be asleep on done only while helpers is not 0.
        std::lock_guard<std::mutex> lock(loop.doneMutex);
        if (loop.helpers.fetch_sub(1) == 1)
            loop.done.notify_all();
    }

    void workerLoop(int index)
    {
        poolThreadIndex = index;
        for (;;) {
            const unsigned seen = posted.load();
            Loop* loop = join();
            if (!loop) {
                // Loops come one after another, picture after picture:
                // waiting for the next one a moment costs less than being
                // woken for it.
                spinWhile([&] { return posted.load() == seen; }, spinTime);
                if (posted.load() == seen) {
                    std::unique_lock<std::mutex> lock(sleepMutex);
                    ++sleepers;
                    wake.wait(lock, [&] { return posted.load() != seen; });
                    --sleepers;
                }
                continue;
            }
            // While other loops run, one task at a time, choosing again after
            // each: a loop that began while the workers were busy with
            // another still gets its share of them.
            do {
                runTask(*loop, loop->nextTask.fetch_add(1));
            } while (loop->nextTask.load() < loop->taskCount && activeLoops.load() == 1);
            leave(*loop);
        }
    }

    void runTasks(Loop& loop)
    {
        for (int task = loop.nextTask.fetch_add(1); task < loop.taskCount; task = loop.nextTask.fetch_add(1))
            runTask(loop, task);
    }

    // Runs the task unless the loop has none left at that index.
    static void runTask(Loop& loop, int task)
    {
        if (task >= loop.taskCount)
            return;
        try {
            loop.run(task);
        } catch (...) {
            std::lock_guard<std::mutex> lock(loop.doneMutex);
            if (!loop.failure)
                loop.failure = std::current_exception();
        }
    }

    std::atomic<int> threadCount;
    std::mutex startMutex; // guards starting workers
    std::vector<std::thread> workers;

    // The loops being spread, each owned by its caller, who waits until no
    // worker is joining or helping it before it ends.
    std::atomic<Loop*> slots[slotCount] = {};
    std::atomic<int> joining{0};
    std::atomic<int> activeLoops{0}; // slots in use
    std::atomic<unsigned> posted{0}; // loops begun so far

    // Sleeping workers.
    std::mutex sleepMutex;
    std::condition_variable wake;
    int sleepers = 0; // under sleepMutex
};

// Never destroyed: loops may still run while the program ends, and idle
// workers only sleep.
ParallelPool& pool()
{
    static ParallelPool* const instance = new ParallelPool(cv::getNumberOfCPUs());
    return *instance;
}

} // namespace

void runParallel(int tasks, const ParallelTask& body)
{
    if (tasks <= 0)
        return;
    if (tasks == 1) {
        body(0);
        return;
    }
    pool().spread(tasks, body);
}

int parallelThreads()
{
    return pool().getNumThreads();
}

void setParallelThreads(int threads)
{
    pool().setNumThreads(threads);
}

void useOwnParallelThreads(int threads)
{
    // Without propagation: OpenCV would size the pool to its own thread
    // count (the machine's cores) instead of the count asked for here.
    std::shared_ptr<cv::parallel::ParallelForAPI> shared(&pool(), [](cv::parallel::ParallelForAPI*) {});
    cv::parallel::setParallelForBackend(shared, false);
    setParallelThreads(threads);
}
