#pragma once

#include "analysis/countingarea.h"
#include "analysis/pairactivity.h"
#include "analysis/pairpass.h"
#include "background/backgroundparameters.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class CountingThreads;
class SpareModels;
class StripedBackgroundModel;
class VideoFrame;

// The per-pair motion accumulation of one run: it learns the background
// and drives the pass over each pair (PairPass), counting each pair in turn
// or handing the pairs to CountingThreads. It writes the job's motion
// counts and background picture, which outlive it; its own state
// (background model, the pass's) lives for one run only. The destructor
// touches only that own state, never the job's matrices.
class MotionAnalysis
{
public:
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

    // What counts as motion, as PairPass has it: the threshold, the still
    // pairs after which a pixel counts a new event, the share of the
    // counted pixels from which a pair is a change of light (whose report
    // has lightChange set and nothing else) and, after setUp(), the
    // counting area (setUp() drops it). Before the first pair; each throws
    // std::invalid_argument for a value out of range or an area that does
    // not fit the pictures.
    void setMotionThreshold(int threshold) { pass.setMotionThreshold(threshold); }
    void setMotionGap(int pairs) { pass.setMotionGap(pairs); }
    // The pairs whose second picture teaches the model (1 or more):
    // BackgroundParameters::learningPairs unless set, fewer for a quick
    // map's key pictures. Before the first pair.
    void setLearningPairs(int pairs) { learningPairs = std::max(1, pairs); }
    void ignoreLightChanges(double share) { pass.ignoreLightChanges(share); }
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
    // The first analysePair(), learning from heldNext (next itself) where
    // it is given.
    void analyseWhole(const VideoFrame& current, const VideoFrame& next, int pairIndex,
                      std::shared_ptr<const VideoFrame> heldNext);
    // Counts the pair that ends with next in bands of rows on the pool.
    void countInTurn(const VideoFrame& next, int pairIndex);
    // Hands lastPair(), just counted, on.
    void reportActivity();
    void learn(const VideoFrame& next, std::shared_ptr<const VideoFrame> held);
    void finishLearning(cv::Mat& background);
    // Drops the model, or gives it back to spareModels.
    void releaseModel();

    cv::Mat& backgroundFrame;

    std::unique_ptr<StripedBackgroundModel> backgroundModel;
    int learningPairs = BackgroundParameters::learningPairs;
    std::shared_ptr<SpareModels> spareModels;
    // The model's background once learning is over: it cannot change any
    // more, so it is kept instead of the model.
    cv::Mat learnedBackground;

    PairPass pass;
    // The pair counted in turn, and what each band's steps reuse.
    PairPass::Pair pairInTurn;
    std::vector<PairPass::Scratch> bandScratch;
    PairActivity activity;
    std::function<void(const PairActivity&)> pairCounted;
    bool countsAhead = false;
    bool noCountingThreads = false;
    std::unique_ptr<CountingThreads> countingThreads;
};
