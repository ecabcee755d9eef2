#include "app/batch/parallelpool.h"

#include "analysis/parallelloop.h"

#include <opencv2/core.hpp>
#include <opencv2/core/parallel/parallel_backend.hpp>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace {

thread_local int poolThreadIndex = 0; // 0: a thread not of the pool
thread_local bool runningLoop = false;  // inside a task of a spread loop

class ParallelPool : public cv::parallel::ParallelForAPI
{
public:
    explicit ParallelPool(int threads) : threadCount(std::max(1, threads)) {}

    ~ParallelPool() override
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            quitting = true;
        }
        wake.notify_all();
        for (std::thread& worker : workers)
            worker.join();
    }

    void parallel_for(int tasks, FN_parallel_for_body_cb_t body, void* data) override
    {
        spread(tasks, [&](int task) { body(task, task + 1, data); });
    }

    // Runs the tasks on the caller and on free workers. Loops of several
    // callers run at once, each worker helping the loop with the fewest
    // helpers; a loop started inside a task runs in that task's thread.
    void spread(int tasks, const std::function<void(int)>& run)
    {
        if (tasks <= 1 || threadCount.load() <= 1 || runningLoop || poolThreadIndex != 0) {
            for (int task = 0; task < tasks; ++task)
                run(task);
            return;
        }
        const int available = startWorkers(threadCount.load() - 1);
        if (available == 0) {
            for (int task = 0; task < tasks; ++task)
                run(task);
            return;
        }
        Loop loop(tasks, run);
        {
            std::lock_guard<std::mutex> lock(mutex);
            loops.push_back(&loop);
        }
        for (int k = std::min(available, tasks - 1); k > 0; --k)
            wake.notify_one();
        runningLoop = true;
        runTasks(loop);
        runningLoop = false;
        {
            std::unique_lock<std::mutex> lock(mutex);
            finished.wait(lock, [&] { return loop.helpers == 0; });
            loops.erase(std::find(loops.begin(), loops.end(), &loop));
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
        int helpers = 0; // workers on the loop, under mutex
        std::exception_ptr failure; // the first, under mutex
    };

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

    // The loop with tasks left and the fewest helpers, or null.
    Loop* loopToHelp() const
    {
        Loop* chosen = nullptr;
        for (Loop* loop : loops) {
            if (loop->nextTask.load() < loop->taskCount && (!chosen || loop->helpers < chosen->helpers))
                chosen = loop;
        }
        return chosen;
    }

    void workerLoop(int index)
    {
        poolThreadIndex = index;
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            Loop* loop = nullptr;
            wake.wait(lock, [&] { return quitting || (loop = loopToHelp()) != nullptr; });
            if (quitting)
                return;
            // One task at a time, choosing again after each: a loop that
            // began while the workers were busy with another still gets its
            // share of them.
            ++loop->helpers;
            lock.unlock();
            runTask(*loop, loop->nextTask.fetch_add(1));
            lock.lock();
            if (--loop->helpers == 0)
                finished.notify_all();
        }
    }

    void runTasks(Loop& loop)
    {
        for (int task = loop.nextTask.fetch_add(1); task < loop.taskCount; task = loop.nextTask.fetch_add(1))
            runTask(loop, task);
    }

    // Runs the task unless the loop has none left at that index.
    void runTask(Loop& loop, int task)
    {
        if (task >= loop.taskCount)
            return;
        try {
            loop.run(task);
        } catch (...) {
            std::lock_guard<std::mutex> lock(mutex);
            if (!loop.failure)
                loop.failure = std::current_exception();
        }
    }

    std::atomic<int> threadCount;
    std::mutex startMutex; // guards starting workers
    std::vector<std::thread> workers;

    // The loops being spread, each owned by its caller until no worker is on it.
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable finished;
    std::vector<Loop*> loops;
    bool quitting = false;
};

} // namespace

void useOwnParallelThreads(int threads)
{
    auto pool = std::make_shared<ParallelPool>(threads);
    // Without propagation: OpenCV would size the pool to its own thread
    // count (the machine's cores) instead of the count planned here.
    cv::parallel::setParallelForBackend(pool, false);
    setParallelRunner([pool](int tasks, const ParallelTask& body) { pool->spread(tasks, body); });
}
