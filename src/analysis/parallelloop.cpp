/*
 * Spreads a loop's tasks over the installed runner, or over OpenCV's own parallel loop while none
 * is installed.
 */
#include "analysis/parallelloop.h"

#include <utility>

namespace {

ParallelRunner& installedRunner()
{
    static ParallelRunner runner;
    return runner;
}

} // namespace

void setParallelRunner(ParallelRunner runner)
{
    installedRunner() = std::move(runner);
}

void runParallel(int tasks, const ParallelTask& body)
{
    if (tasks <= 0)
        return;
    // A single task has nothing to share out, so it runs directly in the caller.
    if (tasks == 1) {
        body(0);
        return;
    }
    if (const ParallelRunner& runner = installedRunner()) {
        runner(tasks, body);
        return;
    }
    cv::parallel_for_(cv::Range(0, tasks), [&](const cv::Range& range) {
        for (int task = range.start; task < range.end; ++task)
            body(task);
    }, tasks);
}
