#pragma once

#include "analysis/pairactivity.h"
#include "analysis/pairpass.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class VideoFrame;

// The pairs counted ahead (MotionAnalysis::countAhead): a thread per
// section of rows, each taking the queued pairs in order and stepping the
// pass (PairPass) over its rows. A section alone smooths, ages and counts
// its rows, so the sections need not wait for each other at every pair,
// and a section whose thread lost its processor for a while catches up on
// the pairs queued meanwhile, up to pairsAhead pairs past the slowest one.
// A pair's picture is released once every section has counted it. When a
// change of light counts nothing, a pair is counted only once every section
// has smoothed it and its moving pixels are known; the sections smooth the
// pairs after it meanwhile.
class CountingThreads
{
public:
    // Sections, a thread each: four keep up with the fastest decoder at
    // 1080p, and more threads only contend for the cores with the
    // decoder's (docs/architecture.md has the figures).
    static constexpr int mostSections = 4;
    static constexpr int pairsAhead = 4;

    // Starts the threads over pass, whose current smoothed picture is the
    // first pair's first; throws std::system_error when one cannot be had.
    // report is called with what each pair showed once it is counted, in
    // the pairs' order, from push() and finish().
    CountingThreads(PairPass& pass, int sections, std::function<void(const PairActivity&)> report);
    // Stops the threads; the pairs not yet counted stay so.
    ~CountingThreads();
    CountingThreads(const CountingThreads&) = delete;
    CountingThreads& operator=(const CountingThreads&) = delete;

    // Queues the pair that ends with next (pairIndex as for
    // PairPass::begin()), once fewer than pairsAhead are queued, reporting
    // the pairs counted by then.
    void push(std::shared_ptr<const VideoFrame> next, int pairIndex);
    // Waits for every pair queued and reports them, and hands the pass
    // back: its current smoothed picture is then the last pair's second.
    // Nothing is queued after it.
    void finish();

private:
    struct Pair
    {
        std::shared_ptr<const VideoFrame> next;
        PairPass::Pair step;
        std::atomic<int64_t> moving{0};
        std::atomic<int64_t> started{0};
        std::atomic<int> sectionsDone{0};
        // With light changes: the pixels that moved, summed as the
        // sections smooth the pair, before any of them counts it.
        std::atomic<int64_t> movingSmoothed{0};
        std::atomic<int> sectionsSmoothed{0};
    };
    // With light changes, each pair queued has a smoothed picture of its
    // own until the pair after it is counted: the one before the oldest
    // pair, and one for each pair queued or counted.
    static constexpr int smoothedPictures = pairsAhead + 2;

    void stop();
    void countSection(int section);
    // The rows top to bottom - 1 of the pairs queued, each row smoothed and
    // counted at once.
    void countInOnePass(int top, int bottom);
    // The same when a change of light counts nothing.
    void countWithLightChanges(int top, int bottom);
    // Adds a section's tally to the pair, which is counted once all have.
    void publish(Pair& pair, const MotionTally& tally);
    // Reports the counted pairs from the oldest on, first waiting for the
    // oldest when wait is set. Passes on a section's exception.
    void reportCounted(std::unique_lock<std::mutex>& lock, bool wait);

    PairPass& pass;
    const int sections;
    const bool lightChanges;
    const std::function<void(const PairActivity&)> report;
    // What the pair reported last showed.
    PairActivity activity;
    Pair queue[pairsAhead];
    std::mutex mutex;
    std::condition_variable queued;  // for the sections
    std::condition_variable counted; // for the caller
    int64_t pushed = 0;
    int64_t reported = 0;
    // Pairs that the pass has been advanced past.
    int64_t passed = 0;
    bool stopping = false;
    std::exception_ptr failure;
    std::vector<std::thread> threads;
};
