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

// Pixels per band of the counting pass: big enough that a band's work
// outweighs handing it to a thread.
constexpr int pixelsPerBand = 1 << 16;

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
        finishLearning();
    }

    // Whole-image and in place: the next pair finds its first picture
    // smoothed already. Row bands would read already smoothed neighbours.
    const cv::Size kernel(blurSize, blurSize);
    cv::blur(nxt, nxt, kernel, cv::Point(-1, -1), cv::BORDER_DEFAULT);
    if (frameIndex == 0)
        cv::blur(cur, cur, kernel, cv::Point(-1, -1), cv::BORDER_DEFAULT);

    countMotion(cur, nxt, frameIndex);
    frameRateMeter.addFrame();
}

void MotionAnalysis::countMotion(const cv::Mat& cur, const cv::Mat& nxt, int frameIndex)
{
    // Difference, threshold and counting work row by row, so the bands are
    // independent and give the same result however they are split.
    const int bands = std::max(1, static_cast<int>(static_cast<int64_t>(rows) * cols / pixelsPerBand));
    cv::parallel_for_(cv::Range(0, rows), [&](const cv::Range& band) {
        cv::Mat mask = motionMask.rowRange(band);
        cv::absdiff(cur.rowRange(band), nxt.rowRange(band), mask);
        cv::threshold(mask, mask, motionThreshold, 255, cv::THRESH_BINARY);
        for (int r = band.start; r < band.end; ++r)
            countRow(motionMask.ptr<uint8_t>(r), lastMotion.ptr<int32_t>(r), motionCounts.ptr<uint8_t>(r), cols,
                     frameIndex);
    }, bands);
}

void MotionAnalysis::learn(const VideoFrame& next)
{
    learningPicture.create(rows, cols, CV_8UC3);
    next.convertToRgb24(learningPicture.data, static_cast<int>(learningPicture.step), cols, rows);
    backgroundModel->apply(learningPicture, learningForeground, -1);
    ++learnedPictures;
}

void MotionAnalysis::finishLearning()
{
    // The model learns nothing more, so its background is final. Keeping
    // only that picture frees the model, about 100 bytes per pixel.
    if (learnedPictures > 0)
        backgroundModel->getBackgroundImage(learnedBackground);
    backgroundModel.release();
    learningPicture.release();
    learningForeground.release();
}

void MotionAnalysis::takeBackgroundSnapshot()
{
    if (backgroundModel && learnedPictures >= learningPairs)
        finishLearning();
    if (backgroundModel) {
        // A model that has seen no picture has no background yet: the
        // background stays black.
        if (learnedPictures > 0)
            backgroundModel->getBackgroundImage(backgroundFrame);
    } else if (!learnedBackground.empty()) {
        learnedBackground.copyTo(backgroundFrame);
    }
}
