// Times the background learner on one thread, in nanoseconds of processor
// time per pixel per picture, at 1280 x 720 and 1920 x 1080:
//
//   bench_learner [--reps N] [--grain SIGMA]
//
//   MOG2         OpenCV's BackgroundSubtractorMOG2 learning whole pictures:
//                the baseline of each repetition, which the model matches
//                to the bit;
//   learn        MixtureModel::learn() over the learning pictures of a run
//                (the first 100, from a fresh model), a strip of 8 rows and
//                a group of pictures at a time as StripedBackgroundModel
//                calls it: with AVX2 its learnBlocks, else its plain form;
//   plain        the same in the plain form (where the processor has AVX2);
//   split        MixtureModel::splitChannels() of those pictures into the
//                planes that learn() reads;
//   background   MixtureModel::background() of the whole picture once
//                learned, per pixel (not per picture).
//
// The pictures are the benchmarks' scene decoded and converted to RGB as the
// analysis converts them, 25 of them in turn; --grain adds Gaussian noise of
// that deviation to them (a camera's grain: more pixels need more than one
// Gaussian). The candidates take turns within each repetition, in a
// rotating order; each gives the median and range of its repetitions and of
// its ratio to MOG2 in the same repetition. The backgrounds of the model in
// both forms must equal MOG2's, or the bench fails.

#include "benchclip.h"

#include "background/backgroundparameters.h"
#include "background/mixturemodel.h"
#include "kernels/cpudispatch.h"
#include "kernels/parallelloop.h"
#include "video/videoframe.h"
#include "video/videoreader.h"

#include <QString>

#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/video/background_segm.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <vector>

namespace {

double processorSeconds()
{
    return static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
}

struct Spread
{
    double median, low, high;
};

Spread spreadOf(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return {values[values.size() / 2], values.front(), values.back()};
}

// One picture of the scene, packed RGB and as the three planes that the
// model learns from.
struct LearningPicture
{
    cv::Mat rgb;
    std::vector<uint8_t> planes;
};

std::vector<LearningPicture> learningPictures(int width, int height, double grain)
{
    std::vector<LearningPicture> pictures;
    const auto decoded = decodedClipPictures(25, width, height);
    cv::RNG noise(7);
    for (const auto& frame : decoded) {
        LearningPicture picture;
        picture.rgb.create(height, width, CV_8UC3);
        frame->convertToRgb24(picture.rgb.data, static_cast<int>(picture.rgb.step), width, height);
        if (grain > 0) {
            cv::Mat offsets(height, width, CV_16SC3);
            noise.fill(offsets, cv::RNG::NORMAL, 0, grain);
            cv::Mat noisy;
            cv::add(picture.rgb, offsets, noisy, cv::noArray(), CV_8UC3);
            picture.rgb = noisy;
        }
        const size_t pixels = size_t(width) * height;
        picture.planes.resize(3 * pixels);
        for (int y = 0; y < height; ++y) {
            const size_t offset = size_t(y) * width;
            uint8_t* const rowPlanes[3] = {picture.planes.data() + offset, picture.planes.data() + pixels + offset,
                                           picture.planes.data() + 2 * pixels + offset};
            MixtureModel::splitChannels(picture.rgb.ptr<uint8_t>(y), width, rowPlanes);
        }
        pictures.push_back(std::move(picture));
    }
    return pictures;
}

struct Candidate
{
    const char* name;
    std::function<void()> run;  // one repetition's work
    double units;               // pixels x pictures (or pixels) it handles
    std::vector<double> seconds;
};

// A model learning a run's learning pictures as the striped model has it
// learn them: each strip of rows sees a group of pictures before the next
// strip does.
void learnAsARun(MixtureModel& model, const std::vector<LearningPicture>& pictures, int width, int height)
{
    const int64_t pixels = int64_t(width) * height;
    model.setUp(pixels);
    const int group = BackgroundParameters::groupPicturesFor(height, width);
    const int stripRows = BackgroundParameters::stripRows;
    std::vector<MixtureModel::Picture> strip(static_cast<size_t>(group));
    for (int first = 1; first <= BackgroundParameters::learningPairs; first += group) {
        const int count = std::min(group, BackgroundParameters::learningPairs - first + 1);
        for (int top = 0; top < height; top += stripRows) {
            const int rows = std::min(stripRows, height - top);
            const int64_t offset = int64_t(top) * width;
            for (int k = 0; k < count; ++k) {
                const int index = first + k;
                const uint8_t* planes = pictures[size_t(index - 1) % pictures.size()].planes.data();
                strip[size_t(k)] = {{planes + offset, planes + pixels + offset, planes + 2 * pixels + offset},
                                    MixtureModel::ratesFor(index, BackgroundParameters::history)};
            }
            model.learn(offset, rows * width, strip.data(), count);
        }
    }
}

bool measure(int width, int height, double grain, int repetitions)
{
    const std::vector<LearningPicture> pictures = learningPictures(width, height, grain);
    if (pictures.empty())
        return true;
    const int64_t pixels = int64_t(width) * height;
    const double learned = double(pixels) * BackgroundParameters::learningPairs;

    cv::Ptr<cv::BackgroundSubtractorMOG2> opencv;
    cv::Mat foreground;
    MixtureModel model, plainModel;
    std::vector<uint8_t> planes(size_t(3 * pixels));
    std::vector<uint8_t> background(size_t(3 * pixels));
    std::vector<Candidate> candidates{
        {"OpenCV's MOG2",
         [&] {
             opencv = cv::createBackgroundSubtractorMOG2(BackgroundParameters::history,
                                                         BackgroundParameters::varianceThreshold,
                                                         BackgroundParameters::detectShadows);
             for (int k = 0; k < BackgroundParameters::learningPairs; ++k)
                 opencv->apply(pictures[size_t(k) % pictures.size()].rgb, foreground, -1);
         },
         learned, {}},
        {"MixtureModel::learn", [&] { learnAsARun(model, pictures, width, height); }, learned, {}},
        {"MixtureModel::splitChannels",
         [&] {
             uint8_t* const to[3] = {planes.data(), planes.data() + pixels, planes.data() + 2 * pixels};
             for (int k = 0; k < BackgroundParameters::learningPairs; ++k) {
                 const cv::Mat& rgb = pictures[size_t(k) % pictures.size()].rgb;
                 for (int y = 0; y < height; ++y) {
                     const size_t offset = size_t(y) * width;
                     uint8_t* const row[3] = {to[0] + offset, to[1] + offset, to[2] + offset};
                     MixtureModel::splitChannels(rgb.ptr<uint8_t>(y), width, row);
                 }
             }
         },
         learned, {}},
        {"MixtureModel::background (per pixel)",
         [&] {
             for (int k = 0; k < 10; ++k)
                 model.background(0, static_cast<int>(pixels), background.data());
         },
         10.0 * double(pixels), {}},
    };
    if (hasAvx2()) {
        candidates.insert(candidates.begin() + 2, Candidate{"  in the plain form",
                                                            [&] {
                                                                useAvx2(false);
                                                                learnAsARun(plainModel, pictures, width, height);
                                                                useAvx2(true);
                                                            },
                                                            learned, {}});
    }
    // The first repetition of each warms the caches and maps the memory.
    for (Candidate& candidate : candidates)
        candidate.run();
    const size_t count = candidates.size();
    for (int repetition = 0; repetition < repetitions; ++repetition) {
        for (size_t k = 0; k < count; ++k) {
            Candidate& candidate = candidates[(k + size_t(repetition)) % count];
            const double start = processorSeconds();
            candidate.run();
            candidate.seconds.push_back(processorSeconds() - start);
        }
    }

    std::printf("\n%d x %d%s, %d pictures learned a repetition, in groups of %d\n", width, height,
                grain > 0 ? qPrintable(QStringLiteral(", grain %1").arg(grain)) : "",
                BackgroundParameters::learningPairs, BackgroundParameters::groupPicturesFor(height, width));
    std::printf("  %-38s %26s %24s\n", "", "ns a pixel a picture", "/ MOG2");
    for (size_t k = 0; k < count; ++k) {
        std::vector<double> nanoseconds, ratios;
        for (int r = 0; r < repetitions; ++r) {
            nanoseconds.push_back(candidates[k].seconds[size_t(r)] * 1e9 / candidates[k].units);
            ratios.push_back(nanoseconds.back() / (candidates[0].seconds[size_t(r)] * 1e9 / candidates[0].units));
        }
        const Spread time = spreadOf(nanoseconds);
        const Spread ratio = spreadOf(ratios);
        std::printf("  %-38s %8.3f (%6.3f .. %6.3f) %7.3f (%.3f .. %.3f)\n", candidates[k].name, time.median,
                    time.low, time.high, ratio.median, ratio.low, ratio.high);
    }

    // The same background from all of them, after the same pictures.
    cv::Mat expected;
    opencv->getBackgroundImage(expected);
    bool same = true;
    for (const MixtureModel* learnedModel : {&model, &plainModel}) {
        if (learnedModel->pixels() != pixels)
            continue;
        cv::Mat mine(height, width, CV_8UC3);
        learnedModel->background(0, static_cast<int>(pixels), mine.data);
        same = same && cv::norm(mine, expected, cv::NORM_INF) == 0;
    }
    std::printf("  the backgrounds %s\n", same ? "agree" : "DIFFER");
    return same;
}

} // namespace

int main(int argc, char** argv)
{
    int repetitions = 9;
    double grain = 0;
    for (int i = 1; i < argc; ++i) {
        const QString argument = QString::fromLocal8Bit(argv[i]);
        if (argument == QLatin1String("--reps") && i + 1 < argc) {
            repetitions = std::max(1, std::atoi(argv[++i]));
        } else if (argument == QLatin1String("--grain") && i + 1 < argc) {
            grain = std::max(0.0, std::atof(argv[++i]));
        } else {
            std::fprintf(stderr, "usage: %s [--reps N] [--grain SIGMA]\n", argv[0]);
            return 2;
        }
    }
    setParallelThreads(1);
    cv::setNumThreads(1);
    VideoReader::setLibraryLog(VideoReader::LibraryLog::Errors);
    std::printf("one thread; %d interleaved repetitions; %s\n", repetitions,
                hasAvx2() ? "AVX2 and the plain form" : "the plain form (no AVX2 here)");
    const bool agree720 = measure(1280, 720, grain, repetitions);
    const bool agree1080 = measure(clipWidth, clipHeight, grain, repetitions);
    return agree720 && agree1080 ? 0 : 1;
}
