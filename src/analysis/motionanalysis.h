#pragma once

#include "analysis/mixturemodel.h"
#include "analysis/pairactivity.h"

#include <opencv2/core.hpp>
#include <opencv2/video/background_segm.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class VideoFrame;

// The Gaussian-mixture background model (MOG2) of a whole picture, learned
// in horizontal bands of rows side by side: the model is per pixel, so the
// bands together are exactly one whole-picture model. Pictures are buffered
// and learned a group at a time, band by band: each band's model (100 bytes
// a pixel) stays in the cache while it sees every picture of the group,
// instead of the whole model streaming through memory once per picture.
// With wide vectors the model is MixtureModel, which learns 8 pixels at
// once; without, each band is an OpenCV subtractor of its own, faster there
// than MixtureModel one pixel at a time. Both learn the same, to the bit.
class BandedBackgroundModel
{
public:
    BandedBackgroundModel(int history, double varianceThreshold, bool detectShadows, int bandRows, int groupSize);

    // Forgets everything and expects pictures of rows x cols (CV_8UC3).
    // Chooses the form of the model, which stays until the next setUp().
    // Keeps the memory of the model and of the buffered pictures for the
    // new ones where it is large enough: a slab of rows after another.
    void setUp(int rows, int cols);
    // Adds one picture: fill writes it into the rows x cols CV_8UC3 matrix
    // that it is given. It is learned with its group, at the latest when
    // the background is asked for.
    void addPicture(const std::function<void(cv::Mat& picture)>& fill);
    // Adds rows firstRow .. firstRow + rows - 1 of frame as one picture.
    // The model holds the frame until its group is learned, and converts
    // the rows of each band on the band's thread as it learns them: no
    // converted picture is buffered or written through memory.
    void addFrame(std::shared_ptr<const VideoFrame> frame, int firstRow);
    // Learns the buffered pictures now.
    void learnBuffered();
    // The background after every picture added so far, as one whole-picture
    // model's getBackgroundImage() gives it; unchanged when no picture has
    // been added.
    void getBackgroundImage(cv::Mat& background);
    // Pictures added since setUp(), and those of them not learned yet.
    int pictures() const { return added; }
    int bufferedPictures() const { return buffered; }
    // Pictures learned at a time.
    int groupPictures() const { return groupSize; }
    // Frees the model and the buffered pictures.
    void release();

private:
    int bandCount() const { return (rows + bandRows - 1) / bandRows; }
    void learnBand(int index);

    const int history;
    const double varianceThreshold;
    const bool detectShadows;
    const int bandRows;
    const int groupSize;
    int rows = 0;
    int cols = 0;
    int added = 0;
    bool wide = false;
    MixtureModel model;
    struct LibraryBand
    {
        cv::Ptr<cv::BackgroundSubtractorMOG2> model;
        cv::Mat foreground;
    };
    std::vector<LibraryBand> libraryBands;
    // The pictures of the group not learned yet: converted ones, or
    // frames with the first of their rows that the model learns.
    struct Buffered
    {
        cv::Mat picture;
        std::shared_ptr<const VideoFrame> frame;
        int firstRow = 0;
    };
    // The slot of the next picture, and the count of pictures once it is
    // filled (the group is learned when it is full, or when its frames
    // take a group's bytes).
    Buffered& nextSlot();
    void slotFilled();
    // Rows top .. bottom - 1 of buffered picture k, as the model learns them.
    cv::Mat bandOf(int k, int top, int bottom);
    std::vector<Buffered> group;
    int64_t heldBytes = 0; // of the group's frames
    int buffered = 0;
};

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
    // Background model parameters: OpenCV's MOG2 with these. The variance
    // threshold and the shadows shape only its foreground masks, which the
    // analysis does not use: MixtureModel learns the same without them.
    static constexpr int modelHistory = 500;
    static constexpr double modelVarianceThreshold = 16.0;
    static constexpr bool modelDetectsShadows = true;
    // Bytes a pixel of the model takes: 5 Gaussians of a weight, 3 means
    // and a variance in floats, and the count of those in use.
    static constexpr int64_t modelBytesPerPixel = 5 * (1 + 3 + 1) * 4 + 1;
    // The whole model of a picture of this size.
    static constexpr int64_t modelBytes(int height, int width)
    {
        return int64_t(height > 0 ? height : 0) * (width > 0 ? width : 0) * modelBytesPerPixel;
    }
    // Rows of each band of the background model, and pictures learned at a
    // time: a band's model and its rows of a group stay within the cache,
    // and the whole model passes through memory once a group. Large
    // pictures are learned in smaller groups, so that the buffered pictures
    // take no more than learningGroupBytes: at 1080p 5 whole pictures, or
    // 10 of the batch program's half-picture slabs.
    static constexpr int modelBandRows = 8;
    static constexpr int learningGroup = 10;
    static constexpr int64_t learningGroupBytes = int64_t(32) << 20;
    static int learningGroupFor(int height, int width);

    MotionAnalysis(cv::Mat& motionCounts, cv::Mat& backgroundFrame);
    ~MotionAnalysis();
    MotionAnalysis(const MotionAnalysis&) = delete;
    MotionAnalysis& operator=(const MotionAnalysis&) = delete;

    // Once, after the first picture has fixed the frame size (0 x 0 for a run
    // canceled before opening). Without learnsBackground the background is
    // learned elsewhere (see BackgroundLearner): the pairs are only counted
    // and takeBackgroundSnapshot() leaves the background as it is.
    void setUp(int height, int width, bool learnsBackground = true);
    // A background model as the analysis learns it, for pictures of
    // height x width.
    static std::unique_ptr<BandedBackgroundModel> newBackgroundModel(int height, int width);
    // Writes frame into picture (CV_8UC3, of the frame's size) as the model
    // learns it: packed RGB, converted in bands on the pool, while the run
    // waits. In place where the rows leave VideoFrame::rgbScratchBytes
    // after the pixels.
    static void convertForLearning(const VideoFrame& frame, cv::Mat& picture);
    // Once for every pair of consecutive pictures; frameIndex counts the pairs
    // analysed before this one. Both pictures are height x width. Only read:
    // the smoothed brightness goes into buffers of the analysis, and the
    // second picture's is kept for the next pair.
    void analysePair(const VideoFrame& current, const VideoFrame& next, int frameIndex);
    // The same for a run that hands its pictures over. With countAhead(),
    // the pairs after the first are counted on threads of their own, one
    // per band of rows, and this returns once the pair is queued: each
    // band goes on to its next pair without waiting for the other bands,
    // up to pairsAhead pairs past the slowest one. next is held until its
    // pair is counted.
    void analysePair(std::shared_ptr<const VideoFrame> current, std::shared_ptr<const VideoFrame> next,
                     int frameIndex);
    // Only for a run that does not learn in between (the counting never
    // reads the model). Where no thread can be had, the pairs are counted
    // as the other analysePair() counts them.
    void countAhead(bool on) { countsAhead = on; }
    static constexpr int pairsAhead = 4;
    // Waits until every pair given is counted: the counts, the smoothed
    // pictures and the reports cover them all afterwards. Passes on an
    // exception of a counting thread.
    void finishPairs();
    // Called with what each pair showed once it is counted, in the pairs'
    // order, on the thread that hands over the pairs (from analysePair()
    // and finishPairs()).
    void onPairCounted(std::function<void(const PairActivity&)> report) { pairCounted = std::move(report); }
    // What the latest pair counted showed (the one analysePair() was given,
    // unless pairs are counted ahead): the later picture's time, the pixels
    // that moved and the motion events that started.
    const PairActivity& lastPair() const { return activity; }
    // Copies the background model's current background into the job.
    void takeBackgroundSnapshot();

    // Whether the background model is still held (it is released once
    // learning is over).
    bool holdsBackgroundModel() const { return backgroundModel != nullptr; }

    // The 7 x 7 box blur of a grey picture into another matrix, exactly as
    // one whole-picture cv::blur (BORDER_DEFAULT) gives it, worked in the
    // given number of row bands at once (0: as many as OpenCV has threads).
    static void smooth(const cv::Mat& source, cv::Mat& destination, int bands = 0);

private:
    class CountingBands;
    void learn(const VideoFrame& next);
    // The gap of the pair counted after previousFrameIndex, which it becomes.
    uint8_t gapBefore(int frameIndex);
    void reportPair(const PairActivity& pair);
    void finishLearning(cv::Mat& background);

    cv::Mat& motionCounts;
    cv::Mat& backgroundFrame;

    std::unique_ptr<BandedBackgroundModel> backgroundModel;
    // The model's background once learning is over: it cannot change any
    // more, so it is kept instead of the model.
    cv::Mat learnedBackground;

    // Smoothed brightness of the pair's first and second picture.
    cv::Mat smoothedCurrent;
    cv::Mat smoothedNext;
    // Per pixel, pairs since it last moved as of the previous pair, up to 255.
    cv::Mat stillPairs;
    int previousFrameIndex = -1;
    PairActivity activity;
    std::function<void(const PairActivity&)> pairCounted;
    bool countsAhead = false;
    bool noCountingThreads = false;
    std::unique_ptr<CountingBands> countingBands;
    int rows = 0;
    int cols = 0;
};
