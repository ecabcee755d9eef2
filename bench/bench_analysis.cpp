// Times the whole analysis job against decoding alone on the same 1080p
// H.264 clip, and reports the job's peak memory.
//
//   bench_analysis [--clip PATH] [--frames N] [--preset NAME] [--reps N]
//
// Without --clip a synthetic clip with moving objects is written once into
// the build folder and reused. Each measurement runs in a child process of
// its own (the same program with --measure), so that its peak resident set
// is its own and not that of an earlier measurement or of the clip writer.
// The whole set runs twice: with OpenCV's default threads and with one.

#include "benchclip.h"
#include "peakmemory.h"

#include "analysis/analysisjob.h"
#include "testsupport/testvideowriter.h"
#include "video/videoreader.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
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
    if (threads != QLatin1String("default"))
        cv::setNumThreads(threads.toInt());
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
        AnalysisJob job(path, windowJobSettings);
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

// The machine's load, as /proc/loadavg gives it; the figures depend on it.
QString loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("unknown");
    return QString::fromLatin1(file.readAll()).section(QLatin1Char(' '), 0, 2);
}

bool runChild(const QString& mode, const QString& clip, const QString& threads, Measurement* result)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QStringLiteral("/proc/self/exe"), {QStringLiteral("--measure"), mode, clip, threads});
    if (!child.waitForFinished(-1) || child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0) {
        std::fprintf(stderr, "the %s measurement failed\n", qPrintable(mode));
        return false;
    }
    const QStringList fields = QString::fromLatin1(child.readAllStandardOutput()).simplified().split(' ');
    if (fields.size() != 3)
        return false;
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
    QString clip = arguments.clip;
    const int repetitions = arguments.repetitions;
    if (clip.isEmpty()) {
        clip = defaultClip(QStringLiteral(STIRGRAM_BENCH_DATA_DIR), arguments.frames, arguments.preset);
        if (clip.isEmpty())
            return 1;
    }

    std::printf("clip %s (%.1f MB)\n", qPrintable(clip), QFileInfo(clip).size() / 1e6);
    std::printf("hardware threads %u, OpenCV default threads %d; best of %d runs, each in its own process\n",
                std::thread::hardware_concurrency(), cv::getNumThreads(), repetitions);
    std::printf("load average before: %s\n", qPrintable(loadAverage()));
    std::printf("%-15s %9s %9s %7s %11s %11s %12s\n", "OpenCV threads", "decode s", "job s", "ratio",
                "decode peak", "job peak", "job - decode");
    for (const QString& threads : {QStringLiteral("default"), QStringLiteral("1")}) {
        Measurement bestDecode;
        Measurement bestJob;
        for (int run = 0; run < repetitions; ++run) {
            Measurement decode;
            Measurement job;
            // Interleaved, so that a slow phase of the machine hits both.
            if (!runChild(QStringLiteral("decode"), clip, threads, &decode)
                || !runChild(QStringLiteral("job"), clip, threads, &job))
                return 1;
            if (run == 0 || decode.seconds < bestDecode.seconds)
                bestDecode = decode;
            if (run == 0 || job.seconds < bestJob.seconds)
                bestJob = job;
            bestDecode.peakKilobytes = std::max(bestDecode.peakKilobytes, decode.peakKilobytes);
            bestJob.peakKilobytes = std::max(bestJob.peakKilobytes, job.peakKilobytes);
        }
        std::printf("%-15s %9.3f %9.3f %7.3f %8.1f MB %8.1f MB %9.1f MB\n", qPrintable(threads), bestDecode.seconds,
                    bestJob.seconds, bestJob.seconds / bestDecode.seconds, bestDecode.peakKilobytes / 1024.0,
                    bestJob.peakKilobytes / 1024.0, (bestJob.peakKilobytes - bestDecode.peakKilobytes) / 1024.0);
        if (bestJob.pictures + 1 != bestDecode.pictures)
            std::printf("  warning: %ld pictures decoded but %ld pairs analysed\n", bestDecode.pictures,
                        bestJob.pictures);
    }
    std::printf("load average after: %s\n", qPrintable(loadAverage()));
    std::printf("ratio: job time / decode time. peak: VmHWM of the measuring process (program, libraries and\n"
                "work); job - decode: what the analysis adds to reading the same clip.\n");
    return 0;
}
