#include "analysis/motionanalysis.h"

#include "video/videoreader.h"

MotionAnalysis::MotionAnalysis(cv::Mat& motionCounts, cv::Mat& backgroundFrame)
    : motionCounts(motionCounts)
    , backgroundFrame(backgroundFrame)
{
}

void MotionAnalysis::setUp(int height, int width)
{
    // Filled in by the motion accumulation.
    (void)height;
    (void)width;
}

void MotionAnalysis::analysePair(VideoFrame& current, VideoFrame& next, int frameIndex)
{
    // Filled in by the motion accumulation.
    (void)current;
    (void)next;
    (void)frameIndex;
}

void MotionAnalysis::takeBackgroundSnapshot()
{
    // Filled in by the motion accumulation.
}
