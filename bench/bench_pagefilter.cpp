// How fast the report page answers its filters with many videos: headless
// Chromium opens a generated page and times each filter from the change of
// its control to the laid-out cards, against the same page of a tenth of
// the videos in the same run:
//
//   bench_pagefilter [--videos N] [--reps N] [--rounds N]
//
//   page         N videos (default 20,000) of an hour each from 8 cameras,
//                with their starts, events and two zones
//   baseline     the same page of N / 10 videos
//
// Each browser run times every filter --rounds times (default 15), the
// filters interleaved (the first time, the shown cards are made; later ones
// reuse them, and the first is given apart); a repetition (--reps, default 5) opens both pages,
// one after the other. Per filter: the median over the rounds of a run,
// then the median and range of those over the repetitions, and their
// ratio to the baseline's within each repetition. The load is given; pin
// the process with taskset on a shared machine.

#include "app/batch/htmlreport.h"
#include "app/batch/motionevents.h"
#include "app/batch/starttime.h"
#include "measuredrun.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>

#include <cstdio>
#include <cstring>
#include <map>

#include <unistd.h>

namespace {

// Runs after the page's own script, before its load ends: the time the
// page took to be built, then each filter timed to the layout of its cards.
const char probe[] = R"js(<script>
(function () {
  var built = performance.now();
  function set(id, value) {
    var control = document.getElementById(id);
    control.value = value;
    control.dispatchEvent(new Event(control.tagName === 'SELECT' ? 'change' : 'input'));
  }
  var cases = {
    'text, a camera folder': function () { set('filter', 'cam03/'); },
    'text, some days': function () { set('filter', '2024-01-1'); },
    'camera': function () { set('camera', '5'); },
    'one day': function () { set('from', '2024-01-20'); set('to', '2024-01-20'); },
    'with motion only': function () { set('motion', 'with'); },
    'without motion': function () { set('motion', 'without'); },
    'motion in a zone': function () { set('zone', 'door'); set('motion', 'with'); },
    'camera, days and motion': function () {
      set('camera', '2'); set('from', '2024-01-10'); set('to', '2024-01-30'); set('motion', 'with');
    },
    'sort by events': function () { set('sort', 'events'); }
  };
  var names = Object.keys(cases), times = {}, rounds = Number(document.getElementById('bench-rounds').textContent);
  names.forEach(function (name) { times[name] = []; });
  for (var round = 0; round < rounds; ++round) {
    names.forEach(function (name) {
      document.getElementById('reset').click();
      document.body.getBoundingClientRect();
      var start = performance.now();
      cases[name]();
      document.getElementById('cards').getBoundingClientRect();
      document.body.offsetHeight;
      times[name].push(performance.now() - start);
    });
  }
  var out = document.createElement('pre');
  out.id = 'bench-times';
  out.textContent = JSON.stringify({ built: built, count: document.getElementById('count').textContent, times: times });
  document.body.appendChild(out);
})();
</script>)js";

QByteArray withProbe(QByteArray page, int rounds)
{
    // The probe's hash joins the page's policy, as the tests do.
    const QByteArray script(probe);
    const QByteArray body = script.mid(8, script.size() - 17);
    const QByteArray hash = "'sha256-" + QCryptographicHash::hash(body, QCryptographicHash::Sha256).toBase64() + "' ";
    page.insert(page.indexOf("script-src ") + 11, hash);
    page.insert(page.lastIndexOf("</body>"),
                "<pre id=\"bench-rounds\" hidden>" + QByteArray::number(rounds) + "</pre>\n" + script);
    return page;
}

// An hour with a few bursts of motion, in the zone door for some of them.
Timeline anHour(quint32 seed)
{
    QRandomGenerator random(seed);
    Timeline timeline;
    timeline.duration = 3600;
    timeline.seconds.resize(3600);
    timeline.zoneNames = QStringList{QStringLiteral("door"), QStringLiteral("gate")};
    for (int second = 0; second < 3600; ++second) {
        timeline.seconds[second].second = second;
        timeline.seconds[second].zones.resize(2);
    }
    const int bursts = int(random.bounded(6));
    for (int burst = 0; burst < bursts; ++burst) {
        const int from = int(random.bounded(3500));
        const int length = 5 + int(random.bounded(90));
        const int zone = int(random.bounded(3)) - 1; // none, door or gate
        for (int second = from; second < std::min(3600, from + length); ++second) {
            timeline.seconds[second].movingShare = 0.002 + random.bounded(0.1);
            if (zone >= 0)
                timeline.seconds[second].zones[zone].movingShare = 0.01;
        }
    }
    return timeline;
}

struct Hour
{
    TimelineSummary summary;
    QVector<MotionEvent> events;
    QVector<ZoneFigures> zones;
};

Hour figuresOf(const Timeline& timeline)
{
    Hour hour{summariseTimeline(timeline), motionEvents(timeline, EventRules()), {}};
    for (int zone = 0; zone < timeline.zoneNames.size(); ++zone) {
        ZoneFigures figures;
        figures.name = timeline.zoneNames[zone];
        figures.rect = zone == 0 ? cv::Rect(0, 0, 640, 540) : cv::Rect(1280, 540, 640, 540);
        QVector<int> runs;
        int seconds = 0;
        for (const TimelineSecond& second : timeline.seconds) {
            if (second.zones[zone].movingShare < timelineMotionShare)
                continue;
            ++seconds;
            if (!figures.firstMotion)
                figures.firstMotion = second.second;
            figures.lastMotion = second.second;
            if (!runs.isEmpty() && runs.last() == second.second)
                runs.last() = second.second + 1;
            else
                runs << second.second << second.second + 1;
        }
        figures.busiestSecond = figures.firstMotion;
        figures.motionShare = seconds ? 0.2 : 0;
        figures.motionSeconds = seconds;
        figures.events = int(runs.size() / 2);
        figures.motionRuns = runs;
        hour.zones << figures;
    }
    return hour;
}

QVector<BatchItem> archive(int videos, const QString& mapPath, const QVector<Hour>& hours)
{
    constexpr int cameras = 8;
    const qint64 firstHour = *wallClockSeconds(QStringLiteral("2024-01-01T00:00:00"));
    QVector<BatchItem> items;
    items.reserve(videos);
    for (int i = 0; i < videos; ++i) {
        const int camera = i % cameras;
        const int hour = i / cameras;
        const QString start = wallClockText(firstHour + hour * 3600LL);
        BatchItem item;
        item.relativePath = FilePath::fromText(QStringLiteral("cam%1/%2/%3.mp4")
                                                   .arg(camera + 1, 2, 10, QLatin1Char('0'))
                                                   .arg(start.left(10), start.mid(11, 2)));
        item.videoPath = FilePath("/archive/").child(item.relativePath.bytes());
        item.mapPath = FilePath::fromText(mapPath);
        item.result = BatchResult::Done;
        item.figures.width = 1920;
        item.figures.height = 1080;
        item.figures.pairs = 90000;
        item.figures.motionShare = 0.05;
        const Hour& figures = hours[(i * 7 + hour) % hours.size()];
        item.figures.activity = figures.summary;
        item.figures.events = figures.events;
        item.figures.area.zones = figures.zones;
        item.figures.start = start;
        items << item;
    }
    return items;
}

bool save(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Per filter, the median of a run's rounds; the page's build time as
// "built" and its count of videos.
struct BrowserTimes
{
    std::map<QString, double> medians;
    std::map<QString, double> firsts; // the first round: the cards made anew
    double built = 0;
    QString count;
};

bool timesOf(const MeasuredRun& run, BrowserTimes* times)
{
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("<pre id=\"bench-times\">([^<]*)</pre>")).match(run.output);
    if (!run.ok || !match.hasMatch())
        return false;
    const QJsonObject object =
        QJsonDocument::fromJson(match.captured(1).replace(QLatin1String("&amp;"), QLatin1String("&")).toUtf8()).object();
    times->built = object.value("built").toDouble();
    times->count = object.value("count").toString();
    const QJsonObject all = object.value("times").toObject();
    for (auto it = all.begin(); it != all.end(); ++it) {
        std::vector<double> values;
        for (const QJsonValue& value : it.value().toArray())
            values.push_back(value.toDouble());
        times->medians[it.key()] = spreadOf(values).median;
        times->firsts[it.key()] = values.empty() ? 0 : values.front();
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    int videos = 20000;
    int reps = 5;
    int rounds = 15;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--videos"))
            videos = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--reps"))
            reps = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--rounds"))
            rounds = std::atoi(argv[i + 1]);
    }
    const QString chromium = QStandardPaths::findExecutable(QStringLiteral("chromium"));
    if (chromium.isEmpty()) {
        std::printf("chromium is not installed\n");
        return 0;
    }
    QTemporaryDir temporary;
    const QDir base(temporary.path());
    base.mkpath("maps");
    base.mkpath("report");
    QImage map(160, 90, QImage::Format_RGB32);
    map.fill(Qt::darkRed);
    map.save(base.filePath("maps/map.jpg"));
    QVector<Hour> hours;
    for (quint32 seed = 1; seed <= 48; ++seed)
        hours << figuresOf(anHour(seed));

    const QByteArray folder = QFile::encodeName(base.filePath("report"));
    const QByteArray page = reportHtml(archive(videos, base.filePath("maps/map.jpg"), hours), folder);
    const QByteArray small = reportHtml(archive(videos / 10, base.filePath("maps/map.jpg"), hours), folder);
    const QString full = base.filePath("report/full.html");
    const QString baseline = base.filePath("report/baseline.html");
    if (!save(full, withProbe(page, rounds)) || !save(baseline, withProbe(small, rounds)))
        return 1;
    std::printf("%d videos: page %.1f MB; baseline %d videos, %.1f MB; %d rounds a run, %d runs\n", videos,
                page.size() / 1e6, videos / 10, small.size() / 1e6, rounds, reps);
    std::printf("load before: %s\n", qPrintable(loadAverage()));

    auto arguments = [&](const QString& path) {
        QStringList list{QStringLiteral("--headless"), QStringLiteral("--disable-gpu"), QStringLiteral("--no-first-run"),
                         QStringLiteral("--disable-background-networking"), QStringLiteral("--disable-component-update"),
                         QStringLiteral("--disable-sync"), QStringLiteral("--user-data-dir=") + base.filePath("profile"),
                         QStringLiteral("--window-size=1280,900"), QStringLiteral("--dump-dom"),
                         QUrl::fromLocalFile(path).toString()};
        if (getuid() == 0)
            list.prepend(QStringLiteral("--no-sandbox"));
        return list;
    };
    std::map<QString, std::vector<double>> large, ratios, firsts;
    std::vector<double> builtLarge, builtSmall, openLarge;
    QString count;
    for (int rep = 0; rep < reps; ++rep) {
        BrowserTimes many, few;
        const MeasuredRun fewRun = runMeasured(chromium, arguments(baseline));
        const MeasuredRun manyRun = runMeasured(chromium, arguments(full));
        if (!timesOf(fewRun, &few) || !timesOf(manyRun, &many)) {
            std::printf("chromium failed\n");
            return 1;
        }
        count = many.count;
        builtLarge.push_back(many.built / 1000);
        builtSmall.push_back(few.built / 1000);
        openLarge.push_back(manyRun.seconds);
        for (const auto& [name, median] : many.medians) {
            large[name].push_back(median);
            firsts[name].push_back(many.firsts[name]);
            ratios[name].push_back(median / std::max(1e-3, few.medians[name]));
        }
    }
    std::printf("page shows \"%s\" after a reset\n", qPrintable(count));
    std::printf("page built after    %s s (baseline %s s); browser run %s s\n",
                qPrintable(formatSpread(spreadOf(builtLarge), 2)), qPrintable(formatSpread(spreadOf(builtSmall), 2)),
                qPrintable(formatSpread(spreadOf(openLarge), 2)));
    std::printf("%-26s %-22s %-22s %s\n", "filter", "ms, median (range)", "first time, ms", "over the baseline");
    for (const auto& [name, values] : large)
        std::printf("%-26s %-22s %-22s %s\n", qPrintable(name), qPrintable(formatSpread(spreadOf(values), 1)),
                    qPrintable(formatSpread(spreadOf(firsts[name]), 1)), qPrintable(formatSpread(spreadOf(ratios[name]), 2)));
    std::printf("load after: %s\n", qPrintable(loadAverage()));
    return 0;
}
