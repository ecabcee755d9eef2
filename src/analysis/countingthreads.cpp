/*
 * Runs pairs through a ring of pairsAhead places. push() fills a place and raises pushed under the
 * mutex; each section walks the places with counters of its own and adds its tallies to the pair's
 * atomics; the last section to finish a pair wakes the caller, which reports the pairs in order
 * and so frees their places. Reporting happens inside push() and finish(), which belong to one
 * calling thread. An exception in a section stops the others and is rethrown to that caller.
 */
#include "analysis/countingthreads.h"

#include "kernels/parallelloop.h"
#include "video/videoframe.h"

#include <algorithm>

CountingThreads::CountingThreads(PairPass& pass, int sections, std::function<void(const PairActivity&)> report)
    : pass(pass)
    , sections(sections)
    , lightChanges(pass.countsAfterSmoothing())
    , report(std::move(report))
{
    pass.keepSmoothed(lightChanges ? smoothedPictures : 2);
    try {
        for (int section = 0; section < sections; ++section)
            threads.emplace_back(&CountingThreads::countSection, this, section);
    } catch (...) {
        // The destructor does not run when the constructor throws, and destroying a joinable
        // std::thread ends the process, so the threads already started are joined here.
        stop();
        throw;
    }
}

CountingThreads::~CountingThreads()
{
    stop();
}

void CountingThreads::stop()
{
    {
        // Set under the mutex, so that a section between testing its condition and falling asleep
        // cannot miss the wake-up.
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    queued.notify_all();
    for (std::thread& thread : threads) {
        if (thread.joinable())
            thread.join();
    }
}

void CountingThreads::countSection(int section)
{
    const int top = rowSplit(pass.rows(), section, sections);
    const int bottom = rowSplit(pass.rows(), section + 1, sections);
    try {
        if (lightChanges)
            countWithLightChanges(top, bottom);
        else
            countInOnePass(top, bottom);
    } catch (...) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            // The first exception is the one kept. Both conditions are notified below, as the
            // caller may be waiting for a pair that will now never be done.
            if (!failure)
                failure = std::current_exception();
            stopping = true;
        }
        queued.notify_all();
        counted.notify_all();
    }
}

void CountingThreads::publish(Pair& pair, const MotionTally& tally)
{
    // Relaxed is enough for the sums: the increment of sectionsDone after them releases them to
    // the caller, which reads the full count with acquire.
    pair.moving.fetch_add(tally.moving, std::memory_order_relaxed);
    pair.started.fetch_add(tally.started, std::memory_order_relaxed);
    // The pair's last access: once all sections are done, it is reused.
    if (pair.sectionsDone.fetch_add(1, std::memory_order_acq_rel) + 1 == sections) {
        std::lock_guard<std::mutex> lock(mutex);
        counted.notify_all();
    }
}

void CountingThreads::countInOnePass(int top, int bottom)
{
    // A section that is behind takes all the pairs queued at once, in one
    // step: the pairs in between are then smoothed into rows that stay in
    // the cache.
    PairPass::Scratch scratch;
    for (int64_t place = 0;;) {
        Pair* pairs[pairsAhead];
        PairPass::Pair* steps[pairsAhead];
        int taken;
        {
            std::unique_lock<std::mutex> lock(mutex);
            queued.wait(lock, [&] { return stopping || place < pushed; });
            if (stopping)
                return;
            // With place 5 and pushed 7, two pairs are taken, from places 1 and 2 of the ring.
            // They can be used without the lock, since a place is refilled only after this section
            // too has published its pair.
            taken = static_cast<int>(std::min<int64_t>(pushed - place, pairsAhead));
            for (int k = 0; k < taken; ++k) {
                pairs[k] = &queue[(place + k) % pairsAhead];
                steps[k] = &pairs[k]->step;
            }
        }
        MotionTally tallies[pairsAhead];
        pass.smoothAndCount(top, bottom, place, steps, taken, tallies, scratch);
        for (int k = 0; k < taken; ++k)
            publish(*pairs[k], tallies[k]);
        place += taken;
    }
}

void CountingThreads::countWithLightChanges(int top, int bottom)
{
    PairPass::Scratch scratch;
    // Pairs this section has smoothed, and counted: a pair is counted once
    // every section has smoothed it, since only then is it known whether
    // the light changed in it. Meanwhile the section smooths the pairs
    // after it. Each pair's smoothed picture stays until the pair after it
    // is counted.
    int64_t smoothedPlace = 0;
    int64_t countedPlace = 0;
    for (;;) {
        Pair* toSmooth[pairsAhead];
        Pair* toCount[pairsAhead];
        PairPass::Pair* steps[pairsAhead];
        int smoothing = 0;
        int counting = 0;
        {
            std::unique_lock<std::mutex> lock(mutex);
            const auto smoothedEverywhere = [&](int64_t place) {
                return queue[place % pairsAhead].sectionsSmoothed.load(std::memory_order_acquire) == sections;
            };
            // The test countedPlace < smoothedPlace has to come first: until this section has
            // smoothed the pair, the place may still hold an earlier pair whose sectionsSmoothed
            // is already full.
            queued.wait(lock, [&] {
                return stopping || smoothedPlace < pushed
                    || (countedPlace < smoothedPlace && smoothedEverywhere(countedPlace));
            });
            if (stopping)
                return;
            // This cannot exceed pairsAhead: push() leaves no more pairs than that unreported, and
            // a pair this section has not smoothed cannot have been reported.
            for (; smoothedPlace + smoothing < pushed; ++smoothing)
                toSmooth[smoothing] = &queue[(smoothedPlace + smoothing) % pairsAhead];
            for (; countedPlace + counting < smoothedPlace && smoothedEverywhere(countedPlace + counting); ++counting)
                toCount[counting] = &queue[(countedPlace + counting) % pairsAhead];
        }
        if (smoothing > 0) {
            for (int k = 0; k < smoothing; ++k)
                steps[k] = &toSmooth[k]->step;
            int64_t moving[pairsAhead] = {};
            pass.smooth(top, bottom, smoothedPlace, steps, smoothing, moving, scratch);
            for (int k = 0; k < smoothing; ++k) {
                Pair& pair = *toSmooth[k];
                // Added before sectionsSmoothed, so that a section that sees the full count also
                // sees the whole sum.
                pair.movingSmoothed.fetch_add(moving[k], std::memory_order_relaxed);
                if (pair.sectionsSmoothed.fetch_add(1, std::memory_order_acq_rel) + 1 == sections) {
                    std::lock_guard<std::mutex> lock(mutex);
                    queued.notify_all();
                }
            }
            smoothedPlace += smoothing;
        }
        if (counting > 0) {
            int64_t smoothedMoving[pairsAhead];
            for (int k = 0; k < counting; ++k) {
                steps[k] = &toCount[k]->step;
                smoothedMoving[k] = toCount[k]->movingSmoothed.load(std::memory_order_relaxed);
            }
            MotionTally tallies[pairsAhead];
            pass.count(top, bottom, countedPlace, steps, counting, smoothedMoving, tallies);
            for (int k = 0; k < counting; ++k)
                publish(*toCount[k], tallies[k]);
            countedPlace += counting;
        }
    }
}

void CountingThreads::reportCounted(std::unique_lock<std::mutex>& lock, bool wait)
{
    while (reported < pushed) {
        Pair& pair = queue[reported % pairsAhead];
        const auto done = [&] { return pair.sectionsDone.load(std::memory_order_acquire) == sections; };
        if (wait)
            counted.wait(lock, [&] { return failure || done(); });
        // A failure goes first, even when the oldest pair is done.
        if (failure)
            std::rethrow_exception(failure);
        if (!done())
            return;
        MotionTally tally;
        tally.moving = pair.moving.load(std::memory_order_relaxed);
        tally.started = pair.started.load(std::memory_order_relaxed);
        // Before the pair's place is given up, though only push(), in this
        // thread, reuses it.
        pass.describe(pair.step, tally, pair.movingSmoothed.load(std::memory_order_relaxed), activity);
        std::shared_ptr<const VideoFrame> picture = std::move(pair.next);
        ++reported;
        // Only the oldest pair is waited for; those after it are reported if they are already
        // counted.
        wait = false;
        // The sections can go on while the picture is released and the report runs.
        lock.unlock();
        picture.reset();
        report(activity);
        lock.lock();
    }
}

void CountingThreads::push(std::shared_ptr<const VideoFrame> next, int pairIndex)
{
    std::unique_lock<std::mutex> lock(mutex);
    reportCounted(lock, false);
    if (pushed - reported >= pairsAhead)
        reportCounted(lock, true);
    // Fewer than pairsAhead pairs are unreported here, so the pair that last used this place has
    // been counted by every section and reported.
    Pair& pair = queue[pushed % pairsAhead];
    pass.begin(pair.step, *next, pairIndex);
    pair.next = std::move(next);
    pair.moving.store(0, std::memory_order_relaxed);
    pair.started.store(0, std::memory_order_relaxed);
    pair.sectionsDone.store(0, std::memory_order_relaxed);
    pair.movingSmoothed.store(0, std::memory_order_relaxed);
    pair.sectionsSmoothed.store(0, std::memory_order_relaxed);
    ++pushed;
    lock.unlock();
    queued.notify_all();
}

void CountingThreads::finish()
{
    std::unique_lock<std::mutex> lock(mutex);
    // One call returns at the first pair after the oldest that is not counted yet, hence the loop.
    while (reported < pushed)
        reportCounted(lock, true);
    // No section steps now: every pair queued is counted.
    pass.advance(pushed - passed);
    passed = pushed;
    pass.keepSmoothed(2);
}
