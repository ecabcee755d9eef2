// Times stirgram-batch against FFmpeg's own decoder on the same 1080p H.264
// clip, in the same run:
//
//   bench_batch [--clip PATH] [--frames N] [--preset NAME] [--reps N]
//
//   decode      ffmpeg -nostdin -v error -i CLIP -f null -   (multi-threaded)
//   batch       stirgram-batch --quiet --overwrite --output DIR CLIP
//   batch, 1 t  the same with --decoder-threads 1 (the window's decoding)
//   jobs 2      stirgram-batch --jobs 2 over two clips (links to the same file)
//
// Each figure is the best wall time of the repetitions, which are
// interleaved so that a slow phase of the machine hits every command.
// Without --clip a synthetic clip with moving boxes is written once into
// the build folder and reused.

#include "benchclip.h"
#include "testsupport/testvideowriter.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace {

double timed(const QString& command, const QStringList& arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    QElapsedTimer clock;
    clock.start();
    process.start(command, arguments);
    if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        std::fprintf(stderr, "failed: %s %s\n", qPrintable(command), qPrintable(arguments.join(QLatin1Char(' '))));
        return -1;
    }
    return double(clock.nsecsElapsed()) / 1e9;
}

struct Command
{
    const char* name;
    QString program;
    QStringList arguments;
    double best = 0;
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    BenchArguments arguments;
    if (!parseBenchArguments(application.arguments(), &arguments))
        return 2;
    QString clip = arguments.clip;
    const int repetitions = arguments.repetitions;
    const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    if (ffmpeg.isEmpty()) {
        std::fprintf(stderr, "needs the ffmpeg program (Debian package ffmpeg)\n");
        return 1;
    }
    if (clip.isEmpty()) {
        clip = defaultClip(QStringLiteral(STIRGRAM_BENCH_DATA_DIR), arguments.frames, arguments.preset);
        if (clip.isEmpty())
            return 1;
    }
    clip = QFileInfo(clip).absoluteFilePath();

    QTemporaryDir work;
    const QDir dir(work.path());
    const QString first = dir.filePath(QStringLiteral("first.mp4"));
    const QString second = dir.filePath(QStringLiteral("second.mp4"));
    if (!work.isValid() || !QFile::link(clip, first) || !QFile::link(clip, second)) {
        std::fprintf(stderr, "cannot make the links to the clip in %s\n", qPrintable(work.path()));
        return 1;
    }
    const QString batch = QStringLiteral(STIRGRAM_BATCH_PROGRAM);
    const QStringList common{"--quiet", "--overwrite", "--output", dir.filePath(QStringLiteral("maps"))};
    std::vector<Command> commands = {
        {"decode", ffmpeg, {"-nostdin", "-v", "error", "-i", clip, "-f", "null", "-"}},
        {"batch", batch, common + QStringList{first}},
        {"batch, 1 t", batch, common + QStringList{"--decoder-threads", "1", first}},
        {"jobs 2", batch, common + QStringList{"--jobs", "2", first, second}},
    };

    std::printf("clip %s (%.1f MB)\n", qPrintable(clip), QFileInfo(clip).size() / 1e6);
    std::printf("hardware threads %u; best of %d runs\n", std::thread::hardware_concurrency(), repetitions);
    for (int run = 0; run < repetitions; ++run) {
        for (Command& command : commands) {
            const double seconds = timed(command.program, command.arguments);
            if (seconds < 0)
                return 1;
            if (run == 0 || seconds < command.best)
                command.best = seconds;
        }
    }
    const double decode = commands[0].best;
    const double oneClip = commands[1].best;
    std::printf("%-12s %10s %14s\n", "command", "seconds", "/ decode");
    for (const Command& command : commands)
        std::printf("%-12s %10.3f %14.3f\n", command.name, command.best, command.best / decode);
    std::printf("jobs 2 over two clips / batch over one clip: %.3f\n", commands[3].best / oneClip);
    return 0;
}
