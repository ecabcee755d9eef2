#pragma once

#include "analysis/countedpixels.h"
#include "analysis/countingarea.h"
#include "analysis/zonelayout.h"
#include "kernels/boxblur.h"

#include <opencv2/core.hpp>

#include <cstdint>
#include <vector>

class VideoFrame;
struct PairActivity;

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

// What the counting of one run does to each pair of consecutive pictures,
// and what it keeps from pair to pair: the smoothed pictures, each pixel's
// still pairs, the counted pixels, the zones, the threshold and the share of
// a change of light. It writes the run's motion counts, which outlive it.
//
// A pair is worked in steps over bands of rows: its later picture smoothed
// row by row, its ignored pixels cleared, each row counted against the
// earlier picture's. Which rows, how many pairs at once and on which threads
// is the drivers' (MotionAnalysis counting in turn, CountingThreads counting
// ahead). Steps over different rows may run at once; each writes only its
// own rows and its pairs' figures. When a change of light counts nothing
// (countsAfterSmoothing()), a pair is first smoothed over all its rows by
// smooth(), and counted by count() once its moving pixels are known;
// otherwise smoothAndCount() counts each row as soon as it is smoothed.
class PairPass
{
public:
    // A pixel counts a new event only after this many still pairs, unless
    // setMotionGap() says otherwise.
    static constexpr int motionGap = 50;

    explicit PairPass(cv::Mat& motionCounts);

    // For pictures of rows x cols (0 x 0: none): the counts zero, every
    // pixel still since long ago, every pixel counted, no zones, no pair
    // counted yet. The threshold and the share of a change of light stay.
    void setUp(int rows, int cols);
    // The smoothed brightness difference a pixel must exceed to move, 1 to
    // 255 (std::invalid_argument otherwise); defaultMotionThreshold until
    // set. Before the first pair.
    void setMotionThreshold(int threshold);
    // The still pairs after which a pixel counts a new event, 1 to 254
    // (std::invalid_argument otherwise): pairs further apart than a
    // picture's time (a quick map's key pictures) need fewer. Before the
    // first pair.
    void setMotionGap(int pairs);
    // Above 0: a pair in which at least this share (up to 1; otherwise
    // std::invalid_argument) of the counted pixels moved is a change of
    // light. It counts no event and no pixel moves in it, so every pixel's
    // still pairs grow as in a still pair. 0, the default, leaves every pair
    // counted. Before the first pair.
    void ignoreLightChanges(double share);
    // After setUp(), before the first pair: only the pixels that the area
    // counts can move and start events, and each pair's figures include
    // its zones'. Throws std::invalid_argument for an area that does not fit
    // the pictures.
    void setCountingArea(const CountingArea& area);

    int rows() const { return pictureRows; }
    int cols() const { return pictureCols; }
    // Whether a pair is counted only once all its rows are smoothed.
    bool countsAfterSmoothing() const { return lightChangePixels > 0; }

    // One pair as the steps take it, made ready by begin(). Kept and used
    // again pair after pair, it allocates nothing once the first is done.
    class Pair
    {
    private:
        friend class PairPass;
        const VideoFrame* later = nullptr; // the first picture is the one smoothed before
        uint8_t gap = 0;
        // Each row's tally of each zone it crosses; empty without zones.
        std::vector<ZoneRowTally> zoneRows;
    };
    // pair becomes the pair that ends with later, which must stay until the
    // pair is described; pairIndex counts the pairs of the run before it.
    // In the pairs' order, on the thread that hands them over.
    void begin(Pair& pair, const VideoFrame& later, int pairIndex);

    // What one thread's steps reuse between them: the blur's column sums
    // and the rows of the pairs smoothed in between.
    class Scratch
    {
    private:
        friend class PairPass;
        std::vector<BoxRows> boxes;
        // For pictures too small to blur in bands (blursInBands()): each
        // pair's later picture blurred whole.
        std::vector<cv::Mat> wholes;
        std::vector<uint8_t> between[2];
    };

    // The first picture of the run, smoothed whole: the current smoothed
    // picture, which the first pair reads.
    void smoothFirst(const VideoFrame& first);

    // The steps. Each works rows top to bottom - 1 of count consecutive
    // pairs: pairs[0] reads the picture smoothed place pairs after the
    // current one (0: the current one) and writes the next, and so on. The
    // figures of pairs[k] are added to tallies[k] (moving[k]).
    //
    // Smooths and counts each row at once. Only the last pair's smoothed
    // picture is kept: the pairs in between are smoothed into rows of
    // scratch's own, which stay in the cache. Not with
    // countsAfterSmoothing().
    void smoothAndCount(int top, int bottom, int64_t place, Pair* const* pairs, int count, MotionTally* tallies,
                        Scratch& scratch);
    // Smooths each pair into a smoothed picture of its own (keepSmoothed()
    // holds enough of them), and adds the pixels that moved to moving[k]
    // without counting them.
    void smooth(int top, int bottom, int64_t place, Pair* const* pairs, int count, int64_t* moving,
                Scratch& scratch);
    // Counts the rows that smooth() smoothed. smoothedMoving[k]: what
    // smooth() found over all rows of pairs[k], which tells whether it is a
    // change of light.
    void count(int top, int bottom, int64_t place, Pair* const* pairs, int count,
               const int64_t* smoothedMoving, MotionTally* tallies);

    // Keeps pictures smoothed pictures in turn, 2 at least (as setUp()
    // leaves them), the current one among them: pairs smoothed ahead of
    // their counting each need one of their own until the pair after them
    // is counted. Not while a step runs.
    void keepSmoothed(int pictures);
    // The picture smoothed pairs pairs after the current one becomes the
    // current one: those pairs are counted.
    void advance(int64_t pairs);

    // What a counted pair showed: tally is all its rows' figures (with
    // smoothedMoving as for count()); a change of light shows nothing.
    void describe(const Pair& pair, const MotionTally& tally, int64_t smoothedMoving, PairActivity& activity) const;
    // What a pair that was not counted showed: nothing, at time.
    void describeUncounted(double time, PairActivity& activity) const;

private:
    // Whether a pair whose smoothed pictures differ in moving pixels is a
    // change of light.
    bool isLightChange(int64_t moving) const { return lightChangePixels > 0 && moving >= lightChangePixels; }
    void updateLightChangePixels();
    cv::Mat& smoothedAt(int64_t place) { return smoothed[size_t((current + place) % int64_t(smoothed.size()))]; }
    // Starts smoothing the later pictures of pairs from row top.
    void startSmoothing(int top, const Pair* const* pairs, int count, Scratch& scratch) const;
    // Writes row y of pair k's smoothed later picture, without its ignored
    // pixels: its neighbours read the real picture in the blur, so pixels
    // near an ignored area count as they would without it.
    void smoothRow(int y, int k, uint8_t* out, Scratch& scratch) const;
    // Counts row y of a pair from its smoothed rows, into tally and, unless
    // zoneRows is null, the zones' row tallies.
    void countRow(int y, const uint8_t* before, const uint8_t* after, uint8_t gap, uint8_t threshold,
                  MotionTally& tally, ZoneRowTally* zoneRows);
    void setActivity(double time, const MotionTally& tally, bool lightChange, const ZoneRowTally* zoneRows,
                     PairActivity& activity) const;

    cv::Mat& motionCounts;
    int pictureRows = 0;
    int pictureCols = 0;
    // The smoothed pictures in turn: each pair reads the one the pair before
    // wrote.
    std::vector<cv::Mat> smoothed;
    int64_t current = 0;
    // Per pixel, pairs since it last moved as of the previous pair, up to 255.
    cv::Mat stillPairs;
    int motionThreshold = defaultMotionThreshold;
    int gapPairs = motionGap;
    double lightChangeShare = 0;
    // Moving pixels from which on a pair is a change of light; 0: none is.
    int64_t lightChangePixels = 0;
    CountedPixels countedPixels;
    ZoneLayout zoneLayout;
    int previousPairIndex = -1;
};
