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

#include "peakmemory.h"

#include "analysis/analysisjob.h"
#include "video/testvideowriter.h"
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

constexpr int clipWidth = 1920;
constexpr int clipHeight = 1080;

struct MovingBox
{
    int width, height;
    int startX, startY;
    int speedX, speedY;
    uint8_t luma, u, v;
};

// Position along one axis of a box that bounces between the edges.
int bounce(int start, int speed, int frame, int room)
{
    if (room <= 0)
        return 0;
    const int period = 2 * room;
    int position = (start + speed * frame) % period;
    if (position < 0)
        position += period;
    return position <= room ? position : period - position;
}

// A static textured scene with a handful of boxes moving at different speeds.
testvideo::VideoStream clipSpec(int frames, const QString& preset)
{
    auto luma = std::make_shared<std::vector<uint8_t>>(size_t(clipWidth) * clipHeight);
    for (int y = 0; y < clipHeight; ++y)
        for (int x = 0; x < clipWidth; ++x)
            (*luma)[size_t(y) * clipWidth + x] =
                uint8_t(50 + (x * 3 + y * 2) % 256 / 4 + ((x / 24 + y / 24) % 2) * 18 + (x * 7 + y * 13) % 5);
    const std::vector<MovingBox> boxes = {
        {180, 120, 100, 200, 7, 3, 220, 90, 170},  {90, 90, 900, 500, -5, 4, 30, 160, 100},
        {240, 60, 400, 800, 11, -2, 200, 110, 110}, {60, 200, 1500, 100, -3, 6, 235, 140, 80},
        {120, 120, 1200, 700, 4, -5, 15, 128, 128}, {300, 180, 200, 300, 2, 1, 190, 100, 150},
    };

    testvideo::VideoStream streamSettings;
    streamSettings.codec = QStringLiteral("libx264");
    streamSettings.pixelFormat = QStringLiteral("yuv420p");
    streamSettings.width = clipWidth;
    streamSettings.height = clipHeight;
    streamSettings.fps = 25;
    streamSettings.frames = frames;
    streamSettings.options = {{QStringLiteral("preset"), preset}, {QStringLiteral("crf"), QStringLiteral("23")}};
    streamSettings.draw = [luma, boxes](int frame, testvideo::Picture& picture) {
        for (int y = 0; y < picture.height; ++y)
            std::memcpy(picture.data[0] + ptrdiff_t(y) * picture.lineSize[0], luma->data() + size_t(y) * clipWidth,
                        size_t(picture.width));
        for (int plane = 1; plane <= 2; ++plane)
            for (int y = 0; y < picture.height / 2; ++y)
                std::memset(picture.data[plane] + ptrdiff_t(y) * picture.lineSize[plane],
                            plane == 1 ? 120 + y / 60 : 136 - y / 60, size_t(picture.width / 2));
        for (const MovingBox& box : boxes) {
            const int left = bounce(box.startX, box.speedX, frame, picture.width - box.width);
            const int top = bounce(box.startY, box.speedY, frame, picture.height - box.height);
            for (int y = top; y < top + box.height; ++y)
                std::memset(picture.data[0] + ptrdiff_t(y) * picture.lineSize[0] + left, box.luma, size_t(box.width));
            for (int y = top / 2; y < (top + box.height) / 2; ++y) {
                std::memset(picture.data[1] + ptrdiff_t(y) * picture.lineSize[1] + left / 2, box.u, size_t(box.width / 2));
                std::memset(picture.data[2] + ptrdiff_t(y) * picture.lineSize[2] + left / 2, box.v, size_t(box.width / 2));
            }
        }
    };
    return streamSettings;
}

bool ensureClip(const QString& path, int frames, const QString& preset)
{
    if (QFileInfo(path).size() > 0)
        return true;
    std::printf("writing %d frames of %dx%d H.264 (preset %s) to %s ...\n", frames, clipWidth, clipHeight,
                qPrintable(preset), qPrintable(path));
    std::fflush(stdout);
    QElapsedTimer timer;
    timer.start();
    // Written under another name first: an interrupted run leaves no clip
    // that a later run would take for complete.
    const QString partial = path + QStringLiteral(".part.mp4");
    QString error;
    if (!testvideo::writeVideo(partial, clipSpec(frames, preset), QStringLiteral("mp4"), &error)) {
        std::fprintf(stderr, "cannot write the clip: %s\n", qPrintable(error));
        return false;
    }
    QFile::remove(path);
    if (!QFile::rename(partial, path)) {
        std::fprintf(stderr, "cannot rename %s\n", qPrintable(partial));
        return false;
    }
    std::printf("  done in %.1f s\n", timer.elapsed() / 1000.0);
    return true;
}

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
        AnalysisJob job(path, QSize(1280, 720), 300);
        timer.start();
        job.runAnalysis();
        if (job.state.load() != Done)
            return 1;
        pictures = job.analysedPairs;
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
    QString clip;
    int frames = 3000;
    QString preset = QStringLiteral("fast");
    int repetitions = 3;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        const QString& arg = args[i];
        const bool hasValue = i + 1 < args.size();
        if (arg == QLatin1String("--clip") && hasValue)
            clip = args[++i];
        else if (arg == QLatin1String("--frames") && hasValue)
            frames = std::max(2, args[++i].toInt());
        else if (arg == QLatin1String("--preset") && hasValue)
            preset = args[++i];
        else if (arg == QLatin1String("--reps") && hasValue)
            repetitions = std::max(1, args[++i].toInt());
        else {
            std::fprintf(stderr, "usage: %s [--clip PATH] [--frames N] [--preset NAME] [--reps N]\n", argv[0]);
            return 2;
        }
    }
    if (clip.isEmpty()) {
        if (!testvideo::hasEncoder(QStringLiteral("libx264"))) {
            std::fprintf(stderr, "this FFmpeg has no libx264 encoder; pass --clip\n");
            return 1;
        }
        clip = QStringLiteral(STIRGRAM_BENCH_DATA_DIR "/bench-1080p-%1-%2.mp4").arg(preset).arg(frames);
        if (!ensureClip(clip, frames, preset))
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
