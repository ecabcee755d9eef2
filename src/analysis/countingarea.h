#pragma once

#include <opencv2/core.hpp>

#include <vector>

// The smoothed brightness difference a pixel of a pair must exceed, unless
// a run asks for another.
constexpr int defaultMotionThreshold = 20;

// Which pixels of a run's pictures count and which zones are tallied, at
// the size the pictures are analysed at.
struct CountingArea
{
    // CV_8UC1, the pictures' size: non-zero where a pixel counts, 0 where it
    // is ignored. Empty: every pixel counts.
    cv::Mat counted;
    // Rectangles inside the picture whose activity is tallied apart; they
    // may overlap and need not lie in the counted pixels.
    std::vector<cv::Rect> zones;
};
