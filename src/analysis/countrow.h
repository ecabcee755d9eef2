#pragma once

#include "analysis/motionanalysis.h"
#include "kernels/passrows.h"
#include "video/videoreader.h"

#include <opencv2/core.hpp>

#include <cstdint>

// A grey view, without copying, over the first plane of a picture.
// Read only: the picture may be the decoder's own, still in use.
inline const cv::Mat brightnessView(const VideoFrame& frame)
{
    return cv::Mat(frame.height(), frame.width(), CV_8UC1, const_cast<uint8_t*>(frame.data()),
                   static_cast<size_t>(frame.lineSize()));
}

// Moved and newly started pixels of some rows or a whole picture.
struct MotionTally
{
    int64_t moving = 0;
    int64_t started = 0;

    MotionTally& operator+=(const MotionTally& other)
    {
        moving += other.moving;
        started += other.started;
        return *this;
    }
};

// Counts a row of a pair from its rows of the pair's pictures smoothed.
inline void countRow(const uint8_t* before, const uint8_t* after, uint8_t* stillPairs, uint8_t* motionCounts,
                     int cols, uint8_t gap, MotionTally& tally)
{
    passRows().count(before, after, stillPairs, motionCounts, cols, gap, MotionAnalysis::motionThreshold,
                     MotionAnalysis::motionGap, &tally.moving, &tally.started);
}
