#pragma once

// OpenCV's parallel loops run on threads of this program's own, started
// when a loop first needs them. Where no more threads can be had (under an
// address-space limit, each costs its stack), a loop runs on the threads
// there are, down to the calling thread alone, instead of the library ending
// the program from a thread of its own. The analysis's loops of several
// videos are spread at once, sharing the threads (see runParallel); OpenCV's
// own loops, one at a time. Call before any OpenCV work, from the main thread.
void useOwnParallelThreads(int threads);
