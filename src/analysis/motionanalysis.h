#pragma once

#include "analysis/countedpixels.h"
#include "analysis/countingarea.h"
#include "analysis/pairactivity.h"
#include "analysis/zonelayout.h"

#include <opencv2/core.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class SpareModels;
class StripedBackgroundModel;
class VideoFrame;
struct MotionTally;

// The per-pair motion accumulation of one run. It writes the job's motion
// counts and background picture, which outlive it; its own state
// (background model, pairs since each pixel last moved) lives for one run
// only. The destructor touches only that own state, never the job's
// matrices.
class MotionAnalysis
{
public:
    // A pixel counts a new event only after this many still pairs.
    static constexpr int motionGap = 50;

    MotionAnalysis(cv::Mat& motionCounts, cv::Mat& backgroundFrame);
    ~MotionAnalysis();
    MotionAnalysis(const MotionAnalysis&) = delete;
    MotionAnalysis& operator=(const MotionAnalysis&) = delete;

    // Once, after the first picture has fixed the frame size (0 x 0 for a
    // run canceled before opening). Without learnsBackground the background
    // is learned elsewhere (see BackgroundLearner): the pairs are only
    // counted and takeBackgroundSnapshot() leaves the background as it is.
    void setUp(int height, int width, bool learnsBackground = true);

    // Before setUp(): the background model is taken from spare when it
    // holds one of the right form, and given back there once learning is
    // over, for the next run. A run of many short videos then spends no
    // time on mapping and clearing a fresh model each.
    void useSpareModels(std::shared_ptr<SpareModels> spare) { spareModels = std::move(spare); }

    // The smoothed brightness difference a pixel must exceed to move, 1 to
    // 255 (std::invalid_argument otherwise); defaultMotionThreshold until
    // set. Before the first pair.
    void setMotionThreshold(int threshold);
    // Above 0: a pair in which at least this share (up to 1; otherwise
    // std::invalid_argument) of the counted pixels moved is a change of
    // light. It counts no event and no pixel moves in it, so every pixel's
    // still pairs grow as in a still pair; its report has lightChange set
    // and nothing else. 0, the default, leaves every pair counted. Before
    // the first pair.
    void ignoreLightChanges(double share);
    // After setUp(), before the first pair: only the pixels that the area
    // counts can move and start events, and each pair's report gives the
    // figures of its zones too. setUp() drops the area. Throws
    // std::invalid_argument for an area that does not fit the pictures.
    void setCountingArea(const CountingArea& area);

    // Once for every pair of consecutive pictures; pairIndex counts the
    // pairs analysed before this one. Both pictures are height x width. Only
    // read: the smoothed brightness goes into buffers of the analysis, and
    // the second picture's is kept for the next pair.
    void analysePair(const VideoFrame& current, const VideoFrame& next, int pairIndex);
    // The same for a run that hands its pictures over. With countAhead(),
    // the pairs after the first are counted by CountingThreads, and this
    // returns once the pair is queued. next is held until its pair is
    // counted.
    void analysePair(std::shared_ptr<const VideoFrame> current, std::shared_ptr<const VideoFrame> next,
                     int pairIndex);
    // Only for a run that does not learn in between (the counting never
    // reads the model). Where no thread can be had, the pairs are counted
    // as the other analysePair() counts them.
    void countAhead(bool on) { countsAhead = on; }
    // Waits until every pair given is counted: the counts, the smoothed
    // pictures and the reports cover them all afterwards. Passes on an
    // exception of a counting thread.
    void finishPairs();
    // Called with what each pair showed once it is counted, in the pairs'
    // order, on the thread that hands over the pairs (from analysePair()
    // and finishPairs()).
    void onPairCounted(std::function<void(const PairActivity&)> report) { pairCounted = std::move(report); }
    // What the latest pair counted showed (the one analysePair() was given,
    // unless pairs are counted ahead): the later picture's time, the counted
    // pixels that moved, the motion events that started and its zones'.
    const PairActivity& lastPair() const { return activity; }

    // Copies the background model's current background into the job.
    void takeBackgroundSnapshot();
    // Whether the background model is still held (it is released once
    // learning is over).
    bool holdsBackgroundModel() const { return backgroundModel != nullptr; }

private:
    class CountingThreads;
    // No difference of two bytes exceeds it: a pair counted with it moves
    // nowhere, and every pixel's still pairs grow.
    static constexpr uint8_t noMotion = 255;
    // The first analysePair(), learning from heldNext (next itself) where
    // it is given.
    void analyseWhole(const VideoFrame& current, const VideoFrame& next, int pairIndex,
                      std::shared_ptr<const VideoFrame> heldNext);
    void learn(const VideoFrame& next, std::shared_ptr<const VideoFrame> held);
    // The gap of the pair counted after previousPairIndex, which it becomes.
    uint8_t gapBefore(int pairIndex);
    // A row just smoothed loses its ignored pixels. Neighbours read the
    // real picture in the blur, so pixels near an ignored area count as
    // they would without it.
    void keepCounted(int y, uint8_t* smoothedRow) const
    {
        if (!countedPixels.empty())
            countedPixels.clearIgnored(y, smoothedRow);
    }
    // Counts row y of a pair from its smoothed rows, into tally and, unless
    // zoneRows is null, the zones' row tallies.
    void countRow(int y, const uint8_t* before, const uint8_t* after, uint8_t gap, uint8_t threshold,
                  MotionTally& tally, ZoneRowTally* zoneRows);
    // Whether a pair whose smoothed pictures differ in moving pixels is a
    // change of light.
    bool isLightChange(int64_t moving) const { return lightChangePixels > 0 && moving >= lightChangePixels; }
    // Makes lastPair() what a pair counted into tally (and zoneRows, unless
    // null) showed; a change of light shows nothing.
    void setActivity(double time, const MotionTally& tally, bool lightChange, const ZoneRowTally* zoneRows);
    // Hands lastPair() to onPairCounted()'s function.
    void reportActivity();
    void updateLightChangePixels();
    void finishLearning(cv::Mat& background);
    // Drops the model, or gives it back to spareModels.
    void releaseModel();

    cv::Mat& motionCounts;
    cv::Mat& backgroundFrame;

    std::unique_ptr<StripedBackgroundModel> backgroundModel;
    std::shared_ptr<SpareModels> spareModels;
    // The model's background once learning is over: it cannot change any
    // more, so it is kept instead of the model.
    cv::Mat learnedBackground;

    // Smoothed brightness of the pair's first and second picture.
    cv::Mat smoothedCurrent;
    cv::Mat smoothedNext;
    // Per pixel, pairs since it last moved as of the previous pair, up to 255.
    cv::Mat stillPairs;
    int motionThreshold = defaultMotionThreshold;
    double lightChangeShare = 0;
    // Moving pixels from which on a pair is a change of light; 0: none is.
    int64_t lightChangePixels = 0;
    CountedPixels countedPixels;
    ZoneLayout zoneLayout;
    // The zones' tallies of each row of the pair counted in turn.
    std::vector<ZoneRowTally> zoneRows;
    int previousPairIndex = -1;
    PairActivity activity;
    std::function<void(const PairActivity&)> pairCounted;
    bool countsAhead = false;
    bool noCountingThreads = false;
    std::unique_ptr<CountingThreads> countingThreads;
    int rows = 0;
    int cols = 0;
};
