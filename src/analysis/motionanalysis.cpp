#include "analysis/motionanalysis.h"

#include "analysis/countingthreads.h"
#include "analysis/frameratemeter.h"
#include "background/backgroundlearner.h"
#include "background/backgroundparameters.h"
#include "background/stripedmodel.h"
#include "kernels/boxblur.h"
#include "kernels/parallelloop.h"
#include "video/videoreader.h"

#include <algorithm>
#include <cstdint>
#include <system_error>
#include <utility>
#include <vector>

MotionAnalysis::MotionAnalysis(cv::Mat& motionCounts, cv::Mat& backgroundFrame)
    : backgroundFrame(backgroundFrame)
    , pass(motionCounts)
{
}

// The counting threads go first: they write the job's counts.
MotionAnalysis::~MotionAnalysis()
{
    countingThreads.reset();
    releaseModel();
}

void MotionAnalysis::releaseModel()
{
    if (backgroundModel && spareModels)
        spareModels->give(std::move(backgroundModel));
    backgroundModel.reset();
}

void MotionAnalysis::setUp(int height, int width, bool learnsBackground)
{
    countingThreads.reset();
    const int rows = height > 0 && width > 0 ? height : 0;
    const int cols = height > 0 && width > 0 ? width : 0;
    releaseModel();
    if (learnsBackground)
        backgroundModel = spareModels ? spareModels->take(rows, cols) : StripedBackgroundModel::forPicture(rows, cols);
    learnedBackground.release();
    backgroundFrame.create(rows, cols, CV_8UC3);
    backgroundFrame.setTo(cv::Scalar::all(0));
    pass.setUp(rows, cols);
    activity = PairActivity();
}

void MotionAnalysis::setCountingArea(const CountingArea& area)
{
    pass.setCountingArea(area);
    activity = PairActivity();
}

void MotionAnalysis::analysePair(const VideoFrame& current, const VideoFrame& next, int pairIndex)
{
    analyseWhole(current, next, pairIndex, nullptr);
}

void MotionAnalysis::analyseWhole(const VideoFrame& current, const VideoFrame& next, int pairIndex,
                                  std::shared_ptr<const VideoFrame> heldNext)
{
    finishPairs();
    const int rows = pass.rows();
    const int cols = pass.cols();
    if (rows == 0 || current.width() != cols || current.height() != rows || next.width() != cols
        || next.height() != rows) {
        pass.describeUncounted(next.time(), activity);
        reportActivity();
        return;
    }

    if (pairIndex < learningPairs) {
        // From the pictures as decoded, not smoothed.
        if (backgroundModel)
            learn(next, std::move(heldNext));
    } else if (backgroundModel) {
        finishLearning(learnedBackground);
    }

    // The next pair's first picture is this pair's second, smoothed already.
    if (pairIndex == 0)
        pass.smoothFirst(current);
    countInTurn(next, pairIndex);
    frameRateMeter.addPair();
    reportActivity();
}

void MotionAnalysis::countInTurn(const VideoFrame& next, int pairIndex)
{
    pass.begin(pairInTurn, next, pairIndex);
    PairPass::Pair* const pairs[] = {&pairInTurn};
    const int rows = pass.rows();
    const int bands = blurBandsFor(rows, parallelThreads());
    if (bandScratch.size() < size_t(bands))
        bandScratch.resize(size_t(bands));
    std::vector<MotionTally> tallies(static_cast<size_t>(bands));
    const auto bandTop = [&](int band) { return rowSplit(rows, band, bands); };
    int64_t smoothedMoving = 0;
    if (!pass.countsAfterSmoothing()) {
        // Each row is counted as soon as it is smoothed.
        runParallel(bands, [&](int band) {
            // The band's own until it is done: the bands' tallies share
            // cache lines.
            MotionTally tally;
            pass.smoothAndCount(bandTop(band), bandTop(band + 1), 0, pairs, 1, &tally,
                                bandScratch[size_t(band)]);
            tallies[size_t(band)] = tally;
        });
    } else {
        // Whether the pair is a change of light is known only once all its
        // rows are smoothed: they are counted in a second pass.
        std::vector<int64_t> moving(static_cast<size_t>(bands));
        runParallel(bands, [&](int band) {
            int64_t bandMoving = 0;
            pass.smooth(bandTop(band), bandTop(band + 1), 0, pairs, 1, &bandMoving, bandScratch[size_t(band)]);
            moving[size_t(band)] = bandMoving;
        });
        for (const int64_t bandMoving : moving)
            smoothedMoving += bandMoving;
        runParallel(bands, [&](int band) {
            MotionTally tally;
            pass.count(bandTop(band), bandTop(band + 1), 0, pairs, 1, &smoothedMoving, &tally);
            tallies[size_t(band)] = tally;
        });
    }
    MotionTally tally;
    for (const MotionTally& bandTally : tallies)
        tally += bandTally;
    pass.advance(1);
    pass.describe(pairInTurn, tally, smoothedMoving, activity);
}

void MotionAnalysis::analysePair(std::shared_ptr<const VideoFrame> current, std::shared_ptr<const VideoFrame> next,
                                 int pairIndex)
{
    // The first pair smooths its first picture whole, and a learning run's
    // pairs learn in between.
    if (!countsAhead || noCountingThreads || pairIndex == 0 || backgroundModel || pass.rows() == 0
        || next->width() != pass.cols() || next->height() != pass.rows()) {
        analyseWhole(*current, *next, pairIndex, next);
        return;
    }
    if (!countingThreads) {
        try {
            // Sections of at least a blur band's rows.
            const int sections = blurBandsFor(pass.rows(), std::min(parallelThreads(), CountingThreads::mostSections));
            countingThreads = std::make_unique<CountingThreads>(pass, sections, [this](const PairActivity& counted) {
                activity = counted;
                frameRateMeter.addPair();
                reportActivity();
            });
        } catch (const std::system_error&) {
            noCountingThreads = true;
            analysePair(*current, *next, pairIndex);
            return;
        }
    }
    countingThreads->push(std::move(next), pairIndex);
}

void MotionAnalysis::finishPairs()
{
    if (!countingThreads)
        return;
    countingThreads->finish();
    countingThreads.reset();
}

void MotionAnalysis::reportActivity()
{
    if (pairCounted)
        pairCounted(activity);
}

void MotionAnalysis::learn(const VideoFrame& next, std::shared_ptr<const VideoFrame> held)
{
    // A frame handed over is held until its group is learned and converted
    // strip by strip as it is: no converted picture is buffered.
    if (held)
        backgroundModel->addFrame(std::move(held), 0);
    else
        backgroundModel->addPicture([&](cv::Mat& picture) { convertForLearning(next, picture); });
}

void MotionAnalysis::finishLearning(cv::Mat& background)
{
    // The model learns nothing more, so its background is final. Keeping
    // only that picture frees the model, about 100 bytes per pixel, for the
    // rest of the run.
    backgroundModel->getBackgroundImage(background);
    releaseModel();
    if (&background != &learnedBackground)
        learnedBackground = background.clone();
}

void MotionAnalysis::takeBackgroundSnapshot()
{
    if (backgroundModel && backgroundModel->pictures() >= learningPairs) {
        finishLearning(backgroundFrame);
        return;
    }
    if (backgroundModel) {
        // A model that has seen no picture has no background yet: the
        // background stays black.
        backgroundModel->getBackgroundImage(backgroundFrame);
    } else if (!learnedBackground.empty()) {
        learnedBackground.copyTo(backgroundFrame);
    }
}
