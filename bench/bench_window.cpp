// The window with thousands of files: the time from the start of the window
// to its first painted picture, and the memory that each waiting entry adds,
// for files named on the command line and for files found by Add
// Directory's walk of a folder:
//
//   bench_window [--reps N] [--counts 500,2000,20000]
//
// Each measurement is a child process of its own (this program again, with
// --child), which makes the window, adds the files as the program's start or
// Add Directory does, shows the window and waits until it has been painted.
// Every repetition also runs the window with two files, the baseline: both
// run and none waits. The time ratios are to it, and a waiting entry's
// memory is the child's peak resident set above the baseline's, divided by
// the entries beyond two. The files are links to one long clip, so that the
// two running jobs are the same in every run and every other entry waits. Run it under an X server (scripts/bench-window.sh
// starts one); the offscreen platform works too, without the server's cost.

#include "app/mainwindow.h"
#include "measuredrun.h"
#include "peakmemory.h"
#include "platform/folderscan.h"
#include "testsupport/testvideowriter.h"
#include "video/videoreader.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QWindow>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <vector>

namespace {

const char* const commandLine = "command line";
const char* const addDirectory = "Add Directory";
// The jobs that run at once: with as many files, none waits.
const int baselineCount = 2;

// The window as the program starts it, or as Add Directory fills it; prints
// the milliseconds to the first painted picture and the peak resident set.
int runChild(const QString& mode, const QString& folder, int argc, char** argv)
{
    QApplication application(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    VideoReader::setLibraryLog(VideoReader::LibraryLog::Quiet);
    QStringList names;
    if (mode == QLatin1String(commandLine)) {
        // As the program receives them: paths, one argument each.
        for (const QString& name : QDir(folder).entryList(QDir::Files | QDir::System, QDir::Name))
            names << QDir(folder).filePath(name);
    }
    QElapsedTimer clock;
    clock.start();
    MainWindow window;
    window.addVideos(mode == QLatin1String(commandLine) ? names : filesInFolder(folder));
    window.show();
    // Painted once the list has drawn: an event filter would see the paint
    // event, but the backing store's flush is what the user sees.
    while (!window.windowHandle() || !window.windowHandle()->isExposed())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QCoreApplication::processEvents();
    window.repaint();
    const qint64 shown = clock.elapsed();
    // The peak of the first second after it, as a user sees the window.
    while (clock.elapsed() < shown + 1000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    std::printf("%lld %ld\n", static_cast<long long>(shown), peakResidentKilobytes());
    std::fflush(stdout);
    // The entries' teardown is not what is measured.
    std::_Exit(0);
}

struct Figures
{
    std::vector<double> milliseconds;
    std::vector<double> kilobytes;
};

} // namespace

int main(int argc, char** argv)
{
    if (argc >= 4 && QByteArray(argv[1]) == "--child")
        return runChild(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]), argc, argv);

    QCoreApplication application(argc, argv);
    int repetitions = 3;
    QVector<int> counts = {500, 2000, 20000};
    const QStringList arguments = QCoreApplication::arguments().mid(1);
    for (int i = 0; i + 1 < arguments.size(); i += 2) {
        if (arguments.at(i) == QLatin1String("--reps")) {
            repetitions = std::max(1, arguments.at(i + 1).toInt());
        } else if (arguments.at(i) == QLatin1String("--counts")) {
            counts.clear();
            for (const QString& count : arguments.at(i + 1).split(QLatin1Char(',')))
                counts << std::max(1, count.toInt());
        } else {
            std::fprintf(stderr, "usage: bench_window [--reps N] [--counts 500,2000,20000]\n");
            return 2;
        }
    }

    QTemporaryDir scratch;
    const QString clip = QDir(scratch.path()).filePath(QStringLiteral("clip.mkv"));
    // Long enough that the two jobs that run are still running when the
    // window is measured: every run has the same two.
    testvideo::VideoStream stream;
    stream.width = 320;
    stream.height = 240;
    stream.frames = 20000;
    stream.codec = QStringLiteral("mpeg4");
    QString error;
    if (!testvideo::writeVideo(clip, stream, QString(), &error)) {
        std::fprintf(stderr, "bench_window: cannot write the clip: %s\n", qPrintable(error));
        return 1;
    }
    // One folder per count, and one for the baseline.
    std::map<int, QString> folders;
    counts.prepend(baselineCount);
    for (int count : counts) {
        const QString folder = QDir(scratch.path()).filePath(QStringLiteral("files-%1").arg(count));
        QDir().mkpath(folder);
        for (int i = 0; i < count; ++i)
            QFile::link(clip, QDir(folder).filePath(QStringLiteral("clip-%1.mkv").arg(i, 5, 10, QLatin1Char('0'))));
        folders[count] = folder;
    }

    std::printf("bench_window: %d repetitions, load %s, platform %s\n", repetitions, qPrintable(loadAverage()),
                qgetenv("QT_QPA_PLATFORM").isEmpty() ? "default" : qgetenv("QT_QPA_PLATFORM").constData());
    const QString self = QCoreApplication::applicationFilePath();
    std::map<QString, std::map<int, Figures>> figures;
    // Interleaved: a slow phase of the machine hits every count and mode.
    for (int repetition = 0; repetition < repetitions; ++repetition) {
        for (const char* mode : {commandLine, addDirectory}) {
            for (int count : counts) {
                const MeasuredRun run = runMeasured(self, {QStringLiteral("--child"), QString::fromLatin1(mode), folders[count]});
                const QStringList values = run.output.trimmed().split(QLatin1Char(' '));
                if (!run.ok || values.size() != 2) {
                    std::fprintf(stderr, "bench_window: the run of %d files failed\n", count);
                    return 1;
                }
                figures[QString::fromLatin1(mode)][count].milliseconds.push_back(values.at(0).toDouble());
                figures[QString::fromLatin1(mode)][count].kilobytes.push_back(values.at(1).toDouble());
            }
        }
    }

    for (const char* mode : {commandLine, addDirectory}) {
        std::map<int, Figures>& byCount = figures[QString::fromLatin1(mode)];
        const Figures& baseline = byCount[baselineCount];
        std::printf("\n%s: window painted after (ms), its ratio to the window with %d files, peak memory\n", mode,
                    baselineCount);
        std::printf("%8s %22s %22s %12s %16s\n", "files", "ms", "ratio", "peak MB", "KB per entry");
        for (int count : counts) {
            const Figures& measured = byCount[count];
            std::vector<double> ratios;
            std::vector<double> perEntry;
            for (size_t run = 0; run < measured.milliseconds.size(); ++run) {
                ratios.push_back(measured.milliseconds[run] / std::max(1.0, baseline.milliseconds[run]));
                if (count > baselineCount)
                    perEntry.push_back((measured.kilobytes[run] - baseline.kilobytes[run]) / (count - baselineCount));
            }
            std::vector<double> megabytes;
            for (double kilobytes : measured.kilobytes)
                megabytes.push_back(kilobytes / 1024);
            std::printf("%8d %22s %22s %12s %16s\n", count, qPrintable(formatSpread(spreadOf(measured.milliseconds), 0)),
                        qPrintable(formatSpread(spreadOf(ratios), 2)), qPrintable(formatSpread(spreadOf(megabytes), 0)),
                        count > baselineCount ? qPrintable(formatSpread(spreadOf(perEntry), 2)) : "-");
        }
    }
    return 0;
}
