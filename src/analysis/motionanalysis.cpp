#include "analysis/motionanalysis.h"

#include "analysis/frameratemeter.h"
#include "video/videoreader.h"

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {

// The stored count stops at 255 instead of wrapping: a pixel with 256 bursts
// must not look as if it never moved.
constexpr uint8_t maximumCount = 255;

// A grey view, without copying, over the first plane of a picture.
cv::Mat brightnessView(VideoFrame& frame)
{
    return cv::Mat(frame.height(), frame.width(), CV_8UC1, frame.data(), static_cast<size_t>(frame.lineSize()));
}

inline void countPixel(int column, int frameIndex, int32_t* lastMotion, uint8_t* counts)
{
    // 64-bit so that a start value far in the past cannot overflow.
    if (static_cast<int64_t>(frameIndex) - lastMotion[column] > MotionAnalysis::motionGap && counts[column] < maximumCount)
        ++counts[column];
    lastMotion[column] = frameIndex;
}

// One row of the counting pass. Most of a mask is zero, so runs of unmoved
// pixels are skipped sixteen at a time before any per-pixel work.
void countRow(const uint8_t* mask, int32_t* lastMotion, uint8_t* counts, int columns, int frameIndex)
{
    int column = 0;
    for (; column + 16 <= columns; column += 16) {
        uint64_t low;
        uint64_t high;
        std::memcpy(&low, mask + column, sizeof low);
        std::memcpy(&high, mask + column + 8, sizeof high);
        if ((low | high) == 0)
            continue;
        for (int c = column; c < column + 16; ++c) {
            if (mask[c])
                countPixel(c, frameIndex, lastMotion, counts);
        }
    }
    for (; column < columns; ++column) {
        if (mask[column])
            countPixel(column, frameIndex, lastMotion, counts);
    }
}

} // namespace

MotionAnalysis::MotionAnalysis(cv::Mat& motionCounts, cv::Mat& backgroundFrame)
    : motionCounts(motionCounts)
    , backgroundFrame(backgroundFrame)
{
}

void MotionAnalysis::setUp(int height, int width)
{
    rows = height > 0 && width > 0 ? height : 0;
    cols = height > 0 && width > 0 ? width : 0;
    backgroundModel = cv::createBackgroundSubtractorMOG2(modelHistory, modelVarianceThreshold, modelDetectsShadows);
    learnedPictures = 0;
    learnedBackground.release();
    motionCounts.create(rows, cols, CV_8UC1);
    motionCounts.setTo(cv::Scalar::all(0));
    backgroundFrame.create(rows, cols, CV_8UC3);
    backgroundFrame.setTo(cv::Scalar::all(0));
    motionMask.create(rows, cols, CV_8UC1);
    lastMotion.create(rows, cols, CV_32SC1);
    lastMotion.setTo(cv::Scalar::all(-1000));
}

void MotionAnalysis::analysePair(VideoFrame& current, VideoFrame& next, int frameIndex)
{
    if (rows == 0 || current.width() != cols || current.height() != rows || next.width() != cols
        || next.height() != rows)
        return;
    cv::Mat cur = brightnessView(current);
    cv::Mat nxt = brightnessView(next);

    if (frameIndex < learningPairs) {
        // Before the smoothing: the model learns from the pictures as decoded.
        learn(next);
    } else if (backgroundModel) {
        finishLearning(learnedBackground);
    }

    // In place: the next pair finds its first picture smoothed already.
    if (frameIndex == 0)
        smoothInPlace(cur);
    // Each band is counted as soon as its rows are smoothed, while they are
    // still in the cache.
    smoothBands(nxt, 0, [&](const cv::Range& band) { countMotion(cur, nxt, band, frameIndex); });
    frameRateMeter.addFrame();
}

void MotionAnalysis::smoothInPlace(cv::Mat& picture, int bands)
{
    smoothBands(picture, bands, [](const cv::Range&) {});
}

void MotionAnalysis::smoothBands(cv::Mat& picture, int bands, const std::function<void(const cv::Range&)>& afterBand)
{
    const cv::Size kernel(blurSize, blurSize);
    const cv::Point centre(-1, -1);
    constexpr int radius = blurSize / 2;
    constexpr int minimumBandRows = 32;
    if (bands <= 0)
        bands = cv::getNumThreads();
    bands = std::min(bands, picture.rows / minimumBandRows);
    if (bands <= 1) {
        cv::blur(picture, picture, kernel, centre, cv::BORDER_DEFAULT);
        afterBand(cv::Range(0, picture.rows));
        return;
    }
    // A band smoothed in place would read rows of its neighbours that they
    // have smoothed already. So each band's first and last rows, the only
    // ones its neighbours read, are smoothed first into a side buffer while
    // every row is still original; then each band smooths its inner rows in
    // place (reading only its own rows) and puts its edge rows back. Every
    // output pixel is the mean of the same original pixels, so the result is
    // the whole-picture blur's. The side buffer holds a few rows per band,
    // not a copy of the picture.
    auto bandStart = [&](int band) { return static_cast<int>(static_cast<int64_t>(picture.rows) * band / bands); };
    cv::Mat edges(bands * 2 * radius, picture.cols, CV_8UC1);
    cv::parallel_for_(cv::Range(0, bands), [&](const cv::Range& range) {
        for (int band = range.start; band < range.end; ++band) {
            const int top = bandStart(band);
            const int bottom = bandStart(band + 1);
            const int edgeRow = band * 2 * radius;
            cv::Mat first = edges.rowRange(edgeRow, edgeRow + radius);
            cv::Mat last = edges.rowRange(edgeRow + radius, edgeRow + 2 * radius);
            // The borders of a row range are its real neighbour rows.
            cv::blur(picture.rowRange(top, top + radius), first, kernel, centre, cv::BORDER_DEFAULT);
            cv::blur(picture.rowRange(bottom - radius, bottom), last, kernel, centre, cv::BORDER_DEFAULT);
        }
    }, bands);
    cv::parallel_for_(cv::Range(0, bands), [&](const cv::Range& range) {
        for (int band = range.start; band < range.end; ++band) {
            const int top = bandStart(band);
            const int bottom = bandStart(band + 1);
            const int edgeRow = band * 2 * radius;
            cv::Mat inner = picture.rowRange(top + radius, bottom - radius);
            cv::blur(inner, inner, kernel, centre, cv::BORDER_DEFAULT);
            edges.rowRange(edgeRow, edgeRow + radius).copyTo(picture.rowRange(top, top + radius));
            edges.rowRange(edgeRow + radius, edgeRow + 2 * radius).copyTo(picture.rowRange(bottom - radius, bottom));
            afterBand(cv::Range(top, bottom));
        }
    }, bands);
}

void MotionAnalysis::countMotion(const cv::Mat& cur, const cv::Mat& nxt, const cv::Range& band, int frameIndex)
{
    // Difference, threshold and counting work row by row, so bands give the
    // same result however the picture is split.
    cv::Mat mask = motionMask.rowRange(band);
    cv::absdiff(cur.rowRange(band), nxt.rowRange(band), mask);
    cv::threshold(mask, mask, motionThreshold, 255, cv::THRESH_BINARY);
    for (int r = band.start; r < band.end; ++r)
        countRow(motionMask.ptr<uint8_t>(r), lastMotion.ptr<int32_t>(r), motionCounts.ptr<uint8_t>(r), cols,
                 frameIndex);
}

void MotionAnalysis::learn(const VideoFrame& next)
{
    learningPicture.create(rows, cols, CV_8UC3);
    next.convertToRgb24(learningPicture.data, static_cast<int>(learningPicture.step), cols, rows);
    // The foreground is not used: the pair's mask, overwritten right after,
    // takes it instead of a buffer of its own.
    backgroundModel->apply(learningPicture, motionMask, -1);
    ++learnedPictures;
}

void MotionAnalysis::finishLearning(cv::Mat& background)
{
    // The model learns nothing more, so its background is final. Keeping
    // only that picture frees the model, about 100 bytes per pixel, for the
    // rest of the run.
    learningPicture.release();
    if (learnedPictures > 0)
        backgroundModel->getBackgroundImage(background);
    backgroundModel.release();
    if (&background != &learnedBackground)
        learnedBackground = background.clone();
}

void MotionAnalysis::takeBackgroundSnapshot()
{
    if (backgroundModel && learnedPictures >= learningPairs) {
        finishLearning(backgroundFrame);
        return;
    }
    if (backgroundModel) {
        // A model that has seen no picture has no background yet: the
        // background stays black.
        if (learnedPictures > 0)
            backgroundModel->getBackgroundImage(backgroundFrame);
    } else if (!learnedBackground.empty()) {
        learnedBackground.copyTo(backgroundFrame);
    }
}
