// Times stirgram-batch against FFmpeg's own decoder on the same 1080p H.264
// clip, in the same run:
//
//   bench_batch [--clip PATH] [--frames N] [--preset NAME] [--reps N] [--against PROGRAM] [--folder N]
//
//   ffmpeg      ffmpeg -nostdin -v error -i CLIP -f null -   (multi-threaded)
//   ffmpeg, 1 t the same with -threads 1
//   ffmpeg, N t the same with the decoder threads that stirgram-batch plans
//               for one video here: the floor of its default run
//   batch       stirgram-batch --quiet --overwrite --output DIR CLIP
//   batch, 1 t  the same with --jobs 1 --decoder-threads 1 (the window's decoding)
//   jobs 2      stirgram-batch --jobs 2 over two clips (links to the same file)
//   folder      with --folder N: stirgram-batch --jobs 1 over a folder of N
//               links to the clip, as in an archive of short clips; its
//               ratio is to N runs of batch
//
// With --against, another build of stirgram-batch (e.g. of the main branch)
// runs the batch commands too, in the same repetitions.
//
// The repetitions are interleaved, so that a slow phase of the machine hits
// every command; each ratio is taken within one repetition, and the median
// and range of the repetitions are reported. Without --clip a synthetic clip
// with moving boxes is written once into the build folder and reused.

#include "analysis/threadplan.h"
#include "benchclip.h"
#include "measuredrun.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <opencv2/core/utility.hpp>

#include <algorithm>
#include <cstdio>
#include <thread>
#include <vector>

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    BenchArguments arguments;
    if (!parseBenchArguments(application.arguments(), &arguments))
        return 2;
    const QString against = arguments.against;
    const int repetitions = arguments.repetitions;
    const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    if (ffmpeg.isEmpty()) {
        std::fprintf(stderr, "needs the ffmpeg program (Debian package ffmpeg)\n");
        return 1;
    }
    const QString clip = benchmarkClip(arguments);
    if (clip.isEmpty())
        return 1;

    QTemporaryDir work;
    const QDir dir(work.path());
    const QString first = dir.filePath(QStringLiteral("first.mp4"));
    const QString second = dir.filePath(QStringLiteral("second.mp4"));
    if (!work.isValid() || !QFile::link(clip, first) || !QFile::link(clip, second)) {
        std::fprintf(stderr, "cannot make the links to the clip in %s\n", qPrintable(work.path()));
        return 1;
    }
    const QString folder = dir.filePath(QStringLiteral("folder"));
    for (int k = 0; k < arguments.folder; ++k) {
        if (!QDir().mkpath(folder) || !QFile::link(clip, QDir(folder).filePath(QStringLiteral("%1.mp4").arg(k)))) {
            std::fprintf(stderr, "cannot make the links to the clip in %s\n", qPrintable(folder));
            return 1;
        }
    }
    const QStringList common{"--quiet", "--overwrite", "--output", dir.filePath(QStringLiteral("maps"))};
    const QStringList oneThread{"--jobs", "1", "--decoder-threads", "1"};
    enum { Ffmpeg, FfmpegOneThread, FfmpegPlanned, Batch };
    // As the batch program counts the cores.
    const int plannedThreads = planThreads(1, 0, cv::getNumberOfCPUs(), -1, 0).decoderThreads;
    const auto ffmpegOn = [&](int threads) {
        return QStringList{"-nostdin", "-v", "error", "-threads", QString::number(threads), "-i", clip, "-f", "null", "-"};
    };
    std::vector<Command> commands = {
        {"ffmpeg", ffmpeg, {"-nostdin", "-v", "error", "-i", clip, "-f", "null", "-"}, {}},
        {"ffmpeg, 1 t", ffmpeg, ffmpegOn(1), {}},
        {QStringLiteral("ffmpeg, %1 t").arg(plannedThreads), ffmpeg, ffmpegOn(plannedThreads), {}},
    };
    const QStringList programs = against.isEmpty() ? QStringList{STIRGRAM_BATCH_PROGRAM}
                                                   : QStringList{STIRGRAM_BATCH_PROGRAM, against};
    for (const QString& program : programs) {
        const QString suffix = program == against ? QStringLiteral(" (against)") : QString();
        commands.push_back({"batch" + suffix, program, common + QStringList{first}, {}});
        commands.push_back({"batch, 1 t" + suffix, program, common + oneThread + QStringList{first}, {}});
        commands.push_back({"jobs 2" + suffix, program, common + QStringList{"--jobs", "2", first, second}, {}});
        if (arguments.folder > 0)
            commands.push_back({QStringLiteral("folder of %1").arg(arguments.folder) + suffix, program,
                                common + QStringList{"--jobs", "1", folder}, {}});
    }
    const size_t perProgram = arguments.folder > 0 ? 4 : 3;

    std::printf("clip %s (%.1f MB)\n", qPrintable(clip), QFileInfo(clip).size() / 1e6);
    std::printf("hardware threads %u; %d interleaved repetitions\n", std::thread::hardware_concurrency(),
                repetitions);
    if (!runInterleaved(commands, repetitions))
        return 1;
    printCommands(commands);

    std::printf("\n%-40s %24s\n", "ratio", "median (range)");
    for (size_t set = 0; set < size_t(programs.size()); ++set) {
        const size_t base = Batch + perProgram * set;
        const QString suffix = set == 0 ? QString() : QStringLiteral(" (against)");
        const auto row = [](const QString& name, const Spread& spread) {
            std::printf("%-40s %24s\n", qPrintable(name), qPrintable(formatSpread(spread, 3)));
        };
        row("batch / ffmpeg" + suffix, ratioOf(commands[base], commands[Ffmpeg]));
        row("batch / " + commands[FfmpegPlanned].name + suffix, ratioOf(commands[base], commands[FfmpegPlanned]));
        row("batch, 1 t / ffmpeg, 1 t" + suffix, ratioOf(commands[base + 1], commands[FfmpegOneThread]));
        row("jobs 2 over two clips / batch" + suffix, ratioOf(commands[base + 2], commands[base]));
        if (arguments.folder > 0) {
            Spread perClip = ratioOf(commands[base + 3], commands[base]);
            for (double* value : {&perClip.median, &perClip.low, &perClip.high})
                *value /= arguments.folder;
            row(QStringLiteral("folder of %1 / its clips' batch runs").arg(arguments.folder) + suffix, perClip);
        }
    }
    if (!against.isEmpty()) {
        for (size_t k = 0; k < perProgram; ++k)
            std::printf("%-40s %24s\n", qPrintable(commands[Batch + k].name + " / against"),
                        qPrintable(formatSpread(ratioOf(commands[Batch + k], commands[Batch + perProgram + k]), 3)));
    }
    return 0;
}
