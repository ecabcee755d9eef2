// Times the per-picture work of the analysis: the box blur and the per-pair
// smoothing and counting of MotionAnalysis against the same written plainly
// with cv::blur, and the learning of the background against OpenCV's MOG2.
//
//   bench_smoothing [--reps N]
//
// Everything but the counting ahead runs on one thread (OpenCV's too), in
// this process. Three
// measurements on 1920 x 1080 pictures:
//   smooth  MotionAnalysis::smooth in one band, against the baseline's
//           smoothing and cv::blur;
//   pass    MotionAnalysis::analysePair on decoded pictures (after
//           learning), against the baseline's smoothing and counting of the
//           same brightness planes;
//   area    the same pass with 8 overlapping zones, with light changes
//           looked for (share 0.5), and with a clock's strip and a corner
//           ignored, against the pass without any of them, in one band, in
//           turn on 4 threads and counted ahead in 4 sections (processor
//           time of all threads);
//   learn   StripedBackgroundModel learning decoded pictures (converted to
//           RGB as the analysis converts them), against one whole-picture
//           cv::BackgroundSubtractorMOG2 learning the same.
// Each is also run in the generic form of the kernels, where the processor
// has AVX2. The candidates take turns within each repetition, in a rotating
// order;
// each figure is processor time relative to the baseline: the median and
// the range of the repetitions' ratios.

#include "benchclip.h"

#include "analysis/motionanalysis.h"
#include "background/backgroundparameters.h"
#include "background/stripedmodel.h"
#include "kernels/boxblur.h"
#include "kernels/cpudispatch.h"
#include "kernels/parallelloop.h"
#include "testsupport/testvideowriter.h"
#include "video/videoreader.h"

#include <QString>
#include <QStringList>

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

// --- baseline: the pass written plainly -------------------------------------

namespace baseline {

// The smoothing and counting of a pair as their rule reads: cv::blur of the
// whole picture, then one pixel at a time.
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

    static void smooth(const cv::Mat& source, cv::Mat& destination)
    {
        cv::blur(source, destination, cv::Size(boxBlurSize, boxBlurSize), cv::Point(-1, -1), cv::BORDER_DEFAULT);
    }

    // gap: pairs since the pair before; returns the pixels that moved.
    int64_t run(const cv::Mat& next, uint8_t gap)
    {
        smooth(next, smoothedNext);
        int64_t moving = 0;
        for (int r = 0; r < next.rows; ++r) {
            const uint8_t* before = smoothedCurrent.ptr<uint8_t>(r);
            const uint8_t* after = smoothedNext.ptr<uint8_t>(r);
            uint8_t* still = stillPairs.ptr<uint8_t>(r);
            uint8_t* counts = motionCounts.ptr<uint8_t>(r);
            for (int c = 0; c < next.cols; ++c) {
                const int age = std::min(still[c] + gap, 255);
                if (std::abs(before[c] - after[c]) > defaultMotionThreshold) {
                    ++moving;
                    if (age > PairPass::motionGap && counts[c] < 255)
                        ++counts[c];
                    still[c] = 0;
                } else {
                    still[c] = static_cast<uint8_t>(age);
                }
            }
        }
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
    // Ends a repetition's work, inside its time (work left to other threads).
    std::function<void()> finish = nullptr;
};

// Runs every candidate once per repetition, for picturesPerSample pictures,
// in an order that rotates between repetitions; candidates[0] is the
// baseline the others are divided by.
void compare(const char* title, std::vector<Candidate>& candidates, int repetitions, int picturesPerSample)
{
    for (Candidate& candidate : candidates) {
        candidate.picture(); // warm the caches and the allocations
        if (candidate.finish)
            candidate.finish();
    }
    const size_t count = candidates.size();
    for (int repetition = 0; repetition < repetitions; ++repetition) {
        for (size_t k = 0; k < count; ++k) {
            Candidate& candidate = candidates[(k + static_cast<size_t>(repetition)) % count];
            const double start = processorSeconds();
            for (int i = 0; i < picturesPerSample; ++i)
                candidate.picture();
            if (candidate.finish)
                candidate.finish();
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
    cv::Mat byBoxBlur, byGenericRows, byBlur;
    std::vector<Candidate> smoothing{
        {"cv::blur", [&] { baseline::Pass::smooth(picture, byBlur); }, {}},
        {"boxBlur", [&] { boxBlur(picture, byBoxBlur, 1); }, {}},
        {"  in the generic form", [&] {
             useAvx2(false);
             boxBlur(picture, byGenericRows, 1);
             useAvx2(true);
         }, {}},
    };
    compare("smooth, one band", smoothing, repetitions, 20);
    if (!sameMatrix(byBoxBlur, byBlur) || !sameMatrix(byGenericRows, byBlur)) {
        std::fprintf(stderr, "the smoothings differ\n");
        return 1;
    }

    const std::vector<std::unique_ptr<VideoFrame>> pictures = decodedClipPictures(24);
    if (pictures.size() < 2)
        return pictures.empty() && !testvideo::hasEncoder(QStringLiteral("libx264")) ? 0 : 1;
    const int rows = pictures[0]->height();
    const int cols = pictures[0]->width();

    // Both start from the same first picture and then see the same pairs,
    // past learning, as almost every pair of a video is.
    cv::Mat counts, background, countsInGenericRows, backgroundInGenericRows;
    MotionAnalysis analysis(counts, background);
    MotionAnalysis inGenericRows(countsInGenericRows, backgroundInGenericRows);
    for (MotionAnalysis* each : {&analysis, &inGenericRows}) {
        each->setUp(rows, cols);
        each->analysePair(*pictures[0], *pictures[1], 0);
    }
    baseline::Pass before;
    before.setUp(rows, cols);
    baseline::Pass::smooth(brightness(*pictures[0]), before.smoothedCurrent);
    before.run(brightness(*pictures[1]), 1);
    struct Sequence
    {
        size_t next = 2;
        int pairIndex = BackgroundParameters::learningPairs;
        std::vector<int64_t> moved;
        // The pair's pictures, cycling through them all.
        std::pair<size_t, size_t> pair(size_t pictures)
        {
            const size_t k = next;
            next = next + 1 < pictures ? next + 1 : 1;
            return {k == 1 ? pictures - 1 : k - 1, k};
        }
    };
    Sequence byAnalysisPass, byGenericRowsPass, byBaselinePass;
    std::vector<Candidate> pass{
        {"cv::blur, plain counting", [&] {
             const auto pair = byBaselinePass.pair(pictures.size());
             const auto gap = static_cast<uint8_t>(byBaselinePass.pairIndex == BackgroundParameters::learningPairs
                                                       ? BackgroundParameters::learningPairs : 1);
             byBaselinePass.moved.push_back(before.run(brightness(*pictures[pair.second]), gap));
             ++byBaselinePass.pairIndex;
         }, {}},
        {"MotionAnalysis::analysePair", [&] {
             const auto pair = byAnalysisPass.pair(pictures.size());
             analysis.analysePair(*pictures[pair.first], *pictures[pair.second], byAnalysisPass.pairIndex++);
             byAnalysisPass.moved.push_back(analysis.lastPair().movingPixels);
         }, {}},
        {"  in the generic form", [&] {
             useAvx2(false);
             const auto pair = byGenericRowsPass.pair(pictures.size());
             inGenericRows.analysePair(*pictures[pair.first], *pictures[pair.second], byGenericRowsPass.pairIndex++);
             byGenericRowsPass.moved.push_back(inGenericRows.lastPair().movingPixels);
             useAvx2(true);
         }, {}},
    };
    compare("pass, one band", pass, repetitions, 20);
    const bool agree = byAnalysisPass.moved == byBaselinePass.moved && byGenericRowsPass.moved == byBaselinePass.moved
        && sameMatrix(counts, before.motionCounts) && sameMatrix(countsInGenericRows, before.motionCounts);
    std::printf("\n%zu pairs each: the moving pixels and the counts %s\n", byAnalysisPass.moved.size(),
                agree ? "agree" : "DIFFER");

    // What a run may ask for besides: each costs what it adds to the pass,
    // counted in turn in one band or on four threads (as the window
    // counts), and counted ahead as the batch tool counts (four sections on
    // threads of their own).
    CountingArea zones;
    zones.zones = {cv::Rect(100, 100, 600, 400), cv::Rect(500, 300, 700, 500), cv::Rect(1200, 50, 600, 900),
                   cv::Rect(0, 600, 960, 480),   cv::Rect(960, 600, 960, 480), cv::Rect(300, 200, 200, 200),
                   cv::Rect(1500, 700, 300, 300), cv::Rect(800, 0, 320, 1080)};
    CountingArea ignored;
    ignored.counted = cv::Mat(rows, cols, CV_8UC1, cv::Scalar(255));
    ignored.counted(cv::Rect(0, 0, 600, 60)).setTo(cv::Scalar(0));
    ignored.counted(cv::Rect(1600, 800, 320, 280)).setTo(cv::Scalar(0));
    std::vector<std::shared_ptr<const VideoFrame>> shared;
    for (const auto& picture : pictures)
        shared.emplace_back(picture.get(), [](const VideoFrame*) {});
    bool areaAgrees = true;
    // In one band, in turn on 4 threads, counted ahead in 4 sections.
    for (const int way : {0, 1, 2}) {
        const bool ahead = way == 2;
        struct AreaCase
        {
            const char* name;
            CountingArea area;
            double lightChangeShare = 0;
            cv::Mat counts, background;
            std::unique_ptr<MotionAnalysis> analysis;
            Sequence sequence;
            std::vector<PairActivity> pairs;
        };
        AreaCase areaCases[] = {{"MotionAnalysis::analysePair", {}, 0, {}, {}, {}, {}, {}},
                                {"with 8 zones", zones, 0, {}, {}, {}, {}, {}},
                                {"looking for light changes", {}, 0.5, {}, {}, {}, {}, {}},
                                {"with two rectangles ignored", ignored, 0, {}, {}, {}, {}, {}}};
        setParallelThreads(way > 0 ? 4 : 1);
        std::vector<Candidate> area;
        for (AreaCase& each : areaCases) {
            each.analysis = std::make_unique<MotionAnalysis>(each.counts, each.background);
            each.analysis->setUp(rows, cols, !ahead);
            each.analysis->setCountingArea(each.area);
            each.analysis->ignoreLightChanges(each.lightChangeShare);
            each.analysis->countAhead(ahead);
            each.analysis->onPairCounted([&each](const PairActivity& pair) { each.pairs.push_back(pair); });
            each.analysis->analysePair(*pictures[0], *pictures[1], 0);
            each.pairs.clear();
            area.push_back({each.name,
                            [&each, &shared] {
                                const auto pair = each.sequence.pair(shared.size());
                                each.analysis->analysePair(shared[pair.first], shared[pair.second],
                                                           each.sequence.pairIndex++);
                            },
                            {}, [&each] { each.analysis->finishPairs(); }});
        }
        compare(way == 0 ? "area, one band" : way == 1 ? "area, in turn on 4 threads" : "area, counted ahead in 4 sections",
                area, repetitions, 20);
        setParallelThreads(1);
        // The zones and the light changes leave the counts as they are
        // (the clip has no change of light); the ignored rectangles leave
        // them elsewhere.
        const cv::Mat& plainCounts = areaCases[0].counts;
        areaAgrees = areaAgrees && sameMatrix(areaCases[1].counts, plainCounts)
            && sameMatrix(areaCases[2].counts, plainCounts);
        cv::Mat keptCounts = cv::Mat::zeros(rows, cols, CV_8UC1);
        plainCounts.copyTo(keptCounts, ignored.counted);
        areaAgrees = areaAgrees && sameMatrix(areaCases[3].counts, keptCounts);
        for (size_t i = 0; i < areaCases[0].pairs.size(); ++i) {
            areaAgrees = areaAgrees && areaCases[1].pairs[i].zones.size() == 8 && !areaCases[2].pairs[i].lightChange
                && areaCases[1].pairs[i].movingPixels == areaCases[0].pairs[i].movingPixels;
        }
        std::printf("\n%zu pairs each: the counts %s\n", areaCases[0].pairs.size(), areaAgrees ? "agree" : "DIFFER");
    }

    // Each model learns the same pictures in the same order, the decoded
    // ones over and over, in the groups the analysis learns them in.
    std::vector<cv::Mat> rgb;
    for (const auto& picture : pictures) {
        rgb.emplace_back(rows, cols, CV_8UC3);
        picture->convertToRgb24(rgb.back().data, static_cast<int>(rgb.back().step), cols, rows);
    }
    const int group = BackgroundParameters::groupPicturesFor(rows, cols);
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
    Learner byOpenCv, byModel, byGenericModel;
    cv::Ptr<cv::BackgroundSubtractorMOG2> whole = cv::createBackgroundSubtractorMOG2(
        BackgroundParameters::history, BackgroundParameters::varianceThreshold, BackgroundParameters::detectShadows);
    cv::Mat foreground;
    const std::unique_ptr<StripedBackgroundModel> model = StripedBackgroundModel::forPicture(rows, cols);
    const std::unique_ptr<StripedBackgroundModel> genericModel = StripedBackgroundModel::forPicture(rows, cols);
    // One picture a call; the banded models learn a group at every
    // group-th, so each sample of whole groups' worth of calls learns as
    // many groups.
    auto learnOne = [&](StripedBackgroundModel& learner, Learner& order) {
        learner.addPicture([&](cv::Mat& slot) { order.take(rgb).copyTo(slot); });
    };
    std::vector<Candidate> learning{
        {"OpenCV's MOG2, whole picture", [&] { whole->apply(byOpenCv.take(rgb), foreground, -1); }, {}},
        {"StripedBackgroundModel", [&] { learnOne(*model, byModel); }, {}},
        {"  in the generic form", [&] {
             useAvx2(false);
             learnOne(*genericModel, byGenericModel);
             useAvx2(true);
         }, {}},
    };
    compare("learn", learning, repetitions, 2 * group);
    cv::Mat expected, learned, learnedGeneric;
    whole->getBackgroundImage(expected);
    model->getBackgroundImage(learned);
    useAvx2(false);
    genericModel->getBackgroundImage(learnedGeneric);
    useAvx2(true);
    const bool same = sameMatrix(learned, expected) && sameMatrix(learnedGeneric, expected);
    std::printf("\n%d pictures each: the backgrounds %s\n", model->pictures(), same ? "agree" : "DIFFER");
    return agree && areaAgrees && same ? 0 : 1;
}
