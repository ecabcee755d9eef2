// Times stirgram-batch on a card of many short clips, as a trail or door
// camera fills one, against FFmpeg's decoder run on every core at once over
// the same files, in the same run:
//
//   bench_card [--clip PATH] [--frames N] [--preset NAME] [--reps N] [--against PROGRAM]
//              [--clips N] [--files N]
//
//   parallel    parallel -j CORES ffmpeg -nostdin -v error -threads 1 -i {} -f null -
//               over the card's files: the floor of a card's run
//   batch       stirgram-batch --quiet --overwrite --output DIR CARD (the defaults)
//   jobs CORES  the same with --jobs CORES
//   first map   with --files N (default 20000; 0 leaves it out): the time
//               from the start of stirgram-batch --overwrite --output DIR
//               FOLDER over a folder of N links to a tiny clip to the line of
//               its first finished map; the run is then ended
//   big folder  the whole run over that folder, --quiet, against
//   find        find FOLDER -name '*.mp4': the walk alone
//
// The card is --clips links (default 300; 0 leaves the card out) to one 10 s
// 1280x720 H.264 clip (--frames 250 at 25 fps), spread over 6 folders. CORES are the cores this
// process may run on, so run it under taskset to pin it. With --against,
// another build of stirgram-batch runs the batch commands too, in the same
// repetitions, which are interleaved.

#include "benchclip.h"
#include "measuredrun.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <opencv2/core/utility.hpp>

#include <cstdio>
#include <vector>

namespace {

constexpr int cardFolders = 6;
constexpr int bigFolderFolders = 20;

// count links to clip in folders sub0 .. sub(folders - 1) of root, spread
// evenly; false after a message when one cannot be made.
bool makeLinks(const QString& root, const QString& clip, int count, int folders)
{
    for (int k = 0; k < count; ++k) {
        const QString folder = QStringLiteral("%1/sub%2").arg(root).arg(k % folders);
        const QString link = QStringLiteral("%1/clip%2.mp4").arg(folder).arg(k, 5, 10, QLatin1Char('0'));
        if (!QDir().mkpath(folder) || !QFile::link(clip, link)) {
            std::fprintf(stderr, "cannot make the link %s\n", qPrintable(link));
            return false;
        }
    }
    return true;
}

// Seconds from the start of program to the first line on its standard error
// that says a map is done; the program is then ended. Negative when it ends
// without one.
double secondsToFirstMap(const QString& program, const QStringList& arguments)
{
    // "[1/20000]", or "[1/57+]" while the folder is still being walked.
    static const QRegularExpression doneLine(QStringLiteral("^\\[\\d+/\\d+\\+?\\] done "));
    QProcess process;
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setReadChannel(QProcess::StandardError);
    QElapsedTimer clock;
    clock.start();
    process.start(program, arguments);
    double seconds = -1;
    while (seconds < 0 && process.state() != QProcess::NotRunning) {
        process.waitForReadyRead(50);
        while (process.canReadLine()) {
            if (doneLine.match(QString::fromLocal8Bit(process.readLine())).hasMatch()) {
                seconds = double(clock.nsecsElapsed()) / 1e9;
                break;
            }
        }
    }
    process.kill();
    process.waitForFinished(-1);
    return seconds;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    BenchArguments arguments;
    arguments.frames = 250;
    arguments.repetitions = 5;
    if (!parseBenchArguments(application.arguments(), &arguments))
        return 2;
    const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    const QString parallel = QStandardPaths::findExecutable(QStringLiteral("parallel"));
    if (ffmpeg.isEmpty() || parallel.isEmpty()) {
        std::fprintf(stderr, "needs the ffmpeg and parallel programs (Debian packages ffmpeg, parallel)\n");
        return 1;
    }
    const QString clip = arguments.clip.isEmpty() ? benchFolderClip(arguments.frames, arguments.preset, 1280, 720)
                                                  : QFileInfo(arguments.clip).absoluteFilePath();
    const QString tinyClip = arguments.files > 0 ? benchFolderClip(25, QStringLiteral("ultrafast"), 160, 90)
                                                 : QString();
    if (clip.isEmpty() || (arguments.files > 0 && tinyClip.isEmpty()))
        return 1;

    QTemporaryDir work;
    if (!work.isValid()) {
        std::fprintf(stderr, "cannot make a temporary folder\n");
        return 1;
    }
    const QDir dir(work.path());
    const QString card = dir.filePath(QStringLiteral("card"));
    const QString bigFolder = dir.filePath(QStringLiteral("big"));
    if (!makeLinks(card, clip, arguments.clips, cardFolders)
        || (arguments.files > 0 && !makeLinks(bigFolder, tinyClip, arguments.files, bigFolderFolders)))
        return 1;
    // What parallel reads its arguments from.
    const QString fileList = dir.filePath(QStringLiteral("card.txt"));
    {
        QFile list(fileList);
        if (!list.open(QIODevice::WriteOnly))
            return 1;
        for (int k = 0; k < arguments.clips; ++k)
            list.write(QStringLiteral("%1/sub%2/clip%3.mp4\n")
                           .arg(card)
                           .arg(k % cardFolders)
                           .arg(k, 5, 10, QLatin1Char('0'))
                           .toLocal8Bit());
    }

    const int cores = cv::getNumberOfCPUs();
    const QString coresText = QString::number(cores);
    const QStringList common{"--quiet", "--overwrite", "--output", dir.filePath(QStringLiteral("maps"))};
    std::vector<Command> commands;
    if (arguments.clips > 0)
        commands.push_back({"parallel ffmpeg", parallel,
                            {"-j", coresText, "--halt", "now,fail=1", "-a", fileList, ffmpeg, "-nostdin", "-v", "error",
                             "-threads", "1", "-i", "{}", "-f", "null", "-"},
                            {}});
    const QStringList programs = arguments.against.isEmpty() ? QStringList{STIRGRAM_BATCH_PROGRAM}
                                                             : QStringList{STIRGRAM_BATCH_PROGRAM, arguments.against};
    for (const QString& program : programs) {
        const QString suffix = program == arguments.against ? QStringLiteral(" (against)") : QString();
        if (arguments.clips == 0)
            break;
        commands.push_back({"batch" + suffix, program, common + QStringList{card}, {}});
        commands.push_back({"jobs " + coresText + suffix, program, common + QStringList{"--jobs", coresText, card}, {}});
    }
    const size_t cardCommands = commands.size();
    constexpr size_t perProgram = 2;
    // Not quiet: the lines of ended videos are what is waited for.
    const QStringList firstMapArguments{"--overwrite", "--output", dir.filePath(QStringLiteral("big-maps")), bigFolder};
    if (arguments.files > 0) {
        commands.push_back({"find", QStandardPaths::findExecutable(QStringLiteral("find")),
                            {bigFolder, "-name", "*.mp4"}, {}});
        for (const QString& program : programs)
            commands.push_back({program == arguments.against ? QStringLiteral("big folder (against)")
                                                             : QStringLiteral("big folder"),
                                program, QStringList{"--quiet"} + firstMapArguments, {}});
    }
    std::vector<std::vector<double>> firstMaps(size_t(programs.size()));

    if (arguments.clips > 0)
        std::printf("card: %d links to %s (%.1f MB) in %d folders\n", arguments.clips, qPrintable(clip),
                    QFileInfo(clip).size() / 1e6, cardFolders);
    if (arguments.files > 0)
        std::printf("big folder: %d links to %s in %d folders\n", arguments.files, qPrintable(tinyClip),
                    bigFolderFolders);
    std::printf("cores %d; %d interleaved repetitions\n", cores, arguments.repetitions);
    if (!runInterleaved(commands, arguments.repetitions))
        return 1;
    for (int run = 0; run < arguments.repetitions && arguments.files > 0; ++run) {
        for (int k = 0; k < programs.size(); ++k) {
            const double seconds = secondsToFirstMap(programs[k], firstMapArguments);
            if (seconds < 0) {
                std::fprintf(stderr, "no map made of %s by %s\n", qPrintable(bigFolder), qPrintable(programs[k]));
                return 1;
            }
            firstMaps[size_t(k)].push_back(seconds);
        }
    }
    if (arguments.files > 0)
        std::printf("load average after the first maps: %s\n\n", qPrintable(loadAverage()));

    printCommands(commands);
    const auto row = [](const QString& name, const Spread& spread) {
        std::printf("%-44s %24s\n", qPrintable(name), qPrintable(formatSpread(spread, 3)));
    };
    std::printf("\n%-44s %24s\n", "ratio", "median (range)");
    for (size_t k = 1; k < cardCommands; ++k) {
        row(commands[k].name + " / parallel ffmpeg", ratioOf(commands[k], commands.front()));
        row(commands[k].name + " / parallel ffmpeg, CPU", cpuRatioOf(commands[k], commands.front()));
    }
    if (!arguments.against.isEmpty() && cardCommands > 0) {
        for (size_t k = 0; k < perProgram; ++k)
            row(commands[1 + k].name + " / against", ratioOf(commands[1 + k], commands[1 + perProgram + k]));
    }
    for (size_t k = cardCommands + 1; k < commands.size(); ++k)
        row(commands[k].name + " / find", ratioOf(commands[k], commands[cardCommands]));
    if (!arguments.against.isEmpty() && arguments.files > 0) {
        row(QStringLiteral("big folder / against"), ratioOf(commands[cardCommands + 1], commands[cardCommands + 2]));
        row(QStringLiteral("big folder / against, CPU"),
            cpuRatioOf(commands[cardCommands + 1], commands[cardCommands + 2]));
    }
    if (cardCommands > 0) {
        std::printf("\n%-44s %24s\n", "per clip", "median (range)");
        for (size_t k = 0; k < cardCommands; ++k) {
            Spread perClip = cpuSecondsOf(commands[k]);
            for (double* value : {&perClip.median, &perClip.low, &perClip.high})
                *value /= arguments.clips;
            row(commands[k].name + ", CPU s", perClip);
        }
    }
    if (arguments.files > 0) {
        std::printf("\n%-44s %24s\n", QStringLiteral("first map of %1 files, s").arg(arguments.files).toUtf8().constData(),
                    "median (range)");
        for (int k = 0; k < programs.size(); ++k)
            row(k == 0 ? QStringLiteral("batch") : QStringLiteral("batch (against)"), spreadOf(firstMaps[size_t(k)]));
        if (programs.size() > 1) {
            std::vector<double> ratios;
            for (size_t run = 0; run < firstMaps[0].size(); ++run)
                ratios.push_back(firstMaps[0][run] / firstMaps[1][run]);
            row(QStringLiteral("batch / against"), spreadOf(ratios));
        }
    }
    return 0;
}
