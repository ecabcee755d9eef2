#include "analysis/motionanalysis.h"

#include "analysis/frameratemeter.h"
#include "analysis/parallelloop.h"
#include "video/videoreader.h"

#include <opencv2/core/hal/intrin.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// The stored count stops at 255 instead of wrapping: a pixel with 256 bursts
// must not look as if it never moved.
constexpr uint8_t maximumCount = 255;

// A grey view, without copying, over the first plane of a picture.
// Read only: the picture may be the decoder's own, still in use.
const cv::Mat brightnessView(const VideoFrame& frame)
{
    return cv::Mat(frame.height(), frame.width(), CV_8UC1, const_cast<uint8_t*>(frame.data()),
                   static_cast<size_t>(frame.lineSize()));
}

// The pass that finds moved pixels (smoothed brightness changed by more
// than the threshold) and counts them, one row at a time. Instead of the
// pair at which each pixel last moved, it keeps how many pairs ago that was,
// stopped at 255: all that the gap rule needs, in a quarter of the memory.
//
// still: before the pair, pairs since the pixel last moved (up to the
// previous pair, 0 if it moved then); gap: pairs since that previous pair.
// Adds the row's moved pixels to *moving and those that start a new event
// to *started.
void countRow(const uint8_t* before, const uint8_t* after, uint8_t* still, uint8_t* counts, int columns, uint8_t gap,
              int64_t* moving, int64_t* started)
{
    int column = 0;
#if CV_SIMD128
    const cv::v_uint8x16 threshold = cv::v_setall_u8(MotionAnalysis::motionThreshold);
    const cv::v_uint8x16 longGap = cv::v_setall_u8(MotionAnalysis::motionGap);
    const cv::v_uint8x16 step = cv::v_setall_u8(gap);
    const cv::v_uint8x16 one = cv::v_setall_u8(1);
    const cv::v_uint8x16 zero = cv::v_setzero_u8();
    // Per lane, at most one per block: summed across the lanes before 255
    // blocks can fill a byte.
    cv::v_uint8x16 movedLanes = zero;
    cv::v_uint8x16 startedLanes = zero;
    int blocks = 0;
    for (; column + 16 <= columns; column += 16) {
        const cv::v_uint8x16 moved =
            cv::v_absdiff(cv::v_load(before + column), cv::v_load(after + column)) > threshold;
        // Unsigned 8-bit sums saturate: ages stop at 255, counts too.
        const cv::v_uint8x16 age = cv::v_load(still + column) + step;
        const cv::v_uint8x16 counted = moved & (age > longGap);
        const cv::v_uint8x16 started16 = counted & one;
        cv::v_store(counts + column, cv::v_load(counts + column) + started16);
        cv::v_store(still + column, cv::v_select(moved, zero, age));
        movedLanes += moved & one;
        startedLanes += started16;
        if (++blocks == 255) {
            *moving += cv::v_reduce_sum(movedLanes);
            *started += cv::v_reduce_sum(startedLanes);
            movedLanes = startedLanes = zero;
            blocks = 0;
        }
    }
    *moving += cv::v_reduce_sum(movedLanes);
    *started += cv::v_reduce_sum(startedLanes);
#endif
    for (; column < columns; ++column) {
        const int age = std::min(still[column] + gap, 255);
        if (std::abs(before[column] - after[column]) > MotionAnalysis::motionThreshold) {
            ++*moving;
            if (age > MotionAnalysis::motionGap) {
                ++*started;
                if (counts[column] < maximumCount)
                    ++counts[column];
            }
            still[column] = 0;
        } else {
            still[column] = static_cast<uint8_t>(age);
        }
    }
}

// The box blur, worked row by row so that a band of rows can be smoothed in
// place. Each output is the rounded mean (sum + 24) / 49 of its 7 x 7
// neighbourhood, borders reflected without repeating the edge pixel: exactly
// what cv::blur gives for 8-bit pictures.
constexpr int radius = MotionAnalysis::blurSize / 2;
constexpr int window = MotionAnalysis::blurSize;
static_assert(window == 7, "the rounding below is worked out for a 7 x 7 mean");

// Sums of the 7 pixels around each pixel of a row. pairs is scratch space
// for cols values.
void horizontalSums(const uint8_t* row, int cols, uint16_t* pairs, uint16_t* sums)
{
    auto reflected = [&](int i) { return row[i < 0 ? -i : (i >= cols ? 2 * cols - 2 - i : i)]; };
    auto edgeSum = [&](int x) {
        int sum = 0;
        for (int i = x - radius; i <= x + radius; ++i)
            sum += reflected(i);
        return static_cast<uint16_t>(sum);
    };
    int x = 0;
    for (; x < radius; ++x)
        sums[x] = edgeSum(x);
#if CV_SIMD128
    // Inside the row: pairs[i] = row[i - 3] + row[i - 2], and a sum of seven
    // is three pairs and one pixel.
    const int inner = cols - radius - 8; // last x whose 8 sums stay inside
    if (inner >= x) {
        const int first = x;
        const uint8_t* start = row + first - radius;
        const int pairCount = inner - first + 12;
        int i = 0;
        for (; i + 8 <= pairCount; i += 8)
            cv::v_store(pairs + i, cv::v_load_expand(start + i) + cv::v_load_expand(start + i + 1));
        for (; i < pairCount; ++i)
            pairs[i] = static_cast<uint16_t>(start[i] + start[i + 1]);
        for (; x <= inner; x += 8) {
            const uint16_t* p = pairs + (x - first);
            cv::v_store(sums + x, cv::v_load(p) + cv::v_load(p + 2) + cv::v_load(p + 4)
                                      + cv::v_load_expand(row + x + radius));
        }
    }
#else
    (void)pairs;
#endif
    for (; x < cols; ++x)
        sums[x] = edgeSum(x);
}

// One output row from the six rows' column sums plus the newest row; leaves
// the column sums without the oldest row for the next output row.
void meanRow(uint16_t* columnSums, const uint16_t* newest, const uint16_t* oldest, int cols, uint8_t* out)
{
    int x = 0;
#if CV_SIMD128
    // (sum + 24) / 49 as a multiply-high: exact for every sum of 49 bytes.
    const cv::v_uint16x8 half = cv::v_setall_u16(24);
    const cv::v_uint16x8 factor = cv::v_setall_u16(2675);
    for (; x + 16 <= cols; x += 16) {
        const cv::v_uint16x8 low = cv::v_load(columnSums + x) + cv::v_load(newest + x);
        const cv::v_uint16x8 high = cv::v_load(columnSums + x + 8) + cv::v_load(newest + x + 8);
        const cv::v_uint16x8 lowMean = cv::v_shr<1>(cv::v_mul_hi(low + half, factor));
        const cv::v_uint16x8 highMean = cv::v_shr<1>(cv::v_mul_hi(high + half, factor));
        cv::v_store(out + x, cv::v_pack(lowMean, highMean));
        cv::v_store(columnSums + x, low - cv::v_load(oldest + x));
        cv::v_store(columnSums + x + 8, high - cv::v_load(oldest + x + 8));
    }
#endif
    for (; x < cols; ++x) {
        const int sum = columnSums[x] + newest[x];
        out[x] = static_cast<uint8_t>((sum + window * window / 2) / (window * window));
        columnSums[x] = static_cast<uint16_t>(sum - oldest[x]);
    }
}

// Smooths rows [top, bottom) of source into the same rows of destination,
// borders reflected without repeating the edge pixel.
void smoothBand(const cv::Mat& source, cv::Mat& destination, int top, int bottom)
{
    const int rows = source.rows;
    const int cols = source.cols;
    std::vector<uint16_t> ring(static_cast<size_t>(window) * cols);
    std::vector<uint16_t> columnSums(static_cast<size_t>(cols), 0);
    std::vector<uint16_t> pairs(static_cast<size_t>(cols) + 16);
    // Column sums of the virtual row v (top - 3 <= v < bottom + 3) live in
    // slot (v - top + 3) % 7.
    auto slot = [&](int v) { return ring.data() + static_cast<size_t>((v - top + radius) % window) * cols; };
    auto addRow = [&](int v) {
        const int reflected = v < 0 ? -v : (v >= rows ? 2 * rows - 2 - v : v);
        horizontalSums(source.ptr<uint8_t>(reflected), cols, pairs.data(), slot(v));
    };

    for (int v = top - radius; v < top + radius; ++v) {
        addRow(v);
        const uint16_t* sums = slot(v);
        for (int x = 0; x < cols; ++x)
            columnSums[x] = static_cast<uint16_t>(columnSums[x] + sums[x]);
    }
    for (int y = top; y < bottom; ++y) {
        // The newest row takes the slot of the one that left the window.
        addRow(y + radius);
        meanRow(columnSums.data(), slot(y + radius), slot(y - radius), cols, destination.ptr<uint8_t>(y));
    }
}

} // namespace

BandedBackgroundModel::BandedBackgroundModel(int history, double varianceThreshold, bool detectShadows, int bandRows,
                                             int groupSize)
    : history(history)
    , varianceThreshold(varianceThreshold)
    , detectShadows(detectShadows)
    , bandRows(std::max(1, bandRows))
    , groupSize(std::max(1, groupSize))
{
}

void BandedBackgroundModel::setUp(int rows, int cols)
{
    release();
    this->rows = std::max(0, rows);
    this->cols = std::max(0, cols);
    if (this->rows == 0 || this->cols == 0)
        this->rows = this->cols = 0;
    bands.resize(static_cast<size_t>((this->rows + bandRows - 1) / bandRows));
    for (Band& band : bands)
        band.model = cv::createBackgroundSubtractorMOG2(history, varianceThreshold, detectShadows);
}

void BandedBackgroundModel::addPicture(const std::function<void(cv::Mat& picture)>& fill)
{
    if (group.size() < static_cast<size_t>(groupSize))
        group.resize(static_cast<size_t>(groupSize));
    // Rows padded beyond the conversion's scratch space: pictures are
    // converted straight into them, without a picture-sized buffer between.
    constexpr int paddingPixels = (VideoFrame::rgbScratchBytes + 2) / 3;
    cv::Mat& storage = group[static_cast<size_t>(buffered)];
    storage.create(rows, cols + paddingPixels, CV_8UC3);
    cv::Mat picture = storage.colRange(0, cols);
    fill(picture);
    ++buffered;
    ++added;
    if (buffered == groupSize)
        learnBuffered();
}

void BandedBackgroundModel::learnBuffered()
{
    if (buffered == 0 || bands.empty()) {
        buffered = 0;
        return;
    }
    // A band's apply() runs on the band's thread alone: a parallel loop
    // inside another one runs serially.
    runParallel(static_cast<int>(bands.size()), [&](int index) {
        Band& band = bands[static_cast<size_t>(index)];
        const int top = index * bandRows;
        const int bottom = std::min(rows, top + bandRows);
        for (int k = 0; k < buffered; ++k)
            band.model->apply(group[static_cast<size_t>(k)](cv::Range(top, bottom), cv::Range(0, cols)),
                              band.foreground, -1);
    });
    buffered = 0;
}

void BandedBackgroundModel::getBackgroundImage(cv::Mat& background)
{
    learnBuffered();
    if (added == 0 || bands.empty())
        return;
    background.create(rows, cols, CV_8UC3);
    runParallel(static_cast<int>(bands.size()), [&](int index) {
        const int top = index * bandRows;
        cv::Mat rowsOfBand = background.rowRange(top, std::min(rows, top + bandRows));
        cv::Mat image;
        bands[static_cast<size_t>(index)].model->getBackgroundImage(image);
        image.copyTo(rowsOfBand);
    });
}

void BandedBackgroundModel::release()
{
    bands.clear();
    group.clear();
    buffered = 0;
    added = 0;
}

MotionAnalysis::MotionAnalysis(cv::Mat& motionCounts, cv::Mat& backgroundFrame)
    : motionCounts(motionCounts)
    , backgroundFrame(backgroundFrame)
{
}

void MotionAnalysis::setUp(int height, int width)
{
    rows = height > 0 && width > 0 ? height : 0;
    cols = height > 0 && width > 0 ? width : 0;
    backgroundModel = std::make_unique<BandedBackgroundModel>(modelHistory, modelVarianceThreshold,
                                                              modelDetectsShadows, modelBandRows,
                                                              learningGroupFor(rows, cols));
    backgroundModel->setUp(rows, cols);
    learnedBackground.release();
    motionCounts.create(rows, cols, CV_8UC1);
    motionCounts.setTo(cv::Scalar::all(0));
    backgroundFrame.create(rows, cols, CV_8UC3);
    backgroundFrame.setTo(cv::Scalar::all(0));
    // Every pixel's first motion counts: it last moved "long ago".
    stillPairs.create(rows, cols, CV_8UC1);
    stillPairs.setTo(cv::Scalar::all(255));
    smoothedCurrent.create(rows, cols, CV_8UC1);
    smoothedNext.create(rows, cols, CV_8UC1);
    previousFrameIndex = -1;
}

int MotionAnalysis::learningGroupFor(int height, int width)
{
    const int64_t pictureBytes = std::max<int64_t>(1, int64_t(height) * width * 3);
    return static_cast<int>(std::clamp<int64_t>(learningGroupBytes / pictureBytes, 1, learningGroup));
}

void MotionAnalysis::analysePair(const VideoFrame& current, const VideoFrame& next, int frameIndex)
{
    activity = PairActivity{next.time(), 0, 0};
    if (rows == 0 || current.width() != cols || current.height() != rows || next.width() != cols
        || next.height() != rows)
        return;

    if (frameIndex < learningPairs) {
        // From the pictures as decoded, not smoothed.
        learn(next);
    } else if (backgroundModel) {
        finishLearning(learnedBackground);
    }

    // The next pair's first picture is this pair's second, smoothed already.
    if (frameIndex == 0)
        smooth(brightnessView(current), smoothedCurrent);
    // Ages beyond 255 pairs all count alike, so the gap is capped there.
    const int64_t sincePrevious = static_cast<int64_t>(frameIndex) - previousFrameIndex;
    const auto gap = static_cast<uint8_t>(std::clamp<int64_t>(sincePrevious, 0, 255));
    previousFrameIndex = frameIndex;
    // Each band is counted as soon as its rows are smoothed, while they are
    // still in the cache.
    bandMoving = 0;
    bandStarted = 0;
    smoothBands(brightnessView(next), smoothedNext, 0,
                [&](const cv::Range& band) { countMotion(smoothedCurrent, smoothedNext, band, gap); });
    std::swap(smoothedCurrent, smoothedNext);
    activity.movingPixels = bandMoving.load(std::memory_order_relaxed);
    activity.newEvents = static_cast<int>(bandStarted.load(std::memory_order_relaxed));
    frameRateMeter.addFrame();
}

void MotionAnalysis::smooth(const cv::Mat& source, cv::Mat& destination, int bands)
{
    smoothBands(source, destination, bands, [](const cv::Range&) {});
}

void MotionAnalysis::smoothBands(const cv::Mat& source, cv::Mat& destination, int bands,
                                 const std::function<void(const cv::Range&)>& afterBand)
{
    CV_Assert(source.data != destination.data || source.empty());
    // Pictures too small for the row-wise pass (or not grey) take OpenCV's.
    constexpr int minimumSize = 2 * window;
    if (source.type() != CV_8UC1 || source.rows < minimumSize || source.cols < minimumSize) {
        cv::blur(source, destination, cv::Size(window, window), cv::Point(-1, -1), cv::BORDER_DEFAULT);
        afterBand(cv::Range(0, source.rows));
        return;
    }
    destination.create(source.rows, source.cols, CV_8UC1);
    constexpr int minimumBandRows = 32;
    if (bands <= 0)
        bands = parallelThreads();
    bands = std::max(1, std::min(bands, source.rows / minimumBandRows));
    auto bandStart = [&](int band) { return static_cast<int>(static_cast<int64_t>(source.rows) * band / bands); };
    runParallel(bands, [&](int band) {
        smoothBand(source, destination, bandStart(band), bandStart(band + 1));
        afterBand(cv::Range(bandStart(band), bandStart(band + 1)));
    });
}

void MotionAnalysis::countMotion(const cv::Mat& cur, const cv::Mat& nxt, const cv::Range& band, uint8_t gap)
{
    // Row by row, so bands give the same result however the picture is split.
    int64_t moving = 0;
    int64_t started = 0;
    for (int r = band.start; r < band.end; ++r)
        countRow(cur.ptr<uint8_t>(r), nxt.ptr<uint8_t>(r), stillPairs.ptr<uint8_t>(r), motionCounts.ptr<uint8_t>(r),
                 cols, gap, &moving, &started);
    bandMoving.fetch_add(moving, std::memory_order_relaxed);
    bandStarted.fetch_add(started, std::memory_order_relaxed);
}

void MotionAnalysis::learn(const VideoFrame& next)
{
    backgroundModel->addPicture([&](cv::Mat& picture) {
        next.convertToRgb24(picture.data, static_cast<int>(picture.step), cols, rows);
    });
}

void MotionAnalysis::finishLearning(cv::Mat& background)
{
    // The model learns nothing more, so its background is final. Keeping
    // only that picture frees the model, about 100 bytes per pixel, for the
    // rest of the run.
    backgroundModel->getBackgroundImage(background);
    backgroundModel.reset();
    if (&background != &learnedBackground)
        learnedBackground = background.clone();
}

void MotionAnalysis::takeBackgroundSnapshot()
{
    if (backgroundModel && backgroundModel->pictures() >= learningPairs) {
        finishLearning(backgroundFrame);
        return;
    }
    if (backgroundModel) {
        // A model that has seen no picture has no background yet: the
        // background stays black.
        backgroundModel->getBackgroundImage(backgroundFrame);
    } else if (!learnedBackground.empty()) {
        learnedBackground.copyTo(backgroundFrame);
    }
}
