// Times the whole analysis job against decoding alone on the same 1080p
// H.264 clip, and reports the job's peak memory.
//
//   bench_analysis [--clip PATH] [--frames N] [--preset NAME] [--reps N] [--against PROGRAM]
//
// Baselines in the same repetitions: decoding alone with the job's reader,
// and ffmpeg -threads 1 (when installed). With --against, another build of
// this program (e.g. of the main branch) measures its job too.
// Without --clip a synthetic clip with moving objects is written once into
// the build folder and reused. Each measurement runs in a child process of
// its own (the same program with --measure), so that its peak resident set
// is its own and not that of an earlier measurement or of the clip writer.
// The whole set runs twice: with the analysis's default threads and with one;
// each figure is the median, and the range, of the repetitions.

#include "benchclip.h"
#include "measuredrun.h"
#include "peakmemory.h"

#include "analysis/analysisjob.h"
#include "analysis/analysissettings.h"
#include "kernels/parallelloop.h"
#include "testsupport/testvideowriter.h"
#include "video/videoreader.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStringList>

#include <opencv2/core/utility.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace {

// --- child side -----------------------------------------------------------

int measure(const QString& mode, const QString& path, const QString& threads)
{
    // As the window sets them up, or one.
    useOwnParallelThreads(threads == QLatin1String("default") ? parallelThreads() : threads.toInt());
    VideoReader::setLibraryLog(VideoReader::LibraryLog::Errors);
    QElapsedTimer timer;
    long pictures = 0;
    if (mode == QLatin1String("decode")) {
        timer.start();
        VideoReader reader;
        if (!reader.open(path.toUtf8().constData()))
            return 1;
        while (reader.readFrame())
            ++pictures;
        reader.close();
    } else {
        AnalysisJob job(path, windowSettings());
        timer.start();
        job.runAnalysis();
        if (job.state.load() != JobState::Done)
            return 1;
        pictures = job.analysedPairs();
    }
    const double seconds = timer.nsecsElapsed() / 1e9;
    std::printf("%.4f %ld %ld\n", seconds, peakResidentKilobytes(), pictures);
    return 0;
}

// --- parent side ----------------------------------------------------------

struct Measurement
{
    double seconds = 0;
    long peakKilobytes = 0;
    long pictures = 0;
};

// One --measure run of program (this one, or another build of it).
bool runChild(const QString& program, const QString& mode, const QString& clip, const QString& threads,
              Measurement* result)
{
    const MeasuredRun run = runMeasured(program, {QStringLiteral("--measure"), mode, clip, threads});
    const QStringList fields = run.output.simplified().split(' ');
    if (!run.ok || fields.size() != 3) {
        std::fprintf(stderr, "the %s measurement failed\n", qPrintable(mode));
        return false;
    }
    result->seconds = fields[0].toDouble();
    result->peakKilobytes = fields[1].toLong();
    result->pictures = fields[2].toLong();
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 5 && std::strcmp(argv[1], "--measure") == 0)
        return measure(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]), QString::fromLocal8Bit(argv[4]));

    QCoreApplication app(argc, argv);
    VideoReader::setLibraryLog(VideoReader::LibraryLog::Errors);
    BenchArguments arguments;
    if (!parseBenchArguments(app.arguments(), &arguments))
        return 2;
    const QString clip = benchmarkClip(arguments);
    if (clip.isEmpty())
        return 1;
    const QString against = arguments.against;
    const int repetitions = arguments.repetitions;

    const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    const QString self = QCoreApplication::applicationFilePath();
    std::printf("clip %s (%.1f MB)\n", qPrintable(clip), QFileInfo(clip).size() / 1e6);
    std::printf("hardware threads %u, OpenCV default threads %d; %d interleaved repetitions, each run in its own "
                "process\n",
                std::thread::hardware_concurrency(), cv::getNumThreads(), repetitions);
    std::printf("load average before: %s\n", qPrintable(loadAverage()));
    for (const QString& threads : {QStringLiteral("default"), QStringLiteral("1")}) {
        std::vector<double> decodeSeconds, jobSeconds, againstSeconds, ffmpegSeconds;
        std::vector<double> byDecode, byFfmpeg, byAgainst, againstByDecode, jobPeak, decodePeak, againstPeak;
        long decodedPictures = 0;
        long analysedPairs = 0;
        for (int run = 0; run < repetitions; ++run) {
            // Interleaved, so that a slow phase of the machine hits all.
            Measurement decode, job, baseline;
            if (!runChild(self, QStringLiteral("decode"), clip, threads, &decode)
                || !runChild(self, QStringLiteral("job"), clip, threads, &job))
                return 1;
            if (!against.isEmpty() && !runChild(against, QStringLiteral("job"), clip, threads, &baseline))
                return 1;
            double ffmpegTime = 0;
            if (!ffmpeg.isEmpty()) {
                const MeasuredRun single = runMeasured(
                    ffmpeg, {"-nostdin", "-v", "error", "-threads", "1", "-i", clip, "-f", "null", "-"});
                if (!single.ok)
                    return 1;
                ffmpegTime = single.seconds;
                byFfmpeg.push_back(job.seconds / ffmpegTime);
            }
            decodeSeconds.push_back(decode.seconds);
            jobSeconds.push_back(job.seconds);
            ffmpegSeconds.push_back(ffmpegTime);
            byDecode.push_back(job.seconds / decode.seconds);
            decodePeak.push_back(decode.peakKilobytes / 1024.0);
            jobPeak.push_back(job.peakKilobytes / 1024.0);
            if (!against.isEmpty()) {
                againstSeconds.push_back(baseline.seconds);
                byAgainst.push_back(job.seconds / baseline.seconds);
                againstByDecode.push_back(baseline.seconds / decode.seconds);
                againstPeak.push_back(baseline.peakKilobytes / 1024.0);
            }
            decodedPictures = decode.pictures;
            analysedPairs = job.pictures;
        }
        const auto row = [](const char* name, const std::vector<double>& values, int decimals) {
            if (!values.empty())
                std::printf("  %-44s %s\n", name, qPrintable(formatSpread(spreadOf(values), decimals)));
        };
        std::printf("\nanalysis threads %s: median (range)\n", qPrintable(threads));
        row("decode s (the job's reader)", decodeSeconds, 3);
        row("ffmpeg -threads 1 s", ffmpegSeconds, 3);
        row("job s", jobSeconds, 3);
        row("job / decode", byDecode, 3);
        row("job / ffmpeg -threads 1", byFfmpeg, 3);
        row("decode peak MB", decodePeak, 1);
        row("job peak MB", jobPeak, 1);
        if (!against.isEmpty()) {
            row("against: job s", againstSeconds, 3);
            row("against: job / decode", againstByDecode, 3);
            row("against: job peak MB", againstPeak, 1);
            row("job / against job", byAgainst, 3);
        }
        if (analysedPairs + 1 != decodedPictures)
            std::printf("  warning: %ld pictures decoded but %ld pairs analysed\n", decodedPictures, analysedPairs);
    }
    std::printf("load average after: %s\n", qPrintable(loadAverage()));
    std::printf("decode: the job's own reader alone, single-threaded as in the window. peak: VmHWM of the "
                "measuring process.\n");
    return 0;
}
