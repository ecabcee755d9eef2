// Times the per-picture work of the analysis: the per-pair smoothing and
// counting of MotionAnalysis against the version before the two were fused
// into one pass over each band, kept in this file as the baseline, and
// against cv::blur; and the learning of the background against OpenCV's
// MOG2, which the analysis learned with before.
//
//   bench_smoothing [--reps N]
//
// Everything runs on one thread (OpenCV's too), in this process. Three
// measurements on 1920 x 1080 pictures:
//   smooth  MotionAnalysis::smooth in one band, against the baseline's
//           smoothing and cv::blur;
//   pass    MotionAnalysis::analysePair on decoded pictures (after
//           learning), against the baseline's smoothing and counting of the
//           same brightness planes;
//   learn   BandedBackgroundModel learning decoded pictures (converted to
//           RGB as the analysis converts them), against one whole-picture
//           cv::BackgroundSubtractorMOG2 learning the same.
// Each is also run in the 128-bit form of the pass's rows, where the
// processor has a wider one. The candidates take turns within each
// repetition, in a rotating order;
// each figure is processor time relative to the baseline: the median and
// the range of the repetitions' ratios.

#include "benchclip.h"

#include "analysis/motionanalysis.h"
#include "analysis/parallelloop.h"
#include "analysis/widevectors.h"
#include "testsupport/testvideowriter.h"
#include "video/videoreader.h"

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <opencv2/core/hal/intrin.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/background_segm.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
#include <vector>

namespace {

// --- baseline: the pass as it was before ------------------------------------

namespace baseline {

constexpr uint8_t maximumCount = 255;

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

// Smoothing and counting of one pair in one band, as analysePair did it.
struct Pass
{
    cv::Mat smoothedCurrent, smoothedNext, stillPairs, motionCounts;

    void setUp(int rows, int cols)
    {
        smoothedCurrent.create(rows, cols, CV_8UC1);
        smoothedNext.create(rows, cols, CV_8UC1);
        stillPairs.create(rows, cols, CV_8UC1);
        stillPairs.setTo(cv::Scalar::all(255));
        motionCounts.create(rows, cols, CV_8UC1);
        motionCounts.setTo(cv::Scalar::all(0));
    }

    int64_t run(const cv::Mat& next, uint8_t gap)
    {
        const int rows = next.rows;
        const int cols = next.cols;
        smoothBand(next, smoothedNext, 0, rows);
        int64_t moving = 0;
        int64_t started = 0;
        for (int r = 0; r < rows; ++r)
            countRow(smoothedCurrent.ptr<uint8_t>(r), smoothedNext.ptr<uint8_t>(r), stillPairs.ptr<uint8_t>(r),
                     motionCounts.ptr<uint8_t>(r), cols, gap, &moving, &started);
        std::swap(smoothedCurrent, smoothedNext);
        return moving;
    }
};

} // namespace baseline

// --- measuring ---------------------------------------------------------------

double processorSeconds()
{
    return static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
}

struct Candidate
{
    const char* name;
    std::function<void()> picture; // one picture's work
    std::vector<double> seconds;   // per picture, one entry per repetition
};

// Runs every candidate once per repetition, for picturesPerSample pictures,
// in an order that rotates between repetitions; candidates[0] is the
// baseline the others are divided by.
void compare(const char* title, std::vector<Candidate>& candidates, int repetitions, int picturesPerSample)
{
    for (Candidate& candidate : candidates)
        candidate.picture(); // warm the caches and the allocations
    const size_t count = candidates.size();
    for (int repetition = 0; repetition < repetitions; ++repetition) {
        for (size_t k = 0; k < count; ++k) {
            Candidate& candidate = candidates[(k + static_cast<size_t>(repetition)) % count];
            const double start = processorSeconds();
            for (int i = 0; i < picturesPerSample; ++i)
                candidate.picture();
            candidate.seconds.push_back((processorSeconds() - start) / picturesPerSample);
        }
    }
    std::vector<double> baseline = candidates[0].seconds;
    std::sort(baseline.begin(), baseline.end());
    std::printf("\n%s (processor time per 1920x1080 picture, relative to %s: %.3f ms)\n", title, candidates[0].name,
                baseline[baseline.size() / 2] * 1e3);
    for (size_t k = 1; k < count; ++k) {
        std::vector<double> ratios;
        for (int r = 0; r < repetitions; ++r)
            ratios.push_back(candidates[k].seconds[static_cast<size_t>(r)] / candidates[0].seconds[static_cast<size_t>(r)]);
        std::sort(ratios.begin(), ratios.end());
        std::printf("  %-28s %.3f  (%.3f .. %.3f)\n", candidates[k].name, ratios[ratios.size() / 2], ratios.front(),
                    ratios.back());
    }
}

bool sameMatrix(const cv::Mat& a, const cv::Mat& b)
{
    return a.size() == b.size() && a.type() == b.type() && (a.empty() || cv::norm(a, b, cv::NORM_INF) == 0);
}

// Decoded pictures of the benchmarks' scene, kept in memory.
std::vector<std::unique_ptr<VideoFrame>> decodedPictures(int count)
{
    std::vector<std::unique_ptr<VideoFrame>> pictures;
    if (!testvideo::hasEncoder(QStringLiteral("libx264"))) {
        std::fprintf(stderr, "this FFmpeg has no libx264 encoder: no pass measurement\n");
        return pictures;
    }
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("pictures.mp4"));
    QString error;
    if (!testvideo::writeVideo(path, clipStream(count, QStringLiteral("ultrafast")), QStringLiteral("mp4"), &error)) {
        std::fprintf(stderr, "cannot write the pictures: %s\n", qPrintable(error));
        return pictures;
    }
    VideoReader reader;
    if (!reader.open(path.toUtf8().constData()))
        return pictures;
    while (auto picture = reader.readFrame())
        pictures.push_back(std::move(picture));
    return pictures;
}

cv::Mat brightness(const VideoFrame& frame)
{
    return cv::Mat(frame.height(), frame.width(), CV_8UC1, const_cast<uint8_t*>(frame.data()),
                   static_cast<size_t>(frame.lineSize()));
}

} // namespace

int main(int argc, char** argv)
{
    int repetitions = 15;
    for (int i = 1; i < argc; ++i) {
        if (QString::fromLocal8Bit(argv[i]) == QLatin1String("--reps") && i + 1 < argc) {
            repetitions = std::max(1, std::atoi(argv[++i]));
        } else {
            std::fprintf(stderr, "usage: %s [--reps N]\n", argv[0]);
            return 2;
        }
    }
    // The analysis's loops run on its own pool, OpenCV's on OpenCV's.
    setParallelThreads(1);
    cv::setNumThreads(1);
    VideoReader::setLibraryLog(VideoReader::LibraryLog::Errors);

    // Random brightness, rows padded like a decoder's.
    cv::Mat padded(clipHeight, clipWidth + 32, CV_8UC1);
    cv::RNG(1).fill(padded, cv::RNG::UNIFORM, 0, 256);
    const cv::Mat picture(clipHeight, clipWidth, CV_8UC1, padded.data, padded.step);
    cv::Mat byBaseline(clipHeight, clipWidth, CV_8UC1);
    cv::Mat byAnalysis, byNarrowRows, byBlur;
    std::vector<Candidate> smoothing{
        {"baseline smoothing", [&] { baseline::smoothBand(picture, byBaseline, 0, clipHeight); }, {}},
        {"MotionAnalysis::smooth", [&] { MotionAnalysis::smooth(picture, byAnalysis, 1); }, {}},
        {"  in 128-bit rows", [&] {
             useWideVectors(false);
             MotionAnalysis::smooth(picture, byNarrowRows, 1);
             useWideVectors(true);
         }, {}},
        {"cv::blur", [&] { cv::blur(picture, byBlur, cv::Size(7, 7), cv::Point(-1, -1), cv::BORDER_DEFAULT); }, {}},
    };
    compare("smooth, one band", smoothing, repetitions, 20);
    if (!sameMatrix(byAnalysis, byBlur) || !sameMatrix(byNarrowRows, byBlur) || !sameMatrix(byBaseline, byBlur)) {
        std::fprintf(stderr, "the smoothings differ\n");
        return 1;
    }

    const std::vector<std::unique_ptr<VideoFrame>> pictures = decodedPictures(24);
    if (pictures.size() < 2)
        return pictures.empty() && !testvideo::hasEncoder(QStringLiteral("libx264")) ? 0 : 1;
    const int rows = pictures[0]->height();
    const int cols = pictures[0]->width();

    // Both start from the same first picture and then see the same pairs,
    // past learning, as almost every pair of a video is.
    cv::Mat counts, background, countsInNarrowRows, backgroundInNarrowRows;
    MotionAnalysis analysis(counts, background);
    MotionAnalysis inNarrowRows(countsInNarrowRows, backgroundInNarrowRows);
    for (MotionAnalysis* each : {&analysis, &inNarrowRows}) {
        each->setUp(rows, cols);
        each->analysePair(*pictures[0], *pictures[1], 0);
    }
    baseline::Pass before;
    before.setUp(rows, cols);
    baseline::smoothBand(brightness(*pictures[0]), before.smoothedCurrent, 0, rows);
    before.run(brightness(*pictures[1]), 1);
    struct Sequence
    {
        size_t next = 2;
        int frameIndex = MotionAnalysis::learningPairs;
        std::vector<int64_t> moved;
        // The pair's pictures, cycling through them all.
        std::pair<size_t, size_t> pair(size_t pictures)
        {
            const size_t k = next;
            next = next + 1 < pictures ? next + 1 : 1;
            return {k == 1 ? pictures - 1 : k - 1, k};
        }
    };
    Sequence byAnalysisPass, byNarrowRowsPass, byBaselinePass;
    std::vector<Candidate> pass{
        {"baseline smoothing+counting", [&] {
             const auto pair = byBaselinePass.pair(pictures.size());
             const auto gap = static_cast<uint8_t>(byBaselinePass.frameIndex == MotionAnalysis::learningPairs
                                                       ? MotionAnalysis::learningPairs : 1);
             byBaselinePass.moved.push_back(before.run(brightness(*pictures[pair.second]), gap));
             ++byBaselinePass.frameIndex;
         }, {}},
        {"MotionAnalysis::analysePair", [&] {
             const auto pair = byAnalysisPass.pair(pictures.size());
             analysis.analysePair(*pictures[pair.first], *pictures[pair.second], byAnalysisPass.frameIndex++);
             byAnalysisPass.moved.push_back(analysis.lastPair().movingPixels);
         }, {}},
        {"  in 128-bit rows", [&] {
             useWideVectors(false);
             const auto pair = byNarrowRowsPass.pair(pictures.size());
             inNarrowRows.analysePair(*pictures[pair.first], *pictures[pair.second], byNarrowRowsPass.frameIndex++);
             byNarrowRowsPass.moved.push_back(inNarrowRows.lastPair().movingPixels);
             useWideVectors(true);
         }, {}},
    };
    compare("pass, one band", pass, repetitions, 20);
    const bool agree = byAnalysisPass.moved == byBaselinePass.moved && byNarrowRowsPass.moved == byBaselinePass.moved
        && sameMatrix(counts, before.motionCounts) && sameMatrix(countsInNarrowRows, before.motionCounts);
    std::printf("\n%zu pairs each: the moving pixels and the counts %s\n", byAnalysisPass.moved.size(),
                agree ? "agree" : "DIFFER");

    // Each model learns the same pictures in the same order, the decoded
    // ones over and over, in the groups the analysis learns them in.
    std::vector<cv::Mat> rgb;
    for (const auto& picture : pictures) {
        rgb.emplace_back(rows, cols, CV_8UC3);
        picture->convertToRgb24(rgb.back().data, static_cast<int>(rgb.back().step), cols, rows);
    }
    const int group = MotionAnalysis::learningGroupFor(rows, cols);
    struct Learner
    {
        size_t next = 0;
        const cv::Mat& take(const std::vector<cv::Mat>& all)
        {
            const cv::Mat& picture = all[next];
            next = (next + 1) % all.size();
            return picture;
        }
    };
    Learner byOpenCv, byModel, byNarrowModel;
    cv::Ptr<cv::BackgroundSubtractorMOG2> whole = cv::createBackgroundSubtractorMOG2(
        MotionAnalysis::modelHistory, MotionAnalysis::modelVarianceThreshold, MotionAnalysis::modelDetectsShadows);
    cv::Mat foreground;
    const std::unique_ptr<BandedBackgroundModel> model = MotionAnalysis::newBackgroundModel(rows, cols);
    // The form of the model is chosen when it is set up.
    useWideVectors(false);
    const std::unique_ptr<BandedBackgroundModel> narrowModel = MotionAnalysis::newBackgroundModel(rows, cols);
    useWideVectors(true);
    // One picture a call; the banded models learn a group at every
    // group-th, so each sample of whole groups' worth of calls learns as
    // many groups.
    auto learnOne = [&](BandedBackgroundModel& learner, Learner& order) {
        learner.addPicture([&](cv::Mat& slot) { order.take(rgb).copyTo(slot); });
    };
    std::vector<Candidate> learning{
        {"OpenCV's MOG2, whole picture", [&] { whole->apply(byOpenCv.take(rgb), foreground, -1); }, {}},
        {"BandedBackgroundModel", [&] { learnOne(*model, byModel); }, {}},
        {"  with 128-bit vectors", [&] {
             useWideVectors(false);
             learnOne(*narrowModel, byNarrowModel);
             useWideVectors(true);
         }, {}},
    };
    compare("learn", learning, repetitions, 2 * group);
    cv::Mat expected, learned, learnedNarrow;
    whole->getBackgroundImage(expected);
    model->getBackgroundImage(learned);
    narrowModel->getBackgroundImage(learnedNarrow);
    const bool same = sameMatrix(learned, expected) && sameMatrix(learnedNarrow, expected);
    std::printf("\n%d pictures each: the backgrounds %s\n", model->pictures(), same ? "agree" : "DIFFER");
    return agree && same ? 0 : 1;
}
