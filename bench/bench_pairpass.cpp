// Times the per-pair pass against the floor that memory sets for it: a
// plain pass that streams through the same bytes, on four threads.
//
//   bench_pairpass [--reps N] [--pairs N]
//
// A pair's pass reads the later picture's brightness, the earlier picture's
// smoothed brightness and every pixel's still pairs and count, and writes
// the later picture's smoothed brightness, the still pairs and the counts:
// 4 bytes read and 3 written a pixel. Three candidates, at 1920 x 1080 and
// 640 x 360, past learning:
//
//   stream      each of 4 threads reads and writes those bytes of a quarter
//               of the rows, pair after pair, with next to no work on them
//               and waiting for no other thread: the baseline of each
//               repetition;
//   ahead       MotionAnalysis counting ahead, as the batch tool counts: 4
//               counting threads, a section of rows each (a section that
//               is behind takes the queued pairs in one pass over its ages
//               and counts);
//   in turn     MotionAnalysis counting each pair to its end on 4 threads of
//               the pool, as the window counts.
//
// Wall time per pair and the processor time of all threads; each ratio is
// to the stream in the same repetition (median and range). The candidates
// take turns within each repetition, in a rotating order; on a shared
// machine, pin with taskset to at least 5 cores and give the load.

#include "benchclip.h"

#include "analysis/motionanalysis.h"
#include "background/backgroundparameters.h"
#include "kernels/parallelloop.h"
#include "video/videoframe.h"
#include "video/videoreader.h"

#include <QString>

#include <opencv2/core.hpp>
#include <opencv2/core/hal/intrin.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace {

constexpr int threads = 4;

double processorSeconds()
{
    return static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
}

double wallSeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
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

// The bytes of a pair's pass, with a pass over them that does almost
// nothing: each thread streams its rows through all the pairs of a sample,
// waiting for no other thread.
struct StreamingPass
{
    cv::Mat smoothed[2], still, counts;
    int64_t place = 0;

    void setUp(int rows, int cols)
    {
        for (cv::Mat* each : {&smoothed[0], &smoothed[1], &still, &counts})
            *each = cv::Mat::zeros(rows, cols, CV_8UC1);
    }

    // Rows top .. bottom - 1 of one pair.
    void passRows(const VideoFrame& next, int64_t pair, int top, int bottom)
    {
        constexpr int step = cv::v_uint8x16::nlanes;
        const cv::Mat& before = smoothed[pair % 2];
        cv::Mat& after = smoothed[(pair + 1) % 2];
        const int cols = still.cols;
        for (int y = top; y < bottom; ++y) {
            const uint8_t* in = next.data() + ptrdiff_t(y) * next.lineSize();
            const uint8_t* was = before.ptr<uint8_t>(y);
            uint8_t* is = after.ptr<uint8_t>(y);
            uint8_t* age = still.ptr<uint8_t>(y);
            uint8_t* count = counts.ptr<uint8_t>(y);
            // OpenCV's vectors: a byte-wise loop over five arrays that may
            // overlap is not vectorised by the compiler.
            int x = 0;
            for (; x + step <= cols; x += step) {
                const cv::v_uint8x16 value = cv::v_load(in + x);
                cv::v_store(is + x, value);
                const cv::v_uint8x16 grown =
                    cv::v_add_wrap(cv::v_load(age + x), cv::v_absdiff(cv::v_load(was + x), value));
                cv::v_store(age + x, grown);
                cv::v_store(count + x, cv::v_add_wrap(cv::v_load(count + x), cv::v_min(grown, value)));
            }
            for (; x < cols; ++x) {
                const uint8_t value = in[x];
                is[x] = value;
                age[x] = static_cast<uint8_t>(age[x] + std::abs(was[x] - value));
                count[x] = static_cast<uint8_t>(count[x] + std::min(age[x], value));
            }
        }
    }

    // A pair for each picture of later, the pair's later picture.
    void run(const std::vector<const VideoFrame*>& later)
    {
        const int rows = still.rows;
        std::vector<std::thread> sections;
        for (int section = 0; section < threads; ++section) {
            sections.emplace_back([&, section] {
                for (size_t k = 0; k < later.size(); ++k)
                    passRows(*later[k], place + int64_t(k), rowSplit(rows, section, threads),
                             rowSplit(rows, section + 1, threads));
            });
        }
        for (std::thread& thread : sections)
            thread.join();
        place += int64_t(later.size());
    }
};

struct Candidate
{
    const char* name;
    std::function<void(int pairs)> sample; // the work of that many pairs, to its end
    std::vector<double> wall, processor;
};

bool measure(int width, int height, int pairs, int repetitions)
{
    const std::vector<std::unique_ptr<VideoFrame>> decoded = decodedClipPictures(24, width, height);
    if (decoded.size() < 2)
        return decoded.empty();
    std::vector<std::shared_ptr<const VideoFrame>> pictures;
    for (const auto& picture : decoded)
        pictures.emplace_back(picture.get(), [](const VideoFrame*) {});
    // The pictures in turn, each pair the one before and the next.
    struct Sequence
    {
        size_t next = 1;
        int pairIndex = BackgroundParameters::learningPairs;
        std::pair<size_t, size_t> pair(size_t count)
        {
            const size_t k = next;
            next = next + 1 < count ? next + 1 : 1;
            return {k == 1 ? count - 1 : k - 1, k};
        }
    };

    StreamingPass stream;
    stream.setUp(height, width);
    Sequence streamed;
    cv::Mat counts[2], background[2];
    std::unique_ptr<MotionAnalysis> analyses[2];
    Sequence sequences[2];
    for (int k = 0; k < 2; ++k) {
        analyses[k] = std::make_unique<MotionAnalysis>(counts[k], background[k]);
        analyses[k]->setUp(height, width, false);
        analyses[k]->countAhead(k == 0);
        analyses[k]->analysePair(pictures[0], pictures[1], 0);
    }
    const auto analysed = [&](int k) {
        return [&, k](int count) {
            for (int i = 0; i < count; ++i) {
                const auto pair = sequences[k].pair(pictures.size());
                analyses[k]->analysePair(pictures[pair.first], pictures[pair.second], sequences[k].pairIndex++);
            }
            analyses[k]->finishPairs();
        };
    };
    std::vector<Candidate> candidates{
        {"a streaming pass over its bytes",
         [&](int count) {
             std::vector<const VideoFrame*> later;
             for (int i = 0; i < count; ++i)
                 later.push_back(pictures[streamed.pair(pictures.size()).second].get());
             stream.run(later);
         },
         {}, {}},
        {"MotionAnalysis, counted ahead", analysed(0), {}, {}},
        {"MotionAnalysis, in turn", analysed(1), {}, {}},
    };
    for (Candidate& candidate : candidates)
        candidate.sample(10);
    const size_t count = candidates.size();
    for (int repetition = 0; repetition < repetitions; ++repetition) {
        for (size_t k = 0; k < count; ++k) {
            Candidate& candidate = candidates[(k + size_t(repetition)) % count];
            const double wall = wallSeconds();
            const double processor = processorSeconds();
            candidate.sample(pairs);
            candidate.wall.push_back((wallSeconds() - wall) / pairs);
            candidate.processor.push_back((processorSeconds() - processor) / pairs);
        }
    }

    const double bytes = 7.0 * width * height;
    const Spread streamWall = spreadOf(candidates[0].wall);
    std::printf("\n%d x %d, %d pairs a repetition, %d threads: the stream takes %.3f ms a pair (%.3f .. %.3f), "
                "%.1f GB/s\n",
                width, height, pairs, threads, streamWall.median * 1e3, streamWall.low * 1e3, streamWall.high * 1e3,
                bytes / streamWall.median / 1e9);
    std::printf("  %-34s %22s %22s %22s\n", "", "ms a pair", "wall / stream", "processor / stream");
    for (size_t k = 0; k < count; ++k) {
        std::vector<double> wallRatios, processorRatios;
        for (int r = 0; r < repetitions; ++r) {
            wallRatios.push_back(candidates[k].wall[size_t(r)] / candidates[0].wall[size_t(r)]);
            processorRatios.push_back(candidates[k].processor[size_t(r)] / candidates[0].processor[size_t(r)]);
        }
        const Spread wall = spreadOf(candidates[k].wall);
        const Spread ratio = spreadOf(wallRatios);
        const Spread processor = spreadOf(processorRatios);
        std::printf("  %-34s %6.3f (%.3f .. %.3f) %6.3f (%.3f .. %.3f) %6.3f (%.3f .. %.3f)\n", candidates[k].name,
                    wall.median * 1e3, wall.low * 1e3, wall.high * 1e3, ratio.median, ratio.low, ratio.high,
                    processor.median, processor.low, processor.high);
    }
    // Both ways count the same.
    const bool same = cv::norm(counts[0], counts[1], cv::NORM_INF) == 0;
    std::printf("  the counts %s\n", same ? "agree" : "DIFFER");
    return same;
}

} // namespace

int main(int argc, char** argv)
{
    int repetitions = 9;
    int pairs = 200;
    for (int i = 1; i < argc; ++i) {
        const QString argument = QString::fromLocal8Bit(argv[i]);
        if (argument == QLatin1String("--reps") && i + 1 < argc) {
            repetitions = std::max(1, std::atoi(argv[++i]));
        } else if (argument == QLatin1String("--pairs") && i + 1 < argc) {
            pairs = std::max(1, std::atoi(argv[++i]));
        } else {
            std::fprintf(stderr, "usage: %s [--reps N] [--pairs N]\n", argv[0]);
            return 2;
        }
    }
    setParallelThreads(threads);
    VideoReader::setLibraryLog(VideoReader::LibraryLog::Errors);
    std::printf("%d interleaved repetitions\n", repetitions);
    const bool agree1080 = measure(clipWidth, clipHeight, pairs, repetitions);
    const bool agree360 = measure(640, 360, pairs * 9, repetitions);
    return agree1080 && agree360 ? 0 : 1;
}
