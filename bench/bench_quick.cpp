// Times stirgram-batch --quick (maps from key pictures alone) against the
// full map on 1080p H.264 recordings with a key picture every 2 s, and says
// how far the two maps agree:
//
//   bench_quick [--clip PATH] [--frames N] [--preset NAME] [--reps N] [--clips N]
//
//   ffmpeg nokey   ffmpeg -nostdin -v error -skip_frame nokey -i CLIP -f null -
//   map            stirgram-batch --quiet --overwrite --output DIR CLIP
//   quick map      the same with --quick
//   card           with --clips N (default 16; 0 leaves it out): stirgram-batch
//                  over a folder of N links to a shorter recording (750
//                  pictures, 30 s), as a card of a recorder's files
//   quick card     the same with --quick
//   ffmpeg card    ffmpeg -skip_frame nokey over the card's files, one after
//                  the other (through sh)
//
// Agreement: the clip analysed in this process as the batch tool does, in
// full and quick; a cell of 16 x 16 pixels has motion where any of its
// pixels counted an event; the intersection over union of the cells with
// motion, and how many only one map has.
//
// Each command runs in a child process; the repetitions are interleaved. The
// cores are those the process may run on: pin it with taskset on a shared
// machine. Without --clip the recording (the benchmarks' moving boxes, 3,000
// pictures unless --frames) is written once into the build folder.

#include "analysis/analysisjob.h"
#include "analysis/analysissettings.h"
#include "analysis/threadplan.h"
#include "benchclip.h"
#include "measuredrun.h"
#include "video/videoreader.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>

#include <cstdio>
#include <vector>

namespace {

constexpr int keyInterval = 50; // 2 s at 25 pictures a second
constexpr int cardFrames = 750;
constexpr int cellSide = 16;

// Which cells of cellSide pixels counted any event.
cv::Mat cellsWithMotion(const cv::Mat& counts)
{
    cv::Mat cells((counts.rows + cellSide - 1) / cellSide, (counts.cols + cellSide - 1) / cellSide, CV_8UC1,
                  cv::Scalar(0));
    for (int y = 0; y < counts.rows; ++y)
        for (int x = 0; x < counts.cols; ++x)
            if (counts.at<uint8_t>(y, x) > 0)
                cells.at<uint8_t>(y / cellSide, x / cellSide) = 1;
    return cells;
}

// The clip's counts as the batch tool makes them, in full or quick.
cv::Mat countsOf(const QString& clip, bool quick, int cores)
{
    const ThreadPlan plan = planThreads(1, 0, cores, -1, 0);
    AnalysisSettings settings = batchSettings(plan, nullptr);
    settings.quick = quick;
    AnalysisJob job(clip, settings);
    job.runAnalysis();
    if (quick && !job.madeFromKeyPictures())
        std::fprintf(stderr, "the quick run read every picture: %s\n", qPrintable(job.quickFallback()));
    return job.motionCounts().clone();
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    BenchArguments arguments;
    arguments.clips = 16;
    if (!parseBenchArguments(application.arguments(), &arguments))
        return 2;
    const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    if (ffmpeg.isEmpty()) {
        std::fprintf(stderr, "needs the ffmpeg program (Debian package ffmpeg)\n");
        return 1;
    }
    const QString clip = arguments.clip.isEmpty()
        ? benchFolderClip(arguments.frames, arguments.preset, clipWidth, clipHeight, keyInterval)
        : QFileInfo(arguments.clip).absoluteFilePath();
    if (clip.isEmpty())
        return 1;

    QTemporaryDir work;
    const QDir dir(work.path());
    const QString card = dir.filePath(QStringLiteral("card"));
    if (arguments.clips > 0) {
        const QString short30 = benchFolderClip(cardFrames, arguments.preset, clipWidth, clipHeight, keyInterval);
        if (short30.isEmpty() || !QDir().mkpath(card))
            return 1;
        for (int k = 0; k < arguments.clips; ++k) {
            if (!QFile::link(short30, QDir(card).filePath(QStringLiteral("%1.mp4").arg(k, 3, 10, QLatin1Char('0'))))) {
                std::fprintf(stderr, "cannot make the card's links in %s\n", qPrintable(card));
                return 1;
            }
        }
    }

    const int cores = cv::getNumberOfCPUs();
    const QStringList common{"--quiet", "--overwrite", "--output", dir.filePath(QStringLiteral("maps"))};
    const QStringList quick{"--quick"};
    enum { FfmpegNokey, Map, QuickMap, Card, QuickCard, FfmpegCard };
    std::vector<Command> commands = {
        {"ffmpeg nokey", ffmpeg, {"-nostdin", "-v", "error", "-skip_frame", "nokey", "-i", clip, "-f", "null", "-"}, {}},
        {"map", STIRGRAM_BATCH_PROGRAM, common + QStringList{clip}, {}},
        {"quick map", STIRGRAM_BATCH_PROGRAM, common + quick + QStringList{clip}, {}},
    };
    if (arguments.clips > 0) {
        commands.push_back({QStringLiteral("card of %1").arg(arguments.clips), STIRGRAM_BATCH_PROGRAM,
                            common + QStringList{card}, {}});
        commands.push_back({QStringLiteral("quick card of %1").arg(arguments.clips), STIRGRAM_BATCH_PROGRAM,
                            common + quick + QStringList{card}, {}});
        commands.push_back({QStringLiteral("ffmpeg nokey card"), QStringLiteral("/bin/sh"),
                            {"-c",
                             "for f in \"$1\"/*.mp4; do \"$0\" -nostdin -v error -skip_frame nokey -i \"$f\" -f null - "
                             "|| exit 1; done",
                             ffmpeg, card},
                            {}});
    }

    std::printf("clip %s (%.1f MB)\n", qPrintable(clip), QFileInfo(clip).size() / 1e6);
    std::printf("cores %d; %d interleaved repetitions\n", cores, arguments.repetitions);
    if (!runInterleaved(commands, arguments.repetitions))
        return 1;
    printCommands(commands);

    const auto row = [](const QString& name, const Spread& spread) {
        std::printf("%-46s %24s\n", qPrintable(name), qPrintable(formatSpread(spread, 3)));
    };
    std::printf("\n%-46s %24s\n", "ratio", "median (range)");
    row("map / quick map (wall)", ratioOf(commands[Map], commands[QuickMap]));
    row("quick map / ffmpeg nokey (processor)", cpuRatioOf(commands[QuickMap], commands[FfmpegNokey]));
    row("quick map / ffmpeg nokey (wall)", ratioOf(commands[QuickMap], commands[FfmpegNokey]));
    if (arguments.clips > 0) {
        row("card / quick card (wall)", ratioOf(commands[Card], commands[QuickCard]));
        row("quick card / ffmpeg nokey card (processor)", cpuRatioOf(commands[QuickCard], commands[FfmpegCard]));
    }

    VideoReader::setLibraryLog(VideoReader::LibraryLog::Errors);
    const cv::Mat full = cellsWithMotion(countsOf(clip, false, cores));
    const cv::Mat fromKeys = cellsWithMotion(countsOf(clip, true, cores));
    if (full.size() != fromKeys.size()) {
        std::fprintf(stderr, "the two maps differ in size\n");
        return 1;
    }
    const int both = cv::countNonZero(full & fromKeys);
    const int either = cv::countNonZero(full | fromKeys);
    std::printf("\ncells of %d x %d with motion: full %d, quick %d, both %d, only full %d, only quick %d of %d\n",
                cellSide, cellSide, cv::countNonZero(full), cv::countNonZero(fromKeys), both,
                cv::countNonZero(full) - both, cv::countNonZero(fromKeys) - both, full.rows * full.cols);
    std::printf("intersection over union %.3f\n", either > 0 ? double(both) / either : 1.0);
    return 0;
}
