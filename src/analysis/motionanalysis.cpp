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

#include <QString>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>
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
    if (learnsBackground)
        backgroundModel = spareModels ? spareModels->take(rows, cols) : StripedBackgroundModel::forPicture(rows, cols);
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
    countedPixels = CountedPixels();
    zoneLayout = ZoneLayout();
    zoneRows.clear();
    activity = PairActivity();
    updateLightChangePixels();
}

void MotionAnalysis::setMotionThreshold(int threshold)
{
    if (threshold < 1 || threshold > 255)
        throw std::invalid_argument(QStringLiteral("the motion threshold %1 is outside 1 to 255")
                                        .arg(threshold).toStdString());
    motionThreshold = threshold;
}

void MotionAnalysis::ignoreLightChanges(double share)
{
    if (!(share >= 0 && share <= 1))
        throw std::invalid_argument(QStringLiteral("the share of a change of light %1 is outside 0 to 1")
                                        .arg(share).toStdString());
    lightChangeShare = share;
    updateLightChangePixels();
}

void MotionAnalysis::setCountingArea(const CountingArea& area)
{
    const auto sizeText = [](int width, int height) { return QStringLiteral("%1x%2").arg(width).arg(height); };
    if (!area.counted.empty() && area.counted.type() != CV_8UC1)
        throw std::invalid_argument("the counted pixels are not one 8-bit value each");
    if (!area.counted.empty() && (area.counted.rows != rows || area.counted.cols != cols)) {
        throw std::invalid_argument(QStringLiteral("the counted pixels are %1, the pictures %2")
                                    .arg(sizeText(area.counted.cols, area.counted.rows), sizeText(cols, rows))
                                    .toStdString());
    }
    const cv::Rect picture(0, 0, cols, rows);
    for (size_t z = 0; z < area.zones.size(); ++z) {
        const cv::Rect& zone = area.zones[z];
        if (zone.empty() || (zone & picture) != zone) {
            throw std::invalid_argument(QStringLiteral("zone %1 (%2,%3 %4) lies outside the %5 picture")
                                        .arg(z + 1)
                                        .arg(zone.x)
                                        .arg(zone.y)
                                        .arg(sizeText(zone.width, zone.height), sizeText(cols, rows))
                                        .toStdString());
        }
    }
    countedPixels = area.counted.empty() ? CountedPixels() : CountedPixels(area.counted);
    zoneLayout = ZoneLayout(area.zones, rows, cols);
    zoneRows.assign(zoneLayout.empty() ? 0 : static_cast<size_t>(rows) * area.zones.size(), ZoneRowTally{});
    activity = PairActivity();
    updateLightChangePixels();
}

void MotionAnalysis::updateLightChangePixels()
{
    const int64_t counted = countedPixels.count(rows, cols);
    lightChangePixels = lightChangeShare > 0 && counted > 0
        ? std::max<int64_t>(1, static_cast<int64_t>(std::ceil(lightChangeShare * static_cast<double>(counted))))
        : 0;
}

void MotionAnalysis::countRow(int y, const uint8_t* before, const uint8_t* after, uint8_t gap, uint8_t threshold,
                              MotionTally& tally, ZoneRowTally* zoneTallies)
{
    uint8_t* const still = stillPairs.ptr<uint8_t>(y);
    uint8_t* const counts = motionCounts.ptr<uint8_t>(y);
    if (zoneTallies && !zoneLayout.empty()) {
        zoneLayout.countRow(y, before, after, still, counts, gap, threshold, motionGap, &tally.moving, &tally.started,
                            zoneTallies);
    } else {
        passRows().count(before, after, still, counts, cols, gap, threshold, motionGap, &tally.moving,
                         &tally.started);
    }
}

void MotionAnalysis::analysePair(const VideoFrame& current, const VideoFrame& next, int pairIndex)
{
    analyseWhole(current, next, pairIndex, nullptr);
}

void MotionAnalysis::analyseWhole(const VideoFrame& current, const VideoFrame& next, int pairIndex,
                                  std::shared_ptr<const VideoFrame> heldNext)
{
    finishPairs();
    if (rows == 0 || current.width() != cols || current.height() != rows || next.width() != cols
        || next.height() != rows) {
        setActivity(next.time(), MotionTally{}, false, nullptr);
        reportActivity();
        return;
    }

    if (pairIndex < BackgroundParameters::learningPairs) {
        // From the pictures as decoded, not smoothed.
        if (backgroundModel)
            learn(next, std::move(heldNext));
    } else if (backgroundModel) {
        finishLearning(learnedBackground);
    }

    // The next pair's first picture is this pair's second, smoothed already.
    if (pairIndex == 0) {
        boxBlur(brightnessView(current), smoothedCurrent);
        for (int r = 0; r < rows; ++r)
            keepCounted(r, smoothedCurrent.ptr<uint8_t>(r));
    }
    const uint8_t gap = gapBefore(pairIndex);
    const uint8_t threshold = static_cast<uint8_t>(motionThreshold);
    ZoneRowTally* const zones = zoneRows.empty() ? nullptr : zoneRows.data();
    MotionTally tally;
    bool lightChange = false;
    if (lightChangePixels == 0) {
        // Each row is counted as soon as it is smoothed.
        const auto countSmoothedRow = [&](int r, MotionTally& rowsTally) {
            uint8_t* const after = smoothedNext.ptr<uint8_t>(r);
            keepCounted(r, after);
            countRow(r, smoothedCurrent.ptr<uint8_t>(r), after, gap, threshold, rowsTally, zones);
        };
        tally = blurRows<MotionTally>(brightnessView(next), smoothedNext, 0, countSmoothedRow);
    } else {
        // Whether the pair is a change of light is known only once all its
        // rows are smoothed: they are counted in a second pass.
        const auto tallySmoothedRow = [&](int r, MotionTally& rowsTally) {
            uint8_t* const after = smoothedNext.ptr<uint8_t>(r);
            keepCounted(r, after);
            rowsTally.moving += passRows().moving(smoothedCurrent.ptr<uint8_t>(r), after, cols, threshold);
        };
        lightChange = isLightChange(
            blurRows<MotionTally>(brightnessView(next), smoothedNext, 0, tallySmoothedRow).moving);
        const int bands = blurBandsFor(rows, parallelThreads());
        std::vector<MotionTally> tallies(static_cast<size_t>(bands));
        runParallel(bands, [&](int band) {
            MotionTally bandTally;
            for (int r = rowSplit(rows, band, bands); r < rowSplit(rows, band + 1, bands); ++r) {
                countRow(r, smoothedCurrent.ptr<uint8_t>(r), smoothedNext.ptr<uint8_t>(r), gap,
                         lightChange ? noMotion : threshold, bandTally, lightChange ? nullptr : zones);
            }
            tallies[static_cast<size_t>(band)] = bandTally;
        });
        for (const MotionTally& bandTally : tallies)
            tally += bandTally;
    }
    std::swap(smoothedCurrent, smoothedNext);
    frameRateMeter.addFrame();
    setActivity(next.time(), tally, lightChange, zones);
    reportActivity();
}

void MotionAnalysis::analysePair(std::shared_ptr<const VideoFrame> current, std::shared_ptr<const VideoFrame> next,
                                 int pairIndex)
{
    // The first pair smooths its first picture whole, and a learning run's
    // pairs learn in between.
    if (!countsAhead || noCountingThreads || pairIndex == 0 || backgroundModel || rows == 0
        || next->width() != cols || next->height() != rows || !blursInBands(brightnessView(*next))) {
        analyseWhole(*current, *next, pairIndex, next);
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
    cv::Mat& last = countingThreads->lastSmoothed();
    if (&last != &smoothedCurrent)
        std::swap(smoothedCurrent, last);
    countingThreads.reset();
}

uint8_t MotionAnalysis::gapBefore(int pairIndex)
{
    // Ages beyond 255 pairs all count alike, so the gap is capped there.
    const int64_t sincePrevious = static_cast<int64_t>(pairIndex) - previousPairIndex;
    previousPairIndex = pairIndex;
    return static_cast<uint8_t>(std::clamp<int64_t>(sincePrevious, 0, 255));
}

void MotionAnalysis::setActivity(double time, const MotionTally& tally, bool lightChange, const ZoneRowTally* zones)
{
    // The zones' figures are written in place: no allocation per pair.
    activity.time = time;
    activity.lightChange = lightChange;
    activity.movingPixels = lightChange ? 0 : tally.moving;
    activity.newEvents = lightChange ? 0 : static_cast<int>(tally.started);
    if (zones && !lightChange) {
        zoneLayout.sum(zones, activity.zones);
    } else {
        activity.zones.resize(static_cast<size_t>(zoneLayout.zones()));
        std::fill(activity.zones.begin(), activity.zones.end(), ZoneActivity{});
    }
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
