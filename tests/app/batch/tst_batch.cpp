/*
 * Runs the batch program as a child process on small videos made for each test, and checks what a
 * user would see: exit codes, standard error, maps, reports, timelines and the files left behind.
 * Its maps are compared with those that an AnalysisJob makes in this process with the window's
 * settings. Helpers draw the videos, read CSV, JSON and the page into the same kind of rows, and
 * take snapshots of folders. Each test row works in a temporary folder of its own; one long video
 * is shared. Tests of timing hold the program at a file or wait for its output instead of
 * sleeping.
 */
#include "analysis/analysisjob.h"
#include "app/batch/batchreport.h"
#include "app/batch/timeline.h"
#include "analysis/analysissettings.h"
#include "testsupport/batchrun.h"
#include "testsupport/fixtures.h"
#include "testsupport/imagecompare.h"
#include "video/videoreader.h"
#include "app/version.h"
#include "platform/safefile.h"

#include <QDir>
#include <QDirIterator>
#include <QMap>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <opencv2/core.hpp>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#ifdef __linux__
#include <linux/fs.h>
#include <sys/ioctl.h>
#endif

using testvideo::VideoStream;

namespace {

const QString program = QStringLiteral(STIRGRAM_BATCH_PROGRAM);

// Loads a fault injector into the program under test before its libraries.
// A sanitizer's runtime wants to come first; the injector only passes calls
// on, so the order check is turned off.
void preload(QProcessEnvironment& environment, const QString& library)
{
    // Replaces an LD_PRELOAD that was set before, whereas ASAN_OPTIONS is added to: a value of a=1
    // becomes a=1:verify_asan_link_order=0, and the options of the test's own environment stay in
    // force.
    environment.insert(QStringLiteral("LD_PRELOAD"), library);
    environment.insert(QStringLiteral("ASAN_OPTIONS"),
                       environment.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":verify_asan_link_order=0"));
}

using Run = BatchRun;

Run runBatch(const QStringList& arguments, const QString& workingDirectory = QString())
{
    return runBatchProgram(program, arguments, workingDirectory);
}

// The environment in which the program's first open of held waits until
// the file until exists: its walk stops there, and what was planned before
// goes on.
QProcessEnvironment holdingOpen(const QString& held, const QString& until)
{
    // An environment given to QProcess replaces the inherited one, so it starts as a copy of this
    // process's own. Otherwise PATH, HOME and the like would be missing in the program.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    preload(environment, QStringLiteral(STIRGRAM_HOLD_LIBRARY));
    environment.insert(QStringLiteral("STIRGRAM_HOLD_PATH"), held);
    environment.insert(QStringLiteral("STIRGRAM_HOLD_UNTIL"), until);
    return environment;
}

// Boxes that move, stop and come back, so that counts go past 1.
void drawBoxes(int frame, testvideo::Picture& picture, int seed)
{
    // Background rows take values from 40 to 89, so that both boxes, at 210 and 15, stand out from
    // them in each row. Rows are found by lineSize, which may be larger than the width, and just
    // the picture's width is written. The seed shifts the background pattern.
    for (int y = 0; y < picture.height; ++y)
        std::memset(picture.data[0] + y * picture.lineSize[0], 40 + (y * 3 + seed) % 50, size_t(picture.width));
    // Keeps the 24 pixels of the box inside the row, since the remainder is below width - 24. The
    // picture must be wider than 24 pixels for this, and at least 40 wide for the second box.
    const int room = picture.width - 24;
    // The first box moves for 60 frames and then stands at 10 + seed for 60. With seed 0 and a
    // width of 160 it moves 3 pixels a frame, and at frame 46 it wraps from 135 to 138 % 136 = 2.
    // The loop below stops at the picture's height, as in a picture of 48 rows and seed 9 the box
    // would end at row 53.
    const int phase = frame % 120;
    const int left = phase < 60 ? (phase * (3 + seed)) % room : 10 + seed;
    for (int y = 20 + seed; y < 44 + seed && y < picture.height; ++y)
        std::memset(picture.data[0] + y * picture.lineSize[0] + left, 210, 24);
    // The second box goes down 2 rows a frame and wraps before it would leave the picture, which
    // must be more than 16 rows high. In a picture of 48 rows it is back at the top at frame 16.
    // It moves without a pause, so that there is motion also while the first box stands.
    const int top = (frame * 2) % (picture.height - 16);
    for (int y = top; y < top + 16; ++y)
        std::memset(picture.data[0] + y * picture.lineSize[0] + picture.width - 40, 15, 16);
}

VideoStream movingBoxes(const QString& codec, int frames, int seed = 0, int width = 160, int height = 120)
{
    // Another seed changes both the background and the speed of the first box, so videos of
    // different seeds give maps that can be told apart. Settings that are not set here, such as
    // the frame rate, keep their defaults from VideoStream.
    VideoStream streamSettings;
    streamSettings.codec = codec;
    streamSettings.width = width;
    streamSettings.height = height;
    streamSettings.frames = frames;
    streamSettings.draw = [seed](int frame, testvideo::Picture& picture) { drawBoxes(frame, picture, seed); };
    return streamSettings;
}

// A box that stands still except during seconds 2 and 7 of video time,
// when it moves right by 2 and then 4 pixels a picture. ticks[i]: frame i's
// pts in time base 1/rate.
VideoStream boxAtKnownSeconds(int rate, const QVector<qint64>& ticks)
{
    // Where the box stands depends on all frames before, so the places are worked out once, in
    // order, and drawing a frame then just looks its place up.
    QVector<int> left(ticks.size());
    int x = 10;
    for (int i = 0; i < ticks.size(); ++i) {
        // Whole seconds of video time, by integer division: tick 52 at rate 25 is in second 2. At
        // 25 pictures a second the box goes from 10 to 60 in second 2 and to 160 in second 7; with
        // its 24 pixels it ends at 184, inside the width of 200.
        const qint64 second = ticks[i] / rate;
        x += second == 2 ? 2 : second == 7 ? 4 : 0;
        left[i] = x;
    }
    VideoStream streamSettings;
    streamSettings.width = 200;
    streamSettings.height = 120;
    streamSettings.fps = rate;
    streamSettings.frames = ticks.size();
    // Both functions take their vectors by copy, because the returned stream keeps them after this
    // function has ended.
    streamSettings.framePts = [ticks](int frame) { return int64_t(ticks[frame]); };
    streamSettings.draw = [left](int frame, testvideo::Picture& picture) {
        picture.fillLuma([&](int px, int py) {
            return uint8_t(px >= left[frame] && px < left[frame] + 24 && py >= 40 && py < 70 ? 220 : 40);
        });
    };
    return streamSettings;
}

// The map that the window's job makes of the video, as the window runs it
// but for the decoder threads.
struct WindowResult
{
    QImage map;
    int pairs = 0;
    double motionShare = 0;
};

// Analyses the video in this process and returns once the map is done. Both sides must decode with
// the same number of threads where a test wants to compare like with like, hence the parameter;
// left out, the window's own setting is used.
WindowResult windowJob(const QString& path, int decoderThreads = windowSettings().decoderThreads)
{
    AnalysisSettings settings = windowSettings();
    settings.decoderThreads = decoderThreads;
    AnalysisJob job(path, settings);
    job.runAnalysis();
    WindowResult result;
    // A fixed format, so that comparing pixels does not depend on how the job stores its picture.
    result.map = job.mapImageCopy().convertToFormat(QImage::Format_RGB888);
    result.pairs = job.analysedPairs();
    // The share of pixels that counted motion at least once. The counts may be empty when nothing
    // was analysed; the share then stays 0 instead of dividing by a total of 0.
    if (!job.motionCounts().empty())
        result.motionShare = double(cv::countNonZero(job.motionCounts())) / double(job.motionCounts().total());
    return result;
}

// RFC 4180 rows: quoted fields may hold commas, quotes and line breaks.
QVector<QStringList> parseCsv(const QString& text)
{
    // Goes through the text one character at a time with a single state, inside or outside quotes.
    // A row is finished by its line break, so text after the last one is dropped and a report has
    // to end with a line break. A carriage return gets no special treatment and stays in its
    // field.
    QVector<QStringList> rows;
    QStringList row;
    QString field;
    bool quoted = false;
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (quoted) {
            // Inside quotes a doubled quote stands for one, and the second is skipped. The field
            // written as "a ""b""" is read as a "b". This must be tested before the closing quote,
            // or the first of the pair would end the field.
            if (c == QLatin1Char('"') && i + 1 < text.size() && text[i + 1] == QLatin1Char('"')) {
                field += c;
                ++i;
            } else if (c == QLatin1Char('"')) {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == QLatin1Char('"')) {
            quoted = true;
        } else if (c == QLatin1Char(',')) {
            row << field;
            field.clear();
        } else if (c == QLatin1Char('\n')) {
            row << field;
            rows << row;
            row.clear();
            field.clear();
        } else {
            field += c;
        }
    }
    return rows;
}

// The report as one object per video, keyed by column; CSV or JSON.
// The rows of a CSV report, as objects keyed by the header.
QVector<QJsonObject> csvReport(const QString& csv)
{
    QVector<QJsonObject> videos;
    const QVector<QStringList> rows = parseCsv(csv);
    for (int r = 1; r < rows.size(); ++r) {
        QJsonObject video;
        // A row shorter than the header leaves its last columns out instead of reading past its
        // end. An empty field becomes null, as an unknown value is in the JSON report, so tests
        // can ask both formats the same question. Other values stay strings.
        for (int c = 0; c < rows[0].size() && c < rows[r].size(); ++c)
            video.insert(rows[0][c], rows[r][c].isEmpty() ? QJsonValue() : QJsonValue(rows[r][c]));
        videos << video;
    }
    return videos;
}

QVector<QJsonObject> readReport(const QString& path)
{
    QVector<QJsonObject> videos;
    const QByteArray bytes = fixtures::readFile(path);
    if (path.endsWith(QLatin1String(".json"))) {
        // The JSON report holds its videos in an array named videos, with numbers as numbers.
        // text() and number() even out the difference from the strings of a CSV report.
        for (const QJsonValue& video : QJsonDocument::fromJson(bytes).object().value("videos").toArray())
            videos << video.toObject();
        return videos;
    }
    return csvReport(QString::fromUtf8(bytes));
}

QString text(const QJsonObject& video, const char* key)
{
    // Ten significant digits print a count without a fraction, 39.0 as 39, just as the CSV report
    // has it. A null or missing value gives an empty text.
    const QJsonValue value = video.value(QLatin1String(key));
    return value.isDouble() ? QString::number(value.toDouble(), 'g', 10) : value.toString();
}

double number(const QJsonObject& video, const char* key)
{
    // A null or missing value reads as 0 here. Where unknown and zero must be told apart, tests
    // look at the value itself with isNull().
    const QJsonValue value = video.value(QLatin1String(key));
    return value.isDouble() ? value.toDouble() : value.toString().toDouble();
}

// The entries of a folder, hidden ones too (a temporary file left over
// shows), but for the records beside the maps, which the catalogue's tests
// check.
QStringList entries(const QString& folder)
{
    // Sorted by name, so that the list can be compared as a whole. A folder that does not exist
    // gives an empty list, so an empty result holds whether or not the run made the folder.
    QStringList names =
        QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    names.erase(std::remove_if(names.begin(), names.end(),
                               [](const QString& name) {
                                   return name.startsWith(QLatin1Char('.')) && name.endsWith(QLatin1String(".record"));
                               }),
                names.end());
    return names;
}

QString shellQuote(const QString& text)
{
    // Within single quotes the shell leaves everything alone but the quote itself. It is written
    // by closing the quotes, adding an escaped one and opening them again: it's becomes 'it'\''s'.
    QString quoted = text;
    quoted.replace(QLatin1String("'"), QLatin1String("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

// Every entry under folder, by relative path: a file's bytes, a link's
// target, or "folder". Links are not followed.
QMap<QString, QByteArray> snapshot(const QString& folder)
{
    // The map is sorted by path, so two snapshots can be compared by their lists of keys and then
    // by their bytes.
    QMap<QString, QByteArray> entries;
    QDirIterator walk(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                      QDirIterator::Subdirectories);
    while (walk.hasNext()) {
        const QFileInfo info(walk.next());
        const QString name = QDir(folder).relativeFilePath(info.filePath());
        // Asked first, because isDir() follows a link: a link to a folder would otherwise count as
        // a folder, and a dangling one would be read as a file.
        if (info.isSymLink())
            entries.insert(name, "link to " + QFile::encodeName(info.symLinkTarget()));
        else if (info.isDir())
            entries.insert(name, "folder");
        else
            entries.insert(name, fixtures::readFile(info.filePath()));
    }
    return entries;
}

// A small file system that is full but for a few hundred bytes, mounted
// while it lives; not mounted where mounting is not allowed.
class FullFileSystem
{
public:
    explicit FullFileSystem(const QString& path) : path(path)
    {
        QDir().mkpath(path);
        // Mounting usually needs root. Where it fails, mounted stays false, nothing is unmounted
        // later, and the test that needs it is skipped.
        mounted = QProcess::execute(QStringLiteral("mount"), {"-t", "tmpfs", "-o", "size=64k", "tmpfs", path}) == 0;
    }
    ~FullFileSystem()
    {
        // The object has to be gone before cleanup() removes the test's folder, as a mounted file
        // system cannot be removed with it. As a local of the test function it is, also when the
        // test returns early.
        if (mounted)
            QProcess::execute(QStringLiteral("umount"), {path});
    }
    // Fills what is left with a file.
    bool fill() const
    {
        QFile filler(QDir(path).filePath("filler"));
        if (!filler.open(QIODevice::WriteOnly))
            return false;
        // Small blocks, each flushed, so that the write reaches the file system at once and its
        // failure is seen here. A larger block could fail with more room left. The first block
        // that does not fit ends the loop; that is the wanted outcome, so it returns true.
        const QByteArray block(512, 'f');
        while (filler.write(block) == block.size() && filler.flush()) {
        }
        return true;
    }
    const QString path;
    bool mounted = false;
};

// The page's data: one object per video.
QVector<QJsonObject> pageVideos(const QString& path)
{
    // The page carries its data as JSON in a script element. It is cut out between the opening tag
    // and the next closing one, and so the closing tag must not turn up inside the data. The
    // objects are read like those of a JSON report.
    const QByteArray page = fixtures::readFile(path);
    const QByteArray start = "<script type=\"application/json\" id=\"report-data\">";
    const int from = page.indexOf(start) + start.size();
    QVector<QJsonObject> videos;
    const QByteArray data = page.mid(from, page.indexOf("</script>", from) - from);
    for (const QJsonValue& video : QJsonDocument::fromJson(data).object().value("videos").toArray())
        videos << video.toObject();
    return videos;
}

// A report's rows or the page's videos, without what says how this run went
// (the result, its reason and the time it took).
QVector<QJsonObject> figures(const QString& reportPath)
{
    // A first run says done and a re-run skipped, each with its own time. With these three keys
    // taken out, two runs that found the same figures give equal rows, and the rows can be
    // compared as a whole.
    QVector<QJsonObject> rows = reportPath.endsWith(QLatin1String(".html")) ? pageVideos(reportPath) : readReport(reportPath);
    for (QJsonObject& row : rows) {
        for (const char* key : {"result", "reason", "seconds"})
            row.remove(QLatin1String(key));
    }
    return rows;
}

// The shell blocks of the recipes' document under a heading, with the
// archive, its videos, the map folders and the machines of this test:
// block i writes into maps<i + 1>.
QStringList recipes(const QString& heading, const QString& archive)
{
    const QString document = QString::fromUtf8(fixtures::readFile(QStringLiteral(STIRGRAM_BATCH_RECIPES)));
    // The heading is matched with the line breaks on both sides, so that a heading that merely
    // starts with the same words is not taken. The section runs to the next heading of the same
    // level, or to the end of the document when there is none.
    const int start = document.indexOf(QStringLiteral("\n## ") + heading + QLatin1Char('\n'));
    const int end = document.indexOf(QStringLiteral("\n## "), start + 1);
    const QString section = document.mid(start, end < 0 ? -1 : end - start);
    QStringList blocks;
    // The shortest stretch up to the closing fence, across line breaks. A greedy match would
    // swallow the text between two blocks and return them as one.
    const QRegularExpression fence(QStringLiteral("```sh\n(.*?)```"), QRegularExpression::DotMatchesEverythingOption);
    for (auto match = fence.globalMatch(section); match.hasNext();) {
        QString block = match.next().captured(1);
        // The order matters: the archive's path goes in first and is then searched for /maps as
        // well, so that path must not contain it. The map folder loses its leading slash and
        // becomes relative, which is why callers run the block with the test's folder as working
        // directory.
        block.replace(QLatin1String("/archive"), archive);
        block.replace(QLatin1String("/maps"), QStringLiteral("maps%1").arg(blocks.size() + 1));
        // GNU parallel takes ":" for the local machine, so a list of logins becomes two local ones
        // and no ssh is needed. The pattern is changed because the videos made here are Matroska
        // files.
        block.replace(QLatin1String("node1,node2,node3"), QLatin1String(":,:"));
        block.replace(QLatin1String("'*.mp4'"), QLatin1String("'*.mkv'"));
        blocks << block;
    }
    return blocks;
}

// The maps of a folder and their bytes, records and lists left out.
QMap<QString, QByteArray> mapsIn(const QString& folder)
{
    // keys() returns a list of its own, so entries can be removed while the loop goes over it.
    // What remains are the .jpg maps by relative path, so two trees are equal when the maps have
    // the same places and the same bytes.
    QMap<QString, QByteArray> maps = snapshot(folder);
    for (const QString& name : maps.keys()) {
        if (!name.endsWith(QLatin1String(".jpg")))
            maps.remove(name);
    }
    return maps;
}

enum class ReRun {
    Unchanged,        // CSV, JSON and page of the re-run carry the first run's figures
    ReplacedVideo,    // a loop recorder wrote a new video under the old name
    NewTimes,         // the same bytes with a new modification time
    MapOutOfStep,     // the map is not the one the record was written with
    NoRecord,         // a map made without a record
    TimelineMissing,  // --timeline, and the timeline files are gone
    ReportOnly,       // --report-only with the archive moved away
    ReportOverVideo,  // -r followed by a glob's first video
};

} // namespace
// Qt Test keeps the cells of a row in QVariants, which need the enum declared as a metatype. The
// macro has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(ReRun)

class TestBatch : public QObject
{
    Q_OBJECT

private slots:
    // initTestCase() runs once, init() and cleanup() around each row of each test. A slot ending
    // in _data makes the rows for the slot of the same name. The slots must stay private slots to
    // be run by Qt Test in these roles.
    void initTestCase();
    void init();
    void cleanup();
    void mapEqualsWindowJob_data();
    void mapEqualsWindowJob();
    void mapsEqualAcrossDecoderThreads_data();
    void mapsEqualAcrossDecoderThreads();
    void lastFramesGiveMotion();
    void nonUtf8NameEndToEnd();
    void failureReasons_data();
    void failureReasons();
    void stillPicturesLeftOut();
    void existingMapKeptUnlessOverwrite();
    void nameCollisionKeepsFirstMap();
    void planOrderWhileMapsAreMade();
    void failuresAreListed();
    void reportColumns_data();
    void reportColumns();
    void timelineAtKnownSeconds_data();
    void timelineAtKnownSeconds();
    void wrongUsage_data();
    void wrongUsage();
    void helpAndVersion();
    void hostileSurroundings_data();
    void hostileSurroundings();
    void stopSignal_data();
    void stopSignal();
    void stopSignalDuringScan();
    void lateReportConflict_data();
    void lateReportConflict();
    void progress_data();
    void progress();
    void reRunsUseRecords_data();
    void reRunsUseRecords();
    void parallelExamples();
    void namedPaths_data();
    void namedPaths();
    void slurmArrayRecipe();
    void quickThenFullRecipe();

private:
    QTemporaryDir shared; // for the whole test case
    // Made by the first row of stopSignal() that needs it and kept in the shared folder, since
    // encoding it for each row would take long. Rows must not change the file itself.
    QString longVideo;
    QTemporaryDir* dir = nullptr; // for one test function
    QDir base;
};

void TestBatch::initTestCase()
{
    QVERIFY2(QFileInfo(program).isExecutable(), qPrintable(program));
    QVERIFY(shared.isValid());
    // The comparison decodes videos in this process too, and the library's messages would
    // otherwise mix with the test's output.
    VideoReader::setLibraryLog(VideoReader::LibraryLog::Quiet);
}

void TestBatch::init()
{
    // A fresh folder for each row, so that maps and records of one row cannot make the next one
    // skip a video. base is set along with it; paths built from base are good until cleanup(),
    // which deletes the folder with what it holds.
    dir = new QTemporaryDir;
    QVERIFY(dir->isValid());
    base = QDir(dir->path());
}

void TestBatch::cleanup()
{
    delete dir;
    dir = nullptr;
}

void TestBatch::mapEqualsWindowJob_data()
{
    QTest::addColumn<QString>("codec");
    QTest::addColumn<int>("bFrames");
    QTest::addColumn<int>("threads"); // decoder threads of both

    // Reordering (B-frames) and frame threads both leave pictures in the
    // decoder when the input ends; both programs take them.
    QTest::newRow("lossless ffv1") << QStringLiteral("ffv1") << 0 << 1;
    QTest::newRow("lossless ffv1, frame threads") << QStringLiteral("ffv1") << 0 << 4;
    QTest::newRow("lossy mpeg4 without B-frames") << QStringLiteral("mpeg4") << 0 << 1;
    QTest::newRow("mpeg4 with B-frames") << QStringLiteral("mpeg4") << 3 << 1;
    QTest::newRow("mpeg4 with B-frames, frame threads") << QStringLiteral("mpeg4") << 3 << 4;
    // The rows with libx264 exist only where the FFmpeg in use has that encoder. The others are
    // there in any case and cover reordering and frame threads with mpeg4.
    if (testvideo::hasEncoder(QStringLiteral("libx264"))) {
        QTest::newRow("H.264 with B-frames") << QStringLiteral("libx264") << 3 << 1;
        QTest::newRow("H.264 with B-frames, frame threads") << QStringLiteral("libx264") << 3 << 4;
    }
}

void TestBatch::mapEqualsWindowJob()
{
    QFETCH(QString, codec);
    QFETCH(int, bFrames);
    QFETCH(int, threads);
    const int frames = 160;
    VideoStream streamSettings = movingBoxes(codec, frames);
    // The encoder's number of B-frames. With 0 no picture waits for a later one, with 3 the
    // decoder has to hold pictures back and put them in order.
    streamSettings.options.insert(QStringLiteral("bf"), QString::number(bFrames));
    const QString video = fixtures::written(base.filePath(QStringLiteral("in/clip.mkv")), streamSettings);
    QVERIFY(!video.isEmpty());
    const WindowResult window = windowJob(video, threads);
    QVERIFY(!window.map.isNull());
    // Each picture but the first makes a pair with the one before, so 160 pictures give 159 pairs.
    // A picture left in the decoder at the end would show here as a smaller number.
    QCOMPARE(window.pairs, frames - 1);

    // PNG keeps each pixel as it was, so the file can be compared with the window's map without a
    // tolerance.
    const Run run = runBatch({"--decoder-threads", QString::number(threads), "--format", "png", "--output",
                              base.filePath("out"), "--report", base.filePath("report.csv"), video});
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    const QImage map(base.filePath("out/clip.png"));
    const QString difference = firstDifference(map, window.map);
    QVERIFY2(difference.isEmpty(), qPrintable(difference));

    const QVector<QJsonObject> report = readReport(base.filePath("report.csv"));
    QCOMPARE(report.size(), 1);
    QCOMPARE(text(report[0], "pairs"), QString::number(window.pairs));
    // The report writes the share with six decimals, so the window's value is printed the same way
    // and compared as text.
    QCOMPARE(text(report[0], "motion_share"), QString::number(window.motionShare, 'f', 6));
}

void TestBatch::mapsEqualAcrossDecoderThreads_data()
{
    QTest::addColumn<QString>("codec");
    QTest::newRow("ffv1") << QStringLiteral("ffv1");
    QTest::newRow("mpeg4") << QStringLiteral("mpeg4");
    if (testvideo::hasEncoder(QStringLiteral("libx264")))
        QTest::newRow("H.264 with B-frames") << QStringLiteral("libx264");
}

void TestBatch::mapsEqualAcrossDecoderThreads()
{
    // The decoder is drained, so frame threads and reordering lose nothing.
    QFETCH(QString, codec);
    const int frames = 150;
    const QString video = fixtures::written(base.filePath(QStringLiteral("clip.mkv")), movingBoxes(codec, frames));
    QVERIFY(!video.isEmpty());
    QImage reference;
    // One thread comes first and gives the reference that the other two are held to. 0 leaves the
    // number to the program. Each gets a folder of its own, so no run finds a map made before.
    for (const char* threads : {"1", "0", "4"}) {
        const QString out = base.filePath(QStringLiteral("out-%1").arg(QLatin1String(threads)));
        const Run run = runBatch({"--decoder-threads", threads, "--format", "png", "--output", out, "--report",
                                  out + "/report.json", video});
        QVERIFY2(run.exitCode == 0, qPrintable(run.err));
        QCOMPARE(int(number(readReport(out + "/report.json").value(0), "pairs")), frames - 1);
        const QImage map(out + "/clip.png");
        if (reference.isNull())
            reference = map;
        const QString difference = firstDifference(map, reference);
        QVERIFY2(difference.isEmpty(), qPrintable(QStringLiteral("%1 threads: %2").arg(threads, difference)));
    }
}

void TestBatch::lastFramesGiveMotion()
{
    if (!testvideo::hasEncoder(QStringLiteral("libx264")))
        QSKIP("needs libx264");
    // A still scene with a box that moves in the last two frames only: the
    // pictures that an H.264 decoder holds back at the end.
    VideoStream streamSettings;
    streamSettings.codec = QStringLiteral("libx264");
    streamSettings.width = 160;
    streamSettings.height = 120;
    streamSettings.frames = 120;
    // A low value means little loss, so that the still scene stays still after encoding and motion
    // comes from the box.
    streamSettings.options = {{QStringLiteral("crf"), QStringLiteral("10")}};
    streamSettings.draw = [](int frame, testvideo::Picture& picture) {
        picture.fillLuma([frame](int x, int y) {
            // The box stands at 20 up to frame 117, then jumps to 60 and to 100. Just the pairs
            // 117-118 and 118-119 hold motion. If the decoder's last pictures were dropped, the
            // number of pairs would fall short of 119 and the share would be 0.
            const int left = frame >= 118 ? 20 + (frame - 117) * 40 : 20;
            return uint8_t(x >= left && x < left + 30 && y >= 40 && y < 80 ? 230 : 60 + (x + y) % 40);
        });
    };
    const QString video = fixtures::written(base.filePath(QStringLiteral("late.mp4")), streamSettings);
    QVERIFY(!video.isEmpty());
    for (const char* threads : {"1", "0"}) {
        // Both rounds write to the same place. Without --overwrite the second would find the map
        // of the first and skip the video.
        const Run run = runBatch({"--decoder-threads", threads, "--overwrite", "--output", base.filePath("out"),
                                  "--report", base.filePath("report.csv"), video});
        QVERIFY2(run.exitCode == 0, qPrintable(run.err));
        const QJsonObject row = readReport(base.filePath("report.csv")).value(0);
        QCOMPARE(int(number(row, "pairs")), 119);
        QVERIFY2(number(row, "motion_share") > 0, qPrintable(text(row, "motion_share")));
    }
}

void TestBatch::nonUtf8NameEndToEnd()
{
    // A name in a legacy encoding: found by the scan and named directly,
    // analysed, mapped under its own bytes, and shown escaped in reports
    // that stay valid.
    const QString made = fixtures::written(base.filePath(QStringLiteral("in/sub/bad.mkv")), movingBoxes(QStringLiteral("ffv1"), 20));
    QVERIFY(!made.isEmpty());
    const QByteArray folder = QFile::encodeName(base.filePath("in/sub"));
    // The bytes FF and FE do not occur in valid UTF-8. A QString cannot carry such a name to the
    // file system, so the video is written under a plain name first and then renamed by its bytes.
    // From here on the test reaches these files with system calls or through a shell.
    const QByteArray video = folder + "/bad\xff\xfe.mkv";
    QCOMPARE(::rename(QFile::encodeName(made).constData(), video.constData()), 0);
    const QByteArray map = QFile::encodeName(base.filePath("out/sub")) + "/bad\xff\xfe.png";
    const QString shownVideo = base.filePath("in/sub/bad\\xFF\\xFE.mkv");
    const QString shownMap = base.filePath("out/sub/bad\\xFF\\xFE.png");

    for (const char* reportName : {"report.csv", "report.json"}) {
        const Run run = runBatch({"--decoder-threads", "1", "--format", "png", "--output", base.filePath("out"),
                                  "--report", base.filePath(QLatin1String(reportName)), base.filePath("in")});
        QVERIFY2(run.exitCode == 0, qPrintable(run.err));
        QVERIFY2(run.err.contains(shownVideo), qPrintable(run.err));
        struct stat info;
        QVERIFY(::stat(map.constData(), &info) == 0 && info.st_size > 0);
        const QByteArray bytes = fixtures::readFile(base.filePath(QLatin1String(reportName)));
        // Invalid bytes turn into the replacement character when decoded, and encoding that again
        // gives other bytes. Just valid UTF-8 survives the way there and back unchanged.
        QVERIFY(QString::fromUtf8(bytes).toUtf8() == bytes); // valid UTF-8
        const QVector<QJsonObject> report = readReport(base.filePath(QLatin1String(reportName)));
        QCOMPARE(report.size(), 1);
        QCOMPARE(text(report[0], "result"), QStringLiteral("done"));
        QCOMPARE(text(report[0], "path"), shownVideo);
        QCOMPARE(text(report[0], "map"), shownMap);
        // With the map gone, the next round has to make it again and reports done, not skipped.
        QCOMPARE(::unlink(map.constData()), 0);
    }

    // Named directly: the command line's bytes reach the file.
    QProcess shell;
    // The name is put together by the shell's printf, because the arguments of QProcess are
    // QStrings and could not hold it. In octal, 377 and 376 are FF and FE. The program, the input
    // folder and the output folder arrive as $0, $1 and $2, so their paths need no quoting in the
    // script.
    shell.start(QStringLiteral("/bin/sh"),
                {"-c", "exec \"$0\" --decoder-threads 1 --format png --relative-to \"$1\" --output \"$2\" \"$1/sub/$(printf 'bad\\377\\376.mkv')\"",
                 program, base.filePath("in"), base.filePath("out")});
    QVERIFY(shell.waitForFinished(60000));
    QVERIFY2(shell.exitCode() == 0, shell.readAllStandardError().constData());
    struct stat info;
    QVERIFY(::stat(map.constData(), &info) == 0);
    // The record names the video as the report does.
    const QByteArray record = QFile::encodeName(base.filePath("out/sub")) + "/.bad\xff\xfe.png.record";
    QFile recordFile;
    // The file is opened by its bytes and the stream handed to QFile, which closes it along with
    // itself.
    QVERIFY(recordFile.open(std::fopen(record.constData(), "rb"), QIODevice::ReadOnly, QFileDevice::AutoCloseHandle));
    // The shown name has one backslash before each byte. The record is JSON, where a backslash is
    // written twice, so two are looked for in its first line.
    QVERIFY(recordFile.readLine().contains(R"("path":"sub/bad\\xFF\\xFE.mkv")"));
    recordFile.close();
    // QTemporaryDir cannot remove names that QString cannot hold.
    QCOMPARE(::unlink(map.constData()), 0);
    QCOMPARE(::unlink(record.constData()), 0);

    // Folders of such names given to the options: the maps, the report and
    // the names below --relative-to are those very folders, not ones named
    // by the text's replacement character.
    const QByteArray maps = QFile::encodeName(base.path()) + "/maps\xfe";
    const QByteArray reports = QFile::encodeName(base.path()) + "/reports\xff";
    QCOMPARE(::mkdir(reports.constData(), 0777), 0);
    // The folder of the video gets such a name as well, 375 in octal being FD. The paths for the
    // maps and the report go through .. from the input folder, which puts both beside it in the
    // test's folder.
    QCOMPARE(::rename(folder.constData(), (folder + "\xfd").constData()), 0);
    shell.start(QStringLiteral("/bin/sh"),
                {"-c", "in=\"$1/$(printf 'sub\\375')\"; exec \"$0\" --decoder-threads 1 --relative-to \"$in\""
                       " -o \"$1/../$(printf 'maps\\376')\" --report=\"$1/../$(printf 'reports\\377')/r.html\""
                       " \"$in/$(printf 'bad\\377\\376.mkv')\"",
                 program, base.filePath("in")});
    QVERIFY(shell.waitForFinished(60000));
    QVERIFY2(shell.exitCode() == 0, shell.readAllStandardError().constData());
    const QByteArray folderMap = maps + "/bad\xff\xfe.jpg";
    const QByteArray page = reports + "/r.html";
    for (const QByteArray& file : {folderMap, page})
        QVERIFY2(::stat(file.constData(), &info) == 0 && info.st_size > 0, file.constData());
    QFile pageFile;
    QVERIFY(pageFile.open(std::fopen(page.constData(), "rb"), QIODevice::ReadOnly, QFileDevice::AutoCloseHandle));
    // The page links to its maps relative to its own folder and with bytes outside ASCII
    // percent-encoded, so a browser finds the file by its exact name.
    QVERIFY(pageFile.readAll().contains("\"../maps%FE/bad%FF%FE.jpg\""));
    pageFile.close();
    QVERIFY(!QFileInfo::exists(base.filePath(QStringLiteral("maps") + QChar(0xfffd))));
    QVERIFY(!QFileInfo::exists(base.filePath(QStringLiteral("reports") + QChar(0xfffd))));
    // These are removed by hand, in the order that files go before their folders. rmdir() takes
    // empty folders only, so its success also shows that the runs left nothing else there.
    for (const QByteArray& file : {folderMap, maps + "/.bad\xff\xfe.jpg.record", page, folder + "\xfd/bad\xff\xfe.mkv"})
        QCOMPARE(::unlink(file.constData()), 0);
    for (const QByteArray& emptied : {maps, reports, folder + "\xfd"})
        QCOMPARE(::rmdir(emptied.constData()), 0); // nothing else left there
}

void TestBatch::failureReasons_data()
{
    QTest::addColumn<QString>("setUp");       // what to make, see failureReasons()
    QTest::addColumn<QString>("result");
    QTest::addColumn<QString>("reason");
    QTest::newRow("not found") << "missing" << "failed" << "no such file or folder";
    QTest::newRow("dangling link") << "dangling" << "failed" << "a link to a file that does not exist";
    QTest::newRow("permission denied") << "unreadable" << "failed" << "permission denied";
    QTest::newRow("not a regular file") << "fifo" << "failed" << "not a regular file";
    QTest::newRow("swapped for a pipe as it is opened") << "swapped" << "failed" << "not a regular file";
    QTest::newRow("empty file") << "empty" << "failed" << "the file is empty";
    QTest::newRow("not a video") << "text" << "failed" << "not a video that can be decoded";
    QTest::newRow("still picture") << "picture" << "failed" << "a still picture, not a video";
    QTest::newRow("no video stream") << "audio" << "failed" << "no video stream";
    QTest::newRow("music with its cover art") << "cover" << "failed" << "no video stream";
    QTest::newRow("no decoder") << "nodecoder" << "failed" << "no decoder for the video's codec";
    QTest::newRow("too many open files") << "files" << "failed" << "too many open files";
    QTest::newRow("read error in the middle") << "readerror" << "partial" << "read error at byte 20000";
    // Just the start of the reason is given. What follows comes from the system's error, and the
    // test looks for the text as a part of standard error.
    QTest::newRow("map not written") << "nospace" << "failed" << "map not written: ";
}

void TestBatch::failureReasons()
{
    QFETCH(QString, setUp);
    QFETCH(QString, result);
    QFETCH(QString, reason);
    // Branches that need another file name set video before they call clip(), which writes to the
    // test's folder under the name that video has at that moment. That is how the nodecoder row
    // gets an AVI file.
    QString video = base.filePath("video.mkv");
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    QString shellPrefix; // run through sh with limits set first
    const auto clip = [&](const QString& codec, int frames) {
        video = fixtures::written(base.filePath(QFileInfo(video).fileName()), movingBoxes(codec, frames));
        return !video.isEmpty();
    };
    if (setUp == "dangling") {
        QVERIFY(QFile::link(base.filePath("gone.mkv"), video));
    } else if (setUp == "unreadable") {
        // Root reads the file whatever its permissions say, and the run would succeed.
        if (::geteuid() == 0)
            QSKIP("permissions do not stop root");
        QVERIFY(clip(QStringLiteral("ffv1"), 10));
        QVERIFY(QFile::setPermissions(video, QFileDevice::WriteOwner));
    } else if (setUp == "fifo") {
        QVERIFY(fixtures::makeFifo(video));
    } else if (setUp == "swapped") {
        // Still a video when the run looks at it, a pipe when it opens it.
        QVERIFY(clip(QStringLiteral("ffv1"), 10));
        preload(environment, QStringLiteral(STIRGRAM_SWAP_LIBRARY));
        environment.insert(QStringLiteral("STIRGRAM_SWAP_PATH"), video);
        environment.insert(QStringLiteral("STIRGRAM_SWAP_FROM"), QStringLiteral("1"));
    } else if (setUp == "empty") {
        QVERIFY(fixtures::writeFile(video, QByteArray()));
    } else if (setUp == "text") {
        QVERIFY(fixtures::writeFile(video, "just words\n"));
    } else if (setUp == "picture") {
        // Named and saved as JPEG, and given to the program directly. Given by name a still
        // picture is a failure with a reason, whereas a scan of a folder leaves it out and counts
        // it, see stillPicturesLeftOut().
        video = base.filePath("photo.jpg");
        QImage photo(32, 24, QImage::Format_RGB888);
        photo.fill(Qt::gray);
        QVERIFY(photo.save(video));
    } else if (setUp == "audio") {
        QVERIFY(testvideo::writeVideo(video, {testvideo::Stream::audio(testvideo::AudioStream())}));
    } else if (setUp == "cover") {
        video = base.filePath("song.flac");
        // Cover art is stored as a video stream with one picture that is marked as attached. The
        // program must not take it for a video, so the reason is the same as for a file with sound
        // alone.
        testvideo::VideoStream cover = movingBoxes(QStringLiteral("png"), 1);
        cover.pixelFormat = QStringLiteral("rgb24");
        cover.attachedPicture = true;
        testvideo::AudioStream flac;
        flac.codec = QStringLiteral("flac");
        QVERIFY(testvideo::writeVideo(video, {testvideo::Stream::audio(flac), testvideo::Stream::video(cover)}));
    } else if (setUp == "nodecoder") {
        video = base.filePath("video.avi");
        QVERIFY(clip(QStringLiteral("mpeg4"), 10));
        // The codec's tags in the AVI file are overwritten with ones of the same length that name
        // no codec. Sizes and offsets in the file stay right, so the container still opens and the
        // search for a decoder is what fails.
        QByteArray avi = fixtures::readFile(video);
        avi.replace("FMP4", "QQQZ");
        avi.replace("mp4v", "qqqz");
        QVERIFY(fixtures::writeFile(video, avi));
    } else if (setUp == "files") {
#if defined(__SANITIZE_ADDRESS__)
        QSKIP("the sanitizers' runtime needs descriptors of its own");
#endif
        QVERIFY(clip(QStringLiteral("ffv1"), 10));
        // Standard input, output and error, and one for the libraries that
        // the program loads: none left for the video. Descriptors that the
        // test's runner passed on are closed first.
        shellPrefix = QStringLiteral("for fd in $(seq 3 63); do eval \"exec $fd>&-\"; done; ulimit -n 4; ");
    } else if (setUp == "readerror") {
        QVERIFY(clip(QStringLiteral("ffv1"), 200));
        // Byte 20000 has to lie well inside the file, with pictures before it that can be
        // analysed. This is what makes the outcome partial instead of failed.
        QVERIFY(QFileInfo(video).size() > 40000);
        preload(environment, QStringLiteral(STIRGRAM_READ_FAULT_LIBRARY));
        environment.insert(QStringLiteral("STIRGRAM_READ_FAULT_PATH"), video);
        environment.insert(QStringLiteral("STIRGRAM_READ_FAULT_OFFSET"), QStringLiteral("20000"));
    } else if (setUp == "nospace") {
        QVERIFY(clip(QStringLiteral("ffv1"), 10));
        // No byte may be written: the map's write fails as on a full disk.
        shellPrefix = QStringLiteral("trap '' XFSZ; ulimit -f 0; ");
    }

    QProcess process;
    process.setProcessEnvironment(environment);
    const QStringList arguments{"--output", base.filePath("out"), video};
    if (shellPrefix.isEmpty()) {
        process.start(program, arguments);
    } else {
        // exec puts the program in the shell's place, with its limits, and its exit code is the
        // one seen here. It is bash because a plain sh need not accept descriptors above 9 in a
        // redirection, and the files row closes them up to 63. $0 is the program and "$@" its
        // three arguments.
        process.start(QStringLiteral("/bin/bash"),
                      {"-c", shellPrefix + QStringLiteral("exec \"$0\" \"$@\""), program, arguments[0], arguments[1],
                       arguments[2]});
    }
    QVERIFY(process.waitForFinished(60000));
    const QString err = QString::fromLocal8Bit(process.readAllStandardError());
    // A partial result ends with exit code 1 too, as some of the video is missing from the map.
    QVERIFY2(process.exitCode() == 1, qPrintable(err));
    const QString line = QStringLiteral("  %1: %2").arg(video, reason);
    QVERIFY2(err.contains(QStringLiteral("\nFailed:\n") + line), qPrintable(err));
    QVERIFY2(err.contains(QStringLiteral("1 video: %1").arg(result == "partial" ? "1 done" : "0 done"))
                 || result == "partial",
             qPrintable(err));
    // No library chatter without --verbose.
    QVERIFY2(!err.contains(QLatin1String(" @ 0x")) && !err.contains(QLatin1String("libpng")), qPrintable(err));
    // A partial video keeps the map of what could be read, and it must be a whole picture. A
    // failed one leaves nothing in the output folder but records, which entries() does not list.
    if (result == "partial") {
        QVERIFY2(err.contains(QLatin1String("0 canceled, 1 partial")), qPrintable(err));
        QVERIFY(!QImage(base.filePath("out/video.jpg")).isNull());
    } else {
        QVERIFY(entries(base.filePath("out")).isEmpty());
    }
}

void TestBatch::stillPicturesLeftOut()
{
    QVERIFY(!fixtures::written(base.filePath(QStringLiteral("card/IMG_0001.MOV")), movingBoxes(QStringLiteral("ffv1"), 10)).isEmpty());
    QImage photo(32, 24, QImage::Format_RGB888);
    photo.fill(Qt::gray);
    QVERIFY(photo.save(base.filePath("card/IMG_0001.JPG"), "jpg") && photo.save(base.filePath("card/IMG_0002.PNG"), "png"));
    // Opening a pipe without a writer would wait for ever, so the scan has to leave it out by its
    // type. Files left out of a scan are counted in the summary and do not make the run fail: the
    // exit code stays 0.
    QVERIFY(fixtures::makeFifo(base.filePath("card/pipe")));
    const Run run = runBatch({"--output", base.filePath("out"), base.filePath("card")});
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    QVERIFY2(run.err.contains(QLatin1String("1 video: 1 done, 0 skipped, 0 failed, 0 canceled in ")), qPrintable(run.err));
    QVERIFY2(run.err.contains(QLatin1String("; 2 still pictures left out; 1 special file (pipes, sockets, devices) left out")),
             qPrintable(run.err));
    // The video and the first photo share their base name. The photo makes no map, so there is no
    // collision and the one map carries the name.
    QCOMPARE(entries(base.filePath("out")), QStringList{"IMG_0001.jpg"});
}

void TestBatch::existingMapKeptUnlessOverwrite()
{
    const QString video = fixtures::written(base.filePath(QStringLiteral("clip.mkv")), movingBoxes(QStringLiteral("ffv1"), 30));
    QVERIFY(!video.isEmpty());
    QVERIFY(base.mkpath("out"));
    const QString mapPath = base.filePath("out/clip.png");
    // Not even a picture, so the program judges by the file's existence, and a single changed byte
    // would show.
    const QByteArray old = "an older map, kept byte for byte";
    QVERIFY(fixtures::writeFile(mapPath, old));
    const QStringList arguments{"--decoder-threads", "1", "--format", "png", "--output", base.filePath("out"),
                                "--report", base.filePath("report.csv"), video};

    // A re-run of a finished folder succeeds.
    Run run = runBatch(arguments);
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(fixtures::readFile(mapPath), old);
    QVERIFY2(run.err.contains(QStringLiteral("skipped %1: the map exists").arg(video)), qPrintable(run.err));
    QCOMPARE(text(readReport(base.filePath("report.csv")).value(0), "result"), QStringLiteral("skipped"));

    // The same arguments once more, with --overwrite in front. The map must now equal the
    // window's, and no temporary file may stay beside it.
    run = runBatch(QStringList{"--overwrite"} + arguments);
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    const QString difference = firstDifference(QImage(mapPath), windowJob(video).map);
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
    QCOMPARE(entries(base.filePath("out")), QStringList{"clip.png"});
}

void TestBatch::nameCollisionKeepsFirstMap()
{
    // Both names lose their suffix and ask for clip.png. The .avi comes first in the order of
    // names. The seeds 0 and 9 make the two maps differ, so the comparison below tells which video
    // the map shows.
    const QString first = fixtures::written(base.filePath(QStringLiteral("in/clip.avi")), movingBoxes(QStringLiteral("ffv1"), 30, 0));
    const QString second = fixtures::written(base.filePath(QStringLiteral("in/clip.mkv")), movingBoxes(QStringLiteral("ffv1"), 30, 9));
    QVERIFY(!first.isEmpty() && !second.isEmpty());
    // --overwrite is given on purpose: it allows replacing maps of earlier runs, not a map that
    // another video of this run has claimed.
    const Run run = runBatch({"--decoder-threads", "1", "--format", "png", "--overwrite", "--output",
                              base.filePath("out"), "--report", base.filePath("report.csv"), base.filePath("in")});
    // The second video has no map of its own: the run failed for it.
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains(QStringLiteral("%1: the map name clip.png is taken by %2").arg(second, first)),
             qPrintable(run.err));
    const QString difference = firstDifference(QImage(base.filePath("out/clip.png")), windowJob(first).map);
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
    QCOMPARE(entries(base.filePath("out")), QStringList{"clip.png"});

    const QVector<QJsonObject> report = readReport(base.filePath("report.csv"));
    QCOMPARE(report.size(), 2);
    QCOMPARE(text(report[0], "result"), QStringLiteral("done"));
    QCOMPARE(text(report[1], "path"), second);
    QCOMPARE(text(report[1], "result"), QStringLiteral("failed"));
    QVERIFY(text(report[1], "map").isEmpty());
}

void TestBatch::planOrderWhileMapsAreMade()
{
    // The walk is held at b.avi until the first map is made: the rest of the
    // plan, with its collision and its problems, is made while videos run.
    const VideoStream small = movingBoxes(QStringLiteral("ffv1"), 12, 0, 64, 48);
    // The names differ at the character after the b: '-', '.', '/' and '0' follow each other in
    // ASCII. A walk that took a folder's files first and its subfolders later would put b0.mkv
    // before b/clip.mkv.
    for (const char* name : {"in/a.mkv", "in/b-c.mkv", "in/b.avi", "in/b.mkv", "in/b/clip.mkv", "in/b0.mkv"})
        QVERIFY(!fixtures::written(base.filePath(QLatin1String(name)), small).isEmpty());
    QImage photo(32, 24, QImage::Format_RGB888);
    photo.fill(Qt::darkGreen);
    QVERIFY(photo.save(base.filePath("in/b/clip.png"), "png"));
    QVERIFY(QFile::link(base.filePath("gone.mkv"), base.filePath("in/broken.mkv")));
    QVERIFY(fixtures::writeFile(base.filePath("in/notes.txt"), "not a video\n"));
    const QString out = base.filePath("out");

    // With one job, a.mkv is the one video that can run while the walk waits at b.avi, and its
    // finished map lets the walk go on. If the program planned everything before it started, a.png
    // would not come while the walk is held.
    const Run run = runBatchProgram(program,
                                    {"--jobs", "1", "--decoder-threads", "1", "--format", "png", "--output", out,
                                     "--report", base.filePath("report.csv"), base.filePath("in")},
                                    QString(), holdingOpen(base.filePath("in/b.avi"), out + "/a.png"));
    QVERIFY2(run.exitCode == 1, qPrintable(run.err));
    // Six files are videos, and broken.mkv and notes.txt are counted with them, which makes 8.
    // b.mkv fails for its map's name, the other two for what they are. The photo in b/ is left out
    // and not counted.
    QVERIFY2(run.err.contains(QLatin1String("8 videos: 5 done, 0 skipped, 3 failed, 0 canceled")), qPrintable(run.err));
    QVERIFY2(run.err.contains(QLatin1String("; 1 still picture left out")), qPrintable(run.err));
    // In the order of the paths, '-' and '.' before '/'.
    const QStringList expected{"a.mkv done a.png",      "b-c.mkv done b-c.png", "b.avi done b.png",
                               "b.mkv failed",          "b/clip.mkv done b/clip.png", "b0.mkv done b0.png",
                               "broken.mkv failed",     "notes.txt failed"};
    // Each row is cut down to the path below in/, the result and the map below out/, so that
    // order, result and place are compared in one go.
    QStringList rows;
    for (const QJsonObject& row : readReport(base.filePath("report.csv"))) {
        const QString map = text(row, "map");
        rows << QStringLiteral("%1 %2%3")
                    .arg(text(row, "path").mid(base.filePath("in/").size()), text(row, "result"),
                         map.isEmpty() ? QString() : QLatin1Char(' ') + map.mid(out.size() + 1));
    }
    QCOMPARE(rows, expected);
    QVERIFY2(run.err.contains(QStringLiteral("%1: the map name b.png is taken by %2")
                                  .arg(base.filePath("in/b.mkv"), base.filePath("in/b.avi"))),
             qPrintable(run.err));
}

void TestBatch::failuresAreListed()
{
    const QString video = fixtures::written(base.filePath(QStringLiteral("good.mkv")), movingBoxes(QStringLiteral("ffv1"), 20));
    QVERIFY(!video.isEmpty());
    QVERIFY(fixtures::writeFile(base.filePath("notes.txt"), "not a video\n"));
    QVERIFY(base.mkpath("documents/more"));
    QVERIFY(fixtures::writeFile(base.filePath("documents/readme.txt"), "words\n"));
    QVERIFY(fixtures::writeFile(base.filePath("documents/more/data.bin"), QByteArray(4096, '\x5a')));
    QVERIFY(base.mkpath("empty"));
    const QString missing = base.filePath("missing.mp4");

    // Five arguments make six rows: documents holds two files, and the empty folder gets a row of
    // its own so that it is not passed over in silence.
    const Run run = runBatch({"--output", base.filePath("out"), "--report", base.filePath("report.csv"), missing,
                              base.filePath("notes.txt"), base.filePath("documents"), video, base.filePath("empty")});
    QCOMPARE(run.exitCode, 1);
    // The search starts at this heading, because the same names may also stand in the lines
    // printed while the run was going.
    const int summary = run.err.indexOf(QLatin1String("\nFailed:\n"));
    QVERIFY2(summary >= 0, qPrintable(run.err));
    QVERIFY2(run.err.contains(QLatin1String("6 videos: 1 done, 0 skipped, 5 failed, 0 canceled")), qPrintable(run.err));
    // The summary lists every failed file with its reason, in input order.
    const QString listed = run.err.mid(summary);
    const QStringList expected{
        QStringLiteral("  %1: no such file or folder").arg(missing),
        QStringLiteral("  %1: not a video that can be decoded").arg(base.filePath("notes.txt")),
        QStringLiteral("  %1: not a video that can be decoded").arg(base.filePath("documents/more/data.bin")),
        QStringLiteral("  %1: not a video that can be decoded").arg(base.filePath("documents/readme.txt")),
        QStringLiteral("  %1: the folder holds no files").arg(base.filePath("empty")),
    };
    int at = 0;
    for (const QString& line : expected) {
        // Each search begins where the last line was found, so the lines have to come in the order
        // of the arguments, and within documents in the order of the paths: more/data.bin before
        // readme.txt.
        const int found = listed.indexOf(line + QLatin1Char('\n'), at);
        QVERIFY2(found >= at, qPrintable(line + QStringLiteral("\nnot in order in\n") + listed));
        at = found;
    }
    QVERIFY(!listed.contains(video));

    const QVector<QJsonObject> report = readReport(base.filePath("report.csv"));
    QStringList results;
    for (const QJsonObject& row : report)
        results << text(row, "result");
    // The report keeps the good video at its place in the input, between the failures, no matter
    // when it was finished.
    QCOMPARE(results, (QStringList{"failed", "failed", "failed", "failed", "done", "failed"}));
    // The files that are no videos have records, at their maps' places
    // (more/ holds data.bin's), so that a re-run does not decode them again.
    QCOMPARE(entries(base.filePath("out")), (QStringList{"good.jpg", "more"}));
    QCOMPARE(entries(base.filePath("out/more")), QStringList());
    for (const char* record : {"out/.notes.jpg.record", "out/.readme.jpg.record", "out/more/.data.jpg.record"})
        QVERIFY2(QFileInfo(base.filePath(record)).isFile(), record);
}

void TestBatch::reportColumns_data()
{
    QTest::addColumn<QString>("reportName");
    // In a folder that the run has to make.
    QTest::newRow("CSV") << QStringLiteral("reports/report.csv");
    QTest::newRow("JSON") << QStringLiteral("reports/report.json");
}

void TestBatch::reportColumns()
{
    QFETCH(QString, reportName);
    // A name with a comma, quotes and a space: the CSV report has to quote the field and double
    // its quotes, the JSON report to escape them. The path is compared after parsing, so both come
    // down to the same text.
    const QString video =
        fixtures::written(base.filePath(QStringLiteral("in/a, \"quoted\" clip.mkv")), movingBoxes(QStringLiteral("ffv1"), 40, 0, 96, 64));
    QVERIFY(!video.isEmpty());
    // A text file in the scanned folder gives the second row, a failure, and with it the exit code
    // 1. It sorts after the video's name.
    QVERIFY(fixtures::writeFile(base.filePath("in/notes.txt"), "words\n"));
    const Run run = runBatch({"--decoder-threads", "1", "--output", base.filePath("out"), "--report",
                              base.filePath(reportName), base.filePath("in")});
    QCOMPARE(run.exitCode, 1);

    const QVector<QJsonObject> report = readReport(base.filePath(reportName));
    QCOMPARE(report.size(), 2);
    const QJsonObject done = report[0];
    // The JSON report lists the events too.
    QCOMPARE(done.keys().size(), reportName.endsWith(QLatin1String(".json")) ? 25 : 24);
    QCOMPARE(text(done, "path"), video);
    // A map of every picture.
    QVERIFY(done.value("quick").isNull() || text(done, "quick").isEmpty());
    // Without a mask or rectangles every pixel counts.
    QVERIFY(done.value("mask").isNull());
    QCOMPARE(number(done, "ignored_share"), 0.0);
    QCOMPARE(number(done, "light_changes"), 0.0);
    QCOMPARE(text(done, "result"), QStringLiteral("done"));
    QCOMPARE(text(done, "width"), QStringLiteral("96"));
    QCOMPARE(text(done, "height"), QStringLiteral("64"));
    QCOMPARE(text(done, "pairs"), QStringLiteral("39"));
    QVERIFY(number(done, "seconds") > 0);
    const WindowResult window = windowJob(video);
    QVERIFY(window.motionShare > 0 && window.motionShare < 1);
    // The report has six decimals, so the written share may be off by half of the last one, 5e-7.
    // The video has motion in part of the picture, which keeps a share of 0 or 1 from passing.
    QVERIFY2(qAbs(number(done, "motion_share") - window.motionShare) <= 5e-7, qPrintable(text(done, "motion_share")));
    QCOMPARE(text(done, "map"), base.filePath("out/a, \"quoted\" clip.jpg"));
    QVERIFY(QFileInfo(text(done, "map")).isFile());

    const QJsonObject failed = report[1];
    QCOMPARE(text(failed, "path"), base.filePath("in/notes.txt"));
    QCOMPARE(text(failed, "result"), QStringLiteral("failed"));
    QCOMPARE(text(failed, "reason"), QStringLiteral("not a video that can be decoded"));
    // What is not known of a failed file is null and not 0, so that nobody takes it for a measured
    // value.
    for (const char* unknown : {"width", "height", "pairs", "motion_share", "map", "duration", "first_motion",
                                "last_motion", "busiest_second", "start", "first_motion_at", "last_motion_at",
                                "busiest_at", "ignored_share", "light_changes"})
        QVERIFY2(failed.value(QLatin1String(unknown)).isNull(), unknown);
}

void TestBatch::timelineAtKnownSeconds_data()
{
    QTest::addColumn<int>("rate");
    QTest::addColumn<QVector<qint64>>("ticks");
    QTest::addColumn<bool>("timeline");

    QVector<qint64> steady;
    for (int i = 0; i < 250; ++i)
        steady << i;
    // 4 pictures a second up to 5 s, 20 a second after: counted pictures
    // would put seconds 2 and 7 at 0.4 s and 3 s.
    QVector<qint64> variable;
    for (int i = 0; i < 20; ++i)
        variable << 5 * i;
    for (int i = 0; i < 100; ++i)
        variable << 100 + i;
    QTest::newRow("10 s at 25 fps") << 25 << steady << true;
    QTest::newRow("10 s at 25 fps, report only") << 25 << steady << false;
    QTest::newRow("variable rate: the timestamps count") << 20 << variable << true;
}

void TestBatch::timelineAtKnownSeconds()
{
    QFETCH(int, rate);
    QFETCH(QVector<qint64>, ticks);
    QFETCH(bool, timeline);
    const QString video = fixtures::written(base.filePath(QStringLiteral("in/box.mkv")), boxAtKnownSeconds(rate, ticks));
    QVERIFY(!video.isEmpty());
    // The maps beside the videos: a second run must not take the first
    // one's files for videos.
    QStringList arguments{"--overwrite", "--format", "png", "--output", base.filePath("in"), "--report",
                          base.filePath("report.json"), base.filePath("in")};
    if (timeline)
        arguments.prepend(QStringLiteral("--timeline"));
    // The second run scans a folder that now holds the map and, with --timeline, its two files. A
    // report with one row afterwards shows that none of them was taken for a video. --overwrite
    // makes the second run analyse the video again, so the result is done both times.
    for (int run = 0; run < 2; ++run) {
        const Run ended = runBatch(arguments);
        QVERIFY2(ended.exitCode == 0, qPrintable(ended.err));
    }
    const QVector<QJsonObject> report = readReport(base.filePath("report.json"));
    QCOMPARE(report.size(), 1);
    QCOMPARE(text(report[0], "result"), QStringLiteral("done"));
    QCOMPARE(number(report[0], "duration"), 10.0);
    QCOMPARE(text(report[0], "first_motion"), QStringLiteral("2"));
    QCOMPARE(text(report[0], "last_motion"), QStringLiteral("7"));
    // The box moves in seconds 2 and 7 alone, and in second 7 by twice as many pixels a picture,
    // so more pixels change there.
    QCOMPARE(text(report[0], "busiest_second"), QStringLiteral("7"));

    const QString map = base.filePath("in/box.png");
    QCOMPARE(entries(base.filePath("in")),
             timeline ? QStringList({"box.mkv", "box.png", "box.png.timeline.csv", "box.png.timeline.png"})
                      : QStringList({"box.mkv", "box.png"}));
    if (!timeline)
        return;
    const QVector<QStringList> rows = parseCsv(QString::fromUtf8(fixtures::readFile(timelineCsvPath(FilePath::fromText(map)).display())));
    // A heading and one row for each of the 10 seconds, also for those without motion. Row second
    // + 1 therefore belongs to that second.
    QCOMPARE(rows.size(), 11);
    QCOMPARE(rows[0], (QStringList{"second", "moving_share", "new_events"}));
    for (int second = 0; second < 10; ++second) {
        const QStringList& row = rows[second + 1];
        const bool moving = second == 2 || second == 7;
        QCOMPARE(row.value(0), QString::number(second));
        // A second with motion reaches the share from which the program counts it as moving. A
        // still one has exactly 0, which the lossless clip makes possible.
        QVERIFY2(moving ? row.value(1).toDouble() >= timelineMotionShare : row.value(1).toDouble() == 0,
                 qPrintable(row.join(',')));
        QVERIFY2(moving == (row.value(2).toInt() > 0), qPrintable(row.join(',')));
    }

    // The strip: as wide as the map, and drawn above the labels in the
    // middle of exactly the seconds with motion.
    const QImage strip = QImage(timelinePngPath(FilePath::fromText(map)).display()).convertToFormat(QImage::Format_RGB32);
    QCOMPARE(strip.size(), QSize(200, timelineHeight));
    // Taken from the middle of second 0, where nothing moves, so it is the bare background. 200
    // pixels for 10 seconds make 20 a second, and second * 20 + 10 is the middle of each: second 7
    // is looked at in column 150.
    const QRgb background = strip.pixel(10, 0);
    for (int second = 0; second < 10; ++second) {
        const int x = second * 20 + 10;
        bool drawn = false;
        // Rows 0 to 82 lie above the labels. A pixel there that differs from the background counts
        // as drawn, however high the bar is.
        for (int y = 0; y < 83; ++y)
            drawn = drawn || strip.pixel(x, y) != background;
        QVERIFY2(drawn == (second == 2 || second == 7), qPrintable(QString::number(second)));
    }
}

void TestBatch::wrongUsage_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");
    QTest::newRow("unknown option") << QStringList{"--frobnicate", "a.mp4"}
        << QStringLiteral("Unknown option 'frobnicate'");
    QTest::newRow("no path") << QStringList{"--output", "out"} << QStringLiteral("No video file or folder given");
    QTest::newRow("jobs 0") << QStringList{"--jobs", "0", "a.mp4"} << QStringLiteral("--jobs takes a whole number");
    QTest::newRow("format gif") << QStringList{"--format", "gif", "a.mp4"}
        << QStringLiteral("--format is jpg, png or bmp");
    // The start time's pattern.
    const QString needsDate = QStringLiteral("--start-time-from: '%1' needs a date, with %Y, %m and %d.");
    // A pattern has to name the year, the month and the day. One with %Y and %m but no %d is
    // refused just like one without a date, and the message repeats the pattern as it was given.
    for (const char* pattern : {"*.mp4", "%H%M%S.mp4", "%Y-%m/%H.mp4", ""})
        QTest::newRow(qPrintable(QStringLiteral("no date: '%1'").arg(QLatin1String(pattern))))
            << QStringList{"--start-time-from", pattern, "a.mp4"} << needsDate.arg(QLatin1String(pattern));
    QTest::newRow("unknown field") << QStringList{"--start-time-from", "%Y%m%d_%I.mp4", "a.mp4"}
        << QStringLiteral("--start-time-from: unknown field %I in '%Y%m%d_%I.mp4'");
    QTest::newRow("field twice") << QStringList{"--start-time-from", "%Y/%m/%d/%H-%H.mp4", "a.mp4"}
        << QStringLiteral("--start-time-from: %H is given twice");
    QTest::newRow("lone percent") << QStringList{"--start-time-from", "%Y%m%d%", "a.mp4"}
        << QStringLiteral("--start-time-from: '%Y%m%d%' ends in a lone %.");
}

void TestBatch::wrongUsage()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    // Run in the test's folder, because relative names such as out would be made there. That the
    // folder is empty afterwards shows that the arguments are checked before anything is written.
    const Run run = runBatch(arguments, base.path());
    // Exit code 2 stands for a run refused for its arguments, as opposed to 1 for a run in which a
    // video or the report failed.
    QCOMPARE(run.exitCode, 2);
    QVERIFY2(run.err.startsWith(QStringLiteral("stirgram-batch: ") + message), qPrintable(run.err));
    QVERIFY2(run.err.contains(QLatin1String("--help")), qPrintable(run.err));
    QVERIFY(run.out.isEmpty());
    QVERIFY(entries(base.path()).isEmpty()); // nothing made, not even the output folder
}

void TestBatch::helpAndVersion()
{
    Run run = runBatch({"--version"});
    QCOMPARE(run.exitCode, 0);
    // The version is a string macro that the compiler joins with the text around it. Help and
    // version go to standard output, so they can be piped, and --help leaves standard error empty.
    QCOMPARE(run.out, QStringLiteral("stirgram-batch " STIRGRAM_VERSION "\n"));
    run = runBatch({"--help"});
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.out.startsWith(QLatin1String("Usage: stirgram-batch [options] PATH...\n")), qPrintable(run.out));
    QVERIFY(run.err.isEmpty());
}

namespace {

enum class Hostile {
    PlantedLink,    // out/a.jpg -> ../victim/precious.txt
    DanglingLink,   // out/a.jpg -> ../victim/created
    FolderAtMap,    // out/a.jpg/
    ReportAtInput,
    ReportAtScannedVideo, // a video that the scan of a given folder finds
    ReportAtMap,
    ReportAtFolder,
    FullDisk,       // the report on a full file system, an older one there
    EscapeInName,
    ClosedPipe,     // standard error a pipe that nobody reads
    MemoryLimit,    // one video too large for the address space allowed
    ReportThroughLink,      // BASE/linked.csv -> victim/precious.txt
    ReportUnderFile,        // the report's folder would be a file
    ReportInReadOnlyFolder, // mode 0555 (root may write there all the same)
    ReportInImmutableFolder,
    ReportToStandardOutput, // --report -
    ClosedStandardOutput,   // --report - with standard output closed
};

// A folder that nobody may change, not even root, for as long as it lives;
// mounted is false where the file system has no such flag.
struct ImmutableFolder
{
    explicit ImmutableFolder(const QString& path)
        : path(QFile::encodeName(path))
    {
#ifdef __linux__
        // made says whether the flag was really set. It takes root and a file system that knows
        // the flag; otherwise made stays false and the test is skipped.
        made = setFlag(true);
#endif
    }
    ~ImmutableFolder()
    {
#ifdef __linux__
        // The flag has to go before cleanup() deletes the test's folder, as an immutable folder
        // cannot be removed. It is taken back only if this object set it.
        if (made)
            setFlag(false);
#endif
    }
#ifdef __linux__
    bool setFlag(bool on) const
    {
        const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY);
        if (fd < 0)
            return false;
        int flags = 0;
        // The flags are read first and just the one bit is changed, so others that the file system
        // keeps for the folder survive. If reading fails, the second ioctl is not tried, as flags
        // would not hold the folder's own.
        bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
        done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        ::close(fd);
        return done;
    }
#endif
    const QByteArray path;
    bool made = false;
};

} // namespace
Q_DECLARE_METATYPE(Hostile)

void TestBatch::hostileSurroundings_data()
{
    QTest::addColumn<Hostile>("hostile");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    // In standard error; OUT and BASE stand for the folders.
    QTest::addColumn<QString>("message");
    // The report's results, in order; empty for no report.
    QTest::addColumn<QStringList>("results");
    // What the run may change under the test's folder; nothing else may.
    QTest::addColumn<QStringList>("changes");

    // The message is the same with and without --overwrite. A link is never followed and never
    // replaced, even a dangling one: writing through it would change or create a file in victim/.
    const QString linkMessage = QStringLiteral("BASE/in/a.mkv: map not written: a symbolic link is in its place");
    QTest::newRow("link at the map's path") << Hostile::PlantedLink << QStringList() << 1 << linkMessage
                                            << QStringList{"failed"} << QStringList{"report.csv"};
    QTest::newRow("link at the map's path, overwrite") << Hostile::PlantedLink << QStringList{"--overwrite"} << 1
                                                       << linkMessage << QStringList{"failed"} << QStringList{"report.csv"};
    QTest::newRow("dangling link") << Hostile::DanglingLink << QStringList() << 1 << linkMessage
                                   << QStringList{"failed"} << QStringList{"report.csv"};
    QTest::newRow("folder at the map's path, overwrite")
        << Hostile::FolderAtMap << QStringList{"--overwrite"} << 1
        << QStringLiteral("BASE/in/a.mkv: map not written: a folder is in its place") << QStringList{"failed"}
        << QStringList{"report.csv"};
    // No results and no changes are expected where the run is refused. The exit code 2 goes with a
    // folder that is left exactly as it was.
    QTest::newRow("report names an input") << Hostile::ReportAtInput << QStringList{"--report", "BASE/in/a.mkv"} << 2
                                           << QStringLiteral("stirgram-batch: --report names the input")
                                           << QStringList() << QStringList();
    QTest::newRow("report names a video in a scanned folder")
        << Hostile::ReportAtScannedVideo << QStringList{"--report", "BASE/in/a.mkv"} << 2
        << QStringLiteral("stirgram-batch: --report would replace 'BASE/in/a.mkv', which is no report")
        << QStringList() << QStringList();
    QTest::newRow("report names a map") << Hostile::ReportAtMap << QStringList{"--report", "OUT/a.jpg"} << 2
                                        << QStringLiteral("stirgram-batch: --report names the map") << QStringList()
                                        << QStringList();
    QTest::newRow("report names a folder") << Hostile::ReportAtFolder << QStringList{"--report", "OUT"} << 2
                                           << QStringLiteral("stirgram-batch: --report names a folder")
                                           << QStringList() << QStringList();
    // The maps are made and kept although the report cannot be written, so both the map and its
    // record are among the changes. The older report is not among them and has to stay byte for
    // byte.
    QTest::newRow("report on a full disk")
        << Hostile::FullDisk << QStringList{"--report", "BASE/full/report.csv"} << 1
        << QStringLiteral("cannot write the report BASE/full/report.csv: disk full") << QStringList()
        << QStringList{"out/a.jpg", "out/.a.jpg.record"};
    // Standard error shows the escape character and the bell as text, \033 and \a, so a file name
    // cannot drive the user's terminal. The files on disk and the report keep the exact bytes.
    QTest::newRow("escape sequence in a name")
        << Hostile::EscapeInName << QStringList() << 0 << QStringLiteral("done BASE/in/e\\033[31mred\\a.mkv")
        << QStringList{"done", "done"}
        << QStringList{"report.csv", "out/a.jpg", "out/.a.jpg.record", "out/e\033[31mred\a.jpg",
                       "out/.e\033[31mred\a.jpg.record"};
    // The file status is written by the test's own shell script, see hostileSurroundings(). The
    // run must finish its four videos and exit with 0 although nobody reads its messages.
    QTest::newRow("closed pipe on standard error")
        << Hostile::ClosedPipe << QStringList() << 0 << QString() << QStringList{"done", "done", "done", "done"}
        << QStringList{"report.csv", "status", "out/a.jpg", "out/b.jpg", "out/c.jpg", "out/d.jpg", "out/.a.jpg.record",
                       "out/.b.jpg.record", "out/.c.jpg.record", "out/.d.jpg.record"};
    // The small video still gets its map and the large one alone fails: running out of memory must
    // not end the run.
    QTest::newRow("address-space limit") << Hostile::MemoryLimit << QStringList() << 1
                                         << QStringLiteral("BASE/in/big.mkv: out of memory")
                                         << QStringList{"done", "failed"}
                                         << QStringList{"report.csv", "out/a.jpg", "out/.a.jpg.record"};
    // A report that cannot be written is found before any work.
    QTest::newRow("report at a link") << Hostile::ReportThroughLink << QStringList{"--report", "BASE/linked.csv"} << 2
        << QStringLiteral("stirgram-batch: cannot write the report 'BASE/linked.csv': a symbolic link is in its place")
        << QStringList() << QStringList();
    QTest::newRow("report below a file")
        << Hostile::ReportUnderFile << QStringList{"--report", "BASE/victim/precious.txt/report.csv"} << 2
        << QStringLiteral("stirgram-batch: cannot make the folder of the report 'BASE/victim/precious.txt/report.csv': "
                          "a file is in its place")
        << QStringList() << QStringList();
    QTest::newRow("report in a read-only folder")
        << Hostile::ReportInReadOnlyFolder << QStringList{"--report", "BASE/locked/report.csv"} << 2
        << QStringLiteral("stirgram-batch: cannot write the report 'BASE/locked/report.csv': permission denied")
        << QStringList() << QStringList();
    QTest::newRow("report in an immutable folder")
        << Hostile::ReportInImmutableFolder << QStringList{"--report", "BASE/locked/report.csv"} << 2
        << QStringLiteral("stirgram-batch: cannot write the report 'BASE/locked/report.csv': permission denied")
        << QStringList() << QStringList();
    // The summary goes to standard error while the report takes standard output. No file is made
    // for the report, so the changes hold just the map and its record; a file named "-" would show
    // as one too many.
    QTest::newRow("report to standard output") << Hostile::ReportToStandardOutput << QStringList{"--report", "-"} << 0
                                               << QStringLiteral("stirgram-batch: 1 video: 1 done")
                                               << QStringList{"done"} << QStringList{"out/a.jpg", "out/.a.jpg.record"};
    QTest::newRow("report to a closed standard output")
        << Hostile::ClosedStandardOutput << QStringList{"--report", "-"} << 2
        << QStringLiteral("stirgram-batch: --report - writes to standard output, which is closed.") << QStringList()
        << QStringList();
}

void TestBatch::hostileSurroundings()
{
    QFETCH(Hostile, hostile);
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
    QFETCH(QStringList, results);
    QFETCH(QStringList, changes);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    if (hostile == Hostile::MemoryLimit)
        QSKIP("sanitizers reserve more address space than any limit allows");
#endif
    const QString out = base.filePath("out");
    // Placeholders keep the rows free of the folder's name, which is not known until init() has
    // made it. Used for the arguments and for the expected message alike.
    auto expand = [&](QString text) {
        return text.replace(QLatin1String("OUT"), out).replace(QLatin1String("BASE"), base.path());
    };
    const VideoStream small = movingBoxes(QStringLiteral("ffv1"), 12, 0, 64, 48);
    QVERIFY(!fixtures::written(base.filePath(QStringLiteral("in/a.mkv")), small).isEmpty());
    QVERIFY(base.mkpath("out") && base.mkpath("victim"));
    QVERIFY(fixtures::writeFile(base.filePath("victim/precious.txt"), "precious\n"));
    std::unique_ptr<FullFileSystem> fullDisk;
    std::unique_ptr<ImmutableFolder> immutable;
    switch (hostile) {
    case Hostile::PlantedLink:
        QVERIFY(QFile::link(QStringLiteral("../victim/precious.txt"), base.filePath("out/a.jpg")));
        break;
    case Hostile::DanglingLink:
        QVERIFY(QFile::link(QStringLiteral("../victim/created"), base.filePath("out/a.jpg")));
        break;
    case Hostile::FolderAtMap:
        QVERIFY(base.mkpath("out/a.jpg"));
        break;
    case Hostile::FullDisk:
        fullDisk = std::make_unique<FullFileSystem>(base.filePath("full"));
        if (!fullDisk->mounted)
            QSKIP("cannot mount a small file system here");
        // Begins with the heading of a real report, so that the program takes the file for an
        // older report that it may replace. A file that is no report would be refused before any
        // work. It is written before the disk is filled, while there is still room.
        QVERIFY(fixtures::writeFile(base.filePath("full/report.csv"), reportCsv({}) + "an older report, kept whole\n"));
        QVERIFY(fullDisk->fill());
        break;
    case Hostile::EscapeInName:
        QVERIFY(!fixtures::written(base.filePath(QStringLiteral("in/e\033[31mred\a.mkv")),
                                   movingBoxes(QStringLiteral("ffv1"), 12, 3, 64, 48))
                     .isEmpty());
        break;
    case Hostile::ClosedPipe:
        for (const char* name : {"in/b.mkv", "in/c.mkv", "in/d.mkv"})
            QVERIFY(!fixtures::written(base.filePath(QLatin1String(name)), small).isEmpty());
        break;
    case Hostile::MemoryLimit:
        // Its analysis needs more than a gigabyte, its background model
        // alone 890 MB even when learned a quarter of the rows at a time.
        QVERIFY(!fixtures::written(base.filePath(QStringLiteral("in/big.mkv")),
                                   movingBoxes(QStringLiteral("ffv1"), 3, 0, 8192, 4320))
                     .isEmpty());
        break;
    case Hostile::ReportThroughLink:
        QVERIFY(QFile::link(QStringLiteral("victim/precious.txt"), base.filePath("linked.csv")));
        break;
    case Hostile::ReportInReadOnlyFolder:
        if (::geteuid() == 0)
            QSKIP("root may write into a read-only folder");
        QVERIFY(base.mkpath("locked"));
        // The owner may list and enter the folder but not write into it. Root is not bound by
        // this, hence the skip above.
        QVERIFY(QFile::setPermissions(base.filePath("locked"), QFile::ReadOwner | QFile::ExeOwner));
        break;
    case Hostile::ReportInImmutableFolder:
        QVERIFY(base.mkpath("locked"));
        immutable = std::make_unique<ImmutableFolder>(base.filePath("locked"));
        if (!immutable->made)
            QSKIP("cannot make a folder immutable here (needs root and a file system with the flag)");
        break;
    default:
        break;
    }
    QStringList allArguments{"--decoder-threads", "1", "--output", out};
    // Rows that name no report get one in the test's folder, and report.csv is then one of their
    // changes.
    if (!arguments.contains(QLatin1String("--report")))
        allArguments << "--report" << base.filePath("report.csv");
    for (const QString& argument : arguments)
        allArguments << expand(argument);
    // One row names the file itself, so that the conflict is with an argument. The others hand
    // over the folder, and there the video is known only once it has been scanned.
    allArguments << base.filePath(hostile == Hostile::ReportAtInput ? "in/a.mkv" : "in");
    // Taken after the setting is made and right before the run, so that a difference later comes
    // from the run alone.
    const QMap<QString, QByteArray> before = snapshot(base.path());

    Run run;
    if (hostile == Hostile::ClosedPipe || hostile == Hostile::MemoryLimit || hostile == Hostile::ClosedStandardOutput) {
        // These three need something that QProcess does not set up by itself: a broken pipe, a
        // memory limit in KiB or a closed standard output. For the pipe, true ends at once and the
        // sleep lets it go first. A pipeline's exit code is that of its last command, so the
        // program's own is written to the file status.
        QStringList command{shellQuote(program)};
        for (const QString& argument : allArguments)
            command << shellQuote(argument);
        // The reader of the pipe is gone before the program writes.
        const QString script = hostile == Hostile::ClosedPipe
            ? QStringLiteral("{ sleep 1; %1; echo $? > status; } 2>&1 | true").arg(command.join(QLatin1Char(' ')))
            : hostile == Hostile::MemoryLimit
            ? QStringLiteral("ulimit -v 700000 && exec %1").arg(command.join(QLatin1Char(' ')))
            : QStringLiteral("exec %1 >&-").arg(command.join(QLatin1Char(' ')));
        QProcess shell;
        shell.setWorkingDirectory(base.path());
        shell.start(QStringLiteral("/bin/sh"), {"-c", script});
        QVERIFY(shell.waitForFinished(120000));
        QCOMPARE(shell.exitStatus(), QProcess::NormalExit);
        // With the closed pipe the exit code is the number in the file. In the other two cases
        // exec has put the program in the shell's place, so the shell's code is the program's.
        // Standard error went into the pipe in the first case, so there is none to look at.
        run.exitCode = hostile == Hostile::ClosedPipe ? fixtures::readFile(base.filePath("status")).trimmed().toInt()
                                                      : shell.exitCode();
        run.err = QString::fromLocal8Bit(shell.readAllStandardError());
    } else {
        // In the test's folder, where a report file named "-" would show.
        run = runBatch(allArguments, base.path());
    }
    QVERIFY2(run.exitCode == exitCode, qPrintable(QStringLiteral("exit %1\n%2").arg(run.exitCode).arg(run.err)));
    QVERIFY2(run.err.contains(expand(message)), qPrintable(run.err));
    // Whatever the names hold, no escape character and no bell may reach standard error as they
    // are.
    QVERIFY2(!run.err.contains(QChar(0x1b)) && !run.err.contains(QChar(0x07)), qPrintable(run.err));

    if (hostile == Hostile::ReportToStandardOutput) // nothing else there
        QVERIFY2(run.out.startsWith(QLatin1String("path,result,")), qPrintable(run.out));
    else
        QVERIFY2(run.out.isEmpty(), qPrintable(run.out));
    if (!results.isEmpty()) {
        const QVector<QJsonObject> report = hostile == Hostile::ReportToStandardOutput
            ? csvReport(run.out)
            : readReport(base.filePath("report.csv"));
        QStringList actual;
        for (const QJsonObject& row : report)
            actual << text(row, "result");
        QCOMPARE(actual, results);
        if (hostile == Hostile::EscapeInName) // the report keeps the exact name
            QCOMPARE(text(report[1], "path"), base.filePath("in/e\033[31mred\a.mkv"));
    }

    // Nothing changed but what the run may write, and that is whole.
    QMap<QString, QByteArray> after = snapshot(base.path());
    // What the run may change is taken out of both snapshots, whether it was there before or not.
    // The rest must have the same names and the same bytes, which also catches left-over temporary
    // files and writes into victim/. Each allowed map must be a picture that can be loaded.
    QMap<QString, QByteArray> unchanged = before;
    for (const QString& change : changes) {
        QVERIFY2(after.contains(change), qPrintable(change));
        if (change.endsWith(QLatin1String(".jpg")))
            QVERIFY2(!QImage(base.filePath(change)).isNull(), qPrintable(change));
        after.remove(change);
        unchanged.remove(change);
    }
    QCOMPARE(after.keys(), unchanged.keys());
    for (const QString& name : unchanged.keys())
        QVERIFY2(after.value(name) == unchanged.value(name), qPrintable(name));
}

void TestBatch::stopSignal_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::addColumn<bool>("underNohup");
    QTest::addColumn<bool>("swapped");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("Ctrl-C") << int(SIGINT) << false << false << 130;
    // The usual code for an end by a signal is 128 plus its number, which makes 130 for Ctrl-C,
    // signal 2. The program returns it by itself after it has tidied up.
    QTest::newRow("SIGTERM") << int(SIGTERM) << false << false << 128 + SIGTERM;
    QTest::newRow("SIGHUP: a closed session") << int(SIGHUP) << false << false << 128 + SIGHUP;
    // Ignored from the start, the hangup goes unheard: the run goes on.
    QTest::newRow("SIGHUP under nohup") << int(SIGHUP) << true << false << 0;
    // The long video swapped for a named pipe between its first reading's
    // open and the second reading's: the second reads the file that the
    // first has open, so nothing waits on the pipe.
    QTest::newRow("SIGTERM, the video swapped for a pipe between its readings")
        << int(SIGTERM) << false << true << 128 + SIGTERM;
}

void TestBatch::stopSignal()
{
    QFETCH(int, signalNumber);
    QFETCH(bool, underNohup);
    QFETCH(bool, swapped);
    QFETCH(int, exitCode);
    const QString shortVideo = fixtures::written(base.filePath(QStringLiteral("a-short.mkv")), movingBoxes(QStringLiteral("ffv1"), 10, 0, 64, 48));
    // Long enough to be analysed still when the signal comes: seconds. Made
    // once for all rows.
    if (longVideo.isEmpty()) {
        // 4000 pictures of 640x480 with a key picture at least every 300. They are encoded lossily
        // to keep the file small, while the analysis still has to go through every picture.
        VideoStream longStream = movingBoxes(QStringLiteral("mpeg4"), 4000, 0, 640, 480);
        longStream.options = {{QStringLiteral("g"), QStringLiteral("300")}};
        longVideo = fixtures::written(QDir(shared.path()).filePath(QStringLiteral("b-long.mkv")), longStream);
    }
    QVERIFY(!shortVideo.isEmpty() && !longVideo.isEmpty());
    // A link of its own, so that the swap leaves the shared video alone.
    const QString video = swapped ? base.filePath(QStringLiteral("b-long.mkv")) : longVideo;
    // A hard link is a second name for the same file, and the swap then acts on the name in the
    // test's folder only. It needs both folders on one file system, which holds for two temporary
    // folders made in the same place.
    if (swapped)
        QVERIFY(::link(QFile::encodeName(longVideo).constData(), QFile::encodeName(video).constData()) == 0);

    QProcess process;
    if (swapped) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        preload(environment, QStringLiteral(STIRGRAM_SWAP_LIBRARY));
        environment.insert(QStringLiteral("STIRGRAM_SWAP_PATH"), video);
        process.setProcessEnvironment(environment);
    }
    const QStringList arguments{"--jobs", "1", "--decoder-threads", "1", "--format", "png", "--output",
                                base.filePath("out"), "--report", base.filePath("report.csv"), shortVideo, video};
    // nohup sets the hangup to be ignored and then becomes the program, so the process id below is
    // that of the program itself.
    if (underNohup)
        process.start(QStringLiteral("nohup"), QStringList{program} + arguments);
    else
        process.start(program, arguments);
    QVERIFY(process.waitForStarted());
    QByteArray err;
    QElapsedTimer clock;
    clock.start();
    // Waits for the line of the short video. With one job the long one is next, so the signal
    // meets a run that has one finished map and one under way. The loop also ends when the program
    // does or after a minute, and the checks below then fail with what it printed.
    while (!err.contains("[1/2] done") && clock.elapsed() < 60000 && process.state() == QProcess::Running) {
        process.waitForReadyRead(100);
        err += process.readAllStandardError();
    }
    QVERIFY2(err.contains("[1/2] done"), err.constData());
    // 0 once the run has ended, and kill(0) would stop this test's whole
    // process group.
    const qint64 runPid = process.processId();
    QVERIFY2(runPid > 0 && process.state() == QProcess::Running, err.constData());
    QCOMPARE(::kill(pid_t(runPid), signalNumber), 0);
    // Unheard, the signal leaves the whole long video to be analysed, which needs more time than
    // stopping does.
    QVERIFY(process.waitForFinished(underNohup ? 120000 : 30000));
    err += process.readAllStandardError();
    // A process killed by the signal would count as crashed. A normal exit shows that the program
    // caught it and ended by itself.
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QVERIFY2(process.exitCode() == exitCode, err.constData());

    // The finished map is kept, and nothing else is left behind; unheard,
    // the signal let the run end as it would have.
    const QStringList maps = underNohup ? QStringList{"a-short.png", "b-long.png"} : QStringList{"a-short.png"};
    QCOMPARE(entries(base.filePath("out")), maps);
    QVERIFY(!QImage(base.filePath("out/a-short.png")).isNull());
    const QVector<QJsonObject> report = readReport(base.filePath("report.csv"));
    QCOMPARE(report.size(), 2);
    QCOMPARE(text(report[0], "result"), QStringLiteral("done"));
    QCOMPARE(text(report[1], "result"), underNohup ? QStringLiteral("done") : QStringLiteral("canceled"));
    // 4000 pictures would make 3999 pairs. Fewer show that the analysis was broken off and that
    // the report gives what was done until then.
    if (!underNohup)
        QVERIFY(number(report[1], "pairs") < 3999);
    QVERIFY2(err.contains(underNohup ? "2 done, 0 skipped, 0 failed" : "1 done, 0 skipped, 0 failed, 1 canceled"),
             err.constData());
}

void TestBatch::stopSignalDuringScan()
{
    // Held at c.mkv until the test says go, after the signal.
    const VideoStream small = movingBoxes(QStringLiteral("ffv1"), 12, 0, 64, 48);
    for (const char* name : {"in/a.mkv", "in/c.mkv", "in/d.mkv"})
        QVERIFY(!fixtures::written(base.filePath(QLatin1String(name)), small).isEmpty());
    const QString out = base.filePath("out");
    const QString go = base.filePath("go");
    QProcess process;
    // a.mkv is analysed while the walk waits at c.mkv, and d.mkv has not been reached. The file go
    // does not exist yet, so the walk cannot move on by itself.
    process.setProcessEnvironment(holdingOpen(base.filePath("in/c.mkv"), go));
    process.start(program, {"--jobs", "1", "--decoder-threads", "1", "--format", "png", "--output", out, "--report",
                            base.filePath("report.csv"), base.filePath("in")});
    QVERIFY(process.waitForStarted());
    QElapsedTimer clock;
    clock.start();
    while (!QFileInfo::exists(out + "/a.png") && clock.elapsed() < 60000 && process.state() == QProcess::Running)
        QTest::qWait(10);
    QVERIFY2(QFileInfo::exists(out + "/a.png"), process.readAllStandardError().constData());
    const qint64 runPid = process.processId();
    QVERIFY(runPid > 0);
    // The signal is sent before the walk is let go. The other way round, the walk might reach
    // d.mkv first and the report would have three rows.
    QCOMPARE(::kill(pid_t(runPid), SIGINT), 0);
    QVERIFY(fixtures::writeFile(go, ""));
    QVERIFY(process.waitForFinished(30000));
    const QByteArray err = process.readAllStandardError();
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QVERIFY2(process.exitCode() == 130, err.constData());

    // What was planned is in the report; the walk went no further.
    QVERIFY2(err.contains("stopping; maps already made are kept"), err.constData());
    // c.mkv was already being looked at and is reported as canceled. d.mkv was never reached and
    // appears nowhere.
    QVERIFY2(err.contains("2 videos: 1 done, 0 skipped, 0 failed, 1 canceled"), err.constData());
    const QVector<QJsonObject> report = readReport(base.filePath("report.csv"));
    QCOMPARE(report.size(), 2);
    QCOMPARE(text(report[0], "result"), QStringLiteral("done"));
    QCOMPARE(text(report[1], "path"), base.filePath("in/c.mkv"));
    QCOMPARE(text(report[1], "result"), QStringLiteral("canceled"));
    QCOMPARE(entries(out), QStringList{"a.png"});
}

void TestBatch::lateReportConflict_data()
{
    // in/a.mkv, then in/z.mkv, whose look is held until a's map is made: the
    // conflict is found with work under way.
    QTest::addColumn<QString>("report");
    QTest::addColumn<bool>("timeline");
    QTest::addColumn<QString>("message");
    QTest::newRow("the map of a later video") << QStringLiteral("OUT/z.png") << false
                                              << QStringLiteral("--report names the map 'OUT/z.png' of this run.");
    QTest::newRow("a timeline file of a later video")
        << QStringLiteral("OUT/z.png.timeline.csv") << true
        << QStringLiteral("--report names the timeline 'OUT/z.png.timeline.csv' of this run.");
    // Empty, so that nothing would be lost before the walk reached it.
    QTest::newRow("a later video") << QStringLiteral("IN/z.mkv") << false
                                   << QStringLiteral("--report names the video 'IN/z.mkv'.");
}

void TestBatch::lateReportConflict()
{
    QFETCH(QString, report);
    QFETCH(bool, timeline);
    QFETCH(QString, message);
    const QString in = base.filePath("in");
    const QString out = base.filePath("out");
    auto expand = [&](QString text) {
        return text.replace(QLatin1String("OUT"), out).replace(QLatin1String("IN"), in);
    };
    const VideoStream small = movingBoxes(QStringLiteral("ffv1"), 12, 0, 64, 48);
    QVERIFY(!fixtures::written(in + "/a.mkv", small).isEmpty());
    // The row in which the report names the video needs z.mkv empty, so that it does not look like
    // a file with content that a report would replace. The other rows need a real video there,
    // whose map or timeline is the one in conflict.
    if (report.startsWith(QLatin1String("IN/")))
        QVERIFY(fixtures::writeFile(in + "/z.mkv", QByteArray()));
    else
        QVERIFY(!fixtures::written(in + "/z.mkv", small).isEmpty());
    QStringList arguments{"--jobs", "1", "--decoder-threads", "1", "--format", "png", "--output", out,
                          "--report", expand(report), in};
    if (timeline)
        arguments.prepend(QStringLiteral("--timeline"));

    // The walk is held at z.mkv until a.png is there, so the conflict is found when a map has
    // already been made. The run still ends with code 2, like one refused at the start.
    const Run run = runBatchProgram(program, arguments, QString(), holdingOpen(in + "/z.mkv", out + "/a.png"));
    QVERIFY2(run.exitCode == 2, qPrintable(run.err));
    QVERIFY2(run.err.contains(QStringLiteral("stirgram-batch: ") + expand(message)), qPrintable(run.err));
    QVERIFY2(run.err.contains(QLatin1String("maps already made are kept")), qPrintable(run.err));
    // The map made before is kept, nothing is made for z, and no report is
    // written.
    QStringList made{"a.png"};
    if (timeline)
        made << "a.png.timeline.csv" << "a.png.timeline.png";
    // Nothing with the name of z may be there, neither a map nor a timeline, and no report at that
    // place. The input folder must hold its two files and nothing more.
    QCOMPARE(entries(out), made);
    QCOMPARE(entries(in), (QStringList{"a.mkv", "z.mkv"}));
    if (report.startsWith(QLatin1String("IN/")))
        QCOMPARE(QFileInfo(in + "/z.mkv").size(), 0);
}

void TestBatch::progress_data()
{
    QTest::addColumn<bool>("terminal");
    QTest::addColumn<bool>("quiet");
    QTest::newRow("pipe: a line per video") << false << false;
    QTest::newRow("pipe, quiet") << false << true;
    QTest::newRow("terminal: one live line") << true << false;
    QTest::newRow("terminal, quiet") << true << true;
}

void TestBatch::progress()
{
    QFETCH(bool, terminal);
    QFETCH(bool, quiet);
    // The program behaves differently on a terminal, and a pipe from QProcess is none. script(1)
    // lends it one; the rows that need it are skipped where it is not installed.
    const QString script = QStandardPaths::findExecutable(QStringLiteral("script"));
    if (terminal && script.isEmpty())
        QSKIP("needs script(1) for a terminal");
    const QString video = fixtures::written(base.filePath(QStringLiteral("clip.mkv")), movingBoxes(QStringLiteral("ffv1"), 20));
    QVERIFY(!video.isEmpty());
    QStringList arguments{"--output", base.filePath("out"), video, base.filePath("missing.mp4")};
    if (quiet)
        arguments.prepend(QStringLiteral("--quiet"));

    QString err;
    int exitCode = -1;
    if (terminal) {
        // script(1) gives the program a terminal and copies what it shows.
        QStringList quoted{shellQuote(program)};
        for (const QString& argument : arguments)
            quoted << shellQuote(argument);
        QProcess process;
        // -q leaves out script's own messages, -e passes on the exit code of the command and -c
        // names it. The copy that script writes to a file goes to /dev/null, as the test reads
        // what script prints.
        process.start(script, {"-qec", quoted.join(QLatin1Char(' ')), "/dev/null"});
        QVERIFY(process.waitForFinished(60000));
        exitCode = process.exitCode();
        // On the terminal both output streams of the program are one, and script prints them to
        // its standard output.
        err = QString::fromLocal8Bit(process.readAllStandardOutput());
    } else {
        const Run run = runBatch(arguments);
        exitCode = run.exitCode;
        err = run.err;
    }
    QCOMPARE(exitCode, 1);
    // A terminal turns each line break into a carriage return and a line break, hence the optional
    // \r.
    const QString failure = QStringLiteral("Failed:\r?\n  %1: no such file or folder").arg(base.filePath("missing.mp4"));
    QVERIFY2(err.contains(QRegularExpression(failure)), qPrintable(err)); // even when quiet
    // The live line starts with a carriage return, so that it is written over the one before. The
    // two forms exclude each other: live on a terminal, one line per video in a pipe, and neither
    // with --quiet. The list of failures comes in any case.
    const bool live = err.contains(QRegularExpression(QStringLiteral("\r\\d+/2 files, \\d+%, \\d+ fps, \\S+ left")));
    // The missing file needs no analysis and is counted first although it was named last, so the
    // video is the second of two.
    const bool perVideo = err.contains(QStringLiteral("[2/2] done %1 -> %2").arg(video, base.filePath("out/clip.jpg")));
    const bool counts = err.contains(QLatin1String("2 videos: 1 done, 0 skipped, 1 failed, 0 canceled"));
    QCOMPARE(live, terminal && !quiet);
    QCOMPARE(perVideo, !terminal && !quiet);
    QCOMPARE(counts, !quiet);
}

void TestBatch::reRunsUseRecords_data()
{
    QTest::addColumn<ReRun>("reRun");
    QTest::newRow("unchanged: every figure kept") << ReRun::Unchanged;
    QTest::newRow("replaced video: analysed again") << ReRun::ReplacedVideo;
    QTest::newRow("same bytes, new time: skipped") << ReRun::NewTimes;
    QTest::newRow("map and record out of step: analysed again") << ReRun::MapOutOfStep;
    QTest::newRow("map without a record: kept, figures unknown") << ReRun::NoRecord;
    QTest::newRow("timeline drawn from the record") << ReRun::TimelineMissing;
    QTest::newRow("report only, archive offline") << ReRun::ReportOnly;
    QTest::newRow("report over a video: refused") << ReRun::ReportOverVideo;
}

void TestBatch::reRunsUseRecords()
{
    QFETCH(ReRun, reRun);
    // The two videos differ in seed and in length, 40 and 30 pictures, so their maps and figures
    // differ and a mix-up would show.
    const QString a = fixtures::written(base.filePath("in/cam1/a.mkv"), movingBoxes(QStringLiteral("ffv1"), 40, 1, 64, 48));
    const QString b = fixtures::written(base.filePath("in/b.mkv"), movingBoxes(QStringLiteral("ffv1"), 30, 4, 64, 48));
    QVERIFY(!a.isEmpty() && !b.isEmpty());
    const QString in = base.filePath("in");
    const QString maps = base.filePath("maps");
    const QString mapB = base.filePath("maps/b.jpg");
    const QStringList timeline{"--timeline"};
    // Returns standard error when the exit code is the wanted one and a null string otherwise,
    // after printing what went wrong. Callers check isNull() because an empty text would still
    // mean success.
    auto run = [&](const QStringList& arguments, int exitCode = 0) {
        const Run done = runBatch(QStringList{"--decoder-threads", "1"} + arguments);
        if (done.exitCode != exitCode)
            qWarning("exit %d, not %d:\n%s", done.exitCode, exitCode, qPrintable(done.err));
        return done.exitCode == exitCode ? done.err : QString();
    };
    // Reports go by path, and b.mkv sorts before cam1/a.mkv. Index 0 is therefore b, the video
    // that the cases change, and index 1 is a, which stays as it is.
    auto row = [](const QString& report, int index) { return readReport(report).value(index); };

    if (reRun == ReRun::Unchanged) {
        for (const char* suffix : {"csv", "json", "html"}) {
            // A map folder for each format, so that each first run really analyses the videos.
            const QString folder = maps + QLatin1Char('-') + QLatin1String(suffix);
            const QString first = base.filePath(QStringLiteral("first.%1").arg(QLatin1String(suffix)));
            const QString second = base.filePath(QStringLiteral("second.%1").arg(QLatin1String(suffix)));
            QVERIFY(!run(timeline + QStringList{"-o", folder, "-r", first, in}).isNull());
            // Without --timeline and with the maps in place, the figures can come from the records
            // alone. They have to equal those of the first run, including the busiest second.
            QVERIFY(!run({"-o", folder, "-r", second, in}).isNull());
            QCOMPARE(figures(second), figures(first));
            QCOMPARE(figures(first).size(), 2);
            if (QLatin1String(suffix) != QLatin1String("html")) {
                QCOMPARE(text(row(second, 1), "result"), QStringLiteral("skipped"));
                QVERIFY(!text(row(second, 1), "busiest_second").isEmpty());
            } else {
                QCOMPARE(pageVideos(second).value(0).value("result").toString(), QStringLiteral("skipped"));
            }
        }
        return;
    }
    if (reRun == ReRun::ReportOverVideo) {
        // The bytes of b are kept to show that the refused runs did not touch it. Both the
        // ordinary run and --report-only have to refuse a report path that holds a video.
        const QByteArray video = fixtures::readFile(b);
        // The shell made "-r b.mkv a.mkv" of "-r *.mkv".
        QCOMPARE(runBatch({"-o", maps, "-r", b, a}).exitCode, 2);
        QCOMPARE(runBatch({"--report-only", "-o", base.path(), "-r", b}).exitCode, 2);
        QCOMPARE(fixtures::readFile(b), video);
        QVERIFY(!QFileInfo::exists(maps));
        return;
    }

    const QString first = base.filePath("first.json");
    const QString second = base.filePath("second.json");
    // The replaced video needs timeline files from the first run as well, because the re-run is
    // expected to renew them.
    const bool withTimeline = reRun == ReRun::TimelineMissing || reRun == ReRun::ReplacedVideo;
    QVERIFY(!run((withTimeline ? timeline : QStringList()) + QStringList{"-o", maps, "-r", first, in}).isNull());
    QCOMPARE(text(row(first, 0), "path"), b);
    const QByteArray firstMapB = fixtures::readFile(mapB);
    QVERIFY(QFileInfo(base.filePath("maps/.b.jpg.record")).isFile());
    QStringList arguments{"-o", maps, "-r", second, in};
    // What the re-run must say of b.mkv, and whether b's map is to be the
    // first one.
    QString result = QStringLiteral("skipped");
    QString reason = QStringLiteral("the map exists");
    bool sameFigures = true;

    switch (reRun) {
    case ReRun::ReplacedVideo: {
        // QFile::copy() does not replace a file, so b is removed first. The new b has the content
        // of a under the old name.
        QVERIFY(QFile::remove(b) && QFile::copy(a, b));
        result = QStringLiteral("done");
        reason = QStringLiteral("the video changed since its map");
        sameFigures = false;
        break;
    }
    case ReRun::NewTimes: {
        // An hour later with the same bytes. The video must still count as unchanged, so a new
        // time alone may not lead to another analysis.
        const QDateTime later = QFileInfo(b).lastModified().addSecs(3600);
        QFile video(b);
        QVERIFY(video.open(QIODevice::ReadWrite) && video.setFileTime(later, QFileDevice::FileModificationTime));
        break;
    }
    case ReRun::MapOutOfStep:
        // A good picture, but that of the other video. Since the map exists and can be read, the
        // program can notice this only by comparing the map with the record.
        QVERIFY(QFile::remove(mapB) && QFile::copy(base.filePath("maps/cam1/a.jpg"), mapB));
        result = QStringLiteral("done");
        reason = QStringLiteral("its map is not the one its record was written with");
        break;
    case ReRun::NoRecord:
        QVERIFY(QFile::remove(base.filePath("maps/.b.jpg.record")));
        reason = QStringLiteral("the map exists; it has no record, so its figures are unknown");
        sameFigures = false;
        break;
    case ReRun::TimelineMissing:
        QVERIFY(QFile::remove(mapB + ".timeline.png") && QFile::remove(mapB + ".timeline.csv"));
        arguments.prepend(QStringLiteral("--timeline"));
        reason = QStringLiteral("the map exists; its timeline was drawn from its record");
        break;
    case ReRun::ReportOnly:
        // With the archive moved away no video can be opened, and what the report says has to come
        // from the maps' folder.
        QVERIFY(QDir().rename(in, base.filePath("offline")));
        arguments = QStringList{"--report-only", "-o", maps, "-r", second};
        result = QStringLiteral("done");
        reason = QString();
        break;
    default:
        break;
    }
    QByteArray timelineBytes;
    if (reRun == ReRun::TimelineMissing) {
        // What one run with --timeline writes.
        QVERIFY(!run({"--timeline", "-o", base.filePath("fresh"), in}).isNull());
        // A fresh run into another folder draws the timeline from the video. Later the one drawn
        // from the record must equal it byte for byte.
        timelineBytes = fixtures::readFile(base.filePath("fresh/b.jpg.timeline.png"));
        QVERIFY(!timelineBytes.isEmpty());
    }
    QByteArray freshMap;
    if (reRun == ReRun::ReplacedVideo) {
        // Made after b was replaced and before the re-run, this is the map that the new content
        // should give.
        QVERIFY(!run({"--timeline", "-o", base.filePath("fresh"), in}).isNull());
        freshMap = fixtures::readFile(base.filePath("fresh/b.jpg"));
    }

    const QString err = run(arguments);
    QVERIFY(!err.isNull());
    const QJsonObject rerunB = row(second, 0);
    QCOMPARE(text(rerunB, "path"), b);
    QCOMPARE(text(rerunB, "result"), result);
    QCOMPARE(text(rerunB, "reason"), reason);
    // a was not changed in any case, so an ordinary re-run skips it. --report-only analyses
    // nothing and gives the result as the record has it.
    QCOMPARE(text(row(second, 1), "result"), reRun == ReRun::ReportOnly ? QStringLiteral("done") : QStringLiteral("skipped"));
    const QVector<QJsonObject> before = figures(first);
    const QVector<QJsonObject> after = figures(second);
    QCOMPARE(after.value(1), before.value(1));
    if (sameFigures)
        QCOMPARE(after.value(0), before.value(0));
    // A new video must bring a new map, equal to the one of the fresh run. Its number of pairs is
    // that of a, whose copy it is. In all other cases the map must end up with the bytes of the
    // first run, also where it was made again because it was out of step.
    if (reRun == ReRun::ReplacedVideo) {
        QCOMPARE(fixtures::readFile(mapB), freshMap);
        QVERIFY(freshMap != firstMapB);
        // The old map's timeline files are made again with it, also
        // without --timeline.
        for (const char* suffix : {".timeline.png", ".timeline.csv"})
            QCOMPARE(fixtures::readFile(mapB + suffix), fixtures::readFile(base.filePath("fresh/b.jpg") + suffix));
        QCOMPARE(text(rerunB, "pairs"), text(row(first, 1), "pairs"));
    } else {
        QCOMPARE(fixtures::readFile(mapB), firstMapB);
    }
    if (reRun == ReRun::NoRecord) {
        QVERIFY(text(rerunB, "width").isEmpty() && text(rerunB, "duration").isEmpty());
        // A map without a record is kept and does not get a record, as the figures for one are
        // unknown.
        QVERIFY(!QFileInfo::exists(base.filePath("maps/.b.jpg.record")));
    }
    if (reRun == ReRun::TimelineMissing)
        QCOMPARE(fixtures::readFile(mapB + ".timeline.png"), timelineBytes);
    if (reRun == ReRun::ReportOnly) {
        // Maps whose video is unknown are listed by the map; an unreadable
        // record fails.
        QVERIFY(QFile::remove(base.filePath("maps/cam1/.a.jpg.record")));
        // A record that breaks off in the middle of its JSON. The video's path cannot be read from
        // it, so the row carries the path of the map and fails. The map without a record is listed
        // as skipped instead, and the one failure sets the exit code to 1.
        QVERIFY(fixtures::writeFile(base.filePath("maps/.b.jpg.record"), "{\"record\":"));
        QVERIFY(!run(arguments, 1).isNull());
        QCOMPARE(text(row(second, 0), "path"), mapB);
        QCOMPARE(text(row(second, 0), "result"), QStringLiteral("failed"));
        QCOMPARE(text(row(second, 1), "path"), base.filePath("maps/cam1/a.jpg"));
        QCOMPARE(text(row(second, 1), "result"), QStringLiteral("skipped"));
        QVERIFY(text(row(second, 1), "reason").endsWith(QLatin1String("its figures are unknown")));
    }
    // A second re-run finds everything in step.
    if (reRun != ReRun::ReportOnly && reRun != ReRun::NoRecord) {
        // Whatever the first re-run repaired must be in step now, so this run finds nothing to do
        // for b. The two cases left out have no full record or no archive to go by.
        QVERIFY(!run({"-o", maps, "-r", second, in}).isNull());
        QCOMPARE(text(row(second, 0), "result"), QStringLiteral("skipped"));
        QCOMPARE(text(row(second, 0), "reason"), QStringLiteral("the map exists"));
    }
}

void TestBatch::parallelExamples()
{
    const QString bash = QStandardPaths::findExecutable(QStringLiteral("bash"));
    if (QStandardPaths::findExecutable(QStringLiteral("parallel")).isEmpty() || bash.isEmpty())
        QSKIP("needs GNU parallel and bash");
    // The same file name in three folders, one below another and one with a space. The maps
    // collide if an example loses the folders on the way, and a path without quotes falls apart at
    // the space.
    for (const char* name : {"archive/a.mkv", "archive/day 2/a.mkv", "archive/day 2/late/a.mkv"})
        QVERIFY(!fixtures::written(base.filePath(QLatin1String(name)), movingBoxes(QStringLiteral("ffv1"), 12, 0, 64, 48)).isEmpty());
    QVERIFY(fixtures::writeFile(base.filePath("archive/notes.txt"), "not taken by -name\n"));

    // The examples of the documentation, with the archive and the map
    // folders in this one, and the local machine (":") for the ssh logins.
    const QStringList examples = recipes(QStringLiteral("GNU parallel"), base.filePath("archive"));
    QCOMPARE(examples.size(), 2);
    // With set -e the script stops at the first example that fails, and its exit code shows it.
    const QString script = QStringLiteral("set -e\n") + examples.join(QLatin1Char('\n'));
    QProcess shell;
    shell.setWorkingDirectory(base.path());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The examples call the program by its bare name. With its folder first in PATH they find the
    // one under test and not one installed on the machine.
    environment.insert(QStringLiteral("PATH"),
                       QFileInfo(program).absolutePath() + QLatin1Char(':') + environment.value(QStringLiteral("PATH")));
    environment.insert(QStringLiteral("HOME"), base.path()); // parallel keeps its notes in ~/.parallel
    shell.setProcessEnvironment(environment);
    shell.start(bash, {"-c", script});
    QVERIFY(shell.waitForFinished(120000));
    const QString output = QString::fromLocal8Bit(shell.readAllStandardOutput() + shell.readAllStandardError());
    QVERIFY2(shell.exitStatus() == QProcess::NormalExit && shell.exitCode() == 0, qPrintable(output));

    // The tree of one run over the folder, whichever way it was split, and
    // one overview of it.
    for (const char* maps : {"maps1", "maps2"}) {
        const QDir tree(base.filePath(QLatin1String(maps)));
        for (const char* map : {"a.jpg", "day 2/a.jpg", "day 2/late/a.jpg"})
            QVERIFY2(QFileInfo(tree.filePath(QLatin1String(map))).isFile(), map);
        const QVector<QJsonObject> page = pageVideos(tree.filePath("index.html"));
        QCOMPARE(page.size(), 3);
        for (const QJsonObject& video : page) {
            QCOMPARE(video.value("result").toString(), QStringLiteral("done"));
            QVERIFY(video.value("duration").isDouble());
        }
    }
    // However the work was split, both examples must give the same maps at the same places, byte
    // for byte.
    QCOMPARE(mapsIn(base.filePath("maps2")), mapsIn(base.filePath("maps1")));
}

void TestBatch::quickThenFullRecipe()
{
    const QString bash = QStandardPaths::findExecutable(QStringLiteral("bash"));
    if (QStandardPaths::findExecutable(QStringLiteral("jq")).isEmpty() || bash.isEmpty())
        QSKIP("needs jq and bash");
    // Two cameras' recordings of 8 s with a key picture every second: boxes
    // that move all along in cam1's, a still scene in cam2's.
    VideoStream busy = movingBoxes(QStringLiteral("ffv1"), 200, 0, 96, 64);
    busy.options = {{QStringLiteral("g"), QStringLiteral("25")}};
    VideoStream still = busy;
    // Draws frame 0 again and again, whatever frame is asked for, so that the scene holds the same
    // boxes but no motion. Everything else is taken over from the busy stream.
    still.draw = [](int, testvideo::Picture& picture) { drawBoxes(0, picture, 0); };
    QVERIFY(!fixtures::written(base.filePath("archive/cam1/08.mkv"), busy).isEmpty());
    QVERIFY(!fixtures::written(base.filePath("archive/cam2/08.mkv"), still).isEmpty());

    const QStringList blocks = recipes(QStringLiteral("Quick, then full where it matters"), base.filePath("archive"));
    QCOMPARE(blocks.size(), 1);
    QProcess shell;
    shell.setWorkingDirectory(base.path());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PATH"),
                       QFileInfo(program).absolutePath() + QLatin1Char(':') + environment.value(QStringLiteral("PATH")));
    shell.setProcessEnvironment(environment);
    // With pipefail a failure in the middle of a pipe ends the script too. Without it just the
    // last command of the pipe would count.
    shell.start(bash, {"-c", QStringLiteral("set -e -o pipefail\n") + blocks.first()});
    QVERIFY(shell.waitForFinished(120000));
    const QString output = QString::fromLocal8Bit(shell.readAllStandardOutput() + shell.readAllStandardError());
    QVERIFY2(shell.exitStatus() == QProcess::NormalExit && shell.exitCode() == 0, qPrintable(output));

    // The busy camera's map was made again in full where its quick one was;
    // the still one's stays quick, and the overview says which is which.
    const auto facts = [this](const char* record) {
        // The first line of a record is a JSON object with the facts of the map. The rest is left
        // out, as the parser takes a single document only.
        const QByteArray bytes = fixtures::readFile(base.filePath(QLatin1String(record)));
        return QJsonDocument::fromJson(bytes.left(bytes.indexOf('\n'))).object();
    };
    QVERIFY(!facts("maps1/cam1/.08.jpg.record").contains("quick"));
    // A map of every picture has 200 - 1 = 199 pairs and no entry named quick. The quick map of
    // the other camera has that entry, with the 1 s between its pictures.
    QCOMPARE(facts("maps1/cam1/.08.jpg.record").value("pairs").toInt(), 199);
    QCOMPARE(facts("maps1/cam2/.08.jpg.record").value("quick").toDouble(), 1.0);
    QStringList marks;
    for (const QJsonObject& video : pageVideos(base.filePath("maps1/index.html")))
        marks << QFileInfo(video.value("video").toString()).path().section(QLatin1Char('/'), -1) + QLatin1Char(' ')
                + (video.value("quick").isNull() ? QStringLiteral("full") : QStringLiteral("quick"));
    marks.sort();
    QCOMPARE(marks, (QStringList{"cam1 full", "cam2 quick"}));
}

void TestBatch::slurmArrayRecipe()
{
    const QString cluster = QStringLiteral(STIRGRAM_SLURM_CLUSTER);
    const QString clusterFolder = QStringLiteral(STIRGRAM_SLURM_FOLDER);
    const QString bash = QStandardPaths::findExecutable(QStringLiteral("bash"));
    // slurmctld often lies in a folder for the system's own programs that is not in a user's PATH,
    // so /usr/sbin is searched as well.
    if (bash.isEmpty() || (QStandardPaths::findExecutable(QStringLiteral("slurmctld")).isEmpty()
                           && QStandardPaths::findExecutable(QStringLiteral("slurmctld"), {"/usr/sbin"}).isEmpty()))
        QSKIP("needs SLURM (slurmctld slurmd slurm-client munge) and bash");
    // Eight videos for ten slices, so at least two tasks have nothing to do and must still end
    // well. The names mix folders of different depth with files at the top, and two of them occur
    // in more than one folder.
    const char* const names[] = {"cam1/00.mkv", "cam1/01.mkv", "cam1/02.mkv", "cam2/00.mkv",
                                 "cam2/night/00.mkv", "cam2/night/01.mkv", "loose.mkv", "z.mkv"};
    int seed = 0;
    for (const char* name : names)
        QVERIFY(!fixtures::written(base.filePath(QLatin1String("archive/") + QLatin1String(name)),
                                   movingBoxes(QStringLiteral("ffv1"), 12, seed++, 64, 48))
                     .isEmpty());
    const QString archive = base.filePath("archive");
    // One ordinary run over the whole archive gives the maps that the tasks together have to
    // match.
    QCOMPARE(runBatch({"--quiet", "-o", base.filePath("plain"), archive}).exitCode, 0);

    // The script as documented, its maps and list in this folder.
    const QStringList blocks = recipes(QStringLiteral("A SLURM job array"), archive);
    QCOMPARE(blocks.size(), 2);
    QString script = blocks[0];
    // recipes() made the map folder relative. A task may start elsewhere, so the script gets the
    // full path.
    script.replace(QLatin1String("maps1"), base.filePath("maps"));
    // The submission below counts on tasks 0 to 9. If the documented numbers change, this fails
    // first and points at the cause.
    QVERIFY(script.contains(QLatin1String("#SBATCH --array=0-9\n")) && script.contains(QLatin1String("slices=10\n")));
    QVERIFY(fixtures::writeFile(base.filePath("map.sh"), script.toUtf8()));
    QVERIFY(blocks[1].contains(QLatin1String("--report-only")));

    // Even tasks, then odd ones, as a user re-running half of them would.
    const QString submit = QStringLiteral(R"(set -e
mkdir -p maps
find %1 -type f -name '*.mkv' | sort > maps/videos.txt
for half in 0-9:2 1-9:2; do
  sbatch --wait --quiet --array=$half --cpus-per-task=1 --output=slurm-%A_%a.out map.sh
done
)").arg(shellQuote(archive));
    QProcess shell;
    shell.setWorkingDirectory(base.path());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PATH"), QFileInfo(program).absolutePath() + QLatin1Char(':')
                                                   + environment.value(QStringLiteral("PATH")) + QLatin1String(":/usr/sbin"));
    shell.setProcessEnvironment(environment);
    // The cluster's script gets a folder to work in and then the command to run, here bash with
    // the text above.
    shell.start(bash, {cluster, clusterFolder, bash, "-c", submit});
    if (!shell.waitForFinished(240000)) {
        // The script stops its daemons on SIGTERM.
        shell.terminate();
        shell.waitForFinished(30000);
        QFAIL("the cluster's run did not end");
    }
    const QString output = QString::fromLocal8Bit(shell.readAllStandardOutput() + shell.readAllStandardError());
    // The script uses exit code 77 to say that it cannot run here, and the test is then skipped
    // with its message. Any other code but 0 is a failure.
    if (shell.exitCode() == 77)
        QSKIP(qPrintable(output.trimmed()));
    QVERIFY2(shell.exitStatus() == QProcess::NormalExit && shell.exitCode() == 0, qPrintable(output));

    // sbatch --wait ends well also for tasks that never ran: the maps count.
    const QMap<QString, QByteArray> plain = mapsIn(base.filePath("plain"));
    // Checked first, so that the comparison cannot pass with two trees that both lack maps.
    QCOMPARE(plain.size(), int(std::size(names)));
    QCOMPARE(mapsIn(base.filePath("maps")), plain);
    const Run overview = runBatch({"--report-only", "-o", base.filePath("maps"), "-r", base.filePath("all.json")});
    QVERIFY2(overview.exitCode == 0, qPrintable(overview.err));
    const QVector<QJsonObject> listed = readReport(base.filePath("all.json"));
    QCOMPARE(listed.size(), int(std::size(names)));
    for (const QJsonObject& row : listed) {
        QCOMPARE(text(row, "result"), QStringLiteral("done"));
        QVERIFY(text(row, "path").startsWith(archive + QLatin1Char('/')));
    }
}

enum class Surroundings { Plain, LinkToFolder, LinkBesideReal, LeftoverOfKilledRun, BidiInName };
Q_DECLARE_METATYPE(Surroundings)

void TestBatch::namedPaths_data()
{
    // Over BASE/in/a.mkv; BASE stands for the test's folder (ROOT: without
    // the leading '/').
    QTest::addColumn<Surroundings>("surroundings");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("made");    // maps or reports the run must have made
    QTest::addColumn<QStringList>("notMade"); // nor left
    QTest::addColumn<QString>("message");     // in standard error

    QTest::newRow("a link to a folder named as PATH")
        << Surroundings::LinkToFolder << QStringList{"-o", "BASE/out", "BASE/archive"} << QStringList{"out/a.jpg"}
        << QStringList() << QStringLiteral("done BASE/archive/a.mkv");
    QTest::newRow("a link to a folder named as PATH/")
        << Surroundings::LinkToFolder << QStringList{"-o", "BASE/out", "BASE/archive/"} << QStringList{"out/a.jpg"}
        << QStringList() << QStringLiteral("done BASE/archive/a.mkv");
    // linkdir points to real/deep, so the file system takes linkdir/.. as real/ and the maps
    // belong in real/maps. Cleaning the path as text would strike out linkdir/.. and lead to maps
    // in the test's folder, which must not exist.
    QTest::newRow("--output through .. after a link writes where the folder was made")
        << Surroundings::LinkBesideReal << QStringList{"-o", "BASE/linkdir/../maps", "BASE/in"}
        << QStringList{"real/maps/a.jpg"} << QStringList{"maps"} << QStringLiteral("done BASE/in/a.mkv");
    QTest::newRow("--report through .. after a link lands where the file system says")
        << Surroundings::LinkBesideReal
        << QStringList{"-o", "BASE/out", "-r", "BASE/linkdir/../r.html", "BASE/in"}
        << QStringList{"out/a.jpg", "real/r.html"} << QStringList{"r.html"} << QStringLiteral("done BASE/in/a.mkv");
    // real/listed exists and is empty, which makes 0 maps. Taken as text, the path would name a
    // folder listed in the test's folder, which is not there.
    QTest::newRow("--report-only through .. after a link reads the folder that the file system finds")
        << Surroundings::LinkBesideReal
        << QStringList{"--report-only", "-o", "BASE/linkdir/../listed", "-r", "BASE/r.csv"} << QStringList{"r.csv"}
        << QStringList() << QStringLiteral("stirgram-batch: 0 maps");
    // Relative to / the map keeps the whole path of the video below the output folder. ROOT is
    // that path without its leading slash, as it would otherwise be an absolute one.
    QTest::newRow("--relative-to /") << Surroundings::Plain
                                     << QStringList{"--relative-to", "/", "-o", "BASE/out", "BASE/in/a.mkv"}
                                     << QStringList{"out/ROOT/in/a.jpg"} << QStringList()
                                     << QStringLiteral("done BASE/in/a.mkv");
    QTest::newRow("the leftover of a killed run is removed")
        << Surroundings::LeftoverOfKilledRun << QStringList{"-o", "BASE/out", "BASE/in"} << QStringList{"out/a.jpg"}
        << QStringList{"out/LEFTOVER"} << QStringLiteral("done BASE/in/a.mkv");
    // The character U+202E makes a terminal show the text after it from right to left, so that
    // gpj.mkv would read as a picture's name. Its three UTF-8 bytes E2 80 AE are printed in octal,
    // 342 200 256.
    QTest::newRow("a right-to-left override in a name is escaped")
        << Surroundings::BidiInName << QStringList{"-o", "BASE/out", "BASE/in"} << QStringList{"out/a.jpg"}
        << QStringList() << QStringLiteral("done BASE/in/clip\\342\\200\\256gpj.mkv");
}

void TestBatch::namedPaths()
{
    QFETCH(Surroundings, surroundings);
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, made);
    QFETCH(QStringList, notMade);
    QFETCH(QString, message);
    // The temporary folder may itself be reached through a link. The resolved path keeps the
    // expected names the same as those that the file system gives.
    const QDir real(base.canonicalPath());
    QByteArray leftover;
    auto expand = [&](QString text) {
        // ROOT is replaced before BASE, and LEFTOVER by the name that the setting below makes up.
        // The lambda refers to leftover, so it sees the value that is set after this line.
        return text.replace(QLatin1String("ROOT"), real.path().mid(1))
            .replace(QLatin1String("BASE"), real.path())
            .replace(QLatin1String("LEFTOVER"), QFile::decodeName(leftover));
    };
    const VideoStream small = movingBoxes(QStringLiteral("ffv1"), 12, 0, 64, 48);
    QVERIFY(!fixtures::written(real.filePath(QStringLiteral("in/a.mkv")), small).isEmpty());
    switch (surroundings) {
    case Surroundings::LinkToFolder: QVERIFY(QFile::link(QStringLiteral("in"), real.filePath("archive"))); break;
    case Surroundings::LinkBesideReal:
        QVERIFY(real.mkpath("real/deep") && real.mkpath("real/listed"));
        QVERIFY(QFile::link(QStringLiteral("real/deep"), real.filePath("linkdir")));
        break;
    case Surroundings::LeftoverOfKilledRun: {
        // A child that ends at once gives a process id that was real and is no longer running.
        // _exit() leaves without running this test's own exit handlers a second time in the child.
        const pid_t ended = ::fork();
        if (ended == 0)
            ::_exit(0);
        QVERIFY(ended > 0);
        // Waiting for the child removes it from the process table. Until then its id would still
        // count as taken, and the file named after it might be held for one that a living run is
        // writing.
        QCOMPARE(::waitpid(ended, nullptr, 0), ended);
        leftover = temporaryNameFor(ended);
        QVERIFY(real.mkpath("out"));
        QVERIFY(fixtures::writeFile(real.filePath("out/" + QFile::decodeName(leftover)), "half a map"));
        break;
    }
    case Surroundings::BidiInName:
        // A second video beside a.mkv. Its name is put together from pieces, so that the invisible
        // character does not stand in the source.
        QVERIFY(!fixtures::written(real.filePath(QStringLiteral("in/clip") + QChar(0x202e) + QStringLiteral("gpj.mkv")),
                                   movingBoxes(QStringLiteral("ffv1"), 12, 3, 64, 48))
                     .isEmpty());
        break;
    case Surroundings::Plain: break;
    }
    QStringList allArguments{"--decoder-threads", "1"};
    for (const QString& argument : arguments)
        allArguments << expand(argument);
    const Run run = runBatch(allArguments, real.path());
    QVERIFY2(run.exitCode == 0, qPrintable(QStringLiteral("exit %1\n%2").arg(run.exitCode).arg(run.err)));
    QVERIFY2(run.err.contains(expand(message)), qPrintable(run.err));
    QVERIFY2(!run.err.contains(QChar(0x202e)), qPrintable(run.err));
    for (const QString& path : made) {
        const QString file = real.filePath(expand(path));
        // A map has to load as a picture, while for a report it is enough that it is not empty.
        QVERIFY2(path.endsWith(QLatin1String(".jpg")) ? !QImage(file).isNull() : QFileInfo(file).size() > 0,
                 qPrintable(expand(path)));
    }
    for (const QString& path : notMade)
        QVERIFY2(!QFileInfo::exists(real.filePath(expand(path))), qPrintable(expand(path)));
}

// An application object without a graphical part: QProcess and the waiting need an event loop's
// surroundings, and the test has to run on machines without a display.
QTEST_GUILESS_MAIN(TestBatch)
#include "tst_batch.moc"
