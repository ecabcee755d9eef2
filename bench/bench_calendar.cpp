// The report page of a year of hourly files from many cameras: its size,
// the time to write it, and how long headless Chromium takes to open it
// against an empty report in the same run:
//
//   bench_calendar [--videos N] [--cameras N] [--reps N]
//
//   write        reportHtml() over N videos (default 140,000) of an hour
//                each, from C cameras (default 16), with their starts
//   page         chromium --headless --dump-dom on the page: the wall time,
//                and the time its script took until the page was built
//   empty        the same browser on the page of no video
//
// Each video's figures are one of a few dozen timelines of an hour with
// bursts of motion; every card links one small map. Repetitions of the two
// pages are interleaved and the ratio taken within each; pin the process
// with taskset on a shared machine.

#include "app/batch/htmlreport.h"
#include "app/batch/starttime.h"
#include "measuredrun.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>

#include <cstdio>
#include <cstring>

#include <unistd.h>

namespace {

// Reads the time at which the page's own script had built the page.
const char probe[] = "<script>window.addEventListener('load', function () {"
                     "var p = document.createElement('pre'); p.id = 'bench-built';"
                     "p.textContent = String(performance.now()); document.body.appendChild(p); });</script>";

QByteArray withProbe(QByteArray page)
{
    // The probe's hash joins the page's policy, as the tests do.
    const QByteArray body = QByteArray(probe).mid(8, int(strlen(probe)) - 17);
    const QByteArray hash = "'sha256-" + QCryptographicHash::hash(body, QCryptographicHash::Sha256).toBase64() + "' ";
    page.insert(page.indexOf("script-src ") + 11, hash);
    page.insert(page.lastIndexOf("</body>"), probe);
    return page;
}

Timeline anHour(quint32 seed)
{
    QRandomGenerator random(seed);
    Timeline timeline;
    timeline.duration = 3600;
    timeline.seconds.resize(3600);
    for (int second = 0; second < 3600; ++second)
        timeline.seconds[second].second = second;
    const int bursts = int(random.bounded(6));
    for (int burst = 0; burst < bursts; ++burst) {
        const int from = int(random.bounded(3500));
        const int length = 5 + int(random.bounded(90));
        for (int second = from; second < std::min(3600, from + length); ++second)
            timeline.seconds[second].movingShare = 0.002 + random.bounded(0.1);
    }
    return timeline;
}

bool save(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    int videos = 140000;
    int cameras = 16;
    int reps = 3;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--videos"))
            videos = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--cameras"))
            cameras = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--reps"))
            reps = std::atoi(argv[i + 1]);
    }
    const QString chromium = QStandardPaths::findExecutable(QStringLiteral("chromium"));
    QTemporaryDir temporary;
    const QDir base(temporary.path());
    base.mkpath("maps");
    QImage map(160, 90, QImage::Format_RGB32);
    map.fill(Qt::darkRed);
    map.save(base.filePath("maps/map.jpg"));

    QVector<TimelineSummary> summaries;
    for (quint32 seed = 1; seed <= 48; ++seed)
        summaries << summariseTimeline(anHour(seed));
    const qint64 firstHour = *wallClockSeconds(QStringLiteral("2024-01-01T00:00:00"));
    QVector<BatchItem> items;
    items.reserve(videos);
    for (int i = 0; i < videos; ++i) {
        const int camera = i % cameras;
        const int hour = i / cameras;
        BatchItem item;
        item.relativePath = FilePath::fromText(QStringLiteral("cam%1/%2.mp4")
                                                   .arg(camera + 1, 2, 10, QLatin1Char('0'))
                                                   .arg(wallClockText(firstHour + hour * 3600LL).left(13)));
        item.videoPath = FilePath("/archive/").child(item.relativePath.bytes());
        item.mapPath = FilePath::fromText(base.filePath("maps/map.jpg"));
        item.result = BatchResult::Done;
        item.figures.width = 1920;
        item.figures.height = 1080;
        item.figures.pairs = 90000;
        item.figures.motionShare = 0.05;
        item.figures.activity = summaries[(i * 7 + hour) % summaries.size()];
        item.figures.start = wallClockText(firstHour + hour * 3600LL);
        items << item;
    }

    QElapsedTimer clock;
    clock.start();
    const QByteArray page = reportHtml(items, QFile::encodeName(base.filePath("report")));
    const double writeSeconds = clock.nsecsElapsed() / 1e9;
    const int dataAt = page.indexOf("\"cameras\":");
    const int videosAt = page.indexOf("\"videos\":[");
    std::printf("%d videos from %d cameras: page %.1f MB (grids %.2f MB), written in %.2f s\n", videos, cameras,
                page.size() / 1e6, (videosAt - dataAt) / 1e6, writeSeconds);
    if (chromium.isEmpty()) {
        std::printf("chromium is not installed: no open times\n");
        return 0;
    }
    base.mkpath("report");
    const QString full = base.filePath("report/full.html");
    const QString empty = base.filePath("report/empty.html");
    if (!save(full, withProbe(page)) || !save(empty, withProbe(reportHtml({}, QFile::encodeName(base.filePath("report"))))))
        return 1;

    auto arguments = [&](const QString& path) {
        QStringList list{QStringLiteral("--headless"), QStringLiteral("--disable-gpu"), QStringLiteral("--no-first-run"),
                         QStringLiteral("--disable-background-networking"), QStringLiteral("--disable-component-update"),
                         QStringLiteral("--disable-sync"), QStringLiteral("--user-data-dir=") + base.filePath("profile"),
                         QStringLiteral("--dump-dom"), QUrl::fromLocalFile(path).toString()};
        if (getuid() == 0)
            list.prepend(QStringLiteral("--no-sandbox"));
        return list;
    };
    const QRegularExpression built(QStringLiteral("<pre id=\"bench-built\">([0-9.]+)</pre>"));
    std::vector<double> fullSeconds, emptySeconds, ratios, builtSeconds;
    for (int rep = 0; rep < reps; ++rep) {
        const MeasuredRun none = runMeasured(chromium, arguments(empty));
        const MeasuredRun all = runMeasured(chromium, arguments(full));
        if (!none.ok || !all.ok) {
            std::printf("chromium failed\n");
            return 1;
        }
        fullSeconds.push_back(all.seconds);
        emptySeconds.push_back(none.seconds);
        ratios.push_back(all.seconds / none.seconds);
        const QRegularExpressionMatch match = built.match(all.output);
        if (match.hasMatch())
            builtSeconds.push_back(match.captured(1).toDouble() / 1000);
    }
    std::printf("open, page:  %s s\n", qPrintable(formatSpread(spreadOf(fullSeconds), 2)));
    std::printf("open, empty: %s s\n", qPrintable(formatSpread(spreadOf(emptySeconds), 2)));
    std::printf("ratio:       %s\n", qPrintable(formatSpread(spreadOf(ratios), 2)));
    if (!builtSeconds.empty())
        std::printf("page loaded after %s s of its own time\n", qPrintable(formatSpread(spreadOf(builtSeconds), 2)));
    return 0;
}
