// The window's finished entries: the memory that each one holds, and the
// time to paint the list with them, page by page:
//
//   bench_entries [--reps N] [--counts 100] [--against PROGRAM]
//
// Each measurement is a child process of its own (this program again, with
// --child), which shows the window, adds the files, waits until every job
// is done and its entry shows it, and then reads its resident set. Then it
// scrolls the list from the top, a page at a time, and times each page's
// scroll and paint: once with the pages one right after the other, once
// with them as a held Page Down key gives them. Every repetition also runs the window with two files, the
// baseline: an entry's memory is the child's resident set above the
// baseline's, divided by the entries beyond two. The files are links to one
// 768 x 576 clip of a textured scene with a moving square, so that every
// entry holds the same map. With --against, another build of this program
// (of an older commit, say) runs the same children in the same repetitions.
// Run it under an X server (scripts/bench-window.sh --entries starts one).

#include "app/mainwindow.h"
#include "app/mainwindowform.h"
#include "app/stirgram.h"
#include "measuredrun.h"
#include "peakmemory.h"
#include "testsupport/testvideowriter.h"
#include "video/videoreader.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QListWidget>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <vector>

namespace {

// The jobs that run at once: the window with as many files.
const int baselineCount = 2;
const int clipWidth = 768;
const int clipHeight = 576;
const int clipFrames = 30;
// Pages as a held Page Down key gives them: 25 a second.
const int keyRepeatMilliseconds = 40;

// A scene with detail at every scale, as a camera's picture has, so that
// its map compresses about as a real one does: value noise in six octaves.
std::vector<uint8_t> texturedScene()
{
    std::mt19937 random(1);
    std::uniform_real_distribution<float> unit(-1, 1);
    std::vector<float> sum(size_t(clipWidth) * clipHeight, 128);
    for (int octave = 0; octave < 6; ++octave) {
        const int cell = 128 >> octave;
        const int gridWidth = clipWidth / cell + 2;
        const int gridHeight = clipHeight / cell + 2;
        std::vector<float> grid(size_t(gridWidth) * gridHeight);
        for (float& value : grid)
            value = unit(random);
        const float amplitude = 60.0f / float(1 << octave);
        for (int y = 0; y < clipHeight; ++y) {
            for (int x = 0; x < clipWidth; ++x) {
                const float fx = float(x) / cell;
                const float fy = float(y) / cell;
                const int ix = int(fx);
                const int iy = int(fy);
                const float tx = fx - ix;
                const float ty = fy - iy;
                const float* row = &grid[size_t(iy) * gridWidth + ix];
                const float value = row[0] * (1 - tx) * (1 - ty) + row[1] * tx * (1 - ty)
                    + row[gridWidth] * (1 - tx) * ty + row[gridWidth + 1] * tx * ty;
                sum[size_t(y) * clipWidth + x] += value * amplitude;
            }
        }
    }
    std::vector<uint8_t> scene(sum.size());
    for (size_t i = 0; i < sum.size(); ++i)
        scene[i] = uint8_t(std::clamp(int(std::lround(sum[i])), 0, 255));
    return scene;
}

bool writeClip(const QString& path)
{
    const std::vector<uint8_t> scene = texturedScene();
    testvideo::VideoStream stream;
    stream.codec = QStringLiteral("libx264");
    stream.options = {{QStringLiteral("preset"), QStringLiteral("ultrafast")}, {QStringLiteral("crf"), QStringLiteral("18")}};
    stream.width = clipWidth;
    stream.height = clipHeight;
    stream.frames = clipFrames;
    stream.draw = [&scene](int frame, testvideo::Picture& picture) {
        // A bright square that crosses the scene, leaving a trail of counts.
        const int left = 40 + frame * 20;
        picture.fillLuma([&scene, left](int x, int y) {
            if (x >= left && x < left + 80 && y >= 240 && y < 320)
                return uint8_t(235);
            return scene[size_t(y) * clipWidth + x];
        });
    };
    QString error;
    if (!testvideo::writeVideo(path, stream, QString(), &error)) {
        std::fprintf(stderr, "bench_entries: cannot write the clip: %s\n", qPrintable(error));
        return false;
    }
    return true;
}

bool allShownDone(QListWidget* list)
{
    for (int i = 0; i < list->count(); ++i) {
        const auto* job = static_cast<const Stirgram*>(list->item(i));
        if (job->state.load() != JobState::Done || !job->text().endsWith(QLatin1String("(done)")))
            return false;
    }
    return true;
}

// The milliseconds of each page, from the top of the list to its end: the
// list scrolled by its page step and painted at once, the scroll and the
// paint timed together (a scroll paints what it exposes, the whole page).
// Between pages the window handles its events for pauseMilliseconds, at
// least once.
std::vector<double> paintPageByPage(QListWidget* list, int pauseMilliseconds)
{
    QScrollBar* bar = list->verticalScrollBar();
    const auto pause = [pauseMilliseconds] {
        QElapsedTimer clock;
        clock.start();
        do {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        } while (clock.elapsed() < pauseMilliseconds);
    };
    std::vector<double> milliseconds;
    bar->setValue(0);
    list->viewport()->repaint();
    pause();
    while (bar->value() < bar->maximum()) {
        QElapsedTimer clock;
        clock.start();
        bar->setValue(bar->value() + bar->pageStep());
        list->viewport()->repaint();
        milliseconds.push_back(double(clock.nsecsElapsed()) / 1e6);
        pause();
    }
    return milliseconds;
}

double percentile(std::vector<double> values, double share)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(share * double(values.size() - 1) + 0.5))];
}

// Prints the resident set once every entry is done, and the median and the
// slowest of the pages' paints, one right after the other and as a key
// repeats.
int runChild(const QString& folder, int argc, char** argv)
{
    QApplication application(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    VideoReader::setLibraryLog(VideoReader::LibraryLog::Quiet);
    QStringList paths;
    for (const QString& name : QDir(folder).entryList(QDir::Files | QDir::System, QDir::Name))
        paths << QDir(folder).filePath(name);

    MainWindow window;
    window.show();
    while (!window.windowHandle() || !window.windowHandle()->isExposed())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    window.addVideos(paths);
    QListWidget* list = window.windowForm()->mainList;
    QElapsedTimer clock;
    clock.start();
    while (!allShownDone(list)) {
        if (clock.elapsed() > 30 * 60 * 1000) {
            std::fprintf(stderr, "bench_entries: the jobs did not finish\n");
            return 1;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    // The list as the user sees it once all is done: its first page painted.
    list->scrollToTop();
    window.repaint();
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    const long held = residentKilobytes();

    const std::vector<double> atOnce = paintPageByPage(list, 0);
    const std::vector<double> repeated = paintPageByPage(list, keyRepeatMilliseconds);
    std::printf("%ld %.3f %.3f %.3f %.3f %zu\n", held, percentile(atOnce, 0.5), percentile(atOnce, 1.0),
                percentile(repeated, 0.5), percentile(repeated, 1.0), atOnce.size());
    std::fflush(stdout);
    // The entries' teardown is not what is measured.
    std::_Exit(0);
}

struct Figures
{
    std::vector<double> kilobytes;
    std::vector<double> atOnceMedian, atOnceSlowest, repeatedMedian, repeatedSlowest;
    size_t pages = 0;
};

bool measure(const QString& program, const QString& folder, Figures& figures)
{
    const MeasuredRun run = runMeasured(program, {QStringLiteral("--child"), folder});
    const QStringList values = run.output.trimmed().split(QLatin1Char(' '));
    if (!run.ok || values.size() != 6)
        return false;
    figures.kilobytes.push_back(values.at(0).toDouble());
    figures.atOnceMedian.push_back(values.at(1).toDouble());
    figures.atOnceSlowest.push_back(values.at(2).toDouble());
    figures.repeatedMedian.push_back(values.at(3).toDouble());
    figures.repeatedSlowest.push_back(values.at(4).toDouble());
    figures.pages = values.at(5).toULong();
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc >= 3 && QByteArray(argv[1]) == "--child")
        return runChild(QString::fromLocal8Bit(argv[2]), argc, argv);

    QCoreApplication application(argc, argv);
    int repetitions = 3;
    QVector<int> counts = {100};
    QString against;
    const QStringList arguments = QCoreApplication::arguments().mid(1);
    for (int i = 0; i + 1 < arguments.size(); i += 2) {
        if (arguments.at(i) == QLatin1String("--reps")) {
            repetitions = std::max(1, arguments.at(i + 1).toInt());
        } else if (arguments.at(i) == QLatin1String("--counts")) {
            counts.clear();
            for (const QString& count : arguments.at(i + 1).split(QLatin1Char(',')))
                counts << std::max(baselineCount + 1, count.toInt());
        } else if (arguments.at(i) == QLatin1String("--against")) {
            against = arguments.at(i + 1);
        } else {
            std::fprintf(stderr, "usage: bench_entries [--reps N] [--counts 100] [--against PROGRAM]\n");
            return 2;
        }
    }

    QTemporaryDir scratch;
    const QString clip = QDir(scratch.path()).filePath(QStringLiteral("clip.mkv"));
    if (!writeClip(clip))
        return 1;
    std::map<int, QString> folders;
    counts.prepend(baselineCount);
    for (int count : counts) {
        const QString folder = QDir(scratch.path()).filePath(QStringLiteral("files-%1").arg(count));
        QDir().mkpath(folder);
        for (int i = 0; i < count; ++i)
            QFile::link(clip, QDir(folder).filePath(QStringLiteral("clip-%1.mkv").arg(i, 5, 10, QLatin1Char('0'))));
        folders[count] = folder;
    }

    std::printf("bench_entries: %d repetitions, %dx%d clips of %d frames, load %s, platform %s\n", repetitions,
                clipWidth, clipHeight, clipFrames, qPrintable(loadAverage()),
                qgetenv("QT_QPA_PLATFORM").isEmpty() ? "default" : qgetenv("QT_QPA_PLATFORM").constData());
    std::vector<QString> programs = {QCoreApplication::applicationFilePath()};
    if (!against.isEmpty())
        programs.push_back(against);
    std::map<QString, std::map<int, Figures>> figures;
    // Interleaved: a slow phase of the machine hits every build and count.
    for (int repetition = 0; repetition < repetitions; ++repetition) {
        for (const QString& program : programs) {
            for (int count : counts) {
                if (!measure(program, folders[count], figures[program][count])) {
                    std::fprintf(stderr, "bench_entries: the run of %d files failed (%s)\n", count, qPrintable(program));
                    return 1;
                }
            }
        }
    }

    for (const QString& program : programs) {
        std::printf("\n%s\n", qPrintable(program));
        std::printf("%8s %12s %14s %7s %20s %20s %20s %20s\n", "entries", "resident MB", "MB per entry", "pages",
                    "at once: ms, median", "slowest page", "key repeat: median", "slowest page");
        std::map<int, Figures>& byCount = figures[program];
        const Figures& baseline = byCount[baselineCount];
        for (int count : counts) {
            const Figures& measured = byCount[count];
            std::vector<double> megabytes;
            std::vector<double> perEntry;
            for (size_t run = 0; run < measured.kilobytes.size(); ++run) {
                megabytes.push_back(measured.kilobytes[run] / 1024);
                if (count > baselineCount)
                    perEntry.push_back((measured.kilobytes[run] - baseline.kilobytes[run]) / 1024 / (count - baselineCount));
            }
            std::printf("%8d %12s %14s %7zu %20s %20s %20s %20s\n", count, qPrintable(formatSpread(spreadOf(megabytes), 0)),
                        count > baselineCount ? qPrintable(formatSpread(spreadOf(perEntry), 2)) : "-", measured.pages,
                        qPrintable(formatSpread(spreadOf(measured.atOnceMedian), 1)),
                        qPrintable(formatSpread(spreadOf(measured.atOnceSlowest), 1)),
                        qPrintable(formatSpread(spreadOf(measured.repeatedMedian), 1)),
                        qPrintable(formatSpread(spreadOf(measured.repeatedSlowest), 1)));
        }
    }

    if (!against.isEmpty()) {
        // Within each repetition: this build's median page over the other's.
        std::printf("\nmedian page, this build / --against, per repetition\n");
        std::printf("%8s %20s %20s\n", "entries", "at once", "key repeat");
        for (int count : counts) {
            const Figures& measured = figures[programs[0]][count];
            const Figures& other = figures[programs[1]][count];
            std::vector<double> atOnce;
            std::vector<double> repeated;
            for (size_t run = 0; run < measured.atOnceMedian.size(); ++run) {
                atOnce.push_back(measured.atOnceMedian[run] / std::max(1e-3, other.atOnceMedian[run]));
                repeated.push_back(measured.repeatedMedian[run] / std::max(1e-3, other.repeatedMedian[run]));
            }
            std::printf("%8d %20s %20s\n", count, qPrintable(formatSpread(spreadOf(atOnce), 2)),
                        qPrintable(formatSpread(spreadOf(repeated), 2)));
        }
    }
    return 0;
}
