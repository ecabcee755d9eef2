#include "kernels/parallelloop.h"

#include <QtTest>

#include <opencv2/core/utility.hpp>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

class TestParallelLoop : public QObject
{
    Q_OBJECT

private slots:
    void parallelLoopsOfTwoThreadsOverlap();
    void parallelThreadsAsPlanned();
    void parallelLoopFailure();
};

// Two videos' loops, started from two threads, are both spread at once:
// each task waits a while for two tasks of each loop to run together, which
// a pool that ran one of them in its caller alone would never reach, also
// when the first loop took every worker before the second one began.
void TestParallelLoop::parallelLoopsOfTwoThreadsOverlap()
{
    setParallelThreads(4);
    constexpr int tasks = 64;
    std::atomic<int> running[2] = {{0}, {0}};
    std::atomic<bool> overlapped{false};
    std::vector<std::atomic<int>> runs[2] = {std::vector<std::atomic<int>>(tasks),
                                             std::vector<std::atomic<int>>(tasks)};
    auto loop = [&](int which) {
        runParallel(tasks, [&](int task) {
            ++runs[which][size_t(task)];
            ++running[which];
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
            while (!overlapped && std::chrono::steady_clock::now() < until) {
                if (running[0] >= 2 && running[1] >= 2)
                    overlapped = true;
                std::this_thread::yield();
            }
            --running[which];
        });
    };
    std::thread other(loop, 1);
    loop(0);
    other.join();
    QVERIFY(overlapped);
    for (const auto& loopRuns : runs) {
        for (const std::atomic<int>& count : loopRuns)
            QCOMPARE(count.load(), 1);
    }
}

// The pool keeps the size planned for it, whatever OpenCV's own count is.
void TestParallelLoop::parallelThreadsAsPlanned()
{
    useOwnParallelThreads(3);
    QCOMPARE(cv::getNumThreads(), 3);
}

// A task's exception reaches the loop's caller after every other task ran.
void TestParallelLoop::parallelLoopFailure()
{
    setParallelThreads(4);
    constexpr int tasks = 32;
    std::atomic<int> ran{0};
    bool thrown = false;
    try {
        runParallel(tasks, [&](int task) {
            ++ran;
            if (task == 5)
                throw std::runtime_error("task failed");
        });
    } catch (const std::runtime_error&) {
        thrown = true;
    }
    QVERIFY(thrown);
    QCOMPARE(ran.load(), tasks);
}

QTEST_GUILESS_MAIN(TestParallelLoop)
#include "tst_parallelloop.moc"
