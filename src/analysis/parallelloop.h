#pragma once

#include <opencv2/core.hpp>

#include <functional>

// Runs body over tasks 0 .. tasks - 1, each task once, on the threads there
// are; returns when all have run. cv::parallel_for_ spreads only one loop at
// a time in the whole process (a loop that comes while another thread's
// runs is run in its caller), which serialises videos analysed side by
// side. A program that runs loops of several threads at once installs a
// runner for them here; without one, cv::parallel_for_ runs them.
using ParallelTask = std::function<void(int task)>;
using ParallelRunner = std::function<void(int tasks, const ParallelTask& body)>;

// Program-wide; call before any analysis runs.
void setParallelRunner(ParallelRunner runner);
void runParallel(int tasks, const ParallelTask& body);
