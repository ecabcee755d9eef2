/*
 * Checks how the activity of pairs of pictures is turned into a timeline of one entry a second,
 * and what is then drawn from that timeline: peaks, CSV rows, the strip image, the files beside a
 * map and motion events. The table-driven tests feed hand-made pairs to a TimelineBuilder, build
 * with a stated duration and compare shares, event counts and marked seconds. The later tests skip
 * the builder and start from a Timeline put together directly, so a failure there points at the
 * step after building. Qt Test runs a function ending in _data before its namesake, which then
 * runs once for each row.
 */
#include "app/batch/motionevents.h"
#include "app/batch/starttime.h"
#include "app/batch/timeline.h"
#include "platform/safefile.h"
#include "testsupport/fixtures.h"

#include <QImage>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>

#include <functional>

namespace {

constexpr qint64 pixels = 10000;

// Pairs of a clip at a constant rate: pair i ends with picture i + 1, at
// (i + 1) / rate seconds; moving(second) pixels moved during that second,
// and the first pair of every moving second starts an event.
QVector<PairActivity> steadyClip(int pictures, double rate, const std::function<qint64(int)>& moving,
                                 bool withTimes = true)
{
    // A clip of n pictures gives n - 1 pairs: 250 pictures at 25 a second end with a pair at 9.96
    // s, and the clip lasts 10 s only once the last picture's own 0.04 s is added.
    QVector<PairActivity> pairs;
    // Starts at -1 so that motion in second 0 also counts as a new event.
    int eventSecond = -1;
    for (int i = 1; i < pictures; ++i) {
        const double time = i / rate;
        // The small addition keeps a time that rounding left a hair below a whole second from
        // falling into the second before.
        const int second = int(time + 1e-9);
        PairActivity pair;
        // A time of -1 stands for a pair without a timestamp. Motion is still chosen by the true
        // time, so the same result is expected once the builder has placed the pairs by the frame
        // rate.
        pair.time = withTimes ? time : -1;
        pair.movingPixels = moving(second);
        pair.newEvents = pair.movingPixels > 0 && second != eventSecond ? 1 : 0;
        if (pair.newEvents)
            eventSecond = second;
        pairs << pair;
    }
    return pairs;
}

// Ten seconds at 25 pictures a second with a box moving in seconds 2 and 7
// (1 % and 2 % of the picture).
qint64 boxAtTwoAndSeven(int second)
{
    return second == 2 ? 100 : second == 7 ? 200 : 0;
}

QVector<double> sharesOf(const Timeline& timeline)
{
    QVector<double> shares;
    for (const TimelineSecond& second : timeline.seconds)
        shares << second.movingShare;
    return shares;
}

QVector<int> eventsOf(const Timeline& timeline)
{
    QVector<int> events;
    for (const TimelineSecond& second : timeline.seconds)
        events << second.newEvents;
    return events;
}

// Seconds count from 0, so -1 can stand for "no such second" in the data tables without clashing
// with a real one.
int orNone(const std::optional<int>& second)
{
    return second ? *second : -1;
}

// Makes a timeline without the builder. The duration is taken as given and not checked against the
// number of shares, and a second with a share above 0 gets one new event, however small the share.
Timeline timelineOf(double duration, const QVector<double>& shares)
{
    Timeline timeline;
    timeline.duration = duration;
    for (int second = 0; second < shares.size(); ++second)
        timeline.seconds << TimelineSecond{second, shares[second], shares[second] > 0 ? 1 : 0};
    return timeline;
}

} // namespace

// QTest::addColumn and QFETCH pass values through QVariant, which needs these types declared. The
// macro has to stand at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(QVector<PairActivity>)
Q_DECLARE_METATYPE(QVector<QVector<int>>)

class TestTimeline : public QObject
{
    Q_OBJECT

private slots:
    void build_data();
    void build();
    void quickPairsCoverTheirSeconds_data();
    void quickPairsCoverTheirSeconds();
    void peaksKeepShortBursts_data();
    void peaksKeepShortBursts();
    void csvRows();
    void strip();
    void filesBesideTheMap();
    void motionEventsByTheRules_data();
    void motionEventsByTheRules();
    void motionEventsNameTheirZones();
};

// In these rows a videoDuration of -1 means that none was stated, and -1 for first, last or
// busiest means that no second qualifies. The other durations are either taken as stated or
// replaced by the one the pictures give.
void TestTimeline::build_data()
{
    QTest::addColumn<QVector<PairActivity>>("pairs");
    QTest::addColumn<double>("frameRate");
    QTest::addColumn<double>("videoDuration");
    QTest::addColumn<double>("duration");
    QTest::addColumn<QVector<double>>("shares");
    QTest::addColumn<QVector<int>>("events");
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("last");
    QTest::addColumn<int>("busiest");

    const QVector<double> twoAndSeven{0, 0, 0.01, 0, 0, 0, 0, 0.02, 0, 0};
    const QVector<int> eventsTwoAndSeven{0, 0, 1, 0, 0, 0, 0, 1, 0, 0};
    QTest::newRow("motion in seconds 2 and 7 of 10 s at 25 fps")
        << steadyClip(250, 25, boxAtTwoAndSeven) << 25.0 << -1.0 << 10.0 << twoAndSeven << eventsTwoAndSeven << 2 << 7
        << 7;
    QTest::newRow("no timestamps: the frame rate places the pairs")
        << steadyClip(250, 25, boxAtTwoAndSeven, false) << 25.0 << -1.0 << 10.0 << twoAndSeven << eventsTwoAndSeven
        << 2 << 7 << 7;
    QTest::newRow("the video's own duration wins")
        << steadyClip(250, 25, boxAtTwoAndSeven) << 25.0 << 10.0 << 10.0 << twoAndSeven << eventsTwoAndSeven << 2 << 7
        << 7;
    // What a container says is weighed against its pictures.
    QTest::newRow("a stated duration shorter than a picture: the pictures' own")
        << steadyClip(250, 25, boxAtTwoAndSeven) << 25.0 << 1e-6 << 10.0 << twoAndSeven << eventsTwoAndSeven << 2 << 7
        << 7;
    // The last pair ends at 9.96 s, so a clip of 5 s would leave no place for the motion in second
    // 7.
    QTest::newRow("a stated duration that ends before the last picture: the pictures' own")
        << steadyClip(250, 25, boxAtTwoAndSeven) << 25.0 << 5.0 << 10.0 << twoAndSeven << eventsTwoAndSeven << 2 << 7
        << 7;
    // The stated 25 s are more than twice the pictures' 10 s but less than an hour beyond them, so
    // they stand, and the 15 seconds without pictures are expected as zeros, which resize()
    // appends.
    QVector<double> twoAndSevenOf25 = twoAndSeven;
    QVector<int> eventsTwoAndSevenOf25 = eventsTwoAndSeven;
    twoAndSevenOf25.resize(25);
    eventsTwoAndSevenOf25.resize(25);
    QTest::newRow("a partial video's longer duration stands")
        << steadyClip(250, 25, boxAtTwoAndSeven) << 25.0 << 25.0 << 25.0 << twoAndSevenOf25 << eventsTwoAndSevenOf25
        << 2 << 7 << 7;
    // A stated duration is dropped only when it passes both limits: 3611 s is above twice 10 s and
    // also above 10 s plus 3600 s.
    QTest::newRow("a duration more than twice the pictures and an hour beyond: the pictures' own")
        << steadyClip(250, 25, boxAtTwoAndSeven) << 25.0 << 3611.0 << 10.0 << twoAndSeven << eventsTwoAndSeven << 2
        << 7 << 7;
    // A duration like this must be rejected before it sets the number of seconds, as no list could
    // hold that many.
    QTest::newRow("a duration of 1e300: the pictures' own")
        << steadyClip(250, 25, boxAtTwoAndSeven) << 25.0 << 1e300 << 10.0 << twoAndSeven << eventsTwoAndSeven << 2 << 7
        << 7;
    // The pair at index i ends with picture i + 1, so the far times begin at 8.04 s, after the
    // motion of second 7. The expected duration of 10 s shows that those pairs neither stretch the
    // clip nor get lost at its end.
    QVector<PairActivity> farTimes = steadyClip(250, 25, boxAtTwoAndSeven);
    for (int i = 200; i < farTimes.size(); ++i)
        farTimes[i].time = 1e15 + i;
    QTest::newRow("pictures' times beyond a month are placed by the rate")
        << farTimes << 25.0 << -1.0 << 10.0 << twoAndSeven << eventsTwoAndSeven << 2 << 7 << 7;

    // 5 pictures a second for 5 s, then 50: counted at 25 a second, the
    // motion of second 7 would land in seconds 5 and 6 and the clip last 11 s.
    QVector<PairActivity> variable;
    // Gives 25 pairs up to 5 s, then 249 more up to 9.98 s. The moving ones are i = 100 to 149 of
    // the second loop, 50 pairs of 50 pixels, hence a share of 0.005 in second 7. The comparison
    // time == 7 is exact, because 100 / 50.0 is exactly 2.
    for (int i = 1; i <= 25; ++i)
        variable << PairActivity{i / 5.0, 0, 0};
    for (int i = 1; i < 250; ++i) {
        const double time = 5 + i / 50.0;
        variable << PairActivity{time, time >= 7 && time < 8 ? 50 : 0, time == 7 ? 1 : 0};
    }
    QVector<PairActivity> variableWithoutTimes = variable;
    for (PairActivity& pair : variableWithoutTimes)
        pair.time = -1;
    QTest::newRow("variable frame rate: timestamps, not the count")
        << variable << 25.0 << 10.0 << 10.0 << QVector<double>{0, 0, 0, 0, 0, 0, 0, 0.005, 0, 0}
        << QVector<int>{0, 0, 0, 0, 0, 0, 0, 1, 0, 0} << 7 << 7 << 7;
    // There are 275 pictures, so at 25 a second the clip lasts 11 s. The moving pairs end with
    // pictures 125 to 174, counted from 0, which is 5.00 s to 6.96 s: seconds 5 and 6 are filled
    // completely, at 0.005 each, and the earlier one is the busiest.
    QTest::newRow("variable frame rate without timestamps: the count misplaces it")
        << variableWithoutTimes << 25.0 << -1.0 << 11.0 << QVector<double>{0, 0, 0, 0, 0, 0.005, 0.005, 0, 0, 0, 0}
        << QVector<int>{0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0} << 5 << 6 << 5;

    // 9 of 10000 pixels are 0.0009 and 10 are 0.001. The smaller motion keeps its share and its
    // event in the timeline; the limit only decides which seconds count as first, last and
    // busiest.
    QTest::newRow("just under 0.1 % is no motion, 0.1 % is")
        << steadyClip(100, 10, [](int second) -> qint64 { return second == 3 ? 9 : second == 6 ? 10 : 0; }) << 10.0
        << -1.0 << 10.0 << QVector<double>{0, 0, 0, 0.0009, 0, 0, 0.001, 0, 0, 0}
        << QVector<int>{0, 0, 0, 1, 0, 0, 1, 0, 0, 0} << 6 << 6 << 6;
    QTest::newRow("the earliest of equally busy seconds")
        << steadyClip(50, 10, [](int second) -> qint64 { return second == 1 || second == 3 ? 300 : 0; }) << 10.0
        << -1.0 << 5.0 << QVector<double>{0, 0.03, 0, 0.03, 0} << QVector<int>{0, 1, 0, 1, 0} << 1 << 3 << 1;
    QTest::newRow("no motion") << steadyClip(40, 10, [](int) -> qint64 { return 0; }) << 10.0 << -1.0 << 4.0
                               << QVector<double>{0, 0, 0, 0} << QVector<int>{0, 0, 0, 0} << -1 << -1 << -1;
    // A started second gets an entry of its own, so 2.5 s make three.
    QTest::newRow("no pairs: the seconds of the video's duration")
        << QVector<PairActivity>() << 25.0 << 2.5 << 2.5 << QVector<double>{0, 0, 0} << QVector<int>{0, 0, 0} << -1
        << -1 << -1;
    QTest::newRow("no pairs, no duration") << QVector<PairActivity>() << 0.0 << -1.0 << 0.0 << QVector<double>()
                                           << QVector<int>() << -1 << -1 << -1;
    // 49 pairs are 50 pictures, which at the fallback of 25 a second last 2 s. All pixels move, so
    // the share is 1, while the event counts stay 0: events come from the pairs and are not
    // derived from motion.
    QTest::newRow("neither timestamps nor a rate: 25 a second")
        << QVector<PairActivity>(49, PairActivity{-1, 10000, 0}) << 0.0 << -1.0 << 2.0 << QVector<double>{1, 1}
        << QVector<int>{0, 0} << 0 << 1 << 0;
}

void TestTimeline::build()
{
    QFETCH(QVector<PairActivity>, pairs);
    QFETCH(double, frameRate);
    QFETCH(double, videoDuration);
    QFETCH(double, duration);
    QFETCH(QVector<double>, shares);
    QFETCH(QVector<int>, events);
    QFETCH(int, first);
    QFETCH(int, last);
    QFETCH(int, busiest);

    TimelineBuilder builder(pixels, frameRate);
    for (const PairActivity& pair : pairs)
        builder.add(pair);
    // The duration is handed over only after the last pair, when it can be weighed against the
    // pictures' times.
    const Timeline timeline = builder.build(videoDuration);
    QVERIFY2(qAbs(timeline.duration - duration) < 1e-9, qPrintable(QString::number(timeline.duration, 'g', 12)));
    const QVector<double> actualShares = sharesOf(timeline);
    // The sizes are compared first because the loop below indexes both lists; a failed QCOMPARE
    // leaves the function.
    QCOMPARE(actualShares.size(), shares.size());
    for (int second = 0; second < shares.size(); ++second) {
        QVERIFY2(qAbs(actualShares[second] - shares[second]) < 1e-4,
                 qPrintable(QStringLiteral("second %1: %2").arg(second).arg(actualShares[second])));
        QCOMPARE(timeline.seconds[second].second, second);
    }
    QCOMPARE(eventsOf(timeline), events);
    QCOMPARE(orNone(firstMotion(timeline)), first);
    QCOMPARE(orNone(lastMotion(timeline)), last);
    QCOMPARE(orNone(busiestSecond(timeline)), busiest);
}

// In this mode a pair stands for the whole stretch since the pair before it, or since 0 for the
// first one. The stretch stops short of its end: a pair that ends at 6 s adds nothing to second 6.
// New events are counted once, in the second where the stretch begins. Seconds after the last pair
// stay 0.
void TestTimeline::quickPairsCoverTheirSeconds_data()
{
    QTest::addColumn<QVector<PairActivity>>("pairs");
    QTest::addColumn<QVector<double>>("shares");
    QTest::addColumn<QVector<int>>("events");

    // Key pictures every 2 s of a 10 s video (its duration): the pair of
    // 4 s to 6 s saw 3 % of the pixels move.
    QTest::newRow("every 2 s, motion from 4 s to 6 s")
        << QVector<PairActivity>{{2, 0, 0}, {4, 0, 0}, {6, 300, 1}, {8, 0, 0}}
        << QVector<double>{0, 0, 0, 0, 0.03, 0.03, 0, 0, 0, 0} << QVector<int>{0, 0, 0, 0, 1, 0, 0, 0, 0, 0};
    QTest::newRow("the first pair covers the video's start")
        << QVector<PairActivity>{{2, 100, 1}, {4, 0, 0}} << QVector<double>{0.01, 0.01, 0, 0, 0, 0, 0, 0, 0, 0}
        << QVector<int>{1, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    // Second 1 is half in the first pair, half in the second: the mean.
    QTest::newRow("every 1.5 s: the seconds each pair reaches into")
        << QVector<PairActivity>{{1.5, 0, 0}, {3, 200, 2}, {4.5, 100, 0}}
        << QVector<double>{0, 0.01, 0.02, 0.01, 0.01, 0, 0, 0, 0, 0} << QVector<int>{0, 2, 0, 0, 0, 0, 0, 0, 0, 0};
    // The three pairs cover 0 to 0.5 s, 0.5 to 0.9 s and 0.9 to 1.2 s, so all reach into second 0.
    // Its share is the plain mean (0.01 + 0.03 + 0) / 3, not weighted by how long each pair lasts
    // within the second. Second 1 is reached only by the still third pair.
    QTest::newRow("pairs closer than a second share it")
        << QVector<PairActivity>{{0.5, 100, 1}, {0.9, 300, 0}, {1.2, 0, 0}}
        << QVector<double>{0.04 / 3, 0, 0, 0, 0, 0, 0, 0, 0, 0} << QVector<int>{1, 0, 0, 0, 0, 0, 0, 0, 0, 0};
}

void TestTimeline::quickPairsCoverTheirSeconds()
{
    QFETCH(QVector<PairActivity>, pairs);
    QFETCH(QVector<double>, shares);
    QFETCH(QVector<int>, events);

    TimelineBuilder builder(pixels, 25);
    // Switched on before the first pair is added, since it changes how pairs are laid over the
    // seconds.
    builder.spreadOverPairs(true);
    for (const PairActivity& pair : pairs)
        builder.add(pair);
    // The video lasts 10 s in these rows, which is why each expects ten entries even where the
    // last pair ends at 1.2 s.
    const Timeline timeline = builder.build(10);
    const QVector<double> actualShares = sharesOf(timeline);
    QCOMPARE(actualShares.size(), shares.size());
    for (int second = 0; second < shares.size(); ++second)
        QVERIFY2(qAbs(actualShares[second] - shares[second]) < 1e-9,
                 qPrintable(QStringLiteral("second %1: %2").arg(second).arg(actualShares[second])));
    QCOMPARE(eventsOf(timeline), events);
}

void TestTimeline::peaksKeepShortBursts_data()
{
    QTest::addColumn<int>("seconds");
    QTest::addColumn<int>("burst");
    QTest::addColumn<int>("maxPoints");
    QTest::addColumn<int>("points");
    QTest::addColumn<int>("burstPoint");

    // Each point stands for 360 seconds, and 43210 / 360 is just over 120, so the burst belongs to
    // point 120.
    QTest::newRow("a day folded into 240 points") << 86400 << 43210 << 240 << 240 << 120;
    QTest::newRow("fewer seconds than points") << 10 << 7 << 240 << 10 << 7;
    // 1000 seconds do not divide evenly into 7 points; the last second must still land in the last
    // point, 6, and not beyond it.
    QTest::newRow("the last second") << 1000 << 999 << 7 << 7 << 6;
}

void TestTimeline::peaksKeepShortBursts()
{
    QFETCH(int, seconds);
    QFETCH(int, burst);
    QFETCH(int, maxPoints);
    QFETCH(int, points);
    QFETCH(int, burstPoint);

    // A point has to carry the highest share of its seconds. A mean over 360 seconds would shrink
    // the burst of 0.3 to about 0.0009 and fail the comparison.
    QVector<double> shares(seconds, 0.0001);
    shares[burst] = 0.3;
    const QVector<double> peaks = timelinePeaks(timelineOf(seconds, shares), maxPoints);
    QCOMPARE(peaks.size(), points);
    for (int point = 0; point < points; ++point)
        QCOMPARE(peaks[point], point == burstPoint ? 0.3 : 0.0001);
}

void TestTimeline::csvRows()
{
    // Shares are written rounded to six decimals, so 0.0123456 becomes 0.012346. The new_events
    // column holds the 1 that timelineOf gives to seconds with a share above 0.
    const Timeline timeline = timelineOf(2.4, {0, 0.0123456, 1});
    QCOMPARE(timelineCsv(timeline), QByteArray("second,moving_share,new_events\n"
                                               "0,0.000000,0\n"
                                               "1,0.012346,1\n"
                                               "2,1.000000,1\n"));
    // An empty timeline still gives the header line.
    QCOMPARE(timelineCsv(Timeline()), QByteArray("second,moving_share,new_events\n"));
}

void TestTimeline::strip()
{
    // What the strip is told of each second: its share, whether it counts
    // as one with motion, whether it held a change of light.
    Timeline timeline = timelineOf(3.5, {0, timelineMotionShare / 2, timelineMotionShare, 0.25});
    // The strip keeps only whether there was a change of light, so a count of 2 becomes a plain
    // yes.
    timeline.seconds[2].lightChanges = 2;
    const TimelineStrip plain = timelineStrip(timeline);
    QCOMPARE(plain.duration, 3.5);
    QCOMPARE(plain.seconds.size(), 4);
    for (int second = 0; second < 4; ++second) {
        QCOMPARE(plain.seconds[second].movingShare, timeline.seconds[second].movingShare);
        // Second 1 has half the motion share and second 2 exactly that share, so the limit itself
        // counts as motion.
        QCOMPARE(plain.seconds[second].motion, second >= 2);
        QCOMPARE(plain.seconds[second].lightChange, second == 2);
    }
    QVERIFY(!plain.clockStart);
    // With the recording's start, the ticks go by the camera's clock.
    QCOMPARE(timelineStrip(timeline, QStringLiteral("2024-05-01T23:59:50")).clockStart,
             wallClockSeconds(QStringLiteral("2024-05-01T23:59:50")));
    // A start that cannot be read as a time leaves the clock unset, as if none had been given.
    QVERIFY(!timelineStrip(timeline, QStringLiteral("no time")).clockStart);
}

void TestTimeline::filesBesideTheMap()
{
    QTemporaryDir temporary;
    QVERIFY(temporary.isValid());
    const QString map = QDir(temporary.path()).filePath("clip.jpg");
    const FilePath mapPath = FilePath::fromText(map);
    const Timeline timeline = timelineOf(3, {0, 0.5, 0});

    const QByteArray folder = QFile::encodeName(temporary.path());
    // The file writer takes a folder and a name within it, so the folder and the separator after
    // it are cut off the full path.
    auto writeSafely = [&](const FilePath& path, const QByteArray& bytes, QString* cause) {
        return writeFileSafely(folder, path.bytes().mid(folder.size() + 1), bytes, true, cause) == SafeWrite::Written;
    };
    QString error;
    QVERIFY2(writeTimelineFiles(mapPath, timeline, 640, QString(), writeSafely, &error), qPrintable(error));
    QCOMPARE(timelineCsvPath(mapPath).display(), map + ".timeline.csv");
    QCOMPARE(timelinePngPath(mapPath).display(), map + ".timeline.png");
    QCOMPARE(fixtures::readFile(map + ".timeline.csv"), timelineCsv(timeline));
    const QImage strip(map + ".timeline.png");
    QCOMPARE(strip.size(), QSize(640, timelineHeight));
    // An image read back from a PNG may come in another pixel format, so it is converted before
    // the two are compared.
    QCOMPARE(strip.convertToFormat(QImage::Format_RGB32), renderTimelineStrip(timelineStrip(timeline), 640));

    // A writer that fails: the error names the file and the cause.
    QByteArray refusedPath;
    auto refuse = [&](const FilePath& path, const QByteArray&, QString* cause) {
        // Holds the path of the latest call. Finding the CSV there afterwards shows that nothing
        // more was attempted once the CSV had failed.
        refusedPath = path.bytes();
        *cause = QStringLiteral("disk full");
        return false;
    };
    QVERIFY(!writeTimelineFiles(mapPath, timeline, 640, QString(), refuse, &error));
    QCOMPARE(refusedPath, QFile::encodeName(map + ".timeline.csv"));
    QCOMPARE(error, QStringLiteral("clip.jpg.timeline.csv: disk full"));
}

// Events as [start, end) pairs with their peak second.
using EventSpans = QVector<QVector<int>>;

// An event runs from its first moving second to the one after its last, so {2, 4, 3} covers
// seconds 2 and 3 and peaks in 3. Gap is the longest run of still seconds that an event may
// bridge, and minimum the fewest seconds it must span.
void TestTimeline::motionEventsByTheRules_data()
{
    QTest::addColumn<QVector<double>>("shares");
    QTest::addColumn<double>("share");
    QTest::addColumn<int>("gap");
    QTest::addColumn<int>("minimum");
    QTest::addColumn<EventSpans>("events"); // start, end, peak second

    const double m = timelineMotionShare;
    // Seconds 4, 5 and 6 are still between the bursts, so a gap of 2 keeps them apart and a gap of
    // 3 joins them. The second burst has two equal peaks, and the earlier one, second 7, is
    // expected.
    const QVector<double> bursts{0, 0, 0.02, 0.05, 0, 0, 0, 0.03, 0.03, 0};
    QTest::newRow("no motion") << QVector<double>(10, 0.0) << m << 2 << 1 << EventSpans{};
    QTest::newRow("two bursts three seconds apart")
        << bursts << m << 2 << 1 << EventSpans{{2, 4, 3}, {7, 9, 7}};
    QTest::newRow("a gap of three joins them") << bursts << m << 3 << 1 << EventSpans{{2, 9, 3}};
    QTest::newRow("no gap joins nothing")
        << QVector<double>{0.01, 0, 0.01, 0.01} << m << 0 << 1 << EventSpans{{0, 1, 0}, {2, 4, 2}};
    QTest::newRow("a gap of one second joins")
        << QVector<double>{0.01, 0, 0.01, 0.01} << m << 1 << 1 << EventSpans{{0, 4, 0}};
    // Seconds 0 to 2 span three seconds although only two of them moved, which meets the minimum.
    // The lone second 6 is too far away to join and too short to stand.
    QTest::newRow("the minimum counts the joined gap")
        << QVector<double>{0.01, 0, 0.01, 0, 0, 0, 0.01} << m << 1 << 3 << EventSpans{{0, 3, 0}};
    QTest::newRow("shorter than the minimum is left out, numbers follow")
        << QVector<double>{0.01, 0, 0, 0, 0.01, 0.01} << m << 1 << 2 << EventSpans{{4, 6, 4}};
    QTest::newRow("just under the share is no motion")
        << QVector<double>{m * 0.99, m, 0, 0, 0, m * 0.99} << m << 2 << 1 << EventSpans{{1, 2, 1}};
    // With the limit at 0.04 only second 3, at 0.05, is left, so the event also shrinks at its
    // start.
    QTest::newRow("a higher share leaves the small burst out")
        << bursts << 0.04 << 2 << 1 << EventSpans{{3, 4, 3}};
    QTest::newRow("the earliest of equal peaks")
        << QVector<double>{0.2, 0.3, 0.3, 0.1} << m << 2 << 1 << EventSpans{{0, 4, 1}};
    // The end may equal the number of seconds: no still second is needed to close an event.
    QTest::newRow("motion to the last second") << QVector<double>{0, 0.01, 0.01} << m << 2 << 1 << EventSpans{{1, 3, 1}};
}

void TestTimeline::motionEventsByTheRules()
{
    QFETCH(QVector<double>, shares);
    QFETCH(double, share);
    QFETCH(int, gap);
    QFETCH(int, minimum);
    QFETCH(EventSpans, events);

    const QVector<MotionEvent> found = motionEvents(timelineOf(shares.size(), shares), EventRules{share, gap, minimum});
    EventSpans spans;
    for (int i = 0; i < found.size(); ++i) {
        // Numbers run from 1 without holes, because events below the minimum are dropped before
        // numbering.
        QCOMPARE(found[i].number, i + 1);
        QCOMPARE(found[i].peakShare, shares[found[i].peakSecond]);
        spans << QVector<int>{found[i].start, found[i].end, found[i].peakSecond};
    }
    QCOMPARE(spans, events);
}

void TestTimeline::motionEventsNameTheirZones()
{
    // Three still seconds part the motion, and the default rules are expected not to bridge them:
    // one event covers seconds 0 and 1, the other second 5.
    Timeline timeline = timelineOf(6, {0.01, 0.01, 0, 0, 0, 0.01});
    timeline.zoneNames = QStringList{"door", "gate", "road"};
    // A second's zones are matched to zoneNames by index, so each list needs three entries before
    // the lines below fill some of them.
    for (TimelineSecond& second : timeline.seconds)
        second.zones.resize(3);
    timeline.seconds[1].zones[2].movingShare = 0.5;  // road, first event
    timeline.seconds[0].zones[0].movingShare = 0.0005; // too little of the door
    timeline.seconds[5].zones[0].movingShare = 0.01; // door, second event
    timeline.seconds[5].zones[1].movingShare = 0.02;
    const QVector<MotionEvent> events = motionEvents(timeline, EventRules());
    QCOMPARE(events.size(), 2);
    QCOMPARE(events[0].zones, QStringList{"road"});
    // Names come in the order of zoneNames, not by share: door is first although gate moved more.
    QCOMPARE(events[1].zones, (QStringList{"door", "gate"}));
}

// Runs with a QCoreApplication only, so drawing and saving the strip must work without a GUI
// application.
QTEST_GUILESS_MAIN(TestTimeline)
#include "tst_timeline.moc"
