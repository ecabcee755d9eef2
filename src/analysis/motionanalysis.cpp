#include "analysis/motionanalysis.h"

#include "analysis/countingthreads.h"
#include "analysis/countrow.h"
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

MotionAnalysis::MotionAnalysis(cv::Mat& motionCounts, cv::Mat& backgroundFrame)
    : motionCounts(motionCounts)
    , backgroundFrame(backgroundFrame)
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
    rows = height > 0 && width > 0 ? height : 0;
    cols = height > 0 && width > 0 ? width : 0;
    releaseModel();
    if (learnsBackground && spareModels) {
        backgroundModel = spareModels->take(BackgroundParameters::groupPicturesFor(rows, cols));
        if (backgroundModel)
            backgroundModel->setUp(rows, cols);
    }
    if (learnsBackground && !backgroundModel)
        backgroundModel = StripedBackgroundModel::forPicture(rows, cols);
    learnedBackground.release();
    motionCounts.create(rows, cols, CV_8UC1);
    motionCounts.setTo(cv::Scalar::all(0));
    backgroundFrame.create(rows, cols, CV_8UC3);
    backgroundFrame.setTo(cv::Scalar::all(0));
    // Every pixel's first motion counts: it last moved "long ago".
    stillPairs.create(rows, cols, CV_8UC1);
    stillPairs.setTo(cv::Scalar::all(255));
    smoothedCurrent.create(rows, cols, CV_8UC1);
    smoothedNext.create(rows, cols, CV_8UC1);
    previousPairIndex = -1;
}

void MotionAnalysis::analysePair(const VideoFrame& current, const VideoFrame& next, int pairIndex)
{
    finishPairs();
    if (rows == 0 || current.width() != cols || current.height() != rows || next.width() != cols
        || next.height() != rows) {
        reportPair(PairActivity{next.time(), 0, 0});
        return;
    }

    if (pairIndex < BackgroundParameters::learningPairs) {
        // From the pictures as decoded, not smoothed.
        if (backgroundModel)
            learn(next);
    } else if (backgroundModel) {
        finishLearning(learnedBackground);
    }

    // The next pair's first picture is this pair's second, smoothed already.
    if (pairIndex == 0)
        boxBlur(brightnessView(current), smoothedCurrent);
    const uint8_t gap = gapBefore(pairIndex);
    // Each row is counted as soon as it is smoothed.
    const auto countSmoothedRow = [&](int r, MotionTally& tally) {
        countRow(smoothedCurrent.ptr<uint8_t>(r), smoothedNext.ptr<uint8_t>(r), stillPairs.ptr<uint8_t>(r),
                 motionCounts.ptr<uint8_t>(r), cols, gap, tally);
    };
    const MotionTally tally = blurRows<MotionTally>(brightnessView(next), smoothedNext, 0, countSmoothedRow);
    std::swap(smoothedCurrent, smoothedNext);
    frameRateMeter.addFrame();
    reportPair(PairActivity{next.time(), tally.moving, static_cast<int>(tally.started)});
}

void MotionAnalysis::analysePair(std::shared_ptr<const VideoFrame> current, std::shared_ptr<const VideoFrame> next,
                                 int pairIndex)
{
    // The first pair smooths its first picture whole, and a learning run's
    // pairs learn in between.
    if (!countsAhead || noCountingThreads || pairIndex == 0 || backgroundModel || rows == 0
        || next->width() != cols || next->height() != rows || !blursInBands(brightnessView(*next))) {
        analysePair(*current, *next, pairIndex);
        return;
    }
    if (!countingThreads) {
        try {
            // Sections of at least a blur band's rows.
            const int sections = blurBandsFor(rows, std::min(parallelThreads(), CountingThreads::mostSections));
            countingThreads = std::make_unique<CountingThreads>(*this, sections);
        } catch (const std::system_error&) {
            noCountingThreads = true;
            analysePair(*current, *next, pairIndex);
            return;
        }
    }
    countingThreads->push(std::move(next), gapBefore(pairIndex));
}

void MotionAnalysis::finishPairs()
{
    if (!countingThreads)
        return;
    countingThreads->finish();
    if (countingThreads->pairs() % 2 != 0)
        std::swap(smoothedCurrent, smoothedNext);
    countingThreads.reset();
}

uint8_t MotionAnalysis::gapBefore(int pairIndex)
{
    // Ages beyond 255 pairs all count alike, so the gap is capped there.
    const int64_t sincePrevious = static_cast<int64_t>(pairIndex) - previousPairIndex;
    previousPairIndex = pairIndex;
    return static_cast<uint8_t>(std::clamp<int64_t>(sincePrevious, 0, 255));
}

void MotionAnalysis::reportPair(const PairActivity& pair)
{
    activity = pair;
    if (pairCounted)
        pairCounted(activity);
}

void MotionAnalysis::learn(const VideoFrame& next)
{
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
    if (backgroundModel && backgroundModel->pictures() >= BackgroundParameters::learningPairs) {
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
