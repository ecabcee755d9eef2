// Times what the map folder's records cost, against commands that only walk
// or read the same files, in the same run:
//
//   bench_catalogue [--videos N] [--records N] [--reps N]
//
//   re-run       stirgram-batch --quiet -o MAPS ARCHIVE over N videos mapped
//                before (default 2,000): every video skipped from its record
//   find         find ARCHIVE MAPS -type f: the same trees walked
//   no records   the re-run over a copy of MAPS without its records: every
//                video skipped with its figures unknown
//   report csv   stirgram-batch --report-only -o BIG -r FILE.csv over a
//   report html  folder of M maps and records (default 100,000) of
//                ten-minute videos, and the page
//   cat records  find BIG -name '.*.record' -exec cat {} +: every record
//                read whole
//
// The trees are made once per run (the N videos are tiny and mapped for
// real; the M maps and records are copies of one map and records written
// for their paths). Repetitions are interleaved and each ratio is taken
// within one; pin the process with taskset on a shared machine.

#include "app/batch/maprecord.h"
#include "measuredrun.h"
#include "testsupport/testvideowriter.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdio>
#include <cstring>
#include <thread>

namespace {

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// cam01/day001/07.mkv: cameras of hourly files.
QString hourlyPath(int index, const char* suffix)
{
    return QStringLiteral("cam%1/day%2/%3.%4")
        .arg(index % 16 + 1, 2, 10, QLatin1Char('0'))
        .arg(index / 16 / 24 + 1, 3, 10, QLatin1Char('0'))
        .arg(index / 16 % 24, 2, 10, QLatin1Char('0'))
        .arg(QLatin1String(suffix));
}

// A ten-minute video's timeline: quiet but for a few bursts of motion.
Timeline tenMinutes(quint32 seed)
{
    QRandomGenerator random(seed);
    Timeline timeline;
    timeline.duration = 600;
    for (int second = 0; second < 600; ++second) {
        const bool burst = random.bounded(100) < 8;
        timeline.seconds << TimelineSecond{second, burst ? random.generateDouble() * 0.2 : 0.0, burst ? 1 : 0};
    }
    return timeline;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    int videos = 2000;
    int records = 100000;
    int repetitions = 3;
    const QStringList arguments = application.arguments();
    for (int i = 1; i + 1 < arguments.size(); i += 2) {
        const int value = arguments[i + 1].toInt();
        if (arguments[i] == QLatin1String("--videos"))
            videos = value;
        else if (arguments[i] == QLatin1String("--records"))
            records = value;
        else if (arguments[i] == QLatin1String("--reps"))
            repetitions = value;
        else {
            std::fprintf(stderr, "usage: bench_catalogue [--videos N] [--records N] [--reps N]\n");
            return 2;
        }
    }
    const QString batch = QStringLiteral(STIRGRAM_BATCH_PROGRAM);
    const QString find = QStandardPaths::findExecutable(QStringLiteral("find"));
    QTemporaryDir work;
    if (!work.isValid() || find.isEmpty())
        return 1;
    const QDir dir(work.path());
    const QString archive = dir.filePath(QStringLiteral("archive"));
    const QString maps = dir.filePath(QStringLiteral("maps"));
    const QString big = dir.filePath(QStringLiteral("big"));

    // The archive, mapped once.
    testvideo::VideoStream clip;
    clip.frames = 8;
    clip.draw = [](int frame, testvideo::Picture& picture) {
        picture.fillLuma([frame](int x, int y) { return uint8_t(x >= frame * 4 && x < frame * 4 + 8 && y > 20 ? 220 : 50); });
    };
    const QString first = dir.filePath(QStringLiteral("clip.mkv"));
    if (!testvideo::writeVideo(first, clip))
        return 1;
    for (int k = 0; k < videos; ++k) {
        const QString path = QDir(archive).filePath(hourlyPath(k, "mkv"));
        if (!QDir().mkpath(QFileInfo(path).absolutePath()) || !QFile::copy(first, path))
            return 1;
    }
    std::printf("mapping %d videos once...\n", videos);
    std::fflush(stdout);
    const int threads = int(std::max(1u, std::thread::hardware_concurrency()));
    if (!runMeasured(batch, {"--quiet", "--jobs", QString::number(threads), "-o", maps, archive}).ok)
        return 1;

    // The same maps without their records.
    const QString bare = dir.filePath(QStringLiteral("bare"));
    for (int k = 0; k < videos; ++k) {
        const QString path = hourlyPath(k, "jpg");
        if (!QDir().mkpath(QFileInfo(QDir(bare).filePath(path)).absolutePath())
            || !QFile::copy(QDir(maps).filePath(path), QDir(bare).filePath(path)))
            return 1;
    }

    // The large map folder: one map's bytes and a record per path.
    std::printf("writing %d maps and records...\n", records);
    std::fflush(stdout);
    QFile mapFile(QDir(maps).filePath(hourlyPath(0, "jpg")));
    if (!mapFile.open(QIODevice::ReadOnly))
        return 1;
    const QByteArray mapBytes = mapFile.readAll();
    qint64 recordBytes = 0;
    for (int k = 0; k < records; ++k) {
        const Timeline timeline = tenMinutes(quint32(k));
        MapRecord record;
        record.program = QStringLiteral("stirgram-batch");
        record.format = QStringLiteral("jpg");
        record.video = FilePath::fromText(hourlyPath(k, "mp4"));
        record.videoPath = FilePath::fromText(QStringLiteral("/archive/") + hourlyPath(k, "mp4"));
        record.videoSize = 150000000;
        record.videoModifiedNs = 1700000000000000000LL + k;
        record.videoFingerprint = QByteArray(64, 'f');
        record.mapSize = mapBytes.size();
        record.mapSha256 = QByteArray(64, 'e');
        record.mapModifiedNs = 1700000000000000000LL;
        record.result = QStringLiteral("done");
        record.figures.width = 1920;
        record.figures.height = 1080;
        record.figures.pairs = 14999;
        record.figures.motionShare = 0.01 * (k % 50);
        record.figures.activity = summariseTimeline(timeline);
        const QByteArray bytes = encodeMapRecord(record, timeline);
        recordBytes += bytes.size();
        const QString mapPath = QDir(big).filePath(hourlyPath(k, "jpg"));
        if (!writeFile(mapPath, mapBytes)
            || !writeFile(mapRecordPath(FilePath::fromText(mapPath)).display(), bytes))
            return 1;
    }
    std::printf("records: %.1f MB, %.1f KB each\n", recordBytes / 1e6, recordBytes / 1e3 / records);

    std::vector<Command> commands = {
        {"re-run", batch, {"--quiet", "-o", maps, archive}, {}},
        {"find", find, {archive, maps, "-type", "f"}, {}},
        {"no records", batch, {"--quiet", "-o", bare, archive}, {}},
        {"report csv", batch, {"--quiet", "--report-only", "-o", big, "-r", dir.filePath("all.csv")}, {}},
        {"report html", batch, {"--quiet", "--report-only", "-o", big, "-r", dir.filePath("all.html")}, {}},
        {"cat records", find, {big, "-name", ".*.record", "-exec", "cat", "{}", "+"}, {}},
    };
    std::printf("hardware threads %u; %d interleaved repetitions\n", std::thread::hardware_concurrency(), repetitions);
    if (!runInterleaved(commands, repetitions))
        return 1;
    printCommands(commands);
    const auto row = [](const char* name, const Spread& spread) {
        std::printf("%-40s %24s\n", name, qPrintable(formatSpread(spread, 2)));
    };
    std::printf("\n%-40s %24s\n", "ratio", "median (range)");
    row("re-run / find", ratioOf(commands[0], commands[1]));
    row("re-run / no records", ratioOf(commands[0], commands[2]));
    row("report csv / cat records", ratioOf(commands[3], commands[5]));
    row("report html / cat records", ratioOf(commands[4], commands[5]));
    std::printf("\nall.html: %.1f MB\n", QFileInfo(dir.filePath("all.html")).size() / 1e6);
    return 0;
}
