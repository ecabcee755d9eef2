#include "app/batch/parallelpool.h"

#include <opencv2/core.hpp>
#include <opencv2/core/parallel/parallel_backend.hpp>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace {

thread_local int poolThreadIndex = 0; // 0: a thread not of the pool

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
        std::unique_lock<std::mutex> loop(loopMutex, std::try_to_lock);
        if (!loop.owns_lock() || tasks <= 1 || threadCount.load() <= 1 || poolThreadIndex != 0) {
            body(0, tasks, data);
            return;
        }
        startWorkers(std::min(tasks, threadCount.load()) - 1);
        if (workers.empty()) {
            body(0, tasks, data);
            return;
        }
        {
            std::lock_guard<std::mutex> lock(mutex);
            taskCount = tasks;
            nextTask.store(0);
            callback = body;
            callbackData = data;
            failure = nullptr;
            pendingWorkers = int(workers.size());
            ++generation;
        }
        wake.notify_all();
        runTasks();
        std::unique_lock<std::mutex> lock(mutex);
        finished.wait(lock, [this] { return pendingWorkers == 0; });
        if (failure)
            std::rethrow_exception(failure);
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
    // Up to count workers; as many as can be had.
    void startWorkers(int count)
    {
        while (int(workers.size()) < count) {
            const int index = int(workers.size()) + 1;
            try {
                workers.emplace_back(&ParallelPool::workerLoop, this, index);
            } catch (const std::system_error&) {
                return;
            }
        }
    }

    void workerLoop(int index)
    {
        poolThreadIndex = index;
        std::uint64_t seen = 0;
        for (;;) {
            {
                std::unique_lock<std::mutex> lock(mutex);
                wake.wait(lock, [&] { return quitting || generation != seen; });
                if (quitting)
                    return;
                seen = generation;
            }
            runTasks();
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (--pendingWorkers == 0)
                    finished.notify_one();
            }
        }
    }

    void runTasks()
    {
        for (int task = nextTask.fetch_add(1); task < taskCount; task = nextTask.fetch_add(1)) {
            try {
                callback(task, task + 1, callbackData);
            } catch (...) {
                std::lock_guard<std::mutex> lock(mutex);
                if (!failure)
                    failure = std::current_exception();
            }
        }
    }

    std::atomic<int> threadCount;
    std::mutex loopMutex; // held by the thread whose loop is spread
    std::vector<std::thread> workers;

    // The loop being spread; set under mutex before generation changes.
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable finished;
    std::uint64_t generation = 0;
    bool quitting = false;
    int taskCount = 0;
    std::atomic<int> nextTask{0};
    FN_parallel_for_body_cb_t callback = nullptr;
    void* callbackData = nullptr;
    std::exception_ptr failure;
    int pendingWorkers = 0;
};

} // namespace

void useOwnParallelThreads(int threads)
{
    cv::parallel::setParallelForBackend(std::make_shared<ParallelPool>(threads));
}
