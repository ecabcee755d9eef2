#include "testsupport/analysistestsupport.h"

#include "analysis/motionanalysis.h"
#include "kernels/parallelloop.h"
#include "testsupport/eachcpuform.h"
#include "testsupport/runsettings.h"

#include <QImage>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <cmath>
#include <limits>

using namespace analysistest;

Q_DECLARE_METATYPE(cv::Mat)
Q_DECLARE_METATYPE(CountingArea)

namespace {

// Not a multiple of 16 or 32: every row ends in the kernels' scalar tails.
constexpr int width = 200;
constexpr int height = 108;
constexpr int frameCount = 100;

int clamped(int value)
{
    return std::clamp(value, 0, 255);
}

// A still room: gradients, a bright window, a dark chair, a fine texture.
int sceneLuma(int x, int y)
{
    int v = 50 + x / 2 + y / 3;
    if (x >= 120 && x < 170 && y >= 10 && y < 50)
        v = 190;
    if (x >= 20 && x < 70 && y >= 80)
        v = 35;
    return v + (x * 7 + y * 13) % 11 - 5;
}

// A 16 x 16 box that slides right 2 pixels a picture in pictures 30 to 60.
const cv::Rect boxPath(60, 56, 76, 16);
bool inBox(int frame, int x, int y)
{
    const int left = boxPath.x + 2 * (std::clamp(frame, 30, 60) - 30);
    return x >= left && x < left + 16 && y >= boxPath.y && y < boxPath.y + 16;
}

// A burned-in clock: four digits whose pattern changes every second (25
// pictures), far from the box.
const cv::Rect clockDigits(8, 4, 48, 12);
bool clockLit(int frame, int x, int y)
{
    const int digit = frame / 25 + (x - clockDigits.x) / 12;
    return (x / 3 + y / 3 + digit) % 3 == 0;
}

int boxSceneLuma(int frame, int x, int y, bool withClock)
{
    if (withClock && clockDigits.contains(cv::Point(x, y)))
        return clockLit(frame, x, y) ? 235 : 16;
    return inBox(frame, x, y) ? 200 : sceneLuma(x, y);
}

// The clock and everything the blur spreads it over.
const cv::Rect clockArea(clockDigits.x - 3, clockDigits.y - 3, clockDigits.width + 6, clockDigits.height + 6);

cv::Mat countedExcept(const std::vector<cv::Rect>& ignored)
{
    cv::Mat counted(height, width, CV_8UC1, cv::Scalar(1));
    for (const cv::Rect& rect : ignored)
        counted(rect).setTo(cv::Scalar(0));
    return counted;
}

// A job that keeps every pair it is handed and how its area was asked for.
class PairRecordingJob : public AnalysisJob
{
public:
    using AnalysisJob::AnalysisJob;
    QVector<PairActivity> pairs;

protected:
    void pairAnalysed(const PairActivity& pair, const QSize&) override { pairs << pair; }
};

struct Run
{
    JobState state = JobState::Waiting;
    cv::Mat counts;
    QVector<PairActivity> pairs;
    QString detail;
    VideoFailure failure = VideoFailure::None;
    bool mapped = false;
    QVector<QSize> areaAsked; // width x height of each call
};

// Runs path as the window's jobs run (in turn) or as the batch tool's
// (counted ahead on counting threads, learned from a second reading).
Run analyse(const QString& path, AnalysisSettings settings, bool ahead)
{
    Run run;
    settings.learnFromSecondReading = ahead;
    if (settings.countingArea) {
        settings.countingArea = [&run, area = settings.countingArea](int rows, int cols, QString* why) {
            run.areaAsked << QSize(cols, rows);
            return area(rows, cols, why);
        };
    }
    PairRecordingJob job(path, settings);
    job.runAnalysis();
    run.state = job.state.load();
    run.counts = job.motionCounts().clone();
    run.pairs = job.pairs;
    run.detail = job.failureDetail();
    run.failure = job.failure();
    run.mapped = !job.mapImageCopy().isNull();
    return run;
}

AnalysisSettings withArea(const CountingArea& area)
{
    AnalysisSettings settings = resultsOnlySettings();
    settings.countingArea = [area](int, int, QString*) { return std::optional<CountingArea>(area); };
    return settings;
}

// The first pair whose figures differ, or an empty string.
QString firstPairDifference(const QVector<PairActivity>& pairs, const std::vector<PairActivity>& expected)
{
    if (pairs.size() != int(expected.size()))
        return QStringLiteral("%1 pairs, expected %2").arg(pairs.size()).arg(expected.size());
    for (int i = 0; i < pairs.size(); ++i) {
        const PairActivity& got = pairs[i];
        const PairActivity& want = expected[size_t(i)];
        bool same = got.movingPixels == want.movingPixels && got.newEvents == want.newEvents
            && got.lightChange == want.lightChange && got.zones.size() == want.zones.size();
        for (size_t z = 0; same && z < got.zones.size(); ++z) {
            same = got.zones[z].movingPixels == want.zones[z].movingPixels
                && got.zones[z].newEvents == want.zones[z].newEvents;
        }
        if (!same) {
            QString text = QStringLiteral("pair %1: %2 moving, %3 events, light %4; expected %5, %6, %7")
                               .arg(i)
                               .arg(got.movingPixels)
                               .arg(got.newEvents)
                               .arg(got.lightChange)
                               .arg(want.movingPixels)
                               .arg(want.newEvents)
                               .arg(want.lightChange);
            for (size_t z = 0; z < std::min(got.zones.size(), want.zones.size()); ++z) {
                text += QStringLiteral("; zone %1: %2/%3, expected %4/%5")
                            .arg(z)
                            .arg(got.zones[z].movingPixels)
                            .arg(got.zones[z].newEvents)
                            .arg(want.zones[z].movingPixels)
                            .arg(want.zones[z].newEvents);
            }
            return text;
        }
    }
    return QString();
}

// Where a run's counts or pairs first differ from the reference's, or an
// empty string.
QString firstRunDifference(const Run& run, const cv::Mat& counts, const std::vector<PairActivity>& pairs)
{
    const QString difference = firstDifference(run.counts, counts);
    return difference.isEmpty() ? firstPairDifference(run.pairs, pairs) : difference;
}

} // namespace

class TestMotionCounting : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void thresholdOnNoise_data();
    void thresholdOnNoise();
    void ignoredPixelsCountNothing_data();
    void ignoredPixelsCountNothing();
    void ignoredClockLeavesTheBox_data();
    void ignoredClockLeavesTheBox();
    void zoneFigures_data();
    void zoneFigures();
    void countedAheadAsInTurn_data();
    void countedAheadAsInTurn();
    void lightChanges_data();
    void lightChanges();
    void unfitSettingsFailTheRun_data();
    void unfitSettingsFailTheRun();

private:
    QTemporaryDir dir;
    QString boxVideo(bool withClock);
    QString lightVideo(const QString& scenario, bool withChange = true);
};

void TestMotionCounting::initTestCase()
{
    QVERIFY(dir.isValid());
    VideoReader::setLibraryLog(VideoReader::LibraryLog::Quiet);
}

QString TestMotionCounting::boxVideo(bool withClock)
{
    const QString name = withClock ? QStringLiteral("clock.mkv") : QStringLiteral("box.mkv");
    if (QFileInfo::exists(dir.filePath(name)))
        return dir.filePath(name);
    return fixtures::lumaVideo(dir.path(), name, frameCount, width, height,
                               [withClock](int frame, int x, int y) {
                                   return uint8_t(clamped(boxSceneLuma(frame, x, y, withClock)));
                               },
                               QStringLiteral("gray"));
}

// Threshold 1 moves on the faintest flicker; the default on some of the
// noise; just under the noise's largest smoothed difference on a few
// pixels, and at it on none.
void TestMotionCounting::thresholdOnNoise_data()
{
    QTest::addColumn<int>("threshold");
    QTest::addColumn<bool>("belowLargest"); // threshold counts down from the largest difference
    QTest::newRow("1") << 1 << false;
    QTest::newRow("the default") << defaultMotionThreshold << false;
    QTest::newRow("one below the largest difference") << 1 << true;
    QTest::newRow("the largest difference") << 0 << true;
    QTest::newRow("255") << 255 << false;
}

void TestMotionCounting::thresholdOnNoise()
{
    QFETCH(int, threshold);
    QFETCH(bool, belowLargest);
    // Night-time sensor noise: every picture the scene with noise of its own.
    const QString path = QFileInfo::exists(dir.filePath(QStringLiteral("noise.mkv")))
        ? dir.filePath(QStringLiteral("noise.mkv"))
        : fixtures::lumaVideo(dir.path(), QStringLiteral("noise.mkv"), 30, width, height,
                              [](int frame, int x, int y) {
                                  const uint32_t hash = (uint32_t(frame) * 73856093u) ^ (uint32_t(x) * 19349663u)
                                      ^ (uint32_t(y) * 83492791u);
                                  return uint8_t(clamped(sceneLuma(x, y) + int((hash * 2654435761u) >> 24) % 121 - 60));
                              },
                              QStringLiteral("gray"));
    QVERIFY(!path.isEmpty());
    const auto frames = readAllFrames(path);
    int largest = 0;
    for (size_t i = 0; i + 1 < frames.size(); ++i) {
        cv::Mat before, after, difference;
        cv::blur(brightnessCopy(*frames[i]), before, cv::Size(7, 7));
        cv::blur(brightnessCopy(*frames[i + 1]), after, cv::Size(7, 7));
        cv::absdiff(before, after, difference);
        double most = 0;
        cv::minMaxLoc(difference, nullptr, &most);
        largest = std::max(largest, int(most));
    }
    QVERIFY2(largest > defaultMotionThreshold + 5 && largest < 250, qPrintable(QString::number(largest)));
    if (belowLargest)
        threshold = largest - threshold;

    ReferenceRules rules;
    rules.threshold = threshold;
    std::vector<PairActivity> expected;
    const cv::Mat expectedCounts = referenceCounts(frames, &expected, rules);
    qint64 moving = 0;
    for (const PairActivity& pair : expected)
        moving += pair.movingPixels;
    // The rows' figures are what they say.
    if (threshold == largest || threshold == 255)
        QCOMPARE(moving, qint64(0));
    else
        QVERIFY(moving > 0);
    if (threshold == 1)
        QVERIFY(moving > qint64(frames.size() - 1) * width * height / 2);

    AnalysisSettings settings = resultsOnlySettings();
    settings.motionThreshold = threshold;
    for (const bool ahead : {false, true}) {
        const Run run = analyse(path, settings, ahead);
        QCOMPARE(run.state, JobState::Done);
        QString difference = firstRunDifference(run, expectedCounts, expected);
        QVERIFY2(difference.isEmpty(), qPrintable(difference));
    }
}

// Whatever is ignored, every other pixel counts exactly as it does without
// the area (the blur reads the real picture), and an ignored pixel never
// moves, though the clock and the box pass over some.
void TestMotionCounting::ignoredPixelsCountNothing_data()
{
    QTest::addColumn<cv::Mat>("counted");
    QTest::newRow("a rectangle over the clock") << countedExcept({clockArea});
    QTest::newRow("a rectangle across the box's path") << countedExcept({cv::Rect(90, 40, 20, 50)});
    cv::Mat scattered(height, width, CV_8UC1);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
            scattered.at<uint8_t>(y, x) = (x * 5 + y * 3) % 7 == 0 ? 0 : 17;
    }
    QTest::newRow("single pixels everywhere, other values than 1 count") << scattered;
    QTest::newRow("every pixel ignored") << cv::Mat(height, width, CV_8UC1, cv::Scalar(0));
    QTest::newRow("no pixel ignored") << cv::Mat(height, width, CV_8UC1, cv::Scalar(255));
}

void TestMotionCounting::ignoredPixelsCountNothing()
{
    QFETCH(cv::Mat, counted);
    const QString path = boxVideo(true);
    QVERIFY(!path.isEmpty());
    const auto frames = readAllFrames(path);
    ReferenceRules rules;
    rules.counted = counted;
    std::vector<PairActivity> expected;
    const cv::Mat expectedCounts = referenceCounts(frames, &expected, rules);
    const cv::Mat unmasked = referenceCounts(frames);
    cv::Mat masked = cv::Mat::zeros(height, width, CV_8UC1);
    unmasked.copyTo(masked, counted);
    QVERIFY2(firstDifference(expectedCounts, masked).isEmpty(), "the reference itself");

    CountingArea area;
    area.counted = counted;
    inEachCpuForm([&] {
        for (const bool ahead : {false, true}) {
            const Run run = analyse(path, withArea(area), ahead);
            QCOMPARE(run.state, JobState::Done);
            QCOMPARE(run.areaAsked, QVector<QSize>{QSize(width, height)});
            QString difference = firstRunDifference(run, expectedCounts, expected);
            QVERIFY2(difference.isEmpty(), qPrintable(difference));
        }
    });
}

// The box's counts with the clock ignored are those of the clip without a
// clock: the clock leaves no trace outside the area around it.
void TestMotionCounting::ignoredClockLeavesTheBox_data()
{
    QTest::addColumn<bool>("ahead");
    QTest::newRow("counted in turn") << false;
    QTest::newRow("counted ahead") << true;
}

void TestMotionCounting::ignoredClockLeavesTheBox()
{
    QFETCH(bool, ahead);
    const QString withClock = boxVideo(true);
    const QString withoutClock = boxVideo(false);
    QVERIFY(!withClock.isEmpty() && !withoutClock.isEmpty());
    const AnalysisSettings plain = resultsOnlySettings();
    const Run clockCounted = analyse(withClock, plain, ahead);
    const Run noClock = analyse(withoutClock, plain, ahead);
    // The clock is the hottest spot until it is ignored.
    QVERIFY(cv::countNonZero(clockCounted.counts(clockArea)) > clockDigits.area() / 4);
    QVERIFY(cv::countNonZero(noClock.counts(boxPath)) > boxPath.area() / 2);

    CountingArea area;
    area.counted = countedExcept({clockArea});
    const Run clockIgnored = analyse(withClock, withArea(area), ahead);
    QCOMPARE(clockIgnored.state, JobState::Done);
    cv::Mat expected = noClock.counts.clone();
    expected(clockArea).setTo(cv::Scalar(0));
    const QString difference = firstDifference(clockIgnored.counts, expected);
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
    QCOMPARE(clockIgnored.pairs.size(), noClock.pairs.size());
    for (int i = 0; i < noClock.pairs.size(); ++i) {
        QCOMPARE(clockIgnored.pairs[i].movingPixels, noClock.pairs[i].movingPixels);
        QCOMPARE(clockIgnored.pairs[i].newEvents, noClock.pairs[i].newEvents);
    }
}

// Zones that overlap, cover nothing that moves, the whole picture or one
// pixel, with and without ignored pixels in them.
void TestMotionCounting::zoneFigures_data()
{
    QTest::addColumn<cv::Mat>("counted");
    QTest::newRow("every pixel counted") << cv::Mat();
    QTest::newRow("the clock and part of the box's path ignored")
        << countedExcept({clockArea, cv::Rect(100, 60, 9, 30)});
}

void TestMotionCounting::zoneFigures()
{
    QFETCH(cv::Mat, counted);
    const QString path = boxVideo(true);
    QVERIFY(!path.isEmpty());
    const auto frames = readAllFrames(path);
    enum { boxZone, clockZone, stillZone, wholeZone, overlapZone, pixelZone };
    CountingArea area;
    area.counted = counted;
    area.zones = {cv::Rect(58, 54, 82, 20), clockDigits, cv::Rect(150, 70, 40, 30), cv::Rect(0, 0, width, height),
                  cv::Rect(100, 50, 60, 40), cv::Rect(90, 64, 1, 1)};
    ReferenceRules rules;
    rules.counted = counted;
    rules.zones = area.zones;
    std::vector<PairActivity> expected;
    const cv::Mat expectedCounts = referenceCounts(frames, &expected, rules);

    inEachCpuForm([&] {
        for (const bool ahead : {false, true}) {
            const Run run = analyse(path, withArea(area), ahead);
            QCOMPARE(run.state, JobState::Done);
            QString difference = firstRunDifference(run, expectedCounts, expected);
            QVERIFY2(difference.isEmpty(), qPrintable(difference));

            // What is known of the clip: the whole picture's zone is the
            // pair, the still corner shows nothing, and each zone's events
            // are the counts inside it (none reaches 255).
            std::vector<qint64> events(area.zones.size());
            for (const PairActivity& pair : run.pairs) {
                QCOMPARE(pair.zones[wholeZone].movingPixels, pair.movingPixels);
                QCOMPARE(pair.zones[wholeZone].newEvents, pair.newEvents);
                QCOMPARE(pair.zones[stillZone].movingPixels, qint64(0));
                for (size_t z = 0; z < area.zones.size(); ++z)
                    events[z] += pair.zones[z].newEvents;
            }
            for (size_t z = 0; z < area.zones.size(); ++z)
                QCOMPARE(events[z], qint64(cv::sum(run.counts(area.zones[z]))[0]));
            QVERIFY(events[boxZone] > 0);
            QVERIFY(events[overlapZone] > 0);
            QVERIFY(events[pixelZone] > 0);
            QCOMPARE(events[clockZone] > 0, counted.empty());
        }
    });
}

// Pairs counted ahead on counting threads, some of them in turn in
// between, give the figures of counting every pair in turn.
void TestMotionCounting::countedAheadAsInTurn_data()
{
    QTest::addColumn<QString>("scenario");
    QTest::addColumn<double>("share");
    QTest::newRow("zones") << "clock" << 0.0;
    QTest::newRow("zones and light changes, none seen") << "clock" << 0.45;
    QTest::newRow("zones and light changes, two seen") << "lamp" << 0.45;
}

void TestMotionCounting::countedAheadAsInTurn()
{
    QFETCH(QString, scenario);
    QFETCH(double, share);
    const QString path = scenario == QLatin1String("clock") ? boxVideo(true) : lightVideo(scenario);
    QVERIFY(!path.isEmpty());
    const auto frames = readSharedFrames(path);
    CountingArea area;
    area.counted = countedExcept({clockArea});
    area.zones = {cv::Rect(58, 54, 82, 20), cv::Rect(30, 0, 120, 70), cv::Rect(101, 33, 33, 75)};
    const auto analyseAll = [&](bool ahead) {
        std::vector<PairActivity> reported;
        cv::Mat counts;
        cv::Mat background;
        MotionAnalysis analysis(counts, background);
        analysis.setUp(height, width, false);
        analysis.setCountingArea(area);
        analysis.ignoreLightChanges(share);
        analysis.countAhead(ahead);
        analysis.onPairCounted([&](const PairActivity& pair) { reported.push_back(pair); });
        for (int i = 0; i + 1 < int(frames.size()); ++i) {
            // In turn after an odd and after an even number of pairs ahead.
            if (ahead && (i % 17 == 5 || i == 11 || i == 70))
                analysis.analysePair(*frames[size_t(i)], *frames[size_t(i) + 1], i);
            else
                analysis.analysePair(frames[size_t(i)], frames[size_t(i) + 1], i);
            if (ahead && i == 40)
                analysis.finishPairs();
        }
        analysis.finishPairs();
        return std::make_pair(counts, reported);
    };
    const int defaultThreads = parallelThreads();
    setParallelThreads(3);
    const auto inTurn = analyseAll(false);
    const auto ahead = analyseAll(true);
    setParallelThreads(defaultThreads);
    QVERIFY2(firstDifference(ahead.first, inTurn.first).isEmpty(), qPrintable(firstDifference(ahead.first, inTurn.first)));
    const QString difference = firstPairDifference(QVector<PairActivity>(ahead.second.begin(), ahead.second.end()),
                                                   inTurn.second);
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
    QVERIFY(std::any_of(inTurn.second.begin(), inTurn.second.end(),
                        [](const PairActivity& pair) { return pair.zones[0].newEvents > 0; }));
    QCOMPARE(std::count_if(inTurn.second.begin(), inTurn.second.end(),
                           [](const PairActivity& pair) { return pair.lightChange; }),
             scenario == QLatin1String("lamp") ? 2 : 0);
}

// The box slides in pictures 30 to 60; in pictures 70 to 84 the light
// changes: the whole picture brighter, a switch to an infrared-style grey,
// a lamp on the left half. Pictures 65 to 95 of the last clip show a large
// object close to the camera instead. Without the change, the light of
// the pictures before it stays.
QString TestMotionCounting::lightVideo(const QString& scenario, bool withChange)
{
    const QString name = scenario + (withChange ? QStringLiteral(".mkv") : QStringLiteral("-unchanged.mkv"));
    if (QFileInfo::exists(dir.filePath(name)))
        return dir.filePath(name);
    testvideo::VideoStream stream;
    stream.codec = QStringLiteral("ffv1");
    stream.pixelFormat = QStringLiteral("yuv420p");
    stream.width = width;
    stream.height = height;
    stream.frames = frameCount;
    stream.draw = [scenario, withChange](int frame, testvideo::Picture& picture) {
        const bool changed = withChange && frame >= 70 && frame < 85;
        QImage image(width, height, QImage::Format_RGB888);
        for (int y = 0; y < height; ++y) {
            uchar* row = image.scanLine(y);
            for (int x = 0; x < width; ++x) {
                const int v = boxSceneLuma(frame, x, y, false);
                int rgb[3] = {v, v, v};
                if (scenario == QLatin1String("step") && changed) {
                    for (int& c : rgb)
                        c += 40;
                } else if (scenario == QLatin1String("infrared")) {
                    // Dim colour at dusk; in infrared the illuminator lights
                    // everything up, in grey.
                    if (changed)
                        rgb[0] = rgb[1] = rgb[2] = v * 4 / 5 + 50;
                    else
                        rgb[0] = v / 2, rgb[1] = v * 2 / 5, rgb[2] = v / 4;
                } else if (scenario == QLatin1String("lamp") && changed) {
                    const int lit = std::clamp((width / 2 + 10 - x) * 60 / 20, 0, 60);
                    for (int& c : rgb)
                        c += lit;
                } else if (scenario == QLatin1String("large object")) {
                    // 60% of the picture wide, textured, crossing it in 8
                    // pictures (a camera of few pictures a second).
                    const int left = -120 + 40 * (frame - 65);
                    if (frame >= 65 && x >= left && x < left + 120) {
                        const int cell = ((x - left) / 4 * 31 + y / 4 * 17) % 9;
                        rgb[0] = rgb[1] = rgb[2] = 110 + (cell - 4) * 15;
                    }
                }
                for (int c = 0; c < 3; ++c)
                    row[3 * x + c] = uchar(clamped(rgb[c]));
            }
        }
        picture.fillRgb(image);
    };
    return fixtures::written(dir.filePath(name), stream);
}

// A change of light is a pair that counts nothing, so the counts are those
// of the clip without it; a large object close by is motion as usual.
void TestMotionCounting::lightChanges_data()
{
    QTest::addColumn<QString>("scenario");
    QTest::addColumn<QVector<int>>("lightChangePairs"); // with the share below
    QTest::newRow("whole-picture brightness step") << "step" << QVector<int>{69, 84};
    QTest::newRow("infrared-style switch") << "infrared" << QVector<int>{69, 84};
    QTest::newRow("lamp lighting half the scene") << "lamp" << QVector<int>{69, 84};
    QTest::newRow("large object close to the camera") << "large object" << QVector<int>{};
    QTest::newRow("no change") << "none" << QVector<int>{};
}

void TestMotionCounting::lightChanges()
{
    QFETCH(QString, scenario);
    QFETCH(QVector<int>, lightChangePairs);
    // Between the largest share of a moving object and the smallest of a
    // change of light in these clips (the report of the change gives them).
    constexpr double share = 0.45;
    const QString path = lightVideo(scenario);
    const QString without = lightVideo(scenario, false);
    QVERIFY(!path.isEmpty() && !without.isEmpty());
    const auto frames = readAllFrames(path);

    AnalysisSettings counted = resultsOnlySettings();
    AnalysisSettings ignored = counted;
    ignored.lightChangeShare = share;
    ReferenceRules rules;
    rules.lightChangeShare = share;
    std::vector<PairActivity> expected;
    const cv::Mat expectedCounts = referenceCounts(frames, &expected, rules);
    for (const bool ahead : {false, true}) {
        const Run asMotion = analyse(path, counted, ahead);
        const Run run = analyse(path, ignored, ahead);
        QCOMPARE(run.state, JobState::Done);
        QString difference = firstRunDifference(run, expectedCounts, expected);
        QVERIFY2(difference.isEmpty(), qPrintable(difference));
        QVector<int> flagged;
        double largestShare = 0;
        for (int i = 0; i < run.pairs.size(); ++i) {
            if (run.pairs[i].lightChange)
                flagged << i;
            largestShare = std::max(largestShare, double(asMotion.pairs[i].movingPixels) / (width * height));
        }
        QCOMPARE(flagged, lightChangePairs);
        if (!ahead)
            qInfo("largest share of a pair that moved: %.3f", largestShare);
        if (lightChangePairs.isEmpty()) {
            // Motion of any size counts as it does without the setting.
            difference = firstDifference(run.counts, asMotion.counts);
            QVERIFY2(difference.isEmpty(), qPrintable(difference));
            QVERIFY(largestShare < share);
        } else {
            // Counted as motion, the change paints most of the picture.
            QVERIFY(cv::countNonZero(asMotion.counts) > width * height * 2 / 5);
            difference = firstDifference(run.counts, analyse(without, counted, ahead).counts);
            QVERIFY2(difference.isEmpty(), qPrintable(difference));
        }
    }
}

void TestMotionCounting::unfitSettingsFailTheRun_data()
{
    QTest::addColumn<int>("threshold");
    QTest::addColumn<double>("share");
    QTest::addColumn<CountingArea>("area"); // counted 1 x 1 with value 7: the callback throws
    QTest::addColumn<QString>("detail");

    const int threshold = defaultMotionThreshold;
    CountingArea thrown;
    thrown.counted = cv::Mat(1, 1, CV_8UC1, cv::Scalar(7));
    QTest::newRow("the area cannot be made") << threshold << 0.0 << thrown
                                             << "the rectangle 0,0 400x10 lies outside the 200x108 picture";
    CountingArea small;
    small.counted = cv::Mat(10, 20, CV_8UC1, cv::Scalar(1));
    QTest::newRow("counted pixels of another size")
        << threshold << 0.0 << small << "the counted pixels are 20x10, the pictures 200x108";
    CountingArea coloured;
    coloured.counted = cv::Mat(height, width, CV_8UC3, cv::Scalar::all(1));
    QTest::newRow("counted pixels in colour")
        << threshold << 0.0 << coloured << "the counted pixels are not one 8-bit value each";
    CountingArea outside;
    outside.zones = {cv::Rect(0, 0, 10, 10), cv::Rect(190, 100, 20, 8)};
    QTest::newRow("a zone beyond the picture")
        << threshold << 0.0 << outside << "zone 2 (190,100 20x8) lies outside the 200x108 picture";
    CountingArea empty;
    empty.zones = {cv::Rect(5, 5, 0, 3)};
    QTest::newRow("an empty zone") << threshold << 0.0 << empty << "zone 1 (5,5 0x3) lies outside the 200x108 picture";
    QTest::newRow("threshold 0") << 0 << 0.0 << CountingArea() << "the motion threshold 0 is outside 1 to 255";
    QTest::newRow("threshold 256") << 256 << 0.0 << CountingArea() << "the motion threshold 256 is outside 1 to 255";
    QTest::newRow("a share above 1") << threshold << 1.5 << CountingArea()
                                     << "the share of a change of light 1.5 is outside 0 to 1";
    QTest::newRow("a share that is no number")
        << threshold << std::numeric_limits<double>::quiet_NaN() << CountingArea()
        << "the share of a change of light nan is outside 0 to 1";
}

void TestMotionCounting::unfitSettingsFailTheRun()
{
    QFETCH(int, threshold);
    QFETCH(double, share);
    QFETCH(CountingArea, area);
    QFETCH(QString, detail);
    const QString path = boxVideo(false);
    QVERIFY(!path.isEmpty());
    AnalysisSettings settings = resultsOnlySettings();
    settings.motionThreshold = threshold;
    settings.lightChangeShare = share;
    if (!area.counted.empty() || !area.zones.empty()) {
        settings.countingArea = [area](int, int, QString* why) -> std::optional<CountingArea> {
            if (area.counted.total() == 1 && area.counted.at<uint8_t>(0, 0) == 7) {
                *why = QStringLiteral("the rectangle 0,0 400x10 lies outside the 200x108 picture");
                return std::nullopt;
            }
            return area;
        };
    }
    for (const bool ahead : {false, true}) {
        const Run run = analyse(path, settings, ahead);
        QCOMPARE(run.state, JobState::Failed);
        QCOMPARE(run.detail, detail);
        QCOMPARE(run.failure, VideoFailure::None);
        // Nothing mapped, nothing counted.
        QVERIFY(run.counts.empty());
        QVERIFY(!run.mapped);
        QVERIFY(run.pairs.isEmpty());
    }
}

QTEST_APPLESS_MAIN(TestMotionCounting)
#include "tst_motioncounting.moc"
