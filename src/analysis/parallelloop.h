#pragma once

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

// Bands of rows that a job's pairs are counted ahead in
// (MotionAnalysis::countAhead), a thread each: a 1080p pair's pass takes 1
// to 2 ms of one core, so four keep up with the fastest decoder, and more
// threads only contend for the cores with the decoder's. A job that learns
// in between its pairs takes every core it can get for the learning.
constexpr int analysisThreadsPerJob = 4;

// Threads a loop is spread over, the caller included; the machine's cores
// until set. Workers once started stay.
int parallelThreads();
void setParallelThreads(int threads);

// Also runs OpenCV's own parallel loops on the pool, sized to threads,
// instead of on the library's threads, which end the program when one
// cannot be started. Call before any OpenCV work, from the main thread.
void useOwnParallelThreads(int threads);
