#pragma once

// Helpers of the analysis tests: decoded pictures of fixture videos and a
// plain per-pixel reference of the motion counting to check the fast one
// against.

#include "analysis/analysisjob.h"
#include "testsupport/fixtures.h"
#include "testsupport/imagecompare.h"
#include "testsupport/recordingjob.h"
#include "testsupport/testvideowriter.h"
#include "video/videoreader.h"

#include <QDir>
#include <QString>
#include <QtTest>

#include <opencv2/imgproc.hpp>
#include <opencv2/video/background_segm.hpp>

#include <functional>
#include <memory>
#include <vector>

namespace analysistest {

// Every picture of a video, decoded by the program's own reader.
inline std::vector<std::unique_ptr<VideoFrame>> readAllFrames(const QString& path)
{
    std::vector<std::unique_ptr<VideoFrame>> frames;
    VideoReader reader;
    if (!reader.open(path.toUtf8().constData()))
        return frames;
    while (auto frame = reader.readFrame())
        frames.push_back(std::move(frame));
    return frames;
}

// The same, shared, as a run hands its pictures over.
inline std::vector<std::shared_ptr<const VideoFrame>> readSharedFrames(const QString& path)
{
    std::vector<std::shared_ptr<const VideoFrame>> frames;
    for (auto& frame : readAllFrames(path))
        frames.push_back(std::move(frame));
    return frames;
}

inline cv::Mat brightnessCopy(const VideoFrame& frame)
{
    return cv::Mat(frame.height(), frame.width(), CV_8UC1, const_cast<uint8_t*>(frame.data()),
                   static_cast<size_t>(frame.lineSize()))
        .clone();
}

inline cv::Mat rgbOf(const VideoFrame& frame)
{
    cv::Mat rgb(frame.height(), frame.width(), CV_8UC3);
    frame.convertToRgb24(rgb.data, static_cast<int>(rgb.step), rgb.cols, rgb.rows);
    return rgb;
}

// The background that a model which keeps learning shows after it has seen
// the pictures first to last (inclusive) of a video, in colour.
inline cv::Mat referenceBackground(const std::vector<std::unique_ptr<VideoFrame>>& frames, int first, int last)
{
    cv::Ptr<cv::BackgroundSubtractorMOG2> model = cv::createBackgroundSubtractorMOG2(500, 16.0, true);
    cv::Mat foreground;
    for (int i = first; i <= last; ++i)
        model->apply(rgbOf(*frames[static_cast<size_t>(i)]), foreground, -1);
    cv::Mat background;
    model->getBackgroundImage(background);
    return background;
}

// What a run counts besides the rule itself, for referenceCounts().
struct ReferenceRules
{
    int threshold = 20;
    // Non-zero where a pixel counts; empty: all count.
    cv::Mat counted;
    std::vector<cv::Rect> zones;
    // Above 0: a pair in which at least this share of the counted pixels
    // moved counts nothing.
    double lightChangeShare = 0;
    // A move counts when the previous one lies more than this many pairs back.
    int gap = 50;
};

// The counting rule applied pixel by pixel in the most direct way: each
// picture smoothed once, a pair moves where the difference exceeds the
// threshold (20), and a move counts when the previous one lies more than 50
// pairs back (the rules' gap). Counts stop at 255. activity, when given,
// gets each pair's moving pixels and counted moves (also those past 255),
// and its zones'. Only the counted pixels move; a change of light moves
// none.
inline cv::Mat referenceCounts(const std::vector<std::unique_ptr<VideoFrame>>& frames,
                               std::vector<PairActivity>* activity = nullptr,
                               const ReferenceRules& rules = ReferenceRules())
{
    if (frames.empty())
        return cv::Mat();
    const int rows = frames.front()->height();
    const int cols = frames.front()->width();
    std::vector<cv::Mat> smoothed;
    for (const auto& frame : frames) {
        cv::Mat grey = brightnessCopy(*frame);
        cv::Mat blurred;
        cv::blur(grey, blurred, cv::Size(7, 7), cv::Point(-1, -1), cv::BORDER_REFLECT_101);
        smoothed.push_back(blurred);
    }
    const auto counts = [&](int y, int x) { return rules.counted.empty() || rules.counted.at<uint8_t>(y, x) != 0; };
    const int countedPixels = rules.counted.empty() ? rows * cols : cv::countNonZero(rules.counted);
    cv::Mat motionCounts(rows, cols, CV_8UC1, cv::Scalar(0));
    std::vector<int> last(static_cast<size_t>(rows) * cols, -1000);
    for (size_t pair = 0; pair + 1 < smoothed.size(); ++pair) {
        const int i = static_cast<int>(pair);
        const auto moves = [&](int y, int x) {
            return counts(y, x)
                && std::abs(int(smoothed[pair].at<uint8_t>(y, x)) - int(smoothed[pair + 1].at<uint8_t>(y, x)))
                > rules.threshold;
        };
        PairActivity found;
        found.zones.resize(rules.zones.size());
        int moving = 0;
        for (int y = 0; y < rows; ++y) {
            for (int x = 0; x < cols; ++x)
                moving += moves(y, x) ? 1 : 0;
        }
        found.lightChange = rules.lightChangeShare > 0 && moving > 0 && moving >= rules.lightChangeShare * countedPixels;
        for (int y = 0; y < rows && !found.lightChange; ++y) {
            for (int x = 0; x < cols; ++x) {
                if (!moves(y, x))
                    continue;
                int& lastMove = last[static_cast<size_t>(y) * cols + x];
                const bool starts = i - lastMove > rules.gap;
                ++found.movingPixels;
                found.newEvents += starts ? 1 : 0;
                for (size_t z = 0; z < rules.zones.size(); ++z) {
                    if (rules.zones[z].contains(cv::Point(x, y))) {
                        ++found.zones[z].movingPixels;
                        found.zones[z].newEvents += starts ? 1 : 0;
                    }
                }
                if (starts && motionCounts.at<uint8_t>(y, x) < 255)
                    ++motionCounts.at<uint8_t>(y, x);
                lastMove = i;
            }
        }
        if (activity)
            activity->push_back(found);
    }
    return motionCounts;
}

} // namespace analysistest
