// Times the reading of a video's key pictures alone against the reading of
// every picture, and against FFmpeg's own key-picture decoding, on a 1080p
// H.264 clip with a key picture every 2 s, as recorders write them:
//
//   bench_keypictures [--clip PATH] [--frames N] [--preset NAME] [--reps N]
//
//   ffmpeg          ffmpeg -nostdin -v error -i CLIP -f null -      (every picture, its threads)
//   ffmpeg nokey    the same with -skip_frame nokey                  (key pictures, its threads)
//   ffmpeg nokey 1t the same with -threads 1
//   full            VideoReader, every picture, the library's threads (what a full map decodes)
//   demux           the key-picture mode's survey over the whole file: demuxing alone
//   keys, 1         VideoReader::setKeyPicturesOnly, one decoder
//   keys, N         the same with a decoder per core the process may run on
//
// Each command runs in a child process of its own (this program with
// --read), its wall and processor time measured there; the repetitions are
// interleaved. The cores are those the process may run on: pin it with
// taskset on a shared machine, e.g. taskset -c 4-7 for the 4 cores of the
// issue's figures. Without --clip the clip (the benchmarks' moving boxes,
// 3,000 pictures unless --frames) is written once into the build folder.

#include "benchclip.h"
#include "measuredrun.h"
#include "video/videoreader.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QStandardPaths>

#include <opencv2/core/utility.hpp>

#include <climits>
#include <cstdio>
#include <vector>

namespace {

constexpr int keyInterval = 50; // 2 s at 25 pictures a second

// --- child side -----------------------------------------------------------

int read(const QString& mode, const QString& path, int decoders)
{
    VideoReader::setLibraryLog(VideoReader::LibraryLog::Errors);
    VideoReader reader;
    const bool keysOnly = mode != QLatin1String("full");
    reader.setKeyPicturesOnly(keysOnly);
    reader.setDecoderThreads(keysOnly ? decoders : 0);
    if (!reader.open(QFile::encodeName(path).constData()))
        return 1;
    long pictures = 0;
    if (mode == QLatin1String("demux")) {
        pictures = reader.surveyKeySpacing(1e12, INT_MAX).keyPackets;
    } else {
        while (reader.readFrame())
            ++pictures;
    }
    std::printf("%ld\n", pictures);
    return reader.failure() == VideoFailure::None ? 0 : 1;
}

// --- parent side ----------------------------------------------------------

QString option(const QStringList& arguments, const QString& name)
{
    const int at = arguments.indexOf(name);
    return at >= 0 && at + 1 < arguments.size() ? arguments[at + 1] : QString();
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    QStringList rest = application.arguments();
    if (rest.contains(QStringLiteral("--read")))
        return read(option(rest, QStringLiteral("--read")), option(rest, QStringLiteral("--clip")),
                    option(rest, QStringLiteral("--decoders")).toInt());

    BenchArguments arguments;
    if (!parseBenchArguments(rest, &arguments))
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

    const int cores = cv::getNumberOfCPUs(); // as the batch program counts them: the process's own
    const QString self = application.applicationFilePath();
    const auto reading = [&](const QString& mode, int decoders) {
        return QStringList{"--read", mode, "--clip", clip, "--decoders", QString::number(decoders)};
    };
    const QStringList ffmpegInput{"-nostdin", "-v", "error"};
    const QStringList ffmpegOutput{"-i", clip, "-f", "null", "-"};
    enum { Ffmpeg, FfmpegNokey, FfmpegNokeyOne, Full, Demux, KeysOne, KeysAll };
    std::vector<Command> commands = {
        {"ffmpeg", ffmpeg, ffmpegInput + ffmpegOutput, {}},
        {"ffmpeg nokey", ffmpeg, ffmpegInput + QStringList{"-skip_frame", "nokey"} + ffmpegOutput, {}},
        {"ffmpeg nokey 1t", ffmpeg, ffmpegInput + QStringList{"-threads", "1", "-skip_frame", "nokey"} + ffmpegOutput, {}},
        {"full", self, reading(QStringLiteral("full"), 0), {}},
        {"demux", self, reading(QStringLiteral("demux"), 1), {}},
        {"keys, 1", self, reading(QStringLiteral("keys"), 1), {}},
        {QStringLiteral("keys, %1").arg(cores), self, reading(QStringLiteral("keys"), cores), {}},
    };

    std::printf("clip %s (%.1f MB)\n", qPrintable(clip), QFileInfo(clip).size() / 1e6);
    std::printf("cores %d; %d interleaved repetitions; load before %s\n", cores, arguments.repetitions,
                qPrintable(loadAverage()));
    if (!runInterleaved(commands, arguments.repetitions))
        return 1;
    const MeasuredRun keyCount = runMeasured(self, reading(QStringLiteral("keys"), 1));
    std::printf("key pictures %s", qPrintable(keyCount.output));
    printCommands(commands);

    const auto row = [](const QString& name, const Spread& spread) {
        std::printf("%-46s %24s\n", qPrintable(name), qPrintable(formatSpread(spread, 3)));
    };
    const QString all = commands[KeysAll].name;
    std::printf("\n%-46s %24s\n", "ratio", "median (range)");
    row("full / " + all + " (wall)", ratioOf(commands[Full], commands[KeysAll]));
    row("ffmpeg / " + all + " (wall)", ratioOf(commands[Ffmpeg], commands[KeysAll]));
    row(all + " / ffmpeg nokey (wall)", ratioOf(commands[KeysAll], commands[FfmpegNokey]));
    row(all + " / ffmpeg nokey (processor)", cpuRatioOf(commands[KeysAll], commands[FfmpegNokey]));
    row("keys, 1 / ffmpeg nokey 1t (wall)", ratioOf(commands[KeysOne], commands[FfmpegNokeyOne]));
    row("keys, 1 / ffmpeg nokey 1t (processor)", cpuRatioOf(commands[KeysOne], commands[FfmpegNokeyOne]));
    row(all + " / keys, 1 (wall)", ratioOf(commands[KeysAll], commands[KeysOne]));
    row(all + " / keys, 1 (processor)", cpuRatioOf(commands[KeysAll], commands[KeysOne]));
    row("demux / keys, 1 (wall)", ratioOf(commands[Demux], commands[KeysOne]));
    return 0;
}
