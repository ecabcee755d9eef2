/*
 * Tests how a video gets its wall clock start, from its path or its creation_time tag, and how
 * recorded hours, motion and events are placed by it. The table tests and the calendar test call
 * the library directly. The end-to-end tests draw clips with motion in chosen seconds, run the
 * batch program on them in a temporary folder and read its reports back. Within such a test the
 * map folder carries the records from run to run, so the order of the runs matters: the first
 * fills it, a re-run must agree with it, and --report-only must say the same without the archive.
 */
#include "app/batch/calendar.h"
#include "app/batch/starttime.h"
#include "testsupport/batchrun.h"
#include "testsupport/fixtures.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <optional>

using Outcome = StartTimePattern::Outcome;
// Lets the outcome be a column of a data table, stored by addColumn() and read back by QFETCH with
// its own type.
Q_DECLARE_METATYPE(Outcome)

namespace {

// The macro comes from the build and has to expand to a string literal, since QStringLiteral takes
// nothing else.
const QString program = QStringLiteral(STIRGRAM_BATCH_PROGRAM);

using Run = BatchRun;

Run runBatch(const QStringList& arguments)
{
    return runBatchProgram(program, arguments);
}

// 10 s at 25 pictures a second of a box that stands still except in the
// given seconds, when it moves right by 3 pixels a picture.
testvideo::VideoStream boxMovingIn(const QVector<int>& seconds, const QString& codec = QStringLiteral("ffv1"))
{
    // 250 pictures are 10 s at 25 a second, so picture i lies in second i / 25 by whole division.
    QVector<int> left(250);
    int x = 10;
    for (int i = 0; i < left.size(); ++i) {
        // A moving second carries the box 75 pixels on, and it stays where it stopped. For {2, 7,
        // 8} the left edge goes from 10 to 85 in second 2, to 160 in second 7 and to 235 in second
        // 8. The box is 24 wide, so its right edge ends at 259, inside the 320 of the picture;
        // more moving seconds have to keep within that width too.
        x += seconds.contains(i / 25) ? 3 : 0;
        left[i] = x;
    }
    testvideo::VideoStream stream;
    stream.codec = codec;
    stream.width = 320;
    stream.height = 120;
    stream.fps = 25;
    stream.frames = left.size();
    // The positions are captured by value because the stream is drawn after this function has
    // returned.
    stream.draw = [left](int frame, testvideo::Picture& picture) {
        picture.fillLuma([&](int px, int py) {
            return uint8_t(px >= left[frame] && px < left[frame] + 24 && py >= 40 && py < 70 ? 220 : 40);
        });
    };
    return stream;
}

// Makes the missing folders, writes the clip and returns its path, or an empty string after a
// warning on failure. Callers check for the empty string, so that a clip that could not be written
// fails the test at once and not later in a report.
QString written(const QString& path, const testvideo::VideoStream& stream, const QMap<QString, QString>& tags = {})
{
    QString error;
    if (!QDir().mkpath(QFileInfo(path).path())
        || !testvideo::writeVideo(path, {testvideo::Stream::video(stream)}, QString(), &error, tags)) {
        qWarning("cannot write %s: %s", qPrintable(path), qPrintable(error));
        return QString();
    }
    return path;
}

QHash<QString, QJsonObject> rowsByName(const QString& jsonReport)
{
    QHash<QString, QJsonObject> rows;
    // The key is the bare file name, so of two videos with one name in different folders the row
    // listed later replaces the earlier. A report that is missing or not JSON gives an empty hash.
    for (const QJsonValue& value : QJsonDocument::fromJson(fixtures::readFile(jsonReport)).object().value("videos").toArray())
        rows.insert(QFileInfo(value.toObject().value("path").toString()).fileName(), value.toObject());
    return rows;
}

// The page's data: what its script is handed.
QJsonObject pageData(const QString& page)
{
    const QString text = QString::fromUtf8(fixtures::readFile(page));
    // The capture stops at the first "<", so this relies on the page's JSON holding none. Without
    // a match the capture is empty and the result is an empty object, which the callers' size and
    // value checks then reject.
    const QRegularExpressionMatch data =
        QRegularExpression(QStringLiteral("id=\"report-data\">([^<]*)</script>")).match(text);
    return QJsonDocument::fromJson(data.captured(1).toUtf8()).object();
}

// A camera's grid as "hour from its first day: seconds/motion/videos".
QString cells(const QJsonObject& camera)
{
    // The page packs a camera's hours into one flat array, four numbers to an hour:
    // [23,5,1,1,24,5,1,1] becomes "23:5/1/1 24:5/1/1". The hour runs on past 23 for later days, so
    // 25 is 1:00 on the second day.
    const QJsonArray hours = camera.value("hours").toArray();
    QStringList texts;
    for (int i = 0; i + 3 < hours.size(); i += 4)
        texts << QStringLiteral("%1:%2/%3/%4")
                     .arg(hours[i].toInt())
                     .arg(hours[i + 1].toInt())
                     .arg(hours[i + 2].toInt())
                     .arg(hours[i + 3].toInt());
    return texts.join(QLatin1Char(' '));
}

} // namespace

class TestCalendar : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls a slot ending in _data first to fill the table, then the slot of the same name
    // once for each row. The pairing is by name, so both have to be renamed together.
    void pattern_data();
    void pattern();
    void creationTime_data();
    void creationTime();
    void hoursAcrossMidnight();
    void hourlyTreeEndToEnd();
    void creationTimeEndToEnd();
    void eventsEndToEnd();
};

void TestCalendar::pattern_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QString>("path");
    QTest::addColumn<Outcome>("outcome");
    QTest::addColumn<QString>("start");

    // "*" also spans slashes, as the "deeper folders" row needs: there it stands for "site/cam1".
    const QString recorder = QStringLiteral("*/%Y-%m-%d/%H.mp4");
    QTest::newRow("recorder's hour") << recorder << "cam1/2024-05-01/08.mp4" << Outcome::Found << "2024-05-01T08:00:00";
    QTest::newRow("deeper folders") << recorder << "site/cam1/2024-05-01/23.mp4" << Outcome::Found
                                    << "2024-05-01T23:00:00";
    QTest::newRow("leap day") << recorder << "cam1/2024-02-29/00.mp4" << Outcome::Found << "2024-02-29T00:00:00";
    // The path has the pattern's shape but its numbers make no date. That outcome is kept apart
    // from NoMatch, because the program counts the two separately in its closing message.
    QTest::newRow("no such day") << recorder << "cam1/2024-02-30/08.mp4" << Outcome::ImpossibleDate << "";
    QTest::newRow("no 29 February") << recorder << "cam1/2023-02-29/08.mp4" << Outcome::ImpossibleDate << "";
    QTest::newRow("hour 24") << recorder << "cam1/2024-05-01/24.mp4" << Outcome::ImpossibleDate << "";
    QTest::newRow("another suffix") << recorder << "cam1/2024-05-01/08.avi" << Outcome::NoMatch << "";
    QTest::newRow("not a date") << recorder << "cam1/notes/08.mp4" << Outcome::NoMatch << "";
    // Fields have a fixed width: "%m" wants two digits, so "5" is no match and is not read as May.
    QTest::newRow("one digit short") << recorder << "cam1/2024-5-01/08.mp4" << Outcome::NoMatch << "";
    QTest::newRow("a clock reset to 1970 is a start") << recorder << "cam1/1970-01-01/00.mp4" << Outcome::Found
                                                      << "1970-01-01T00:00:00";
    // The rows around here pin the range of years: 1970 and 2200 are accepted, 1969 and 9999 are
    // refused as impossible although the calendar has them.
    QTest::newRow("1969 is no start") << recorder << "cam1/1969-12-31/23.mp4" << Outcome::ImpossibleDate << "";
    QTest::newRow("2200 is a start") << recorder << "cam1/2200-12-31/23.mp4" << Outcome::Found << "2200-12-31T23:00:00";
    QTest::newRow("9999 is no start") << recorder << "cam1/9999-12-31/23.mp4" << Outcome::ImpossibleDate << "";
    const QString trail = QStringLiteral("*_%Y%m%d_%H%M%S.*");
    QTest::newRow("trail camera") << trail << "card/IMG_20240501_235959.MP4" << Outcome::Found << "2024-05-01T23:59:59";
    QTest::newRow("second 60") << trail << "IMG_20240501_235960.MP4" << Outcome::ImpossibleDate << "";
    // Characters of the pattern other than "*" and the % fields stand for themselves. Were the dot
    // passed on as a regular expression's dot, "2024x05x01" would match.
    QTest::newRow("a dot is a dot") << QStringLiteral("%Y.%m.%d") << "2024x05x01" << Outcome::NoMatch << "";
    // "%%" stands for one percent sign. The pattern has no time fields, so the start falls on
    // midnight.
    QTest::newRow("percent sign") << QStringLiteral("%Y%m%d_100%%.mkv") << "20240501_100%.mkv" << Outcome::Found
                                  << "2024-05-01T00:00:00";
    // Fields are told apart by their letter, not their place, and seconds that the pattern leaves
    // out are 0.
    QTest::newRow("fields in any order") << QStringLiteral("%d.%m.%Y %H-%M.mkv") << "01.05.2024 08-30.mkv"
                                         << Outcome::Found << "2024-05-01T08:30:00";
}

void TestCalendar::pattern()
{
    QFETCH(QString, pattern);
    QFETCH(QString, path);
    QFETCH(Outcome, outcome);
    QFETCH(QString, start);
    QString error;
    const std::optional<StartTimePattern> parsed = StartTimePattern::parse(pattern, &error);
    // This has to come before the match: it ends the test when the pattern was refused, and
    // reading an empty optional is undefined.
    QVERIFY2(parsed, qPrintable(error));
    const StartTimePattern::Match match = parsed->match(path);
    QCOMPARE(match.outcome, outcome);
    QCOMPARE(match.start, start);
}

void TestCalendar::creationTime_data()
{
    QTest::addColumn<QString>("tag");
    QTest::addColumn<QString>("start");
    // As written: the zone and the fraction are left out, not applied.
    QTest::newRow("MP4's form") << "2024-05-01T08:00:00.000000Z" << "2024-05-01T08:00:00";
    // Applying the zone would give 21:30 in UTC. The expected 23:30 is the clock time as the tag
    // spells it.
    QTest::newRow("with a zone") << "2024-05-01T23:30:00+02:00" << "2024-05-01T23:30:00";
    QTest::newRow("with a blank") << "2024-05-01 08:00:05" << "2024-05-01T08:00:05";
    QTest::newRow("impossible") << "2024-02-30T08:00:00Z" << "";
    // MP4 counts its times from the start of 1904, so a zero in the file reads as this date. It
    // has to come out as no start rather than put the video in 1904.
    QTest::newRow("an MP4 clock never set") << "1904-01-01T00:00:00.000000Z" << "";
    QTest::newRow("the last second of 9999") << "9999-12-31T23:59:59Z" << "";
    // A tag without a date, an impossible one and a missing one all give the empty string; the
    // caller is not told which it was.
    QTest::newRow("no date") << "yesterday" << "";
    QTest::newRow("none") << "" << "";
}

void TestCalendar::creationTime()
{
    QFETCH(QString, tag);
    QFETCH(QString, start);
    QCOMPARE(startFromCreationTime(tag), start);
}

void TestCalendar::hoursAcrossMidnight()
{
    // 23:59:30 for 90 s with motion in seconds 0, 29 and 30 to 40.
    BatchItem item;
    item.relativePath = FilePath("cam1/2024-05-01/235930.mp4");
    item.figures.start = QStringLiteral("2024-05-01T23:59:30");
    Timeline timeline;
    timeline.duration = 90;
    // 90 seconds from 23:59:30 leave seconds 0 to 29 before midnight and 30 to 89 after it. Motion
    // in 0 and 29 gives the first hour 2 moving seconds, and 30 to 39 give the next hour 10.
    // Seconds 29 and 30 touch, so one run of motion has to be split at midnight.
    for (int second = 0; second < 90; ++second)
        timeline.seconds << TimelineSecond{second, second == 0 || second == 29 || (second >= 30 && second < 40) ? 0.1 : 0.0, 0};
    item.figures.activity = summariseTimeline(timeline);
    BatchItem unknown = item; // without a start: in no hour
    unknown.figures.start.clear();
    BatchItem old = item;     // from a record without runs: recorded, motion unknown
    old.relativePath = FilePath("cam2/a.mp4");
    old.figures.activity->motionRuns.reset();

    // Three items but two cameras: the one without a start shares cam1's folder. Had it been
    // counted, cam1's seconds below would be higher.
    const QVector<CameraCalendar> calendar = archiveCalendar({item, unknown, old});
    QCOMPARE(calendar.size(), 2);
    QCOMPARE(calendar[0].name, QStringLiteral("cam1"));
    // Hours are numbered through from one day to the next, so the hour after 23:00 is simply hour
    // + 1 and midnight needs no special key. The test takes its number from the same clock
    // function and assumes no time zone.
    const qint64 hour = *wallClockSeconds(QStringLiteral("2024-05-01T23:00:00")) / 3600;
    QCOMPARE(calendar[0].hours.keys(), (QList<qint64>{hour, hour + 1}));
    QCOMPARE(calendar[0].hours[hour].seconds, 30);
    QCOMPARE(calendar[0].hours[hour].motionSeconds, 2);
    QCOMPARE(calendar[0].hours[hour + 1].seconds, 60);
    QCOMPARE(calendar[0].hours[hour + 1].motionSeconds, 10);
    // With its motion unknown, the old video adds to the count of videos but not to the seconds.
    // Otherwise its hour would look like a recorded one without motion.
    QCOMPARE(calendar[1].hours[hour].seconds, 0);
    QCOMPARE(calendar[1].hours[hour].videos, 1);
    QCOMPARE(hoursOf(item).first, hour);
    QCOMPARE(hoursOf(item).last, hour + 1);
    // The camera comes from the path, its first folder here, and does not depend on a start. A
    // video at the root has no folder and so an empty camera name.
    QCOMPARE(cameraOf(unknown), QStringLiteral("cam1"));
    BatchItem atRoot;
    atRoot.relativePath = FilePath("a.mp4");
    QCOMPARE(cameraOf(atRoot), QString());
}

void TestCalendar::hourlyTreeEndToEnd()
{
    QTemporaryDir temporary;
    QVERIFY(temporary.isValid());
    const QDir base(temporary.path());
    // One recorder's files named by date and time, one across midnight,
    // one on a day that does not exist and one that no pattern names.
    const struct
    {
        const char* path;
        // Seconds with motion, as boxMovingIn() takes them. The two cam1 videos that get no start
        // move as well, so counting either of them would change the expected grid.
        QVector<int> motion;
    } tree[] = {{"archive/cam1/2024-05-01/235955.mkv", {2, 7}},
                {"archive/cam1/2024-05-02/010000.mkv", {}},
                {"archive/cam1/2024-02-30/010000.mkv", {2}},
                {"archive/cam1/misc/clip.mkv", {2}},
                {"archive/cam2/2024-05-02/003000.mkv", {2, 7}}};
    for (const auto& video : tree)
        QVERIFY(!written(base.filePath(QLatin1String(video.path)), boxMovingIn(video.motion)).isEmpty());
    const QStringList common{"--start-time-from", "*/%Y-%m-%d/%H%M%S.mkv", "--output", base.filePath("maps")};
    // The pattern is tried on paths below the archive folder, so "*" stands for the camera. Paths
    // it cannot date do not fail the run: the exit status stays 0 and the closing message counts
    // them.
    const Run run = runBatch(common + QStringList{"--report", base.filePath("report.json"), base.filePath("archive")});
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    QVERIFY2(run.err.contains(QLatin1String("; 1 path did not match --start-time-from; 1 path named an impossible date")),
             qPrintable(run.err));

    const QHash<QString, QJsonObject> rows = rowsByName(base.filePath("report.json"));
    const QJsonObject night = rows.value("235955.mkv");
    QCOMPARE(night.value("start").toString(), QStringLiteral("2024-05-01T23:59:55"));
    // Second 2 of a video that starts at 23:59:55 is 23:59:57, and second 7 is 00:00:02 on the
    // next day, so the date has to be carried over.
    QCOMPARE(night.value("first_motion_at").toString(), QStringLiteral("2024-05-01T23:59:57"));
    QCOMPARE(night.value("last_motion_at").toString(), QStringLiteral("2024-05-02T00:00:02"));
    // The box moves alike in both seconds, so either may be the busiest. They lie on different
    // days, hence only the part of the date they share is checked.
    QVERIFY(night.value("busiest_at").toString().startsWith(QLatin1String("2024-05-0")));
    const QJsonObject still = rows.value("010000.mkv");
    QVERIFY(still.value("first_motion_at").isNull());
    // A default QJsonValue is null, while a missing key reads as undefined and would not be equal.
    // So the row has to carry "start" with the value null.
    QCOMPARE(rows.value("clip.mkv").value("start"), QJsonValue());
    QCOMPARE(rows.value("003000.mkv").value("start").toString(), QStringLiteral("2024-05-02T00:30:00"));

    // The grids of the page, made in the run and again from the records
    // alone: cam1 from 2024-05-01, with 5 s and one second of motion on
    // either side of midnight and a still hour at 1:00; cam2 from
    // 2024-05-02. The video on 30 February is in no hour.
    const QString expectedCam1 = QStringLiteral("23:5/1/1 24:5/1/1 25:10/0/1");
    const QString expectedCam2 = QStringLiteral("0:10/2/1");
    // Days are counted like the hours, as whole days of the same clock. Each camera's grid starts
    // at its own first day, which is why cam2's video of 00:30 on 2 May is at hour 0 while cam1's
    // hour of that time is 24.
    const qint64 firstDay = *wallClockSeconds(QStringLiteral("2024-05-01T00:00:00")) / 86400;
    QVERIFY2(runBatch(common + QStringList{"--report", base.filePath("page.html"), base.filePath("archive")}).exitCode == 0,
             "re-run");
    // No pattern is given here, so the starts can only come from the records that the earlier runs
    // left in the map folder.
    QVERIFY2(runBatch({"--report-only", "--output", base.filePath("maps"), "--report", base.filePath("only.html")})
                     .exitCode == 0,
             "report only");
    for (const char* page : {"page.html", "only.html"}) {
        const QJsonArray cameras = pageData(base.filePath(QLatin1String(page))).value("cameras").toArray();
        QCOMPARE(cameras.size(), 2);
        QCOMPARE(cameras[0].toObject().value("name").toString(), QStringLiteral("cam1"));
        QCOMPARE(cameras[0].toObject().value("firstDay").toInt(), int(firstDay));
        QCOMPARE(cells(cameras[0].toObject()), expectedCam1);
        QCOMPARE(cameras[1].toObject().value("firstDay").toInt(), int(firstDay + 1));
        QCOMPARE(cells(cameras[1].toObject()), expectedCam2);
    }
}

void TestCalendar::creationTimeEndToEnd()
{
    // The tag needs a container that keeps it. Where the multimedia libraries cannot write MP4 the
    // test is skipped, not failed.
    if (!testvideo::hasEncoder(QStringLiteral("mpeg4")) || !testvideo::hasMuxer(QStringLiteral("mp4")))
        QSKIP("no MP4 writer");
    QTemporaryDir temporary;
    QVERIFY(temporary.isValid());
    const QDir base(temporary.path());
    QVERIFY(!written(base.filePath("card/a.mp4"), boxMovingIn({2}, QStringLiteral("mpeg4")),
                     {{QStringLiteral("creation_time"), QStringLiteral("2024-06-01T05:30:00.000000Z")}})
                 .isEmpty());
    // The same clip without the tag, to show that a missing creation time gives a null start and
    // not an error.
    QVERIFY(!written(base.filePath("card/b.mp4"), boxMovingIn({2}, QStringLiteral("mpeg4"))).isEmpty());
    const Run run = runBatch({"--output", base.filePath("maps"), "--report", base.filePath("report.json"),
                              base.filePath("card")});
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    // No pattern was asked for, so the run must not complain about paths that match none.
    QVERIFY2(!run.err.contains(QLatin1String("start-time-from")), qPrintable(run.err));
    QHash<QString, QJsonObject> rows = rowsByName(base.filePath("report.json"));
    QCOMPARE(rows.value("a.mp4").value("start").toString(), QStringLiteral("2024-06-01T05:30:00"));
    QCOMPARE(rows.value("b.mp4").value("start"), QJsonValue());

    // Kept in the record: a re-run and a report from the records say the same.
    QVERIFY(runBatch({"--output", base.filePath("maps"), "--report", base.filePath("again.json"), base.filePath("card")})
                .exitCode == 0);
    QVERIFY(runBatch({"--report-only", "--output", base.filePath("maps"), "--report", base.filePath("only.json")})
                .exitCode == 0);
    for (const char* report : {"again.json", "only.json"}) {
        rows = rowsByName(base.filePath(QLatin1String(report)));
        QCOMPARE(rows.value("a.mp4").value("start").toString(), QStringLiteral("2024-06-01T05:30:00"));
        QCOMPARE(rows.value("b.mp4").value("start"), QJsonValue());
    }
    // A path pattern decides alone, even where it does not match.
    QVERIFY(runBatch({"--report-only", "--start-time-from", "%Y%m%d.mp4", "--output", base.filePath("maps"),
                      "--report", base.filePath("pattern.json")})
                .exitCode == 0);
    // The pattern matches neither file, yet the --report-only run above ended with 0. The start
    // that a.mp4 had from its tag is dropped rather than used as a fallback.
    rows = rowsByName(base.filePath("pattern.json"));
    QCOMPARE(rows.value("a.mp4").value("start"), QJsonValue());
}

// Motion events of a clip with known bursts: the same in every report,
// after a re-run and from the records alone, and other event options
// change them without decoding again.
void TestCalendar::eventsEndToEnd()
{
    QTemporaryDir temporary;
    QVERIFY(temporary.isValid());
    const QDir base(temporary.path());
    // 120000 is noon, so the bursts start at 12:00:02 and 12:00:07. The box passes from one zone
    // to the other in second 8: see the zone figures below.
    QVERIFY(!written(base.filePath("archive/cam1/2024-05-01/120000.mkv"), boxMovingIn({2, 7, 8})).isEmpty());
    // The box moves in the left zone in both bursts and reaches the right
    // one in the second only.
    const QStringList common{"--start-time-from", "*/%Y-%m-%d/%H%M%S.mkv", "--zone", "left=0,0,50%,100%",
                             "--zone", "right=60%,0,40%,100%", "--output", base.filePath("maps")};
    // Each run writes its own pair of files, so that the loop below can compare all three.
    const auto reports = [&](const QString& name) {
        return QStringList{"--report", base.filePath(name + ".json"), "--events", base.filePath(name + ".csv")};
    };
    Run run = runBatch(common + reports("run") + QStringList{base.filePath("archive")});
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    run = runBatch(common + reports("again") + QStringList{base.filePath("archive")});
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    // The message shows that the re-run took its figures from the records instead of decoding the
    // clip again.
    QVERIFY2(run.err.contains(QLatin1String("skipped")), qPrintable(run.err));
    // The zones are not given this time. They have to come from the records, as must the events in
    // them.
    run = runBatch({"--report-only", "--output", base.filePath("maps"), "--start-time-from", "*/%Y-%m-%d/%H%M%S.mkv",
                    "--report", base.filePath("only.json"), "--events", base.filePath("only.csv")});
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));

    // Holds the first run's CSV; the later two have to equal it byte for byte.
    QByteArray firstCsv;
    for (const char* name : {"run", "again", "only"}) {
        const QJsonObject row = rowsByName(base.filePath(QLatin1String(name) + ".json")).value("120000.mkv");
        QCOMPARE(row.value("events").toInt(), 2);
        QCOMPARE(row.value("motion_seconds").toInt(), 3);
        const QJsonArray events = row.value("motion_events").toArray();
        QCOMPARE(events.size(), 2);
        QCOMPARE(events[0].toObject().value("start").toInt(), 2);
        // The end is exclusive: an event of the single second 2 runs from 2 to 3, and one of
        // seconds 7 and 8 from 7 to 9. Together they make the 3 seconds of motion.
        QCOMPARE(events[0].toObject().value("end").toInt(), 3);
        QCOMPARE(events[0].toObject().value("zones").toArray(), QJsonArray{"left"});
        QCOMPARE(events[1].toObject().value("start").toInt(), 7);
        QCOMPARE(events[1].toObject().value("end").toInt(), 9);
        QCOMPARE(events[1].toObject().value("start_at").toString(), QStringLiteral("2024-05-01T12:00:07"));
        QCOMPARE(events[1].toObject().value("zones").toArray(), (QJsonArray{"left", "right"}));
        // Each zone's seconds with motion and events by the same rules, and
        // its hours beside the camera's.
        const QJsonObject zones = row.value("zones").toObject();
        // The left zone is 160 pixels wide. The box's left edge reaches 160 at the end of second
        // 7, so in second 8 it moves outside that zone, which leaves seconds 2 and 7. The right
        // zone starts at 192, and the box's right edge passes it only in second 8.
        QCOMPARE(zones.value("left").toObject().value("motion_seconds").toInt(), 2);
        QCOMPARE(zones.value("left").toObject().value("events").toInt(), 2);
        QCOMPARE(zones.value("right").toObject().value("motion_seconds").toInt(), 1);
        QCOMPARE(zones.value("right").toObject().value("events").toInt(), 1);
        const QJsonArray cameras = QJsonDocument::fromJson(fixtures::readFile(base.filePath(QLatin1String(name) + ".json")))
                                       .object()
                                       .value("cameras")
                                       .toArray();
        QCOMPARE(cameras.size(), 1);
        QCOMPARE(cameras[0].toObject().value("zones").toArray(), (QJsonArray{"left", "right"}));
        QCOMPARE(cameras[0].toObject().value("hours").toArray(),
                 (QJsonArray{QJsonObject{{"hour", "2024-05-01T12:00:00"}, {"seconds", 10}, {"motion_seconds", 3}, {"videos", 1},
                                         {"zones", QJsonObject{{"left", QJsonObject{{"seconds", 10}, {"motion_seconds", 2}}},
                                                               {"right", QJsonObject{{"seconds", 10}, {"motion_seconds", 1}}}}}}}));
        const QByteArray csv = fixtures::readFile(base.filePath(QLatin1String(name) + ".csv"));
        const QList<QByteArray> lines = csv.split('\n');
        // A header, two events and the empty piece after the last newline.
        QCOMPARE(lines.size(), 4);
        QVERIFY2(lines[1].contains(",1,2,3,2024-05-01T12:00:02,2024-05-01T12:00:03,2,2024-05-01T12:00:02,"),
                 lines[1].constData());
        QVERIFY2(lines[1].endsWith(",left,,"), lines[1].constData());
        QVERIFY2(lines[2].contains(",2,7,9,2024-05-01T12:00:07,2024-05-01T12:00:09,"), lines[2].constData());
        QVERIFY2(lines[2].endsWith(",left right,,"), lines[2].constData());
        // Filled on the first pass, so that pass compares the file with itself.
        if (firstCsv.isEmpty())
            firstCsv = csv;
        QCOMPARE(csv, firstCsv);
    }
    QVERIFY(runBatch({"--report-only", "--output", base.filePath("maps"), "--report", base.filePath("only.html")}).exitCode
            == 0);
    const QJsonObject page = pageData(base.filePath("only.html"));
    QCOMPARE(page.value("videos").toArray().at(0).toObject().value("events").toInt(), 2);
    const QJsonArray pageZones = page.value("videos").toArray().at(0).toObject().value("zones").toArray();
    QCOMPARE(pageZones.size(), 2);
    // The zone's percentages in pixels of the 320 by 120 picture: 60% is 192, 40% is 128 and the
    // full height 120.
    QCOMPARE(pageZones[1].toObject().value("rect").toArray(), (QJsonArray{192, 0, 128, 120}));
    QCOMPARE(pageZones[1].toObject().value("motion_seconds").toInt(), 1);
    QCOMPARE(pageZones[1].toObject().value("events").toInt(), 1);
    // A zone's hours take three numbers each, hour, seconds and seconds with motion, and not the
    // camera's four. The count of videos is left out.
    QCOMPARE(page.value("cameras").toArray().at(0).toObject().value("zones").toArray(),
             (QJsonArray{QJsonObject{{"name", "left"}, {"hours", QJsonArray{12, 10, 2}}},
                         QJsonObject{{"name", "right"}, {"hours", QJsonArray{12, 10, 1}}}}));

    // The catalogue answers for them; a later one replaces it, but nothing
    // else is replaced by one.
    for (int write = 0; write < 2; ++write) {
        run = runBatch({"--report-only", "--output", base.filePath("maps"), "--start-time-from", "*/%Y-%m-%d/%H%M%S.mkv",
                        "--report", base.filePath("only.sqlite")});
        QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    }
    // SQLite's file mark is 15 characters and a zero byte. The length is passed because a plain C
    // string would end before that zero. The file thus looks like a database but has none of the
    // report's tables, and the program must refuse to overwrite it.
    QVERIFY(fixtures::writeFile(base.filePath("other.sqlite"), QByteArray("SQLite format 3\0", 16) + QByteArray(100, '\0')));
    run = runBatch({"--report-only", "--output", base.filePath("maps"), "--report", base.filePath("other.sqlite")});
    QCOMPARE(run.exitCode, 2);
    QVERIFY2(run.err.contains(QLatin1String("which is no report")), qPrintable(run.err));
    const QString sqlite = QStandardPaths::findExecutable(QStringLiteral("sqlite3"));
    // Only a warning: QSKIP would leave the function here and drop the event rules checked below.
    if (sqlite.isEmpty()) {
        qWarning("no sqlite3 tool to read the catalogue with");
    } else {
        QProcess query;
        // One call runs the statements in turn, so the output is their rows one after another,
        // with "|" between columns. "end" is quoted because it is an SQL keyword. The count of 1
        // is the single video with events and 3 seconds of motion.
        query.start(sqlite, {base.filePath("only.sqlite"),
                             "SELECT v.camera, e.event, e.start, e.\"end\", e.start_at, e.zones FROM events e "
                             "JOIN videos v ON v.id = e.video_id WHERE v.camera = 'cam1' ORDER BY e.start_at;"
                             "SELECT count(*) FROM videos WHERE events > 0 AND motion_seconds = 3;"
                             "SELECT zone FROM zones ORDER BY zone;"
                             "SELECT camera, hour, seconds, motion_seconds, videos FROM hours;"
                             "SELECT z.zone, z.motion_seconds, z.events FROM zones z ORDER BY z.zone;"
                             "SELECT camera, zone, hour, seconds, motion_seconds FROM zone_hours ORDER BY zone;"});
        QVERIFY(query.waitForFinished(60000));
        QCOMPARE(query.exitCode(), 0);
        QCOMPARE(QString::fromUtf8(query.readAllStandardOutput()),
                 QStringLiteral("cam1|1|2|3|2024-05-01T12:00:02|left\n"
                                "cam1|2|7|9|2024-05-01T12:00:07|left right\n"
                                "1\n"
                                "left\nright\n"
                                "cam1|2024-05-01T12:00:00|10|3|1\n"
                                "left|2|2\nright|1|1\n"
                                "cam1|left|2024-05-01T12:00:00|10|2\n"
                                "cam1|right|2024-05-01T12:00:00|10|1\n"));
    }

    // Other rules from the records alone, the zones' events by the same: a
    // gap of four joins the bursts, a minimum of two leaves the first out
    // (and the zones' seconds, one at a time), a share above the bursts' none.
    const struct
    {
        // Options for the run, then the events expected of the whole picture, the left zone and
        // the right zone.
        QStringList options;
        int events;
        int left;
        int right;
    } rules[] = {{{"--event-gap", "4"}, 1, 1, 1}, {{"--event-min", "2"}, 1, 0, 0}, {{"--event-share", "90"}, 0, 0, 0}};
    // Seconds 3 to 6 between the bursts are a gap of four, so "--event-gap 4" yields one event
    // from 2 to 9. With "--event-min 2" the two-second burst remains, but split over the zones it
    // is one second in each, so they have none.
    for (const auto& rule : rules) {
        run = runBatch(QStringList{"--report-only", "--output", base.filePath("maps"), "--report", base.filePath("rule.json")}
                       + rule.options);
        QVERIFY2(run.exitCode == 0, qPrintable(run.err));
        const QJsonObject row = rowsByName(base.filePath("rule.json")).value("120000.mkv");
        QCOMPARE(row.value("events").toInt(), rule.events);
        QCOMPARE(row.value("zones").toObject().value("left").toObject().value("events").toInt(), rule.left);
        QCOMPARE(row.value("zones").toObject().value("right").toObject().value("events").toInt(), rule.right);
    }
    // Nor do they make the map again.
    run = runBatch(common + QStringList{"--event-gap", "4", "--events", "-", base.filePath("archive")});
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    QVERIFY2(run.err.contains(QLatin1String("skipped")), qPrintable(run.err));
    // The events go to standard output as "-" asks: the header and the one joined event, from 2 to
    // 9.
    QCOMPARE(run.out.count(QLatin1Char('\n')), 2);
    QVERIFY2(run.out.contains(QLatin1String(",1,2,9,")), qPrintable(run.out));
}

// Needs no display. The class with Q_OBJECT stands in this source file, so the generated moc code
// has to be included after it.
QTEST_GUILESS_MAIN(TestCalendar)
#include "tst_calendar.moc"
