#pragma once

#include <opencv2/core.hpp>

class VideoFrame;

// The per-pair motion accumulation of one run. It writes the job's motion
// counts and background picture, which outlive it; its own state (background
// model, last motion per pixel, the pair's mask) lives for one run only.
class MotionAnalysis
{
public:
    MotionAnalysis(cv::Mat& motionCounts, cv::Mat& backgroundFrame);

    // Once, after the first picture has fixed the frame size (0 x 0 for a run
    // canceled before opening).
    void setUp(int height, int width);
    // Once for every pair of consecutive pictures; frameIndex counts the pairs
    // analysed before this one. Both pictures are height x width.
    void analysePair(VideoFrame& current, VideoFrame& next, int frameIndex);
    // Copies the background model's current background into the job.
    void takeBackgroundSnapshot();

private:
    cv::Mat& motionCounts;
    cv::Mat& backgroundFrame;
};
