/*
 * Runs the batch program on small drawn videos and checks the clips it cuts of motion events:
 * their names, pictures, places in the reports, re-runs, pruning and refusals. A video is drawn
 * with motion in known seconds, the program works on it as a process of its own, and the tests
 * read back its exit code, error text, reports and files. As the motion is known, the bounds of a
 * clip are worked out here in pictures and compared with what was cut. The tests that run the
 * program each have their own temporary folder, but the runs within one test build on each other,
 * so their order counts.
 */
#include "app/batch/eventclips.h"
#include "app/batch/maprecord.h"
#include "testsupport/batchrun.h"
#include "testsupport/fixtures.h"
#include "testsupport/videoframes.h"
#include "video/videoreader.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

// The build has to define the macro as a plain string literal, since QStringLiteral turns it into
// UTF-16 at compile time.
const QString program = QStringLiteral(STIRGRAM_BATCH_PROGRAM);
// The drawn videos and the expected picture numbers both come from these two values: 12 s at 25
// pictures a second are 300 pictures, numbered 0 to 299. The later burst ends at second 10, so
// with a margin of 1 s its clip ends at picture 275, still inside the video. A shorter video would
// make the std::min in the expectations take effect.
constexpr int fps = 25;
constexpr int videoSeconds = 12;

BatchRun runBatch(const QStringList& arguments)
{
    return runBatchProgram(program, arguments);
}

// 12 s of a box that stands still except in the given seconds, when it
// moves right by 3 pixels a picture; a key picture every keySpacing
// pictures.
testvideo::VideoStream boxMovingIn(const QVector<int>& seconds, const QString& codec, int keySpacing)
{
    QVector<int> left(videoSeconds * fps);
    int x = 10;
    for (int i = 0; i < left.size(); ++i) {
        // i / fps is the whole second of a picture, so second 4 is pictures 100 to 124 and adds 75
        // pixels. With seconds 4, 8 and 9 the box goes from 10 to 85 and then to 235, and its
        // right edge at 259 stays inside the 320 wide picture. More moving seconds need a wider
        // picture, or the motion runs out of sight.
        x += seconds.contains(i / fps) ? 3 : 0;
        left[i] = x;
    }
    testvideo::VideoStream stream;
    stream.codec = codec;
    stream.width = 320;
    stream.height = 120;
    stream.fps = fps;
    stream.frames = left.size();
    if (codec == QLatin1String("libx264")) {
        // Lossless, with pictures that refer to others between the keys.
        stream.options = {{"preset", "ultrafast"},
                          {"qp", "0"},
                          {"x264-params", QStringLiteral("keyint=%1:min-keyint=%1:scenecut=0").arg(keySpacing)}};
    } else if (codec == QLatin1String("mpeg4")) {
        // The low qmax bounds the quantiser, so the loss stays small and does not drown the box or
        // its motion.
        stream.options = {{"g", QString::number(keySpacing)}, {"qmax", "2"}};
    } else {
        stream.options = {{"g", QString::number(keySpacing)}};
    }
    // The positions are captured by value because the stream, and draw with it, outlives this
    // function. The box is 24 by 30 pixels, bright on a dark ground.
    stream.draw = [left](int frame, testvideo::Picture& picture) {
        picture.fillLuma([&](int px, int py) {
            return uint8_t(px >= left[frame] && px < left[frame] + 24 && py >= 40 && py < 70 ? 220 : 40);
        });
    };
    return stream;
}

// What tells that a file was not written again.
struct FileStamp
{
    // -1 stands for a file that could not be looked at. Two such stamps are equal, so a comparison
    // proves something only if the file is known to have been there, as the record's stamp is
    // checked for below.
    qint64 inode = -1;
    qint64 modifiedNs = -1;
    bool operator==(const FileStamp& other) const { return inode == other.inode && modifiedNs == other.modifiedNs; }
};

// The inode tells a file that was replaced by a new one, the time in nanoseconds one that was
// written in place. lstat looks at a link itself, so a link put in place of a file changes the
// stamp too.
FileStamp stampOf(const QString& path)
{
    struct stat status {};
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return {};
    return {qint64(status.st_ino), qint64(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec};
}

// Gives an empty array unless the report has exactly one video, so a test that compares the number
// of events also fails when a clip was taken for a video or the report could not be read.
QJsonArray eventsOf(const QString& jsonReport)
{
    const QJsonArray videos = QJsonDocument::fromJson(fixtures::readFile(jsonReport)).object().value("videos").toArray();
    return videos.size() == 1 ? videos[0].toObject().value("motion_events").toArray() : QJsonArray();
}

// The page's data: what its script is handed.
QJsonObject pageData(const QString& page)
{
    const QString text = QString::fromUtf8(fixtures::readFile(page));
    // The match ends at the first '<', so the page must not have that character bare in its data.
    // Without a match the captured text is empty, and so is the object returned.
    const QRegularExpressionMatch data =
        QRegularExpression(QStringLiteral("id=\"report-data\">([^<]*)</script>")).match(text);
    return QJsonDocument::fromJson(data.captured(1).toUtf8()).object();
}

// The clips below folder, by their paths below it.
QStringList clipsIn(const QString& folder)
{
    QStringList clips;
    // Hidden is needed for the lists of clips, whose names begin with a dot, and System for links
    // that lead nowhere. Without them a left-over would go unseen where a test names all that may
    // remain.
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        clips << QDir(folder).relativeFilePath(it.next());
    // The iterator promises no order. Sorted by character, '.' comes before letters, so the lists
    // stand before the clips in the expected names.
    std::sort(clips.begin(), clips.end());
    return clips;
}

} // namespace

// Qt Test runs the slots in the order they are declared, initTestCase first, and calls a slot once
// for each row of the slot of the same name with _data at its end. A new test has to be a private
// slot to be run.
class TestEventClips : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void clipNames_data();
    void clipNames();
    void clipsEndToEnd_data();
    void clipsEndToEnd();
    void clipsFolderThatCannotBeMade();
    void pruneRemovesClipsOfGoneVideos();
    void noClipOverWhatIsNotOne_data();
    void noClipOverWhatIsNotOne();
};

// Quiets the video library in this process, which decodes the clips to check them. The batch
// program is a process of its own and is not touched by this.
void TestEventClips::initTestCase()
{
    VideoReader::setLibraryLog(VideoReader::LibraryLog::Quiet);
}

// The rows mark the edges of the rule: there must be something before the marker, digits after it,
// and then a suffix. The digits may be more than two, and a dot within the name does no harm.
void TestEventClips::clipNames_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<bool>("clip");
    QTest::newRow("a clip") << QByteArray("13.event-02.mkv") << true;
    QTest::newRow("a hundredth event") << QByteArray("13.event-100.mp4") << true;
    QTest::newRow("a cut name") << QByteArray("long~0123456789abcdef.event-01.mkv") << true;
    QTest::newRow("a video") << QByteArray("13.mp4") << false;
    QTest::newRow("no number") << QByteArray("13.event-.mkv") << false;
    QTest::newRow("no suffix") << QByteArray("13.event-02") << false;
    QTest::newRow("only the marker") << QByteArray(".event-02.mkv") << false;
    QTest::newRow("a list") << QByteArray(".13.clips") << false;
}

void TestEventClips::clipNames()
{
    QFETCH(QByteArray, name);
    QFETCH(bool, clip);
    QCOMPARE(isEventClipName(name), clip);
}

// clipStem is how a clip's path below the clips folder must begin, up to the event's number or,
// for a cut name, up to the '~'.
void TestEventClips::clipsEndToEnd_data()
{
    QTest::addColumn<QString>("codec");
    QTest::addColumn<int>("keySpacing");
    QTest::addColumn<QString>("video");
    QTest::addColumn<QString>("clipStem");

    // As long as a map's name may be: a clip's is cut.
    const QString longName = QString(250, QLatin1Char('v'));
    QTest::newRow("FFV1 in Matroska, a key picture every 2 s") << "ffv1" << 2 * fps << "cam1/2026-12-01/13.mkv" << "cam1/2026-12-01/13";
    QTest::newRow("FFV1, a name too long for a clip's")
        << "ffv1" << 1 << "cam1/" + longName + ".mkv" << "cam1/" + longName.left(225) + "~";
    // Not lossless, but the clip's pictures are the video's all the same.
    QTest::newRow("MPEG-4 in AVI, a key picture every 2 s")
        << "mpeg4" << 2 * fps << "cam2/08.avi" << "cam2/08";
    // The encoder is not in each build of the library, so the row is there only where it can be
    // used.
    if (testvideo::hasEncoder(QStringLiteral("libx264")))
        QTest::newRow("lossless H.264 in MP4, a key picture every 3 s")
            << "libx264" << 3 * fps << "cam1/2026-12-01/13.mp4" << "cam1/2026-12-01/13";
}

// Two bursts give two clips from the key picture at or before start -
// margin to end + margin, readable, and kept on a re-run; other event
// options, from the records alone, cut the changed one again and remove
// the one of the event that is no more.
void TestEventClips::clipsEndToEnd()
{
    QFETCH(QString, codec);
    QFETCH(int, keySpacing);
    QFETCH(QString, video);
    QFETCH(QString, clipStem);

    QTemporaryDir temporary;
    QVERIFY(temporary.isValid());
    const QDir base(temporary.path());
    const QString videoPath = base.filePath("archive/" + video);
    QVERIFY(!fixtures::written(videoPath, boxMovingIn({4, 8, 9}, codec, keySpacing)).isEmpty());
    // The clips inside the archive: a re-run takes them for no videos.
    const QString clips = base.filePath("archive/clips");
    const QStringList common{"--output", base.filePath("maps"), "--clips", clips, "--clip-margin", "1"};
    const QString suffix = QFileInfo(video).suffix();

    BatchRun run = runBatch(common + QStringList{"--report", base.filePath("run.json"), "--events",
                                                 base.filePath("run.csv"), base.filePath("archive")});
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    QVERIFY2(run.err.contains(QLatin1String("2 clips of motion events: 2 cut, 0 kept")), qPrintable(run.err));
    const QJsonArray events = eventsOf(base.filePath("run.json"));
    QCOMPARE(events.size(), 2);
    // The whole video is decoded once, as the measure for the pictures of both clips.
    const auto all = readAllFrames(videoPath);
    QCOMPARE(int(all.size()), videoSeconds * fps);
    // Event 1 is second 4, event 2 seconds 8 and 9.
    const struct
    {
        int start, end;
    } expected[] = {{4, 5}, {8, 10}};
    QStringList clipPaths;
    for (int i = 0; i < 2; ++i) {
        const QJsonObject event = events[i].toObject();
        QCOMPARE(event.value("start").toInt(), expected[i].start);
        QCOMPARE(event.value("end").toInt(), expected[i].end);
        const QString clip = event.value("clip").toString();
        // On failure the message is the program's own reason for having made no clip. A clip and a
        // reason exclude each other, so the reason must be null here.
        QVERIFY2(!clip.isEmpty(), qPrintable(event.value("clip_reason").toString()));
        QVERIFY(event.value("clip_reason").isNull());
        clipPaths << clip;
        const QString name = QFileInfo(clip).fileName();
        QVERIFY2(QDir(clips).relativeFilePath(clip).startsWith(clipStem), qPrintable(clip));
        QVERIFY2(name.endsWith(QStringLiteral(".event-0%1.%2").arg(i + 1).arg(suffix)), qPrintable(name));
        QVERIFY(QFile::encodeName(name).size() <= 255);

        // From the key picture at or before start - margin to the picture
        // at end + margin, the same pictures as the video's.
        const int first = (expected[i].start - 1) * fps / keySpacing * keySpacing;
        // The picture at the end itself belongs to the clip, hence the + 1 in the count below. For
        // a key every 50 pictures, event 1 has 150 - 50 + 1 = 101 pictures and event 2 has 275 -
        // 150 + 1 = 126.
        const int last = std::min((expected[i].end + 1) * fps, videoSeconds * fps - 1);
        const auto pictures = readAllFrames(clip);
        QCOMPARE(int(pictures.size()), last - first + 1);
        // A clip's times count from its own start, not the video's. The first at 0 and the last at
        // last - first, together with the count, show that the times were shifted as a whole.
        QCOMPARE(qRound(pictures.front()->time() * fps), 0);
        QCOMPARE(qRound(pictures.back()->time() * fps), last - first);
        const auto keys = readAllFrames(clip, true);
        QVERIFY(!keys.empty());
        // The first key has to be the clip's first picture, as the pictures before a key could not
        // be decoded on their own.
        QCOMPARE(qRound(keys.front()->time() * fps), 0);
        // The first, middle and last picture are enough to find a shift, since picture at of the
        // clip must be picture first + at of the video.
        for (const int at : {0, int(pictures.size()) / 2, int(pictures.size()) - 1})
            QVERIFY2(firstLumaDifference(*pictures[size_t(at)], *all[size_t(first + at)]).isEmpty(), qPrintable(QString::number(at)));
    }
    // The events' CSV names them too.
    const QList<QByteArray> rows = fixtures::readFile(base.filePath("run.csv")).split('\n');
    QVERIFY2(rows[0].endsWith(",zones,clip,clip_reason"), rows[0].constData());
    // The row ends in a comma because the reason, its last column, is empty when there is a clip.
    QVERIFY2(rows[1].endsWith(QFile::encodeName(clipPaths[0]) + ','), rows[1].constData());

    // Kept on a re-run, not written again.
    const FileStamp stamps[] = {stampOf(clipPaths[0]), stampOf(clipPaths[1])};
    // The record belongs to the map, and the map lies below the output folder as the video does
    // below the archive, with .jpg for its suffix.
    const QString recordPath = QFile::decodeName(
        mapRecordPath(FilePath::fromText(base.filePath("maps/" + QFileInfo(video).path() + "/"
                                                       + QFileInfo(video).completeBaseName() + ".jpg")))
            .bytes());
    const FileStamp record = stampOf(recordPath);
    // Makes sure that there is a record at this path. If not, the later comparisons would hold
    // between two missing files.
    QVERIFY2(record.inode >= 0, qPrintable(recordPath));
    run = runBatch(common + QStringList{"--report", base.filePath("again.json"), base.filePath("archive")});
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    QVERIFY2(run.err.contains(QLatin1String("skipped")), qPrintable(run.err));
    QVERIFY2(run.err.contains(QLatin1String("2 clips of motion events: 0 cut, 2 kept")), qPrintable(run.err));
    QCOMPARE(QJsonDocument::fromJson(fixtures::readFile(base.filePath("again.json"))).object().value("videos").toArray().size(),
             1);
    QVERIFY(stampOf(clipPaths[0]) == stamps[0]);
    QVERIFY(stampOf(clipPaths[1]) == stamps[1]);
    // The page links them as it links the videos, the catalogue names them.
    for (const char* report : {"page.html", "catalogue.sqlite"}) {
        run = runBatch({"--report-only", "--output", base.filePath("maps"), "--clips", clips, "--clip-margin", "1",
                        "--report", base.filePath(QLatin1String(report))});
        QVERIFY2(run.exitCode == 0, qPrintable(run.err));
        QVERIFY2(run.err.contains(QLatin1String("0 cut, 2 kept")), qPrintable(run.err));
    }
    const QJsonArray onPage = pageData(base.filePath("page.html")).value("videos").toArray().at(0).toObject().value(
        "motion_events").toArray();
    QCOMPARE(onPage.size(), 2);
    QCOMPARE(onPage[1].toObject().value("start").toInt(), 8);
    // The link is relative to the folder of the page, and percent-encoded but for the slashes,
    // which must go on parting the folders.
    QCOMPARE(onPage[1].toObject().value("clip").toString(),
             QString::fromLatin1(QFile::encodeName(base.relativeFilePath(clipPaths[1])).toPercentEncoding("/~")));
    const QString sqlite = QStandardPaths::findExecutable(QStringLiteral("sqlite3"));
    // The catalogue's contents are checked only where the sqlite3 tool is installed. It prints the
    // columns with '|' between them, and IS NULL as 1.
    if (!sqlite.isEmpty()) {
        QProcess query;
        query.start(sqlite, {base.filePath("catalogue.sqlite"), "SELECT event, clip, clip_reason IS NULL FROM events;"});
        QVERIFY(query.waitForFinished(60000));
        QCOMPARE(QString::fromUtf8(query.readAllStandardOutput()),
                 QStringLiteral("1|%1|1\n2|%2|1\n").arg(clipPaths[0], clipPaths[1]));
    }
    QVERIFY(stampOf(clipPaths[0]) == stamps[0]);

    // A gap of four joins the bursts, from the records alone: event 1 is
    // cut again, event 2's clip removed.
    run = runBatch({"--report-only", "--output", base.filePath("maps"), "--clips", clips, "--clip-margin", "1",
                    "--event-gap", "4", "--report", base.filePath("joined.json")});
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    QVERIFY2(run.err.contains(QLatin1String("1 clip of motion events: 1 cut, 0 kept, 1 of earlier events removed")),
             qPrintable(run.err));
    const QJsonArray joined = eventsOf(base.filePath("joined.json"));
    QCOMPARE(joined.size(), 1);
    // A clip is named by its event's number, so the joined event takes over the path of event 1
    // with other pictures. That the file is there is thus no proof that it fits the event.
    QCOMPARE(joined[0].toObject().value("clip").toString(), clipPaths[0]);
    QVERIFY(!QFileInfo::exists(clipPaths[1]));
    const int first = 3 * fps / keySpacing * keySpacing;
    // The joined event goes from 4 to 10, so with the margin the clip goes from second 3 to second
    // 11. With a key every 50 pictures that is 275 - 50 + 1 = 226 pictures.
    QCOMPARE(int(readAllFrames(clipPaths[0]).size()), std::min(11 * fps, videoSeconds * fps - 1) - first + 1);
    // Working out the events anew must leave the record as it was, or the next run could not skip
    // the map.
    QVERIFY(stampOf(recordPath) == record);

    // A run with the rules as they were skips the map and cuts both again.
    run = runBatch(common + QStringList{"--report", base.filePath("back.json"), base.filePath("archive")});
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    QVERIFY2(run.err.contains(QLatin1String("skipped")), qPrintable(run.err));
    // None can be kept: event 1's path now has the joined clip, and event 2's clip was removed.
    QVERIFY2(run.err.contains(QLatin1String("2 clips of motion events: 2 cut, 0 kept")), qPrintable(run.err));
    QCOMPARE(int(readAllFrames(clipPaths[1]).size()), std::min(11 * fps, videoSeconds * fps - 1)
                                                   - 7 * fps / keySpacing * keySpacing + 1);
    QVERIFY(stampOf(recordPath) == record);

    // Another margin is another clip; a share above the bursts leaves no
    // event, and no clip, but for a list-less file of the user's.
    run = runBatch({"--report-only", "--output", base.filePath("maps"), "--clips", clips, "--clip-margin", "0",
                    "--report", base.filePath("margin.json")});
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    QVERIFY2(run.err.contains(QLatin1String("2 cut, 0 kept")), qPrintable(run.err));
    // Without a margin event 2 goes from picture 200 to 250. A key every 50 pictures gives 250 -
    // 200 + 1 = 51 pictures, but a key every 75 gives a start at 150 and 101 pictures, so even
    // here a clip may begin before its event.
    QCOMPARE(int(readAllFrames(clipPaths[1]).size()), 10 * fps - 8 * fps / keySpacing * keySpacing + 1);
    // The name has the form of a clip of this very video, so only the missing entry in the list
    // can keep the file from being removed as an earlier event's. The replacement is made in the
    // file name alone, to leave the folders as they are.
    const QString mine = QFileInfo(clipPaths[1]).path() + "/" + QFileInfo(clipPaths[1]).fileName().replace("event-02", "event-07");
    QVERIFY(fixtures::writeFile(mine, "mine"));
    run = runBatch({"--report-only", "--output", base.filePath("maps"), "--clips", clips, "--event-share", "90",
                    "--report", base.filePath("none.json")});
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    QVERIFY2(run.err.contains(QLatin1String("0 clips of motion events: 0 cut, 0 kept, 2 of earlier events removed")),
             qPrintable(run.err));
    // Hidden files are counted as well, so the list of clips must have gone with the last clip.
    QCOMPARE(clipsIn(clips), QStringList{QDir(clips).relativeFilePath(mine)});
    QCOMPARE(fixtures::readFile(mine), QByteArray("mine"));
}

// A folder of clips that cannot be made stops the run before any work.
void TestEventClips::clipsFolderThatCannotBeMade()
{
    QTemporaryDir temporary;
    QVERIFY(temporary.isValid());
    const QDir base(temporary.path());
    QVERIFY(!fixtures::written(base.filePath("archive/13.mkv"), boxMovingIn({4}, "ffv1", 1)).isEmpty());
    // A plain file at the folder's path makes it impossible to create, whatever rights the user of
    // the test has.
    QVERIFY(fixtures::writeFile(base.filePath("clips"), "a file"));
    const BatchRun run = runBatch({"--output", base.filePath("maps"), "--clips", base.filePath("clips"),
                                   base.filePath("archive")});
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains(QStringLiteral("cannot make the folder of the clips '%1': a file is in its place")
                                  .arg(base.filePath("clips"))),
             qPrintable(run.err));
    QVERIFY(!QFileInfo::exists(base.filePath("maps/13.jpg")));
}

// --prune takes the clips of a video that is gone with its map, but for
// one changed by hand; the other videos' clips stay.
void TestEventClips::pruneRemovesClipsOfGoneVideos()
{
    QTemporaryDir temporary;
    QVERIFY(temporary.isValid());
    const QDir base(temporary.path());
    for (const char* name : {"archive/cam1/a.mkv", "archive/cam1/b.mkv"})
        QVERIFY(!fixtures::written(base.filePath(QLatin1String(name)), boxMovingIn({4, 8, 9}, "ffv1", 1)).isEmpty());
    const QString clips = base.filePath("clips");
    BatchRun run = runBatch({"--output", base.filePath("maps"), "--clips", clips, base.filePath("archive")});
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    QCOMPARE(clipsIn(clips), (QStringList{"cam1/.a.clips", "cam1/.b.clips", "cam1/a.event-01.mkv", "cam1/a.event-02.mkv",
                                          "cam1/b.event-01.mkv", "cam1/b.event-02.mkv"}));
    QFile changed(clips + "/cam1/b.event-02.mkv");
    // The six bytes added at the end change the clip's size and time after the program has listed
    // it, which is what makes it count as changed by hand.
    QVERIFY(changed.open(QIODevice::Append));
    QCOMPARE(changed.write("edited"), qint64(6));
    changed.close();
    // The video has to go after the first run, as only that run can make the map and the clips
    // that are to be pruned.
    QVERIFY(QFile::remove(base.filePath("archive/cam1/b.mkv")));

    run = runBatch({"--report-only", "--prune", "--output", base.filePath("maps"), "--clips", clips, "--report",
                    base.filePath("r.csv")});
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    // Three of the four files show in the checks below: the map, the list .b.clips and the clip of
    // event 1. The edited clip is not among them and stays, though its list is gone.
    QVERIFY2(run.err.contains(QLatin1String("1 video gone, 4 of their files pruned")), qPrintable(run.err));
    QCOMPARE(clipsIn(clips), (QStringList{"cam1/.a.clips", "cam1/a.event-01.mkv", "cam1/a.event-02.mkv",
                                          "cam1/b.event-02.mkv"}));
    QVERIFY(!QFileInfo::exists(base.filePath("maps/cam1/b.jpg")));
    QVERIFY(QFileInfo::exists(base.filePath("maps/cam1/a.jpg")));
}

void TestEventClips::noClipOverWhatIsNotOne_data()
{
    QTest::addColumn<int>("planted");
    // 0: a user's file at the second clip's place, 1: a link there, 2: a
    // link where the clips' camera folder is, 3: a list of clips that is
    // not this program's, 4: a link at the list's place
    QTest::newRow("a user's file") << 0;
    QTest::newRow("a link at the clip's place") << 1;
    QTest::newRow("a link on the way") << 2;
    QTest::newRow("a foreign list") << 3;
    QTest::newRow("a link at the list's place") << 4;
}

// What is at a clip's place and not such a clip costs that clip, with its
// reason, never the map nor the other clips, and is left as it is.
void TestEventClips::noClipOverWhatIsNotOne()
{
    QFETCH(int, planted);
    QTemporaryDir temporary;
    QVERIFY(temporary.isValid());
    const QDir base(temporary.path());
    QVERIFY(!fixtures::written(base.filePath("archive/cam1/13.mkv"), boxMovingIn({4, 8, 9}, "ffv1", 1)).isEmpty());
    const QString clips = base.filePath("clips");
    const QString elsewhere = base.filePath("elsewhere");
    QVERIFY(QDir().mkpath(elsewhere));
    QVERIFY(fixtures::writeFile(elsewhere + "/target", "theirs"));
    // The camera's folder is made before the run, so that something can be planted in it at the
    // places the program will want.
    QVERIFY(QDir().mkpath(clips + "/cam1"));
    const QString second = clips + "/cam1/13.event-02.mkv";
    const QString list = clips + "/cam1/.13.clips";
    switch (planted) {
    case 0: QVERIFY(fixtures::writeFile(second, "mine")); break;
    case 1: QVERIFY(QFile::link(elsewhere + "/target", second)); break;
    // The folder must be gone first, since QFile::link fails where something already is. The &&
    // keeps that order and fails the test if either step does.
    case 2: QVERIFY(QDir(clips + "/cam1").removeRecursively() && QFile::link(elsewhere, clips + "/cam1")); break;
    case 3: QVERIFY(fixtures::writeFile(list, "{\"mine\": true}")); break;
    default: QVERIFY(QFile::link(elsewhere + "/target", list)); break;
    }
    const BatchRun run = runBatch({"--output", base.filePath("maps"), "--clips", clips, "--report",
                                   base.filePath("r.json"), base.filePath("archive")});
    // A clip that could not be made shows in the exit code, even though the map and the report are
    // written.
    QVERIFY2(run.exitCode == 1, qPrintable(run.err));
    QVERIFY(QFileInfo::exists(base.filePath("maps/cam1/13.jpg")));
    const QJsonArray events = eventsOf(base.filePath("r.json"));
    QCOMPARE(events.size(), 2);
    const QJsonObject firstEvent = events[0].toObject();
    const QJsonObject secondEvent = events[1].toObject();
    QVERIFY(secondEvent.value("clip").isNull());
    const QString reason = secondEvent.value("clip_reason").toString();
    // The reason in the report and that in the error text must be the same words. An empty reason
    // would pass here, which is why the cases are looked at one by one below.
    QVERIFY2(run.err.contains(QLatin1String("no clip of event 2: ") + reason), qPrintable(run.err));
    if (planted == 0 || planted == 1) {
        QVERIFY2(reason.contains(planted == 0 ? "is there and is not one of its clips" : "a symbolic link is in its place"),
                 qPrintable(reason));
        // The other clip is made.
        QCOMPARE(firstEvent.value("clip").toString(), clips + "/cam1/13.event-01.mkv");
        QVERIFY(!readAllFrames(firstEvent.value("clip").toString()).empty());
    } else {
        // In these cases it is the folder or the list that is spoilt. Both clips depend on it, so
        // event 1 has no clip either, unlike when only the second clip's place is taken.
        QVERIFY(firstEvent.value("clip").isNull());
        QVERIFY2(!reason.isEmpty(), qPrintable(run.err));
    }
    // Nothing written or removed through the link, nor over the files.
    QCOMPARE(fixtures::readFile(elsewhere + "/target"), QByteArray("theirs"));
    // The target's contents alone would not show a new file made beside it. Hidden is needed to
    // see a list of clips written through the linked folder.
    QCOMPARE(QDir(elsewhere).entryList(QDir::Files | QDir::Hidden), QStringList{"target"});
    if (planted == 0)
        QCOMPARE(fixtures::readFile(second), QByteArray("mine"));
    if (planted == 3)
        QCOMPARE(fixtures::readFile(list), QByteArray("{\"mine\": true}"));
    // isSymLink looks at the link and not at its target, so this fails if the link was replaced by
    // a file of its own.
    if (planted == 1 || planted == 4)
        QVERIFY(QFileInfo(planted == 1 ? second : list).isSymLink());
}

// Makes the main function with a QCoreApplication, so the tests need no display. The moc file is
// included after it because the class with Q_OBJECT is declared in a source file and not in a
// header.
QTEST_GUILESS_MAIN(TestEventClips)
#include "tst_eventclips.moc"
