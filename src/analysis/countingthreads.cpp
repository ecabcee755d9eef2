#include "analysis/countingthreads.h"

#include "analysis/countrow.h"
#include "analysis/frameratemeter.h"
#include "kernels/boxblur.h"
#include "kernels/parallelloop.h"
#include "video/videoreader.h"

#include <algorithm>

MotionAnalysis::CountingThreads::CountingThreads(MotionAnalysis& analysis, int sections)
    : analysis(analysis)
    , sections(sections)
    , lightChanges(analysis.lightChangePixels > 0)
{
    smoothed[0] = &analysis.smoothedCurrent;
    smoothed[1] = &analysis.smoothedNext;
    if (lightChanges) {
        for (int k = 2; k < smoothedPictures; ++k) {
            ownSmoothed[k - 2].create(analysis.rows, analysis.cols, CV_8UC1);
            smoothed[k] = &ownSmoothed[k - 2];
        }
    }
    for (Pair& pair : queue)
        pair.zoneRows.resize(analysis.zoneRows.size());
    try {
        for (int section = 0; section < sections; ++section)
            threads.emplace_back(&CountingThreads::countSection, this, section);
    } catch (...) {
        stop();
        throw;
    }
}

MotionAnalysis::CountingThreads::~CountingThreads()
{
    stop();
}

void MotionAnalysis::CountingThreads::stop()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    queued.notify_all();
    for (std::thread& thread : threads) {
        if (thread.joinable())
            thread.join();
    }
}

void MotionAnalysis::CountingThreads::countSection(int section)
{
    const int top = rowSplit(analysis.rows, section, sections);
    const int bottom = rowSplit(analysis.rows, section + 1, sections);
    try {
        if (lightChanges)
            countWithLightChanges(top, bottom);
        else
            countInOnePass(top, bottom);
    } catch (...) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (!failure)
                failure = std::current_exception();
            stopping = true;
        }
        queued.notify_all();
        counted.notify_all();
    }
}

void MotionAnalysis::CountingThreads::publish(Pair& pair, const MotionTally& tally)
{
    pair.moving.fetch_add(tally.moving, std::memory_order_relaxed);
    pair.started.fetch_add(tally.started, std::memory_order_relaxed);
    // The pair's last access: once all sections are done, it is reused.
    if (pair.sectionsDone.fetch_add(1, std::memory_order_acq_rel) + 1 == sections) {
        std::lock_guard<std::mutex> lock(mutex);
        counted.notify_all();
    }
}

void MotionAnalysis::CountingThreads::countInOnePass(int top, int bottom)
{
    const int cols = analysis.cols;
    const uint8_t threshold = static_cast<uint8_t>(analysis.motionThreshold);
    // A section that is behind takes all the pairs queued at once, row by row:
    // each row of the ages, the counts and the smoothed pictures then passes
    // through memory once for them all, and the pairs in between are
    // smoothed into rows of their own that stay in the cache.
    std::vector<uint8_t> between[2] = {std::vector<uint8_t>(static_cast<size_t>(cols)),
                                       std::vector<uint8_t>(static_cast<size_t>(cols))};
    std::vector<BoxRows> boxes;
    boxes.reserve(pairsAhead);
    for (int64_t place = 0;;) {
        Pair* pairs[pairsAhead];
        int taken;
        {
            std::unique_lock<std::mutex> lock(mutex);
            queued.wait(lock, [&] { return stopping || place < pushed; });
            if (stopping)
                return;
            taken = static_cast<int>(std::min<int64_t>(pushed - place, pairsAhead));
            for (int k = 0; k < taken; ++k)
                pairs[k] = &queue[(place + k) % pairsAhead];
        }
        const cv::Mat& before = *smoothed[place % 2];
        cv::Mat& after = *smoothed[(place + taken) % 2];
        boxes.clear();
        for (int k = 0; k < taken; ++k)
            boxes.emplace_back(brightnessView(*pairs[k]->next), top);
        MotionTally tallies[pairsAhead];
        for (int y = top; y < bottom; ++y) {
            // The last pair may write over the row the first one read.
            const uint8_t* previous = before.ptr<uint8_t>(y);
            for (int k = 0; k < taken; ++k) {
                uint8_t* const smoothedRow = k + 1 == taken ? after.ptr<uint8_t>(y) : between[k % 2].data();
                boxes[size_t(k)].write(smoothedRow);
                analysis.keepCounted(y, smoothedRow);
                analysis.countRow(y, previous, smoothedRow, pairs[k]->gap, threshold, tallies[k],
                                  pairs[k]->zoneRows.empty() ? nullptr : pairs[k]->zoneRows.data());
                previous = smoothedRow;
            }
        }
        for (int k = 0; k < taken; ++k)
            publish(*pairs[k], tallies[k]);
        place += taken;
    }
}

void MotionAnalysis::CountingThreads::countWithLightChanges(int top, int bottom)
{
    const int cols = analysis.cols;
    const uint8_t threshold = static_cast<uint8_t>(analysis.motionThreshold);
    std::vector<BoxRows> boxes;
    boxes.reserve(pairsAhead);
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
        int smoothing = 0;
        int counting = 0;
        {
            std::unique_lock<std::mutex> lock(mutex);
            const auto smoothedEverywhere = [&](int64_t place) {
                return queue[place % pairsAhead].sectionsSmoothed.load(std::memory_order_acquire) == sections;
            };
            queued.wait(lock, [&] {
                return stopping || smoothedPlace < pushed
                    || (countedPlace < smoothedPlace && smoothedEverywhere(countedPlace));
            });
            if (stopping)
                return;
            for (; smoothedPlace + smoothing < pushed; ++smoothing)
                toSmooth[smoothing] = &queue[(smoothedPlace + smoothing) % pairsAhead];
            for (; countedPlace + counting < smoothedPlace && smoothedEverywhere(countedPlace + counting); ++counting)
                toCount[counting] = &queue[(countedPlace + counting) % pairsAhead];
        }
        if (smoothing > 0) {
            boxes.clear();
            for (int k = 0; k < smoothing; ++k)
                boxes.emplace_back(brightnessView(*toSmooth[k]->next), top);
            int64_t moving[pairsAhead] = {};
            for (int y = top; y < bottom; ++y) {
                for (int k = 0; k < smoothing; ++k) {
                    const int64_t place = smoothedPlace + k;
                    uint8_t* const smoothedRow = smoothed[(place + 1) % smoothedPictures]->ptr<uint8_t>(y);
                    boxes[size_t(k)].write(smoothedRow);
                    analysis.keepCounted(y, smoothedRow);
                    moving[k] += passRows().moving(smoothed[place % smoothedPictures]->ptr<uint8_t>(y), smoothedRow,
                                                   cols, threshold);
                }
            }
            for (int k = 0; k < smoothing; ++k) {
                Pair& pair = *toSmooth[k];
                pair.movingSmoothed.fetch_add(moving[k], std::memory_order_relaxed);
                if (pair.sectionsSmoothed.fetch_add(1, std::memory_order_acq_rel) + 1 == sections) {
                    std::lock_guard<std::mutex> lock(mutex);
                    queued.notify_all();
                }
            }
            smoothedPlace += smoothing;
        }
        if (counting > 0) {
            bool lightChange[pairsAhead];
            for (int k = 0; k < counting; ++k)
                lightChange[k] = analysis.isLightChange(toCount[k]->movingSmoothed.load(std::memory_order_relaxed));
            MotionTally tallies[pairsAhead];
            for (int y = top; y < bottom; ++y) {
                for (int k = 0; k < counting; ++k) {
                    const int64_t place = countedPlace + k;
                    Pair& pair = *toCount[k];
                    analysis.countRow(y, smoothed[place % smoothedPictures]->ptr<uint8_t>(y),
                                      smoothed[(place + 1) % smoothedPictures]->ptr<uint8_t>(y), pair.gap,
                                      lightChange[k] ? noMotion : threshold, tallies[k],
                                      lightChange[k] || pair.zoneRows.empty() ? nullptr : pair.zoneRows.data());
                }
            }
            for (int k = 0; k < counting; ++k)
                publish(*toCount[k], tallies[k]);
            countedPlace += counting;
        }
    }
}

void MotionAnalysis::CountingThreads::reportCounted(std::unique_lock<std::mutex>& lock, bool wait)
{
    while (reported < pushed) {
        Pair& pair = queue[reported % pairsAhead];
        const auto done = [&] { return pair.sectionsDone.load(std::memory_order_acquire) == sections; };
        if (wait)
            counted.wait(lock, [&] { return failure || done(); });
        if (failure)
            std::rethrow_exception(failure);
        if (!done())
            return;
        MotionTally tally;
        tally.moving = pair.moving.load(std::memory_order_relaxed);
        tally.started = pair.started.load(std::memory_order_relaxed);
        // Before the pair's place is given up, though only push(), in this
        // thread, reuses it.
        const bool lightChange =
            lightChanges && analysis.isLightChange(pair.movingSmoothed.load(std::memory_order_relaxed));
        analysis.setActivity(pair.next->time(), tally, lightChange,
                             pair.zoneRows.empty() ? nullptr : pair.zoneRows.data());
        std::shared_ptr<const VideoFrame> picture = std::move(pair.next);
        ++reported;
        wait = false;
        lock.unlock();
        picture.reset();
        frameRateMeter.addFrame();
        analysis.reportActivity();
        lock.lock();
    }
}

void MotionAnalysis::CountingThreads::push(std::shared_ptr<const VideoFrame> next, uint8_t gap)
{
    std::unique_lock<std::mutex> lock(mutex);
    reportCounted(lock, false);
    if (pushed - reported >= pairsAhead)
        reportCounted(lock, true);
    Pair& pair = queue[pushed % pairsAhead];
    pair.next = std::move(next);
    pair.gap = gap;
    pair.moving.store(0, std::memory_order_relaxed);
    pair.started.store(0, std::memory_order_relaxed);
    pair.sectionsDone.store(0, std::memory_order_relaxed);
    pair.movingSmoothed.store(0, std::memory_order_relaxed);
    pair.sectionsSmoothed.store(0, std::memory_order_relaxed);
    ++pushed;
    lock.unlock();
    queued.notify_all();
}

void MotionAnalysis::CountingThreads::finish()
{
    std::unique_lock<std::mutex> lock(mutex);
    while (reported < pushed)
        reportCounted(lock, true);
}
