#pragma once

#include <cstdint>
#include <functional>

// The analysis's parallel loops run on a pool of this program's own, whose
// threads sleep while there is no work: the per-picture loops are short and
// frequent, and threads that spin between them take the processor from the
// decoder's. Loops of several threads (videos analysed side by side) are
// spread at once, sharing the pool; cv::parallel_for_ would spread only one
// loop at a time in the whole process and run the others in their callers.
// Threads are started when a loop first needs them; where no more can be
// had (under an address-space limit, each costs its stack), a loop runs on
// the threads there are, down to its caller alone.
using ParallelTask = std::function<void(int task)>;

// Runs body over tasks 0 .. tasks - 1, each task once, on the caller and the
// pool; returns when all have run, passing on the first exception thrown. A
// loop started inside a task runs in that task's thread.
void runParallel(int tasks, const ParallelTask& body);

// The first row of part part of rows split into parts nearly equal parts.
inline int rowSplit(int rows, int part, int parts)
{
    return static_cast<int>(static_cast<int64_t>(rows) * part / parts);
}

// Threads a loop is spread over, the caller included; the machine's cores
// until set. Workers once started stay.
int parallelThreads();
void setParallelThreads(int threads);

// Also runs OpenCV's own parallel loops on the pool, sized to threads,
// instead of on the library's threads, which end the program when one
// cannot be started. Call before any OpenCV work, from the main thread.
void useOwnParallelThreads(int threads);
