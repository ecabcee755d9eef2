#pragma once

#include <opencv2/core.hpp>
#include <opencv2/video/background_segm.hpp>

#include <cstdint>
#include <functional>

class VideoFrame;

// The per-pair motion accumulation of one run. It writes the job's motion
// counts and background picture, which outlive it; its own state (background
// model, pairs since each pixel last moved) lives for one run only. The destructor
// touches only that own state, never the job's matrices.
class MotionAnalysis
{
public:
    // Pairs that teach the background model; later pairs only read it.
    static constexpr int learningPairs = 100;
    // A pixel counts a new event only after this many still pairs.
    static constexpr int motionGap = 50;
    // Smoothed brightness difference a pixel must exceed to count as moving.
    static constexpr int motionThreshold = 20;
    static constexpr int blurSize = 7;
    // Background model parameters.
    static constexpr int modelHistory = 500;
    static constexpr double modelVarianceThreshold = 16.0;
    static constexpr bool modelDetectsShadows = true;

    MotionAnalysis(cv::Mat& motionCounts, cv::Mat& backgroundFrame);

    // Once, after the first picture has fixed the frame size (0 x 0 for a run
    // canceled before opening).
    void setUp(int height, int width);
    // Once for every pair of consecutive pictures; frameIndex counts the pairs
    // analysed before this one. Both pictures are height x width; the
    // brightness of next (and of current in the first pair) is smoothed in
    // place.
    void analysePair(VideoFrame& current, VideoFrame& next, int frameIndex);
    // Copies the background model's current background into the job.
    void takeBackgroundSnapshot();

    // Whether the background model is still held (it is released once
    // learning is over).
    bool holdsBackgroundModel() const { return !backgroundModel.empty(); }

    // The 7 x 7 box blur of a grey picture into itself, exactly as one
    // whole-picture cv::blur (BORDER_DEFAULT) gives it, worked in the given
    // number of row bands at once (0: as many as OpenCV has threads).
    static void smoothInPlace(cv::Mat& picture, int bands = 0);

private:
    void learn(const VideoFrame& next);
    void finishLearning(cv::Mat& background);
    // Smooths the picture in place as smoothInPlace() does and calls
    // afterBand with the rows of each band once they are final (on the
    // band's thread).
    static void smoothBands(cv::Mat& picture, int bands, const std::function<void(const cv::Range&)>& afterBand);
    void countMotion(const cv::Mat& cur, const cv::Mat& nxt, const cv::Range& band, uint8_t gap);

    cv::Mat& motionCounts;
    cv::Mat& backgroundFrame;

    cv::Ptr<cv::BackgroundSubtractorMOG2> backgroundModel;
    int learnedPictures = 0;
    // The model's background once learning is over: it cannot change any
    // more, so it is kept instead of the model.
    cv::Mat learnedBackground;
    cv::Mat learningPicture;
    cv::Mat learningForeground;

    // Per pixel, pairs since it last moved as of the previous pair, up to 255.
    cv::Mat stillPairs;
    int previousFrameIndex = -1;
    int rows = 0;
    int cols = 0;
};
