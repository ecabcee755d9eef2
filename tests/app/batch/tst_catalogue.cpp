/*
 * Runs the batch program through short histories of one map folder, such as re-runs, damaged,
 * replaced and deleted recordings, and checks the overview made from the records afterwards. A
 * table row holds a list of steps and what the overview must then say. The test method builds a
 * fresh archive of three clips for the row, carries out the steps in order, checks the last
 * program run's messages, and then reads the overview as JSON and as a page. Nothing is kept from
 * one row to the next, as archive and maps lie in a temporary folder of that row.
 */
#include "testsupport/batchrun.h"
#include "testsupport/fixtures.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

// The map folder as a catalogue over ordinary re-runs of a small recorder
// archive: what an overview made by --report-only says after them.

namespace {

// The build supplies the path, which has to be a string literal for QStringLiteral.
const QString program = QStringLiteral(STIRGRAM_BATCH_PROGRAM);

// 3 s at 25 pictures a second of a box moving right during second 1.
testvideo::VideoStream boxMovingInSecondOne()
{
    testvideo::VideoStream stream;
    stream.width = 160;
    stream.height = 96;
    stream.fps = 25;
    stream.frames = 75;
    stream.draw = [](int frame, testvideo::Picture& picture) {
        // The clamp keeps the box at 10 up to picture 25, moves it 3 pixels a picture and holds it
        // at 85 from picture 50 on. Its right edge then is 109, inside the width of 160.
        const int left = 10 + 3 * std::clamp(frame - 25, 0, 25);
        picture.fillLuma([&](int px, int py) {
            return uint8_t(px >= left && px < left + 24 && py >= 30 && py < 60 ? 220 : 40);
        });
    };
    return stream;
}

bool writeClip(const QString& path)
{
    QString error;
    if (!QDir().mkpath(QFileInfo(path).path())
        || !testvideo::writeVideo(path, {testvideo::Stream::video(boxMovingInSecondOne())}, QString(), &error)) {
        qWarning("cannot write %s: %s", qPrintable(path), qPrintable(error));
        return false;
    }
    return true;
}

// The page's data: what its script is handed.
QJsonObject pageData(const QString& page)
{
    // Text up to the next "<" is taken as the JSON, so the data must hold none. If nothing
    // matches, the result is an empty object.
    const QString text = QString::fromUtf8(fixtures::readFile(page));
    const QRegularExpressionMatch data =
        QRegularExpression(QStringLiteral("id=\"report-data\">([^<]*)</script>")).match(text);
    return QJsonDocument::fromJson(data.captured(1).toUtf8()).object();
}

// A step: the arguments, with @A for the archive and @M for the map
// folder, and the exit status it must end with; or a change to the
// archive: "@damage PATH" writes a file that is no video there,
// "@record PATH" a clip again, "@delete PATH" removes it; or a look at the
// map folder: "@absent PATH" must not be there, "@present PATH" must.
struct Step
{
    // Must not be empty, since the first entry decides what kind of step it is.
    QStringList arguments;
    // Compared only for runs of the program; the "@" steps check themselves and ignore it.
    int exitCode = 0;
};

} // namespace

// A data table can hold the steps only as a type known to Qt's meta types. The macro has to stand
// at global scope, hence after the unnamed namespace.
Q_DECLARE_METATYPE(QVector<Step>)

class TestCatalogue : public QObject
{
    Q_OBJECT

private slots:
    void overviewAfterReRuns_data();
    void overviewAfterReRuns();
};

void TestCatalogue::overviewAfterReRuns_data()
{
    QTest::addColumn<QVector<Step>>("steps");
    // What the last step prints on standard error, each once.
    QTest::addColumn<QStringList>("lastErrorHas");
    // The overview of @M afterwards: its rows by file name and result, its
    // exit status, the cameras of
    // its grid, the largest count of videos in an hour cell (0: no grid)
    // and how many videos are left out of the grid for want of a start.
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<int>("overviewExit");
    QTest::addColumn<QStringList>("cameras");
    QTest::addColumn<int>("videosInAnHour");
    QTest::addColumn<int>("withoutStart");
    // Of every row: the other maps' suffix ("" for none).
    QTest::addColumn<QString>("otherMaps");
    // Rows of videos that are gone.
    QTest::addColumn<int>("goneRows");

    const QString pattern = QStringLiteral("*/%Y-%m-%d/%H.mkv");
    // Names only, without folders, so 08.mkv appears twice, for cam1 and cam2. The lists have to
    // be in sorted order, because the test sorts the names it finds before comparing.
    const QStringList all{"08.mkv done", "08.mkv done", "09.mkv done"};
    const QStringList damaged{"08.mkv done", "08.mkv done", "09.mkv done", "10.mkv failed"};

    // The second run makes JPEG maps beside the PNG ones. The row must show the .jpg as its map
    // and the .png among the others, and the video must count once: two records taken as two
    // videos would make 2 in an hour.
    QTest::newRow("a video mapped in two formats is one row, shown by the map made last")
        << QVector<Step>{{{"--format", "png", "--start-time-from", pattern, "-o", "@M", "@A"}, 0},
                         {{"--start-time-from", pattern, "-o", "@M", "@A"}, 0}}
        << QStringList() << all << 0 << QStringList{"cam1", "cam2"} << 1 << 0 << QStringLiteral(".png") << 0;
    QTest::newRow("per-camera runs, then one overview: the cameras are the maps' folders")
        << QVector<Step>{{{"--start-time-from", "%Y-%m-%d/%H.mkv", "-o", "@M/cam1", "@A/cam1"}, 0},
                         {{"--start-time-from", "%Y-%m-%d/%H.mkv", "-o", "@M/cam2", "@A/cam2"}, 0}}
        << QStringList() << all << 0 << QStringList{"cam1", "cam2"} << 1 << 0 << QString() << 0;
    // The empty list of rows tells the test to stop after checking that no map was made.
    QTest::newRow("a pattern that matches no path is wrong usage, and nothing is mapped")
        << QVector<Step>{{{"--quiet", "--start-time-from", "%Y-%m-%d/%H.mkv", "-o", "@M", "@A"}, 2}}
        << QStringList{"'%Y-%m-%d/%H.mkv' does not match 'cam1/2026-12-01/08.mkv'", "matches no path"} << QStringList() << 0
        << QStringList() << 0 << 0 << QString() << 0;
    // cam2's video is mapped all the same, but has no start: it is listed as a row, counted once
    // as without a start, and its camera is missing from the grid.
    QTest::newRow("a pattern that some paths miss is said at once, also when quiet")
        << QVector<Step>{{{"--quiet", "--start-time-from", "cam1/%Y-%m-%d/%H.mkv", "-o", "@M", "@A"}, 0}}
        << QStringList{"'cam1/%Y-%m-%d/%H.mkv' does not match 'cam2/2026-12-01/08.mkv'"} << all << 0
        << QStringList{"cam1"} << 1 << 1 << QString() << 0;
    QTest::newRow("a pattern added on a re-run gives the skipped videos their starts")
        << QVector<Step>{{{"-o", "@M", "@A"}, 0}, {{"--start-time-from", pattern, "-o", "@M", "@A"}, 0}}
        << QStringList() << all << 0 << QStringList{"cam1", "cam2"} << 1 << 0 << QString() << 0;
    // The third step must fail with the recorded reason. Even a --report-only overview ends with 1
    // while it lists a failed video; that video is not counted among those without a start.
    QTest::newRow("a damaged file fails again without a decoding, and the overview lists it")
        << QVector<Step>{{{"@damage", "cam1/2026-12-01/10.mkv"}, 0},
                         {{"--start-time-from", pattern, "-o", "@M", "@A"}, 1},
                         {{"--quiet", "--start-time-from", pattern, "-o", "@M", "@A"}, 1}}
        << QStringList{"as recorded of this same file"} << damaged << 1 << QStringList{"cam1", "cam2"} << 1 << 0
        << QString() << 0;
    QTest::newRow("a damaged file is decoded again once replaced")
        << QVector<Step>{{{"@damage", "cam1/2026-12-01/10.mkv"}, 0},
                         {{"--start-time-from", pattern, "-o", "@M", "@A"}, 1},
                         {{"@record", "cam1/2026-12-01/10.mkv"}, 0},
                         {{"--start-time-from", pattern, "-o", "@M", "@A"}, 0}}
        << QStringList() << QStringList{"08.mkv done", "08.mkv done", "09.mkv done", "10.mkv done"} << 0
        << QStringList{"cam1", "cam2"} << 1 << 0 << QString() << 0;
    // The newline in the expected text pins the end of the message: nothing may follow about an
    // earlier record. No pattern is given, so there is no grid and the 3 good videos lack a start.
    QTest::newRow("--retry-failed decodes a damaged file again")
        << QVector<Step>{{{"@damage", "cam1/2026-12-01/10.mkv"}, 0},
                         {{"-o", "@M", "@A"}, 1},
                         {{"--quiet", "--retry-failed", "-o", "@M", "@A"}, 1}}
        << QStringList{"10.mkv: not a video that can be decoded\n"} << damaged << 1 << QStringList() << 0 << 3
        << QString() << 0;
    // The row stays, still "done", and its video still counts among the 3 without a start; only
    // its mark tells that the recording is gone.
    QTest::newRow("a deleted recording is marked gone, its folder being there")
        << QVector<Step>{{{"-o", "@M", "@A"}, 0}, {{"@delete", "cam2/2026-12-01/08.mkv"}, 0}}
        << QStringList() << all << 0 << QStringList() << 0 << 3 << QString() << 1;
    // The six files are the .jpg and .png maps, a record for each, and the two timeline files of
    // the .jpg. The report lies in the map folder itself and must survive. The steps after the
    // pruning only look, so the message checked is still the pruning run's.
    QTest::newRow("--prune removes the maps, records and timelines of a deleted recording, and nothing else")
        << QVector<Step>{{{"--format", "png", "--start-time-from", pattern, "-o", "@M", "@A"}, 0},
                         {{"--timeline", "--start-time-from", pattern, "-o", "@M", "@A"}, 0},
                         {{"@delete", "cam2/2026-12-01/08.mkv"}, 0},
                         {{"--report-only", "--prune", "-o", "@M", "--report", "@M/index.html"}, 0},
                         {{"@absent", "cam2/2026-12-01/08.jpg"}, 0},
                         {{"@absent", "cam2/2026-12-01/.08.jpg.record"}, 0},
                         {{"@absent", "cam2/2026-12-01/08.png"}, 0},
                         {{"@absent", "cam2/2026-12-01/.08.png.record"}, 0},
                         {{"@absent", "cam2/2026-12-01/08.jpg.timeline.csv"}, 0},
                         {{"@absent", "cam2/2026-12-01/08.jpg.timeline.png"}, 0},
                         {{"@present", "cam1/2026-12-01/08.jpg.timeline.png"}, 0},
                         {{"@present", "index.html"}, 0}}
        << QStringList{"1 video gone, 6 of their files pruned"} << QStringList{"08.mkv done", "09.mkv done"} << 0
        << QStringList{"cam1"} << 1 << 0 << QStringLiteral(".png") << 0;
}

void TestCatalogue::overviewAfterReRuns()
{
    QFETCH(QVector<Step>, steps);
    QFETCH(QStringList, lastErrorHas);
    QFETCH(QStringList, rows);
    QFETCH(int, overviewExit);
    QFETCH(QStringList, cameras);
    QFETCH(int, videosInAnHour);
    QFETCH(int, withoutStart);
    QFETCH(QString, otherMaps);
    QFETCH(int, goneRows);

    QTemporaryDir base;
    QVERIFY(base.isValid());
    const QString archive = base.filePath("archive");
    const QString maps = base.filePath("maps");
    for (const char* clip : {"cam1/2026-12-01/08.mkv", "cam1/2026-12-01/09.mkv", "cam2/2026-12-01/08.mkv"})
        QVERIFY(writeClip(archive + QLatin1Char('/') + QLatin1String(clip)));

    // Declared outside the loop so that the output of the last program run is still there for the
    // checks after it; "@" steps leave it alone.
    BatchRun run;
    for (const Step& step : steps) {
        if (step.arguments.first() == QLatin1String("@damage")) {
            QVERIFY(fixtures::writeFile(archive + QLatin1Char('/') + step.arguments[1], "not a video\n"));
            continue;
        }
        if (step.arguments.first() == QLatin1String("@delete")) {
            QVERIFY(QFile::remove(archive + QLatin1Char('/') + step.arguments[1]));
            continue;
        }
        if (step.arguments.first() == QLatin1String("@absent") || step.arguments.first() == QLatin1String("@present")) {
            QVERIFY2(QFileInfo::exists(maps + QLatin1Char('/') + step.arguments[1])
                         == (step.arguments.first() == QLatin1String("@present")),
                     qPrintable(step.arguments.join(' ')));
            continue;
        }
        if (step.arguments.first() == QLatin1String("@record")) {
            // Removing first makes sure that there was a file at this path to replace; the step
            // fails otherwise.
            QVERIFY(QFile::remove(archive + QLatin1Char('/') + step.arguments[1]));
            QVERIFY(writeClip(archive + QLatin1Char('/') + step.arguments[1]));
            continue;
        }
        QStringList arguments;
        // A copy on purpose: replace() changes the string in place, and the steps are constant.
        for (QString argument : step.arguments)
            arguments << argument.replace(QLatin1String("@A"), archive).replace(QLatin1String("@M"), maps);
        run = runBatchProgram(program, arguments);
        QVERIFY2(run.exitCode == step.exitCode,
                 qPrintable(QStringLiteral("%1 ended %2: %3").arg(arguments.join(' ')).arg(run.exitCode).arg(run.err)));
    }
    for (const QString& part : lastErrorHas) {
        QVERIFY2(run.err.contains(part), qPrintable(run.err));
        // The check above proves that the text is there and prints the whole output if not; this
        // one catches a message that is repeated.
        QCOMPARE(run.err.count(part), 1);
    }
    // Such a row expects the run to be refused before any work, so there is nothing to make an
    // overview of.
    if (rows.isEmpty()) {
        QVERIFY(!QFileInfo::exists(maps + QStringLiteral("/cam1/2026-12-01/08.jpg")));
        return;
    }

    const BatchRun overview = runBatchProgram(
        program, {"--report-only", "-o", maps, "--report", base.filePath("overview.json")});
    QCOMPARE(overview.exitCode, overviewExit);
    QStringList names;
    int gone = 0;
    for (const QJsonValue& value :
         QJsonDocument::fromJson(fixtures::readFile(base.filePath("overview.json"))).object().value("videos").toArray()) {
        const QJsonObject row = value.toObject();
        names << QFileInfo(row.value("path").toString()).fileName() + QLatin1Char(' ') + row.value("result").toString();
        // Adds 1 for a match and 0 otherwise.
        gone += row.value("reason").toString().contains(QLatin1String("its video is gone"));
        if (row.value("result").toString() == QLatin1String("failed")) {
            QVERIFY2(!row.value("reason").toString().isEmpty(), "a failed video's reason");
            // A failed video has no map to look at, so the checks below would not hold for it.
            continue;
        }
        QVERIFY2(row.value("map").toString().endsWith(QLatin1String(".jpg")), qPrintable(row.value("map").toString()));
        if (otherMaps.isEmpty())
            QVERIFY(row.value("other_maps").isNull());
        else
            QVERIFY2(row.value("other_maps").toString().endsWith(otherMaps),
                     qPrintable(row.value("other_maps").toString()));
    }
    // The order of rows in the report is not under test.
    names.sort();
    QCOMPARE(names, rows);
    QCOMPARE(gone, goneRows);

    // The page is made by a run of its own and must end with the same status as the JSON report.
    QCOMPARE(runBatchProgram(program, {"--report-only", "-o", maps, "--report", base.filePath("overview.html")})
                 .exitCode,
             overviewExit);
    const QJsonObject data = pageData(base.filePath("overview.html"));
    QStringList names2;
    int most = 0;
    for (const QJsonValue& camera : data.value("cameras").toArray()) {
        names2 << camera.toObject().value("name").toString();
        const QJsonArray hours = camera.toObject().value("hours").toArray();
        // The hours are a flat array of four numbers each with the count of videos last, at
        // indexes 3, 7, 11 and so on. Without a grid the maximum stays 0.
        for (int i = 3; i < hours.size(); i += 4)
            most = std::max(most, hours[i].toInt());
    }
    // Not sorted first, unlike the rows: the page has to list the cameras in this order.
    QCOMPARE(names2, cameras);
    QCOMPARE(most, videosInAnHour);
    QCOMPARE(data.value("withoutStart").toInt(), withoutStart);
    // The page marks a gone video with a flag of its own, where the JSON report says it in the
    // reason. Both have to count the same.
    int goneCards = 0;
    for (const QJsonValue& video : data.value("videos").toArray())
        goneCards += video.toObject().value("gone").toBool();
    QCOMPARE(goneCards, goneRows);
}

QTEST_GUILESS_MAIN(TestCatalogue)
#include "tst_catalogue.moc"
