/*
 * Checks the parts of the batch program one by one: reading the command line, planning which video
 * gets which map, writing and recognising reports, choosing thread counts and handing out learning
 * turns. Tables filled by the _data slots feed most tests, so a new case is usually one more row.
 * Parsed options and planned items are turned into short lines of text and compared with the row's
 * text, while the report tests share one set of sample records and compare whole output. The
 * planning tests change the working folder of the process and must put it back before they check
 * anything.
 */
#include "app/batch/batchoptions.h"
#include "app/batch/batchplan.h"
#include "presentation/mapexport.h"
#include "app/batch/batchreport.h"
#include "app/batch/htmlreport.h"
#include "app/batch/reporttext.h"
#include "app/batch/batchsetup.h"
#include "app/batch/learningturns.h"
#include "testsupport/fixtures.h"
#include "app/version.h"
#include "video/videoreader.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QImage>
#include <QTemporaryDir>
#include <QtTest>


#include <atomic>
#include <cerrno>
#include <cstdio>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

// The options as one line, so that a table row can name them all.
QString describe(const BatchOptions& options)
{
    // Only the options named below reach the line. A row that uses another one, such as --clips,
    // therefore checks that the command line is accepted but not the value that was stored.
    const QString outputDir = options.outputDir.display();
    QStringList inputs;
    for (const FilePath& input : options.inputs)
        inputs << input.display();
    // The first arg() call fills %1 and %2 in one go, so a percent sign in the folder is not taken
    // for the format's place. The inputs go in last for the same reason: nothing is substituted
    // after them. The flags are cast to int to print as 0 or 1, and rel= appears just when a
    // folder was given, which keeps the other rows short.
    return QStringLiteral("out=%1 format=%2 jobs=%3 threads=%4 overwrite=%5 timeline=%6 quiet=%7 verbose=%8 report=%9 inputs=%10")
        .arg(options.relativeTo.isEmpty() ? outputDir : outputDir + " rel=" + options.relativeTo.display(),
             options.format)
        .arg(options.jobs)
        .arg(options.decoderThreads)
        .arg(int(options.overwrite))
        .arg(int(options.timeline))
        .arg(int(options.quiet))
        .arg(int(options.verbose))
        .arg(options.reportPath.display())
        .arg(inputs.join(QLatin1Char('|')));
}

// Size, seconds and figures keep the defaults of BatchItem; a test that needs them sets them on
// the returned value. Paths go through fromText(), so this helper suits names that are valid text,
// not raw bytes.
BatchItem item(const QString& path, BatchResult result, const QString& map = QString(), const QString& reason = QString())
{
    BatchItem made;
    made.videoPath = FilePath::fromText(path);
    made.result = result;
    made.mapPath = FilePath::fromText(map);
    made.reason = reason;
    return made;
}

} // namespace

// Qt Test runs the private slots in the order declared here, and runs a slot once per row of the
// slot with the same name plus _data. Several slots carry the name of the free function they test,
// which is why their bodies call it with a leading "::"; without it the name would find the slot,
// which takes no arguments.
class TestBatchParts : public QObject
{
    Q_OBJECT

private slots:
    void holdsReport_data();
    void holdsReport();
    // Qt Test calls a slot of this name once before the first test, so the setting holds for the
    // whole run.
    void initTestCase() { VideoReader::setLibraryLog(VideoReader::LibraryLog::Quiet); }
    void commandLine_data();
    void commandLine();
    void helpAndVersion();
    void nativeArgumentsKeepTheirBytes();
    void scanReportsUnreadableFolders();
    void mapFileName_data();
    void mapFileName();
    void mirroredMapPath_data();
    void mirroredMapPath();
    void plan_data();
    void plan();
    void planResolvesNamedPaths_data();
    void planResolvesNamedPaths();
    void csvField_data();
    void csvField();
    void reportCsvColumns();
    void reportCsvOfHostileRecords();
    void reportJsonColumns();
    void eventsCsvRows();
    void reportReplacesOnlyWhenComplete();
    void runPlan_data();
    void runPlan();
    void learningTurns();
};

// In a usable row, expected is the full line from describe(), so a change to that line's layout
// means changing these rows. In a refused row it is a fragment, which leaves the rest of the
// message free to change.
void TestBatchParts::commandLine_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("usable");
    QTest::addColumn<QString>("expected"); // options, or a part of the message

    // Zero for jobs and threads stands for "not given". It cannot be confused with a typed value
    // for jobs, since the row "jobs 0" below expects a typed --jobs 0 to be refused.
    const QString defaults = QStringLiteral(
        "out=. format=jpg jobs=0 threads=0 overwrite=0 timeline=0 quiet=0 verbose=0 report= inputs=a.mp4");
    QTest::newRow("defaults") << QStringList{"a.mp4"} << true << defaults;
    QTest::newRow("every option, long")
        << QStringList{"--output", "maps", "--format", "png", "--jobs", "3", "--decoder-threads", "1", "--overwrite",
                       "--timeline", "--quiet", "--verbose", "--report", "r.json", "a.mp4", "dir"}
        << true
        << QStringLiteral("out=maps format=png jobs=3 threads=1 overwrite=1 timeline=1 quiet=1 verbose=1 report=r.json inputs=a.mp4|dir");
    QTest::newRow("short options and = values")
        << QStringList{"-o", "maps", "-f", "bmp", "-j", "4", "--decoder-threads=8", "-q", "-r", "r.csv", "a.mp4"}
        << true
        << QStringLiteral("out=maps format=bmp jobs=4 threads=8 overwrite=0 timeline=0 quiet=1 verbose=0 report=r.csv inputs=a.mp4");
    // The parser stores the folder and the path as they were typed; taking the one off the other
    // is left to planning.
    QTest::newRow("relative to a folder")
        << QStringList{"--relative-to", "/archive", "/archive/cam1/00.avi"} << true
        << QStringLiteral("out=. rel=/archive format=jpg jobs=0 threads=0 overwrite=0 timeline=0 quiet=0 verbose=0 report= "
                          "inputs=/archive/cam1/00.avi");
    // An empty value is an error and not the same as leaving the option out. An empty relativeTo
    // is how the options say that none was given, so accepting it would drop the request silently.
    QTest::newRow("empty relative-to") << QStringList{"--relative-to", "", "a.mp4"} << false
        << QStringLiteral("--relative-to needs a folder");
    // The "--" ends the options and is itself no input, hence the single path in the expected
    // line.
    QTest::newRow("a path after -- may start with a dash")
        << QStringList{"--", "-clip.mp4"} << true
        << QStringLiteral("out=. format=jpg jobs=0 threads=0 overwrite=0 timeline=0 quiet=0 verbose=0 report= inputs=-clip.mp4");

    // Paths are required in a normal run. The next rows show the opposite rule for --report-only,
    // which refuses a path.
    QTest::newRow("no path") << QStringList{"--overwrite"} << false << QStringLiteral("No video file or folder");
    QTest::newRow("report only") << QStringList{"--report-only", "-o", "maps", "-r", "all.html"} << true
        << QStringLiteral("out=maps format=jpg jobs=0 threads=0 overwrite=0 timeline=0 quiet=0 verbose=0 report=all.html inputs=");
    QTest::newRow("report only, with a path") << QStringList{"--report-only", "-r", "all.csv", "a.mp4"} << false
        << QStringLiteral("--report-only reads the maps of --output and takes no PATH");
    QTest::newRow("report only, without a report") << QStringList{"--report-only", "-o", "maps"} << false
        << QStringLiteral("--report-only needs --report FILE");
    // Clips are enough of an output here, so the missing --report is accepted, unlike in the row
    // above.
    QTest::newRow("report only, with clips alone") << QStringList{"--report-only", "-o", "maps", "--clips", "c"} << true
        << QStringLiteral("out=maps format=jpg jobs=0 threads=0 overwrite=0 timeline=0 quiet=0 verbose=0 report= inputs=");
    QTest::newRow("empty clips") << QStringList{"--clips", "", "a.mp4"} << false << QStringLiteral("--clips needs a folder");
    // 3601 is the first value above the range, and the message repeats the value that was typed.
    QTest::newRow("clip margin out of range") << QStringList{"--clips", "c", "--clip-margin", "3601", "a.mp4"} << false
        << QStringLiteral("--clip-margin takes a whole number from 0 to 3600, not '3601'");
    // The message names the refused options in its own order, not in the order typed: --mask comes
    // before --timeline in the arguments but after it in the text. The full stop after --zone also
    // proves that -j, --start-time-from and -q are not among the refused ones.
    QTest::newRow("report only, with options it cannot honour")
        << QStringList{"--report-only", "-o", "maps", "-r", "all.html", "--overwrite", "--mask", "m.png", "--timeline",
                       "--zone", "door=0,0,5,5", "-j", "2", "--start-time-from", "%Y%m%d.mp4", "-q"}
        << false
        << QStringLiteral("--report-only writes the report from the records alone and cannot honour --overwrite, "
                          "--timeline, --mask, --zone.");
    QTest::newRow("unknown option") << QStringList{"--nope", "a.mp4"} << false
        << QStringLiteral("Unknown option 'nope'");
    // The option stands last so that nothing follows it. With the path behind it, the path would
    // be read as its value and the message would be a different one.
    QTest::newRow("missing value") << QStringList{"a.mp4", "--jobs"} << false
        << QStringLiteral("Missing value after '--jobs'");
    QTest::newRow("jobs 0") << QStringList{"--jobs", "0", "a.mp4"} << false
        << QStringLiteral("--jobs takes a whole number from 1");
    QTest::newRow("jobs not a number") << QStringList{"--jobs", "two", "a.mp4"} << false << QStringLiteral("not 'two'");
    // The "-1" is taken as the option's value although it starts with a dash, so the complaint is
    // about the number and not about an unknown option.
    QTest::newRow("negative decoder threads")
        << QStringList{"--decoder-threads", "-1", "a.mp4"} << false << QStringLiteral("--decoder-threads takes");
    QTest::newRow("format gif") << QStringList{"--format", "gif", "a.mp4"} << false
        << QStringLiteral("--format is jpg, png or bmp");
    // Formats are compared with regard to case. The name also becomes the suffix of the map files.
    QTest::newRow("format in capitals") << QStringList{"--format", "PNG", "a.mp4"} << false
        << QStringLiteral("not 'PNG'");
    QTest::newRow("empty output") << QStringList{"--output", "", "a.mp4"} << false
        << QStringLiteral("--output needs a folder");
    // One empty path refuses the whole command line, even beside a good one.
    QTest::newRow("empty path") << QStringList{"a.mp4", ""} << false << QStringLiteral("empty PATH");
}

void TestBatchParts::commandLine()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, usable);
    QFETCH(QString, expected);

    // The parser expects the program's name as the first entry, as in argv. No native bytes are
    // passed here, so the paths come from the decoded text.
    const BatchCommandLine parsed = parseBatchCommandLine(QStringList{"stirgram-batch"} + arguments);
    // The actions are compared as ints so that a failure prints both values. A refused command
    // line has its message in text, which is also what QVERIFY2 shows when the fragment is
    // missing.
    if (usable) {
        QCOMPARE(int(parsed.action), int(BatchCommandLine::Action::Run));
        QCOMPARE(describe(parsed.options), expected);
    } else {
        QCOMPARE(int(parsed.action), int(BatchCommandLine::Action::UsageError));
        QVERIFY2(parsed.text.contains(expected), qPrintable(parsed.text));
    }
}

void TestBatchParts::helpAndVersion()
{
    // A request for the version wins over a path that would otherwise start a run. The folder "x/"
    // in the program's name must not show up in the answer.
    const BatchCommandLine version = parseBatchCommandLine({"x/stirgram-batch", "--version", "a.mp4"});
    QCOMPARE(int(version.action), int(BatchCommandLine::Action::ShowVersion));
    // STIRGRAM_VERSION has to be a string literal, because the compiler joins it to the text in
    // front of it.
    QCOMPARE(version.text, QStringLiteral("stirgram-batch " STIRGRAM_VERSION));

    // Help is given although no PATH is named, which in a normal run is a usage error.
    const BatchCommandLine help = parseBatchCommandLine({"x/stirgram-batch", "--help"});
    QCOMPARE(int(help.action), int(BatchCommandLine::Action::ShowHelp));
    QVERIFY2(help.text.startsWith(QStringLiteral("Usage: stirgram-batch [options] PATH...\n")), qPrintable(help.text));
    // Each entry is searched for as plain text, so the help may be reworded or reordered as long
    // as it names these options and the exit status. The entry itself is the message when one is
    // missing.
    for (const char* option : {"--output", "--format", "--jobs", "--decoder-threads", "--overwrite", "--timeline", "--report",
                               "--quiet", "--verbose", "--relative-to", "--version", "Exit status"})
        QVERIFY2(help.text.contains(QLatin1String(option)), option);
}

void TestBatchParts::nativeArgumentsKeepTheirBytes()
{
    // The bytes ff and fe occur in no valid UTF-8 text. Where the local encoding is UTF-8,
    // decoding this name loses them, and encoding it again would name a file that does not exist.
    const QByteArray bad("in/bad\xff\xfe.avi");
    const QList<QByteArray> native{"stirgram-batch", "-o", "maps", bad, "-j", "3", "in/good.avi"};
    QStringList decoded;
    for (const QByteArray& argument : native)
        decoded << QString::fromLocal8Bit(argument);
    // Both lists describe the same arguments, index by index. The decoded one serves to read the
    // options, the native one to keep the bytes of the paths.
    const BatchCommandLine parsed = parseBatchCommandLine(decoded, native);
    QCOMPARE(int(parsed.action), int(BatchCommandLine::Action::Run));
    // Two of the seven arguments are inputs. "maps" and "3" are values of options and must not be
    // counted as paths when the native list is matched.
    QCOMPARE(parsed.options.inputs.size(), 2);
    QCOMPARE(parsed.options.inputs[0].bytes(), bad);
    QCOMPARE(parsed.options.inputs[1].bytes(), QByteArray("in/good.avi"));
}

void TestBatchParts::scanReportsUnreadableFolders()
{
    QTemporaryDir temporary;
    QVERIFY(temporary.isValid());
    const QDir base(temporary.path());
    QVERIFY(base.mkpath("root/locked") && base.mkpath("root/open"));
    for (const char* name : {"root/locked/a.mp4", "root/open/b.mp4"})
        QVERIFY(fixtures::writeFile(base.filePath(name), "x"));
    // Permissions do not stop root, so the folder's refusal is simulated.
    const QByteArray root = QFile::encodeName(base.filePath("root"));
    // Answers like listFolder(), with an error number as the result, but turns down the folder
    // whose path ends in "/locked". Other folders are really listed, so the scan still walks the
    // files made above.
    const FolderLister refusing = [&](const QByteArray& folder, QVector<QByteArray>* names) {
        return folder.endsWith("/locked") ? EACCES : listFolder(folder, names);
    };
    const FolderScan scan = scanFolder(root, refusing);
    // One folder that cannot be read does not end the scan: open/b.mp4 is found, and locked/a.mp4
    // is absent because its folder gave no names.
    QCOMPARE(scan.files, QVector<QByteArray>{root + "/open/b.mp4"});
    QCOMPARE(scan.problems.size(), 1);
    QCOMPARE(scan.problems[0].nativePath, root + "/locked");
    // The error number reaches the user as words, here EACCES as "permission denied".
    QCOMPARE(scan.problems[0].reason, QStringLiteral("cannot read the folder: permission denied"));

    // The run lists the folder as failed, in path order.
    BatchOptions options;
    // Absolute paths, since this test leaves the working folder as it is. The output folder does
    // not exist, so no map can be found there and b.mp4 stays pending.
    options.outputDir = FilePath::fromText(base.filePath("out"));
    options.inputs = {FilePath::fromText(base.filePath("root"))};
    QStringList rows;
    // The same refusing lister goes into planBatch(), so the planner and the bare scan see the
    // same folders. Inside the loop, item is the loop's variable and hides the helper function of
    // that name.
    for (const BatchItem& item : planBatch(options, refusing).items)
        rows << QStringLiteral("%1 %2").arg(base.relativeFilePath(item.videoPath.display()), batchResultName(item.result));
    QCOMPARE(rows, (QStringList{"root/locked failed", "root/open/b.mp4 pending"}));
}

// This function drops the folder and cuts the name at its first dot, so clip.part1.mp4 becomes
// clip.png. The mirrored path tested below cuts at the last dot instead; the two must not be
// swapped.
void TestBatchParts::mapFileName_data()
{
    QTest::addColumn<QString>("video");
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("map");
    QTest::newRow("one suffix") << QStringLiteral("/v/clip.mp4") << QStringLiteral("jpg") << QStringLiteral("clip.jpg");
    QTest::newRow("up to the first dot") << QStringLiteral("/v/clip.part1.mp4") << QStringLiteral("png")
        << QStringLiteral("clip.png");
    QTest::newRow("no suffix") << QStringLiteral("/v/clip") << QStringLiteral("bmp") << QStringLiteral("clip.bmp");
    QTest::newRow("blanks and commas stay") << QStringLiteral("/v/my clip, 2.mkv") << QStringLiteral("jpg")
        << QStringLiteral("my clip, 2.jpg");
}

void TestBatchParts::mapFileName()
{
    QFETCH(QString, video);
    QFETCH(QString, format);
    QFETCH(QString, map);
    // The "::" picks the free function; the plain name would be this slot.
    QCOMPARE(::mapFileName(video, format), map);
}

// Paths go in and come out as bytes and relative to some root, with their folders kept.
void TestBatchParts::mirroredMapPath_data()
{
    QTest::addColumn<QByteArray>("video");
    QTest::addColumn<QString>("format");
    QTest::addColumn<QByteArray>("map");
    QTest::newRow("alone") << QByteArray("clip.mp4") << QStringLiteral("jpg") << QByteArray("clip.jpg");
    QTest::newRow("folders kept") << QByteArray("cam1/2024-01-01/00.avi") << QStringLiteral("png")
        << QByteArray("cam1/2024-01-01/00.png");
    // The date in the name has no dots, so just ".avi" goes. Cutting at the first dot would leave
    // cam3.jpg for every day of the camera, and the maps would clash.
    QTest::newRow("only the last suffix goes") << QByteArray("cam3/cam3.2024-01-01.avi") << QStringLiteral("jpg")
        << QByteArray("cam3/cam3.2024-01-01.jpg");
    // The dot in the folder's name is no start of a suffix; the search has to stay within the last
    // part of the path.
    QTest::newRow("no suffix") << QByteArray("a.b/clip") << QStringLiteral("bmp") << QByteArray("a.b/clip.bmp");
    // A name that begins with its one dot keeps it, otherwise the map would be called ".jpg".
    QTest::newRow("all suffix") << QByteArray(".clip") << QStringLiteral("jpg") << QByteArray(".clip.jpg");
    // Neither name is valid UTF-8, so a detour through text would change it. When editing such
    // literals, mind that a hex escape swallows every hex digit behind it: "\xff" followed
    // directly by an "a" would no longer be the byte ff.
    QTest::newRow("bytes kept") << QByteArray("d\xe9/bad\xff.avi") << QStringLiteral("jpg")
        << QByteArray("d\xe9/bad\xff.jpg");
}

void TestBatchParts::mirroredMapPath()
{
    QFETCH(QByteArray, video);
    QFETCH(QString, format);
    QFETCH(QByteArray, map);
    QCOMPARE(::mirroredMapPath(video, format), map);
}

// Each row describes a small folder tree, a command line and the items expected from it in order.
// The files hold a single byte unless plan() says otherwise, so these rows also show that planning
// accepts a video without decoding it.
void TestBatchParts::plan_data()
{
    QTest::addColumn<QStringList>("files");     // made before planning, relative to a fresh folder
    QTest::addColumn<QStringList>("arguments"); // relative paths are taken in that folder
    // "video result map", relative; "-" for no map; "... | reason" also
    // compares the reason, with the folder's paths made relative.
    QTest::addColumn<QStringList>("expected");

    // For a file named by itself the folder "in" is dropped. Only the last suffix goes: b.x.avi
    // gives b.x.jpg.
    QTest::newRow("a file named alone gets a map at the top")
        << QStringList{"in/a.mp4", "in/b.x.avi"} << QStringList{"--output", "out", "in/a.mp4", "in/b.x.avi"}
        << QStringList{"in/a.mp4 pending out/a.jpg", "in/b.x.avi pending out/b.x.jpg"};
    // The named folder's own name is left out of the maps, and what lies below it is kept. That is
    // what keeps four videos called 00.avi apart.
    QTest::newRow("a folder's videos get its folders")
        << QStringList{"archive/cam1/2024-01-01/00.avi", "archive/cam1/2024-01-02/00.avi",
                       "archive/cam2/2024-01-01/00.avi", "archive/cam2/2024-01-02/00.avi"}
        << QStringList{"--output", "maps", "archive"}
        << QStringList{"archive/cam1/2024-01-01/00.avi pending maps/cam1/2024-01-01/00.jpg",
                       "archive/cam1/2024-01-02/00.avi pending maps/cam1/2024-01-02/00.jpg",
                       "archive/cam2/2024-01-01/00.avi pending maps/cam2/2024-01-01/00.jpg",
                       "archive/cam2/2024-01-02/00.avi pending maps/cam2/2024-01-02/00.jpg"};
    // Here cam3 itself is the named folder, so its maps land directly in "maps".
    QTest::newRow("dotted names lose the last suffix only")
        << QStringList{"archive/cam3/cam3.2024-01-01.avi", "archive/cam3/cam3.2024-01-02.avi"}
        << QStringList{"--output", "maps", "archive/cam3"}
        << QStringList{"archive/cam3/cam3.2024-01-01.avi pending maps/cam3.2024-01-01.jpg",
                       "archive/cam3/cam3.2024-01-02.avi pending maps/cam3.2024-01-02.jpg"};
    // Four arguments give three items: the scan of archive meets the two files already named and
    // adds nothing, as both ways lead to the same map. The slash after archive and the "./" make
    // no difference. A file outside the --relative-to folder has no mirrored place and fails
    // without a map.
    QTest::newRow("files named alone, relative to a folder, as its scan names them")
        << QStringList{"archive/cam1/d1/00.avi", "archive/cam2/d1/00.avi", "elsewhere/00.avi"}
        << QStringList{"--relative-to", "archive/", "--output", "maps", "archive/cam1/d1/00.avi",
                       "./archive/cam2/d1/00.avi", "archive", "elsewhere/00.avi"}
        << QStringList{"archive/cam1/d1/00.avi pending maps/cam1/d1/00.jpg",
                       "archive/cam2/d1/00.avi pending maps/cam2/d1/00.jpg", "elsewhere/00.avi failed -"};
    // IMG_0002.JPG has no video beside it and is left out as well, so it is being a picture that
    // counts. The capital suffix matters, since plan() writes a real picture just for that
    // spelling.
    QTest::newRow("a picture beside a video is left out")
        << QStringList{"card/IMG_0001.JPG", "card/IMG_0001.MOV", "card/IMG_0002.JPG"}
        << QStringList{"--output", "out", "card"} << QStringList{"card/IMG_0001.MOV pending out/IMG_0001.jpg"};
    // With nothing left to do in it, the folder itself becomes a failed item, so that the user
    // learns why there is no map.
    QTest::newRow("a folder of pictures holds no videos")
        << QStringList{"card/IMG_0001.JPG"} << QStringList{"--output", "out", "card"}
        << QStringList{"card failed -"};
    // Items of a folder come in path order, so clip.avi is met first and takes clip.png. clip.mp4
    // wants the same name and fails without a map path.
    QTest::newRow("the second of one folder's two names is not written over the first")
        << QStringList{"in/clip.mp4", "in/clip.avi"} << QStringList{"--format", "png", "--output", "out", "in"}
        << QStringList{"in/clip.avi pending out/clip.png", "in/clip.mp4 failed -"};
    // With --timeline a map's timeline strip is an output of the run as
    // well, whichever of the two videos comes first.
    QTest::newRow("a map named like another map's timeline strip")
        << QStringList{"in/a.avi", "in/a.png.timeline.avi", "x/b.png.timeline.avi", "y/b.avi"}
        << QStringList{"--timeline", "--format", "png", "--output", "out", "in", "x/b.png.timeline.avi", "y/b.avi"}
        << QStringList{"in/a.avi pending out/a.png",
                       "in/a.png.timeline.avi failed - | the map name a.png.timeline.png is taken by in/a.avi",
                       "x/b.png.timeline.avi pending out/b.png.timeline.png",
                       "y/b.avi failed - | the timeline name b.png.timeline.png is taken by x/b.png.timeline.avi"};
    // With --timeline, a.avi would also claim a.png.timeline.png, which is exactly the map of the
    // second video. Without it there is no strip and both can run.
    QTest::newRow("without --timeline such names do not clash")
        << QStringList{"in/a.avi", "in/a.png.timeline.avi"} << QStringList{"--format", "png", "--output", "out", "in"}
        << QStringList{"in/a.avi pending out/a.png", "in/a.png.timeline.avi pending out/a.png.timeline.png"};
    // A skipped item still carries the path of the map that exists, unlike a failed one.
    QTest::newRow("an existing map is skipped")
        << QStringList{"in/a.mp4", "in/b.mp4", "out/a.jpg"} << QStringList{"--output", "out", "in"}
        << QStringList{"in/a.mp4 skipped out/a.jpg", "in/b.mp4 pending out/b.jpg"};
    QTest::newRow("an existing map with --overwrite is made again")
        << QStringList{"in/a.mp4", "out/a.jpg"} << QStringList{"--overwrite", "--output", "out", "in"}
        << QStringList{"in/a.mp4 pending out/a.jpg"};
    // out/a.jpg counts as the map of a.avi, which comes first. a.mp4 must not be reported as
    // skipped, since that would pass the other video's map off as its own.
    QTest::newRow("a skipped map still holds its name")
        << QStringList{"in/a.avi", "in/a.mp4", "out/a.jpg"} << QStringList{"--output", "out", "in"}
        << QStringList{"in/a.avi skipped out/a.jpg", "in/a.mp4 failed -"};
    // The three arguments are one file under different spellings, found by name, by scan and
    // through "..".
    QTest::newRow("a path named twice is taken once")
        << QStringList{"in/a.mp4"} << QStringList{"--output", "out", "in/a.mp4", "in", "./in/../in/a.mp4"}
        << QStringList{"in/a.mp4 pending out/a.jpg"};
    // Items follow the order of the arguments, which is why "empty" comes last here and not in
    // alphabetical place. A path that fails does not keep the later ones from being planned.
    QTest::newRow("missing path and folder without files fail")
        << QStringList{"in/a.mp4"} << QStringList{"--output", "out", "gone.mp4", "in", "empty"}
        << QStringList{"gone.mp4 failed -", "in/a.mp4 pending out/a.jpg", "empty failed -"};
    // Output goes to the scanned folder itself, as no --output is given. The two .jpg files hold
    // the same single byte as the videos, so it must be their name and place that leave them out.
    // report.csv holds a real report and lies at the --report path.
    QTest::newRow("a re-run leaves out its own maps and report")
        << QStringList{"a.mp4", "a.jpg", "notes.mkv", "sub/b.jpg", "report.csv"}
        << QStringList{"--report", "report.csv", "."}
        << QStringList{"a.mp4 skipped a.jpg", "notes.mkv pending notes.jpg"};
    // The path alone does not make a file a report. This one holds a single byte, so it is planned
    // like any other video, and its map takes the name report.jpg.
    QTest::newRow("a file at the report's path that holds no report is taken")
        << QStringList{"a.mp4", "report.mkv"} << QStringList{"--report", "report.mkv", "."}
        << QStringList{"a.mp4 pending a.jpg", "report.mkv pending report.jpg"};
    // The old strips belong to a .jpg map while this run makes .bmp, so they are known by the
    // shape of their names and not by the maps now planned. The output folder is the scanned one
    // here.
    QTest::newRow("a re-run leaves out its own timelines, also under another map format")
        << QStringList{"a.mp4", "a.jpg.timeline.csv", "a.jpg.timeline.png", "sub/b.avi.timeline.csv"}
        << QStringList{"--timeline", "--format", "bmp", "--output", ".", "."}
        << QStringList{"a.mp4 pending a.bmp"};
    // The same shape of name in a folder that is not the output folder means nothing special, and
    // just the last suffix is dropped.
    QTest::newRow("timeline names outside the output folder are videos")
        << QStringList{"in/b.timeline.csv"} << QStringList{"--output", "out", "in"}
        << QStringList{"in/b.timeline.csv pending out/b.timeline.jpg"};
    // Video and map would both be a.png. --overwrite allows replacing an old map, but not the
    // input.
    QTest::newRow("a map never replaces its own video")
        << QStringList{"a.png"} << QStringList{"--overwrite", "--format", "png", "a.png"}
        << QStringList{"a.png failed -"};
}

// Builds the row's files in a fresh folder, parses and plans with that folder as the current one,
// then writes each item as "video result map" to compare with the row.
void TestBatchParts::plan()
{
    QFETCH(QStringList, files);
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, expected);

    QTemporaryDir temporary;
    QVERIFY(temporary.isValid());
    const QDir base(temporary.path());
    // Made for each row, though one row names it. Rows that scan "." show that an empty folder
    // inside a scanned one yields no item.
    QVERIFY(base.mkpath("empty"));
    // Files named *.JPG are real pictures, report.csv an earlier report;
    // the rest hold a byte.
    QImage photo(16, 16, QImage::Format_RGB888);
    // A new QImage holds undefined pixels until it is filled.
    photo.fill(Qt::gray);
    for (const QString& file : files) {
        QVERIFY(base.mkpath(QFileInfo(file).path()));
        // The comparison minds the case: *.JPG becomes a picture, while *.jpg, used for old maps,
        // gets one byte like the rest.
        if (file.endsWith(QLatin1String(".JPG")))
            QVERIFY(photo.save(base.filePath(file), "jpg"));
        else if (QFileInfo(file).fileName() == QLatin1String("report.csv"))
            QVERIFY(fixtures::writeFile(base.filePath(file), reportCsv({})));
        else
            QVERIFY(fixtures::writeFile(base.filePath(file), "x"));
    }
    // The current folder belongs to the whole process, so the old one is kept to be restored.
    const QString previous = QDir::currentPath();
    QVERIFY(QDir::setCurrent(base.path()));
    // Parsing and planning both happen before the folder is changed back, because the row's
    // relative paths have to be looked up in it.
    const BatchCommandLine parsed = parseBatchCommandLine(QStringList{"stirgram-batch"} + arguments);
    const QVector<BatchItem> items = planBatch(parsed.options).items;
    // Restored ahead of the checks, since a failing QCOMPARE returns from the function at once and
    // would leave later tests in a folder that is about to be removed.
    QDir::setCurrent(previous);
    QCOMPARE(int(parsed.action), int(BatchCommandLine::Action::Run));

    QStringList found;
    for (const BatchItem& item : items) {
        found << QStringLiteral("%1 %2 %3").arg(base.relativeFilePath(item.videoPath.display()),
                                                batchResultName(item.result),
                                                item.mapPath.isEmpty() ? QStringLiteral("-")
                                                                       : base.relativeFilePath(item.mapPath.display()));
        // The index is that of the line just added. value() gives an empty text past the end, so a
        // surplus item causes no crash here and is caught by the comparison of the lists.
        if (expected.value(found.size() - 1).contains(QLatin1String(" | ")))
            found.last() += QStringLiteral(" | ") + QString(item.reason).remove(base.path() + QLatin1Char('/'));
        // Whatever is decided here says why.
        QCOMPARE(item.reason.isEmpty(), item.result == BatchResult::Pending);
        // A pending video in these rows is a file with one byte, so a row whose pending video is a
        // *.JPG picture or a report would fail here.
        if (item.result == BatchResult::Pending)
            QCOMPARE(item.fileSize, qint64(1));
    }
    QCOMPARE(found, expected);
}

// These rows are about links, ".." and the root folder, where shortening a path as text gives
// another place than the one the system would open.
void TestBatchParts::planResolvesNamedPaths_data()
{
    QTest::addColumn<QStringList>("links");     // "name>target", made after the files
    QTest::addColumn<QStringList>("files");     // relative to a fresh folder, one byte each
    QTest::addColumn<QStringList>("arguments"); // taken in that folder
    // "video result map" relative to that folder; ROOT stands for its
    // absolute path without the leading '/'.
    QTest::addColumn<QStringList>("expected");

    // The items keep the name the user typed, archive/..., and not the link's target
    // real/archive/..., so the mirrored maps follow the typed name too.
    QTest::newRow("a link to a folder named as PATH is scanned")
        << QStringList{"archive>real/archive"} << QStringList{"real/archive/cam1/00.avi", "real/archive/01.avi"}
        << QStringList{"-o", "maps", "archive"}
        << QStringList{"archive/01.avi pending maps/01.jpg", "archive/cam1/00.avi pending maps/cam1/00.jpg"};
    QTest::newRow("a link to a folder named as PATH/ is scanned")
        << QStringList{"archive>real/archive"} << QStringList{"real/archive/01.avi"}
        << QStringList{"-o", "maps", "archive/"} << QStringList{"archive/01.avi pending maps/01.jpg"};
    // A link's target counts from the folder that holds the link, so ../elsewhere seen from "in"
    // is the folder beside it. b.avi must be missing from the result.
    QTest::newRow("links to folders inside a scanned folder are not followed")
        << QStringList{"in/linked>../elsewhere"} << QStringList{"in/a.avi", "elsewhere/b.avi"}
        << QStringList{"-o", "out", "in"} << QStringList{"in/a.avi pending out/a.jpg"};
    // The system goes through linkdir to real/deep and then up to real. Striking out "linkdir/.."
    // as text would give the v.mp4 at the top, which exists so that this mistake shows up as the
    // wrong video.
    QTest::newRow(".. in PATH after a link goes to the link target's parent")
        << QStringList{"linkdir>real/deep"} << QStringList{"real/v.mp4", "real/deep/w.mp4", "v.mp4"}
        << QStringList{"-o", "out", "linkdir/../v.mp4"} << QStringList{"real/v.mp4 pending out/v.jpg"};
    // Shortened as text, the output would be maps/a.jpg. The file w.mp4 is there to bring
    // real/deep into being, as the link needs an existing folder to go up from.
    QTest::newRow(".. in --output after a link goes to the link target's parent")
        << QStringList{"linkdir>real/deep"} << QStringList{"in/a.avi", "real/deep/w.mp4"}
        << QStringList{"-o", "linkdir/../maps", "in"} << QStringList{"in/a.avi pending real/maps/a.jpg"};
    // linkdir/.. is the folder real, and real/cam/a.avi relative to it is cam/a.avi, which gives
    // out/cam/a.jpg.
    QTest::newRow(".. in --relative-to after a link")
        << QStringList{"linkdir>real/deep"} << QStringList{"real/cam/a.avi", "real/deep/w.mp4"}
        << QStringList{"--relative-to", "linkdir/..", "-o", "out", "real/cam/a.avi"}
        << QStringList{"real/cam/a.avi pending out/cam/a.jpg"};
    // With the root as the base, the whole absolute path is repeated below "out". That path
    // differs in each run, hence the ROOT placeholder.
    QTest::newRow("--relative-to / mirrors the whole path")
        << QStringList() << QStringList{"in/a.avi"} << QStringList{"--relative-to", "/", "-o", "out", "in/a.avi"}
        << QStringList{"in/a.avi pending out/ROOT/in/a.jpg"};
    // The link points at itself, so it can never be resolved. It has to end as a failed item with
    // a reason and must not hang the planner or pass for a missing file.
    QTest::newRow("a link loop named as PATH")
        << QStringList{"loop.avi>loop.avi"} << QStringList() << QStringList{"-o", "out", "loop.avi"}
        << QStringList{"loop.avi failed - | a loop of links"};
}

// Works like plan(), with links added to the folder and each reason shown, so a row must spell out
// the reason of whatever is not pending.
void TestBatchParts::planResolvesNamedPaths()
{
    QFETCH(QStringList, links);
    QFETCH(QStringList, files);
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, expected);
    QTemporaryDir temporary;
    QVERIFY(temporary.isValid());
    // As the system names it, so that paths resolved through links compare.
    const QDir base(QDir(temporary.path()).canonicalPath());
    for (const QString& file : files) {
        QVERIFY(base.mkpath(QFileInfo(file).path()));
        QVERIFY(fixtures::writeFile(base.filePath(file), "x"));
    }
    // QFile::link() takes the target first and the link's name second. The target is stored as
    // written, which lets a relative one count from the link's folder. The ">" separates the two,
    // so no name in a row may contain it.
    for (const QString& link : links) {
        const QStringList parts = link.split(QLatin1Char('>'));
        QVERIFY(QFile::link(parts[1], base.filePath(parts[0])));
    }
    const QString previous = QDir::currentPath();
    QVERIFY(QDir::setCurrent(base.path()));
    const BatchCommandLine parsed = parseBatchCommandLine(QStringList{"stirgram-batch"} + arguments);
    const QVector<BatchItem> items = planBatch(parsed.options).items;
    // Put back before the comparison, for the same reason as in plan().
    QDir::setCurrent(previous);

    QStringList found;
    for (const BatchItem& item : items) {
        found << QStringLiteral("%1 %2 %3").arg(base.relativeFilePath(item.videoPath.display()),
                                                batchResultName(item.result),
                                                item.mapPath.isEmpty() ? QStringLiteral("-")
                                                                       : base.relativeFilePath(item.mapPath.display()));
        if (!item.reason.isEmpty())
            found.last() += QStringLiteral(" | ") + item.reason;
    }
    QStringList wanted;
    // mid(1) takes off the leading slash, because the row already has one in front of ROOT.
    for (const QString& row : expected)
        wanted << QString(row).replace(QLatin1String("ROOT"), base.path().mid(1));
    QCOMPARE(found, wanted);
}

// Three rules meet in these rows: line breaks are spelled out as text, a cell that could start a
// formula gets a quote mark in front, and commas, quotes, outer blanks or that mark put the cell
// in double quotes.
void TestBatchParts::csvField_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("field");
    QTest::newRow("plain") << QStringLiteral("/v/clip.mp4") << QStringLiteral("/v/clip.mp4");
    // An empty value stays an empty cell, without quotes.
    QTest::newRow("empty") << QStringLiteral("") << QStringLiteral("");
    QTest::newRow("inner blank") << QStringLiteral("/v/my clip.mp4") << QStringLiteral("/v/my clip.mp4");
    QTest::newRow("comma") << QStringLiteral("/v/a,b.mp4") << QStringLiteral("\"/v/a,b.mp4\"");
    // Each inner quote is written twice and the whole is quoted, so "hi" comes out as ""hi""
    // inside the cell.
    QTest::newRow("quote doubled") << QStringLiteral("/v/say \"hi\".mp4")
        << QStringLiteral("\"/v/say \"\"hi\"\".mp4\"");
    // No cell spans lines, whatever a spreadsheet makes of quoted breaks.
    QTest::newRow("line break") << QStringLiteral("/v/a\nb.mp4") << QStringLiteral("/v/a\\x0Ab.mp4");
    // The carriage return turns into the four characters \x0D. No break is left after that, so the
    // cell needs no quotes.
    QTest::newRow("carriage return") << QStringLiteral("/v/a\rb.mp4") << QStringLiteral("/v/a\\x0Db.mp4");
    QTest::newRow("tab and other controls inside") << QStringLiteral("a\tb\x1b\x7f") << QStringLiteral("a\tb\x1b\x7f");
    // The comma asks for quotes, and the break is still spelled out inside them.
    QTest::newRow("a break inside quotes") << QStringLiteral("a,\nb") << QStringLiteral("\"a,\\x0Ab\"");
    QTest::newRow("leading blank") << QStringLiteral(" a.mp4") << QStringLiteral("\" a.mp4\"");
    QTest::newRow("trailing blank") << QStringLiteral("a.mp4 ") << QStringLiteral("\"a.mp4 \"");
    // What a spreadsheet would run is text behind a quote mark.
    QTest::newRow("formula") << QStringLiteral("=1+1") << QStringLiteral("\"'=1+1\"");
    // The first character decides, not whether the rest is a working formula: a phone number is
    // guarded as well, and so is the lone dash below.
    QTest::newRow("plus") << QStringLiteral("+41 79 000") << QStringLiteral("\"'+41 79 000\"");
    QTest::newRow("minus") << QStringLiteral("-2+3") << QStringLiteral("\"'-2+3\"");
    QTest::newRow("at") << QStringLiteral("@SUM(A1:A9)") << QStringLiteral("\"'@SUM(A1:A9)\"");
    QTest::newRow("a dash alone") << QStringLiteral("-") << QStringLiteral("\"'-\"");
    // The quote mark goes in front, the inner quotes are doubled, and the outer quotes enclose it
    // all. Doubling after adding the outer quotes would spoil them.
    QTest::newRow("formula with quotes and commas")
        << QStringLiteral("=HYPERLINK(\"http://x\",\"y\")") << QStringLiteral("\"'=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\"");
    // A tab in front does not hide the formula: the check looks past it, and the mark goes before
    // the tab.
    QTest::newRow("a tab before a formula") << QStringLiteral("\t=1+1") << QStringLiteral("\"'\t=1+1\"");
    // Here the carriage return has already become text, so the cell begins with a backslash and
    // needs no mark.
    QTest::newRow("a carriage return before a formula") << QStringLiteral("\r=1+1") << QStringLiteral("\\x0D=1+1");
    QTest::newRow("a formula after a line break") << QStringLiteral("a\n=1+1") << QStringLiteral("a\\x0A=1+1");
    // The same signs in the middle of a cell are harmless to its meaning and leave it unquoted.
    QTest::newRow("signs inside") << QStringLiteral("cam-1+2=3@x") << QStringLiteral("cam-1+2=3@x");
    // A value that already begins with a quote mark is text as it stands and gets no second one.
    QTest::newRow("a quote mark already") << QStringLiteral("'=1") << QStringLiteral("'=1");
}

void TestBatchParts::csvField()
{
    QFETCH(QString, value);
    QFETCH(QString, field);
    QCOMPARE(::csvField(value), field);
}

namespace {

// One record for each of done, failed, canceled and skipped, in that order. The CSV, JSON, events
// and file tests all use them by position and by value, so a change here has to be carried into
// the expected texts below.
QVector<BatchItem> sampleItems()
{
    BatchItem done = item("/v/a,\"b\".mp4", BatchResult::Done, "/m/a,\"b\".jpg");
    done.figures.width = 1920;
    done.figures.height = 1080;
    done.figures.pairs = 2999;
    // More digits than the reports print: both CSV and JSON expect 12.346.
    done.seconds = 12.3456;
    done.figures.motionShare = 0.25;
    done.fileSize = 1000;
    done.figures.quick = 2;
    // A length of 120.04 s reaches into second 120, so there are 121 entries, numbered 0 to 120.
    Timeline timeline{120.04, QVector<TimelineSecond>(121)};
    for (int second = 0; second < timeline.seconds.size(); ++second)
        timeline.seconds[second].second = second;
    // Seconds 3 and 90 count as motion. This gives first motion 3, last motion and busiest second
    // 90, and two motion seconds. If second 100 counted too, the last motion would be 100.
    timeline.seconds[3].movingShare = 0.002;
    timeline.seconds[90].movingShare = 0.5;
    timeline.seconds[100].movingShare = 0.0005; // below the share that counts as motion
    // Summary and events come from the real functions, so the expected reports depend on their
    // rules as well. Seconds 3 and 90 are far enough apart to stay two events under the default
    // rules.
    done.figures.activity = summariseTimeline(timeline);
    done.figures.events = motionEvents(timeline, EventRules());
    // The second zone name looks like a formula. In the events list it stands behind "door", so
    // the cell as a whole starts harmlessly.
    done.figures.events->last().zones = QStringList{"door", "=x"};
    // Second 90 after 23:59:00 is 00:00:30 on the next day, so the date in the reports has to
    // change too.
    done.figures.start = QStringLiteral("2024-05-01T23:59:00"); // motion goes on past midnight
    done.figures.area.mask = QStringLiteral("/v/stirgram-mask.png");
    done.figures.area.ignoredShare = 0.125;
    done.figures.area.lightChanges = 2;
    ZoneFigures door;
    door.name = QStringLiteral("door");
    door.rect = cv::Rect(10, 20, 30, 40);
    door.motionShare = 0.5;
    door.firstMotion = 3;
    door.lastMotion = 90;
    door.busiestSecond = 90;
    door.bursts = 17;
    door.motionSeconds = 2;
    door.events = 1;
    // Copied from door, so whatever is not reset below, such as the rectangle, is the same in
    // both.
    ZoneFigures still = door;
    still.name = QStringLiteral("still.1");
    still.motionShare = 0;
    // Unset, not zero: a zone without motion has no first second, and the reports leave it blank
    // or null. Zero would claim motion at the very start.
    still.firstMotion = still.lastMotion = still.busiestSecond = std::nullopt;
    still.bursts = 0;
    still.motionSeconds = 0;
    still.events = 0;
    done.figures.area.zones = {door, still};
    // Stopped after 7 pairs, so it has some figures but no events and no start time. Its map path
    // is set on purpose: the reports must not show a map for a canceled video, nor for the failed
    // one.
    BatchItem canceled = item("/v/c.mp4", BatchResult::Canceled, "/m/c.jpg", "stopped");
    canceled.figures.width = 64;
    canceled.figures.height = 48;
    canceled.figures.pairs = 7;
    canceled.seconds = 0.5;
    canceled.figures.motionShare = 0;
    canceled.figures.activity = summariseTimeline(Timeline{0.28, QVector<TimelineSecond>(1)});
    return {done, item("/v/notes.txt", BatchResult::Failed, "/m/notes.jpg", "not a video that can be decoded"),
            canceled, item("/v/d.mp4", BatchResult::Skipped, "/m/d.jpg", "the map exists")};
}

} // namespace

void TestBatchParts::reportCsvColumns()
{
    // Zone columns follow the fixed ones, seven per zone, and a video without that zone leaves
    // them blank. Zero and blank differ: the canceled video has 0.000000 and 0 for ignored share
    // and light changes, while the failed one has nothing there. The maps of the failed and
    // canceled videos are blank although their records hold a path.
    const QByteArray expected =
        "path,result,width,height,pairs,seconds,motion_share,map,reason,duration,first_motion,last_motion,"
        "busiest_second,start,first_motion_at,last_motion_at,busiest_at,mask,ignored_share,light_changes,"
        "other_maps,quick,motion_seconds,events,zone:door:motion_share,zone:door:first_motion,zone:door:last_motion,"
        "zone:door:busiest_second,"
        "zone:door:bursts,zone:door:motion_seconds,zone:door:events,zone:still.1:motion_share,"
        "zone:still.1:first_motion,zone:still.1:last_motion,zone:still.1:busiest_second,zone:still.1:bursts,"
        "zone:still.1:motion_seconds,zone:still.1:events\n"
        "\"/v/a,\"\"b\"\".mp4\",done,1920,1080,2999,12.346,0.250000,\"/m/a,\"\"b\"\".jpg\",,120.040,3,90,90,"
        "2024-05-01T23:59:00,2024-05-01T23:59:03,2024-05-02T00:00:30,2024-05-02T00:00:30,/v/stirgram-mask.png,"
        "0.125000,2,,2.000,2,2,0.500000,3,90,90,17,2,1,0.000000,,,,0,0,0\n"
        "/v/notes.txt,failed,,,,,,,not a video that can be decoded,,,,,,,,,,,,,,,,,,,,,,,,,,,,,\n"
        "/v/c.mp4,canceled,64,48,7,0.500,0.000000,,stopped,0.280,,,,,,,,,0.000000,0,,,0,,,,,,,,,,,,,,,\n"
        "/v/d.mp4,skipped,,,,,,/m/d.jpg,the map exists,,,,,,,,,,,,,,,,,,,,,,,,,,,,,\n";
    QCOMPARE(reportCsv(sampleItems()), expected);
}

// Texts that old records or any file name can hold reach the CSV as text,
// each row one line; numbers stay numbers, negative ones too.
// A row per event of each video whose events are known, its cells
// guarded as the report's are.
void TestBatchParts::eventsCsvRows()
{
    // Only the first sample has events, so the header is followed by two rows. An event's end is
    // the second after its last motion: motion in second 90 alone runs from 90 to 91. The zones
    // share one cell, separated by a blank.
    const QByteArray expected =
        "path,map,event,start,end,start_at,end_at,peak_second,peak_at,peak_share,zones,clip,clip_reason\n"
        "\"/v/a,\"\"b\"\".mp4\",\"/m/a,\"\"b\"\".jpg\",1,3,4,2024-05-01T23:59:03,2024-05-01T23:59:04,3,"
        "2024-05-01T23:59:03,0.002000,,,\n"
        "\"/v/a,\"\"b\"\".mp4\",\"/m/a,\"\"b\"\".jpg\",2,90,91,2024-05-02T00:00:30,2024-05-02T00:00:31,90,"
        "2024-05-02T00:00:30,0.500000,door =x,,\n";
    QCOMPARE(eventsCsv(sampleItems()), expected);
    // With --clips: an event's clip, or why it has none.
    QVector<BatchItem> clipped{sampleItems()[0]};
    // The path has a comma so that its cell must be quoted, and the reason below starts like a
    // formula so that it must be guarded.
    clipped[0].figures.events->first().clip = FilePath("/c/a,b.event-01.mkv");
    clipped[0].figures.events->last().clipProblem = QStringLiteral("=not cut");
    const QList<QByteArray> rows = eventsCsv(clipped).split('\n');
    // Row 0 is the header. The two commas in front enclose the empty zones cell, and the last one
    // leaves the reason blank, as a clip exists.
    QVERIFY2(rows[1].endsWith(",,\"/c/a,b.event-01.mkv\","), rows[1].constData());
    QVERIFY2(rows[2].endsWith(",door =x,,\"'=not cut\""), rows[2].constData());
    QVector<BatchItem> hostile{sampleItems()[0]};
    hostile[0].videoPath = FilePath::fromText(QStringLiteral("=cmd.mp4"));
    // Without a start time the three clock columns are blank while the seconds stay. With "=x" as
    // the single zone the cell now starts with the sign and gets its mark, unlike "door =x"
    // before.
    hostile[0].figures.start.clear();
    hostile[0].figures.events->last().zones = QStringList{"=x"};
    QVERIFY2(eventsCsv(hostile).endsWith("\"'=cmd.mp4\",\"/m/a,\"\"b\"\".jpg\",2,90,91,,,90,,0.500000,\"'=x\",,\n"),
             eventsCsv(hostile).constData());
}

void TestBatchParts::reportCsvOfHostileRecords()
{
    // Path and reason both begin with a sign that a spreadsheet would act on.
    BatchItem hostile = item("=cmd|' /C calc'!A0.mp4", BatchResult::Skipped, "/m/a.jpg", "@SUM(1+1)");
    hostile.figures.width = 64;
    hostile.figures.height = 48;
    hostile.figures.pairs = 3;
    hostile.figures.motionShare = 0;
    // A negative length makes no sense but tests the number path: it has to come out as -1.500,
    // without the mark that a text starting with a minus gets.
    hostile.figures.activity = summariseTimeline(Timeline{-1.5, {}});
    // Not a date, so it is written as guarded text, and no clock times can be worked out from it.
    hostile.figures.start = QStringLiteral("+1");
    hostile.figures.area.mask = QStringLiteral("-mask.png");
    ZoneFigures zone;
    // The zone's name ends up in the header, so the header needs the same care as the cells.
    zone.name = QStringLiteral("x\n=1+1,\"y\"");
    hostile.figures.area.zones = {zone};
    // Header, one row, and the empty piece after the last line feed make three. A raw break from
    // the zone's name would add another.
    const QList<QByteArray> lines = reportCsv({hostile}).split('\n');
    QCOMPARE(lines.size(), 3);
    QVERIFY(lines[2].isEmpty());
    QByteArray zoneHeader;
    // Each header cell is quoted as a whole, with the figure's name inside the quotes. It begins
    // with "zone:", so the "=" further in needs no mark.
    for (const char* figure :
         {"motion_share", "first_motion", "last_motion", "busiest_second", "bursts", "motion_seconds", "events"})
        zoneHeader += QByteArray(",\"zone:x\\x0A=1+1,\"\"y\"\":") + figure + '"';
    QVERIFY2(lines[0].endsWith(",light_changes,other_maps,quick,motion_seconds,events" + zoneHeader), lines[0].constData());
    // The zone was given nothing but a name: its share and bursts come out as zero, while its
    // seconds, motion seconds and events are unknown and stay blank.
    QCOMPARE(lines[1],
             QByteArray("\"'=cmd|' /C calc'!A0.mp4\",skipped,64,48,3,,0.000000,/m/a.jpg,\"'@SUM(1+1)\",-1.500,,,,\"'+1\",,,,"
                        "\"'-mask.png\",0.000000,0,,,0,,0.000000,,,,0,,"));
}

// Parses the text back and checks values by key, then goes over the raw text for the order of the
// keys.
void TestBatchParts::reportJsonColumns()
{
    const QByteArray text = reportJson(sampleItems());
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(error.errorString()));
    const QJsonArray videos = document.object().value("videos").toArray();
    QCOMPARE(videos.size(), 4);

    const QJsonObject done = videos[0].toObject();
    // The count notices a key that is added or dropped without a change to this test. The CSV's
    // zone columns are a single key here, zones, and the events of the other CSV are in
    // motion_events.
    QCOMPARE(done.keys().size(), 26);
    QCOMPARE(done.value("path").toString(), QStringLiteral("/v/a,\"b\".mp4"));
    QCOMPARE(done.value("result").toString(), QStringLiteral("done"));
    QCOMPARE(done.value("width").toInt(), 1920);
    QCOMPARE(done.value("height").toInt(), 1080);
    QCOMPARE(done.value("pairs").toInt(), 2999);
    QCOMPARE(done.value("seconds").toDouble(), 12.346);
    QCOMPARE(done.value("motion_share").toDouble(), 0.25);
    QCOMPARE(done.value("map").toString(), QStringLiteral("/m/a,\"b\".jpg"));
    QCOMPARE(done.value("quick").toDouble(), 2.0);
    // value() gives an undefined value for a missing key, and isNull() is false for that. These
    // checks therefore prove that the key is present and holds null.
    QVERIFY(videos[1].toObject().value("quick").isNull());
    QVERIFY(done.value("reason").isNull());
    QCOMPARE(done.value("duration").toDouble(), 120.04);
    QCOMPARE(done.value("first_motion").toInt(), 3);
    QCOMPARE(done.value("last_motion").toInt(), 90);
    QCOMPARE(done.value("busiest_second").toInt(), 90);
    QCOMPARE(done.value("start").toString(), QStringLiteral("2024-05-01T23:59:00"));
    QCOMPARE(done.value("busiest_at").toString(), QStringLiteral("2024-05-02T00:00:30"));
    QCOMPARE(done.value("mask").toString(), QStringLiteral("/v/stirgram-mask.png"));
    QCOMPARE(done.value("ignored_share").toDouble(), 0.125);
    QCOMPARE(done.value("light_changes").toInt(), 2);
    const QJsonObject zones = done.value("zones").toObject();
    // QJsonObject returns its keys sorted, so this says nothing about the order in the text.
    QCOMPARE(zones.keys(), (QStringList{"door", "still.1"}));
    // The whole object is compared, so an extra or missing figure fails as well as a wrong one.
    QCOMPARE(zones.value("door").toObject(),
             (QJsonObject{{"motion_share", 0.5}, {"first_motion", 3}, {"last_motion", 90}, {"busiest_second", 90},
                          {"bursts", 17}, {"motion_seconds", 2}, {"events", 1}}));
    QVERIFY(zones.value("still.1").toObject().value("first_motion").isNull());
    QCOMPARE(done.value("motion_seconds").toInt(), 2);
    QCOMPARE(done.value("events").toInt(), 2);
    const QJsonArray events = done.value("motion_events").toArray();
    QCOMPARE(events.size(), 2);
    // Events are numbered from 1, so the entry at index 1 carries number 2. QJsonValue() stands
    // for null: no clip was asked for, so there is neither a path nor a reason.
    QCOMPARE(events[1].toObject(),
             (QJsonObject{{"event", 2}, {"start", 90}, {"end", 91}, {"start_at", "2024-05-02T00:00:30"},
                          {"end_at", "2024-05-02T00:00:31"}, {"peak_second", 90}, {"peak_at", "2024-05-02T00:00:30"},
                          {"peak_share", 0.5}, {"zones", QJsonArray{"door", "=x"}}, {"clip", QJsonValue()},
                          {"clip_reason", QJsonValue()}}));
    QVERIFY(videos[1].toObject().value("motion_events").isNull());
    // A video without the zone has its figures unknown.
    QVERIFY(videos[2].toObject().value("zones").toObject().value("door").toObject().value("motion_share").isNull());

    const QJsonObject failed = videos[1].toObject();
    QCOMPARE(failed.value("result").toString(), QStringLiteral("failed"));
    for (const char* unknown : {"width", "height", "pairs", "seconds", "motion_share", "map", "duration",
                                "first_motion", "last_motion", "busiest_second", "start", "first_motion_at",
                                "last_motion_at", "busiest_at"})
        QVERIFY2(failed.value(unknown).isNull(), unknown);
    QCOMPARE(failed.value("reason").toString(), QStringLiteral("not a video that can be decoded"));
    // The canceled video has a known share of zero and a length, but no motion, so its seconds
    // below are null and not 0.
    QCOMPARE(videos[2].toObject().value("motion_share").toDouble(), 0.0);
    QCOMPARE(videos[2].toObject().value("duration").toDouble(), 0.28);
    for (const char* none : {"first_motion", "last_motion", "busiest_second"})
        QVERIFY2(videos[2].toObject().value(none).isNull(), none);
    QVERIFY(videos[2].toObject().value("map").isNull());
    QCOMPARE(videos[3].toObject().value("map").toString(), QStringLiteral("/m/d.jpg"));

    // The keys come in the order of the CSV columns.
    int at = 0;
    // Searched in the raw text, because a parsed QJsonObject has lost the order. Each search
    // starts at the key before, so a key out of order or missing gives -1 and fails.
    for (const char* key : {"path", "result", "width", "height", "pairs", "seconds", "motion_share", "map", "reason",
                            "duration", "first_motion", "last_motion", "busiest_second"}) {
        const int next = text.indexOf(QByteArray("\"") + key + "\":", at);
        QVERIFY2(next > at, key);
        at = next;
    }
    // No videos must still give a list, so that a reader can loop over it without a special case.
    QVERIFY(reportJson({}).contains("\"videos\": []"));
    QVERIFY(QJsonDocument::fromJson(reportJson({})).object().value("videos").isArray());
}

void TestBatchParts::reportReplacesOnlyWhenComplete()
{
    QTemporaryDir temporary;
    QVERIFY(temporary.isValid());
    const QDir base(temporary.path());
    QString error;
    // The suffix picks the format whatever its case: r.JSON has to start like a JSON object.
    QVERIFY2(writeReport(QFile::encodeName(base.filePath("r.JSON")), sampleItems(), &error), qPrintable(error));
    QVERIFY(fixtures::readFile(base.filePath("r.JSON")).startsWith("{"));
    QVERIFY2(writeReport(QFile::encodeName(base.filePath("r.csv")), sampleItems(), &error), qPrintable(error));
    QVERIFY(fixtures::readFile(base.filePath("r.csv")).startsWith("path,result,"));
    QVERIFY2(writeReport(QFile::encodeName(base.filePath("r.html")), sampleItems(), &error), qPrintable(error));
    QVERIFY(fixtures::readFile(base.filePath("r.html")).startsWith("<!DOCTYPE html>"));
    // A missing folder is not made for the report; the call fails and says why.
    QVERIFY(!writeReport(QFile::encodeName(base.filePath("no/such/folder/r.csv")), sampleItems(), &error));
    QVERIFY(!error.isEmpty());
    // The three good reports are there and no half-written file stands beside them. QDir sorts
    // without regard to case by default, which puts r.JSON after r.html.
    QCOMPARE(base.entryList(QDir::Files), (QStringList{"r.csv", "r.html", "r.JSON"}));
}

void TestBatchParts::runPlan_data()
{
    QTest::addColumn<int>("asked"); // --jobs; 0: the default
    QTest::addColumn<int>("videos");
    QTest::addColumn<int>("cores");
    QTest::addColumn<qint64>("leftMiB"); // -1: no limit
    QTest::addColumn<QString>("plan");   // jobs, of them learning at once, decoder threads, second reading

    // Without --jobs, each core gets a video and half of the jobs, rounded up, may learn at once:
    // 11 gives 6, 16 gives 8, 4 gives 2.
    QTest::newRow("a card on 11 cores: one per core, half learning") << 0 << 300 << 11 << qint64(-1)
                                                                     << QStringLiteral("11 6 1 no");
    QTest::newRow("a card on 16 cores") << 0 << 300 << 16 << qint64(-1) << QStringLiteral("16 8 1 no");
    QTest::newRow("--jobs: all of them learn at once") << 11 << 300 << 11 << qint64(-1)
                                                       << QStringLiteral("11 11 1 no");
    // No more jobs than videos, so 8 becomes 3. The threads expected in the rows without a limit
    // fit one more than the cores, shared out and rounded down: 17 / 3 = 5 here, and 12 / 1 = 12
    // for the single video below.
    QTest::newRow("--jobs above the videos") << 8 << 3 << 16 << qint64(-1) << QStringLiteral("3 3 5 yes");
    QTest::newRow("one long video: every core") << 0 << 1 << 11 << qint64(-1) << QStringLiteral("1 1 12 yes");
    QTest::newRow("a few long videos: one each, all learning") << 0 << 3 << 16 << qint64(-1)
                                                              << QStringLiteral("3 3 5 yes");
    // With as many videos as cores the plan is that of a full card, with half of the jobs
    // learning, not that of a few long videos.
    QTest::newRow("as many videos as cores") << 0 << 11 << 11 << qint64(-1) << QStringLiteral("11 6 1 no");
    QTest::newRow("four cores") << 0 << 300 << 4 << qint64(-1) << QStringLiteral("4 2 1 no");
    // Even one core gets two jobs, and both may learn.
    QTest::newRow("one core: as many as the window") << 0 << 300 << 1 << qint64(-1) << QStringLiteral("2 2 1 no");
    // Nothing to do still gives a plan with one job, so that no count is zero.
    QTest::newRow("no videos") << 0 << 0 << 8 << qint64(-1) << QStringLiteral("1 1 9 yes");
    // 1500 MiB fit 3 videos' jobs, whatever the cores.
    QTest::newRow("under a limit") << 0 << 300 << 11 << qint64(1500) << QStringLiteral("3 3 1 yes");
}

void TestBatchParts::runPlan()
{
    QFETCH(int, asked);
    QFETCH(int, videos);
    QFETCH(int, cores);
    QFETCH(qint64, leftMiB);
    QFETCH(QString, plan);
    // The limit is passed in bytes: 1500 MiB shifted by 20 bits is 1572864000. The -1 for "no
    // limit" has to be kept out of the shift, which would turn it into another negative number.
    const ThreadPlan run = planRun(asked, 0, videos, cores, leftMiB < 0 ? -1 : leftMiB << 20, 8 << 20);
    QCOMPARE(QStringLiteral("%1 %2 %3 %4")
                 .arg(run.jobs)
                 .arg(run.learningAtOnce)
                 .arg(run.decoderThreads)
                 .arg(run.secondReadingForSmallModels ? "yes" : "no"),
             plan);
}

// Two turns: a third video waits until one is given back, and a stop wakes
// it without one.
void TestBatchParts::learningTurns()
{
    // Declared before the turns taken from it, so that those are given back first when the
    // function ends.
    LearningTurns turns(2);
    LearningTurns::Turn first = turns.take();
    LearningTurns::Turn second = turns.take();
    QVERIFY(first && second);

    // 0 means that the thread has not come back from take(), 1 that it holds a turn and -1 that it
    // got an empty one. It is atomic because it is read while the thread runs; third itself is
    // left alone until the thread has been joined.
    std::atomic<int> taken{0};
    LearningTurns::Turn third;
    std::thread waiting([&] {
        third = turns.take();
        taken = third ? 1 : -1;
    });
    // Gives the thread time to reach take(), where it has to stay while both turns are held.
    QTest::qWait(50);
    QCOMPARE(taken.load(), 0);
    // Giving back one turn must wake the waiting thread. If it did not, the join would hang.
    first.reset();
    waiting.join();
    QCOMPARE(taken.load(), 1);

    // second and third hold both turns now, so this call can end just through stop(). It makes no
    // difference whether stop() comes before or after the thread starts to wait, as a later take()
    // comes back empty too.
    std::thread stopped([&] {
        LearningTurns::Turn none = turns.take();
        taken = none ? 2 : -2;
    });
    turns.stop();
    stopped.join();
    QCOMPARE(taken.load(), -2);
    // After a stop, take() returns an empty turn at once and does not wait for the two still held.
    QVERIFY(!turns.take());
}

// Real output of each of the three writers must be recognised, so a change to how a report begins
// is noticed here. Older forms have to stay recognised too, or a new run would take an old report
// for a video.
void TestBatchParts::holdsReport_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("report");

    BatchItem item;
    item.videoPath = FilePath("/v/a.mp4");
    item.result = BatchResult::Failed;
    item.reason = QStringLiteral("why");
    QTest::newRow("CSV") << reportCsv({item}) << true;
    QTest::newRow("JSON") << reportJson({item}) << true;
    QTest::newRow("page") << reportHtml({item}, QByteArray("/r")) << true;
    // Has the 13 columns up to busiest_second and none after them, so recognition must not ask for
    // the full header of today.
    QTest::newRow("an earlier version's CSV, with fewer columns")
        << QByteArray("path,result,width,height,pairs,seconds,motion_share,map,reason,duration,first_motion,"
                      "last_motion,busiest_second\n/v/a.mp4,failed,,,,,,,why,,,,\n")
        << true;
    // An earlier version's page: another policy before the same title.
    QByteArray earlier = reportHtml({item}, QByteArray("/r"));
    // Swaps the policy in a page of today for other text, up to but not including the ">" that
    // closes the tag. The rest of the page stays as the writer made it.
    const int policy = earlier.indexOf("content=\"default-src");
    earlier.replace(policy, earlier.indexOf('>', policy) - policy,
                    "content=\"default-src 'none'; img-src file: data: 'self'; style-src 'unsafe-inline'; "
                    "script-src 'unsafe-inline'\"");
    QTest::newRow("an earlier version's page") << earlier << true;
    // The right title alone is not enough to pass for a report.
    QTest::newRow("another page") << QByteArray("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<title>Stirgram report</title>")
                                  << false;
    QTest::newRow("a video") << QByteArray("\x1a\x45\xdf\xa3 matroska") << false;
    QTest::newRow("empty") << QByteArray() << false;
}

// Writes the bytes to a file and asks about it twice, under a plain name and under one that is no
// valid text.
void TestBatchParts::holdsReport()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, report);
    QTemporaryDir temporary;
    QVERIFY(temporary.isValid());
    // The name has no suffix, so the answer has to come from what the file holds.
    const QString path = QDir(temporary.path()).filePath(QStringLiteral("report"));
    QVERIFY(fixtures::writeFile(path, bytes));
    QCOMPARE(::holdsReport(QFile::encodeName(path)), report);
    // The same at a name that is no valid text: read by its bytes.
    const QByteArray odd = QFile::encodeName(temporary.path()) + "/report\xff";
    // Renamed through the C library, which takes the bytes as they are; a QString could not carry
    // the ff without loss where names are UTF-8.
    QCOMPARE(std::rename(QFile::encodeName(path).constData(), odd.constData()), 0);
    QCOMPARE(::holdsReport(odd), report);
    QCOMPARE(::unlink(odd.constData()), 0); // QTemporaryDir cannot remove it
}

// Starts a QCoreApplication and so needs no display. The .moc file is included because the class
// with Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestBatchParts)
#include "tst_batchparts.moc"
