#pragma once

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
