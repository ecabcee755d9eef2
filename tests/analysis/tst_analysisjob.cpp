/*
 * Runs analysis jobs on small generated videos and on files that cannot be opened, then checks
 * what each job leaves behind: its state, the status texts it showed, the number of picture pairs,
 * the motion counts, the background and the map. A test puts a file into a temporary folder, calls
 * runAnalysis, which has finished when it returns, and reads the results from the job.
 * RecordingJob keeps the texts in order, so tests can count refreshes or act on one; the learning
 * tests compare whole results of two jobs instead. A video of n pictures gives n - 1 pairs, which
 * is where most expected counts come from.
 */
#include "analysis/analysisjob.h"
#include "background/backgroundparameters.h"
#include "testsupport/fixtures.h"
#include "testsupport/imagecompare.h"
#include "testsupport/recordingjob.h"
#include "testsupport/runsettings.h"
#include "video/videoreader.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <functional>
#include <utility>

using testvideo::VideoStream;

namespace {

// An expected pair count that is not a number.
constexpr int endsWithinLearning = -1;

// An mpeg4 stream of 64 x 48 pictures that turn 32 x 40 at picture resizedAt.
VideoStream resizingStream(int frames, int resizedAt)
{
    VideoStream stream;
    stream.codec = QStringLiteral("mpeg4");
    stream.width = 64;
    stream.height = 48;
    stream.frames = frames;
    // Pictures count from 0, so resizedAt is also the number of pictures in the first size: with
    // 30 frames and resizedAt 15, pictures 0 to 14 are 64 x 48 and 15 to 29 are 32 x 40.
    stream.frameSize = [resizedAt](int frame) { return frame < resizedAt ? QSize(64, 48) : QSize(32, 40); };
    return stream;
}

} // namespace

// Most tests share one folder, so each needs file names of its own. Qt Test calls initTestCase
// first and each _data function just before its test, so the rows can already write files into the
// folder.
class TestAnalysisJob : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void statusText_data();
    void statusText();
    void refreshPoints_data();
    void refreshPoints();
    void unopenableFails_data();
    void unopenableFails();
    void canceledBeforeStartNeverOpens();
    void cancelWhileRunning();
    void truncatedFileEndsDone();
    void resolutionChangeKeepsGoing();
    void learnedAlongsideAsInBetween_data();
    void learnedAlongsideAsInBetween();
    void fileReplacedWhileLearning_data();
    void fileReplacedWhileLearning();

private:
    QTemporaryDir dir;
    // Writes a 48 x 32 video into dir. Callers take an empty path as a sign that writing failed
    // and check for it before they start a job.
    QString video(const QString& name, int frames, const QString& codec = QStringLiteral("ffv1"));
};

void TestAnalysisJob::initTestCase()
{
    // A failure here makes Qt Test skip every test function, so no test runs without a usable
    // folder.
    QVERIFY(dir.isValid());
    VideoReader::setLibraryLog(VideoReader::LibraryLog::Quiet);
}

QString TestAnalysisJob::video(const QString& name, int frames, const QString& codec)
{
    VideoStream streamSettings;
    streamSettings.codec = codec;
    streamSettings.width = 48;
    streamSettings.height = 32;
    streamSettings.frames = frames;
    streamSettings.draw = [](int frame, testvideo::Picture& picture) {
        // Brightness stays within 20 to 219 and so fits a byte. Each picture is 7 levels on from
        // the one before, wrapping at 200: pixel (0, 0) is 20 in picture 0, 27 in picture 1 and 34
        // in picture 2.
        picture.fillLuma([frame](int x, int y) { return uint8_t((x + y + frame * 7) % 200 + 20); });
    };
    return fixtures::written(dir.filePath(name), streamSettings);
}

void TestAnalysisJob::statusText_data()
{
    QTest::addColumn<int>("fileSize");
    QTest::addColumn<qint64>("position");
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("expected");

    QTest::newRow("waiting") << 10 << qint64(0) << int(JobState::Waiting) << "clip.mp4 (waiting...)";
    // The percentage is the read position against the size of the file in bytes: 1 of 3 bytes
    // shows as 33%, without decimals.
    QTest::newRow("processing, one third") << 3 << qint64(1) << int(JobState::Processing) << "clip.mp4 (processing... 33%)";
    QTest::newRow("processing, half") << 1000 << qint64(500) << int(JobState::Processing) << "clip.mp4 (processing... 50%)";
    // With a size of 0 there is nothing to divide by; the text must still say 0%.
    QTest::newRow("processing, empty file") << 0 << qint64(0) << int(JobState::Processing) << "clip.mp4 (processing... 0%)";
    QTest::newRow("done") << 10 << qint64(10) << int(JobState::Done) << "clip.mp4 (done)";
    QTest::newRow("failed") << 10 << qint64(0) << int(JobState::Failed) << "clip.mp4 (failed)";
    QTest::newRow("canceled") << 10 << qint64(0) << int(JobState::Canceled) << "clip.mp4 (canceled)";
    // 7 and -1 belong to no named state. The text falls back to "unknown", while the state is
    // still stored as given.
    QTest::newRow("out of range") << 10 << qint64(0) << 7 << "clip.mp4 (unknown)";
    QTest::newRow("negative") << 10 << qint64(0) << -1 << "clip.mp4 (unknown)";
}

void TestAnalysisJob::statusText()
{
    QFETCH(int, fileSize);
    QFETCH(qint64, position);
    QFETCH(int, state);
    QFETCH(QString, expected);

    QTemporaryDir folder;
    const QString path = folder.filePath("clip.mp4");
    // The bytes are no video. updateDisplay needs only the file's name and size and the read
    // position, so the text can be tested without decoding anything.
    QVERIFY(fixtures::writeFile(path, QByteArray(fileSize, 'x')));
    RecordingJob job(path);
    job.setReadPosition(position);
    job.updateDisplay(JobState(state));
    // Comparing the whole list also checks that one call of updateDisplay shows exactly one text.
    QCOMPARE(job.texts, QStringList{expected});
    QCOMPARE(job.state.load(), JobState(state));
}

void TestAnalysisJob::refreshPoints_data()
{
    QTest::addColumn<int>("frames");
    QTest::addColumn<int>("interval");
    QTest::addColumn<int>("processingRefreshes");
    QTest::addColumn<int>("pairs");

    // Start, then one refresh per pass at pair 1, 100 and the end, one more
    // wherever the pair count is a multiple of the interval.
    QTest::newRow("no decodable frame") << 0 << 300 << 1 << 0;
    // Without a second picture the pair count stays 0, which is a multiple of any interval. So the
    // end refreshes twice, and with the start that makes 3.
    QTest::newRow("one frame: end refresh twice") << 1 << 300 << 3 << 0;
    QTest::newRow("three frames") << 3 << 300 << 3 << 2;
    // Start 1, pair 1 twice (first pair and multiple of 1), pair 2 once, then the end twice
    // because its count of 2 is again a multiple: 1 + 2 + 1 + 2 = 6.
    QTest::newRow("three frames, interval 1") << 3 << 1 << 6 << 2;
    QTest::newRow("101 frames, interval 1: pair 1 and 100 twice") << 101 << 1 << 1 + 100 + 2 + 2 << 100;
    // Start, pair 1, pair 100, pair 300 as the one multiple of the interval, and the end at pair
    // 304.
    QTest::newRow("305 frames, interval 300") << 305 << 300 << 1 + 1 + 1 + 1 + 1 << 304;
    // The ten are pairs 30, 60 and so on up to 300. Neither 1, 100 nor 304 is a multiple of 30, so
    // none of those refreshes doubles.
    QTest::newRow("305 frames, interval 30") << 305 << 30 << 1 + 1 + 1 + 10 + 1 << 304;
}

void TestAnalysisJob::refreshPoints()
{
    QFETCH(int, frames);
    QFETCH(int, interval);
    QFETCH(int, processingRefreshes);
    QFETCH(int, pairs);

    // Matroska cannot hold a video stream without frames; AVI can.
    const QString path = frames == 0 ? video(QStringLiteral("refresh-0.avi"), 0, QStringLiteral("mpeg4"))
                                     : video(QStringLiteral("refresh-%1-%2.mkv").arg(frames).arg(interval), frames);
    QVERIFY(!path.isEmpty());
    RecordingJob job(path, interval);
    job.runAnalysis();
    QCOMPARE(job.state.load(), JobState::Done);
    QCOMPARE(job.analysedPairs(), pairs);
    // The extra text is the final "(done)". There are thus at least two texts, which keeps the
    // index size() - 2 below in range.
    QCOMPARE(job.texts.size(), processingRefreshes + 1);
    QVERIFY(job.texts.first().startsWith("refresh-"));
    QVERIFY(job.texts.first().endsWith("(processing... 0%)"));
    QVERIFY(job.texts.at(job.texts.size() - 2).contains("(processing... "));
    QCOMPARE(job.texts.last(), QFileInfo(path).fileName() + " (done)");

    // Reading one picture ahead gives the same refreshes, progress texts
    // and results as reading further ahead.
    QVERIFY(windowSettings().readAheadPictures > 1);
    RecordingJob oneAhead(path, interval, windowSettings().thumbnailSize, 1);
    oneAhead.runAnalysis();
    QCOMPARE(oneAhead.texts, job.texts);
    QCOMPARE(oneAhead.analysedPairs(), pairs);
    // Comparing two matrices with != gives a mask that is nonzero where they differ, so a count of
    // 0 means equal. A run without counts has no mask to count and skips this.
    QVERIFY(job.motionCounts().empty() || cv::countNonZero(job.motionCounts() != oneAhead.motionCounts()) == 0);
}

void TestAnalysisJob::unopenableFails_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("expectedState");

    QTest::newRow("missing file") << dir.filePath("missing.mp4") << int(JobState::Failed);
    QVERIFY(fixtures::writeFile(dir.filePath("notes.txt"), "text\n"));
    QTest::newRow("not a video") << dir.filePath("notes.txt") << int(JobState::Failed);
    QVERIFY(fixtures::writeFile(dir.filePath("zero.mp4"), QByteArray()));
    QTest::newRow("zero bytes") << dir.filePath("zero.mp4") << int(JobState::Failed);
    QVERIFY(QDir(dir.path()).mkdir("folder"));
    QTest::newRow("folder") << dir.filePath("folder") << int(JobState::Failed);
    // Opening a pipe for reading normally blocks until somebody writes to it, and nobody does
    // here. The job has to fail rather than wait.
    QVERIFY(fixtures::makeFifo(dir.filePath("pipe.mp4")));
    QTest::newRow("named pipe") << dir.filePath("pipe.mp4") << int(JobState::Failed);
    QTest::newRow("empty path") << QString() << int(JobState::Failed);
}

void TestAnalysisJob::unopenableFails()
{
    QFETCH(QString, path);
    QFETCH(int, expectedState);

    RecordingJob job(path);
    job.runAnalysis();
    QCOMPARE(job.state.load(), JobState(expectedState));
    // Failure to open comes before the first progress refresh, so "(failed)" is the only text. A
    // canceled job, by contrast, shows 0% first.
    QCOMPARE(job.texts.size(), 1);
    QVERIFY(job.texts.first().endsWith("(failed)"));
    QVERIFY(job.mapImageCopy().isNull());
    QVERIFY(job.motionCounts().empty());
    QVERIFY(job.backgroundPicture().empty());
}

void TestAnalysisJob::canceledBeforeStartNeverOpens()
{
    const QString path = video("queued.mkv", 5);
    QVERIFY(!path.isEmpty());
    RecordingJob job(path);
    // The request is made before the run starts and must survive into it: runAnalysis may not
    // reset it.
    job.requestCancel();
    job.runAnalysis();
    QCOMPARE(job.state.load(), JobState::Canceled);
    QCOMPARE(job.texts, (QStringList{"queued.mkv (processing... 0%)", "queued.mkv (canceled)"}));
    QCOMPARE(job.currentReadPosition(), qint64(0)); // never read
    QCOMPARE(job.analysedPairs(), 0);
    QVERIFY(job.motionCounts().empty());
    QVERIFY(job.mapImageCopy().isNull());
}

void TestAnalysisJob::cancelWhileRunning()
{
    const QString path = video("running.mkv", 400);
    QVERIFY(!path.isEmpty());
    RecordingJob job(path);
    // Ask for cancellation at the refresh after the first pair.
    job.onRefresh = [](RecordingJob& self) {
        // The first text is the 0% at the start, the second follows pair 1. Canceling there must
        // stop the run before pair 2, out of 399, leaving only "(canceled)" as the third text.
        if (self.texts.size() == 2)
            self.requestCancel();
    };
    job.runAnalysis();
    QCOMPARE(job.state.load(), JobState::Canceled);
    QCOMPARE(job.analysedPairs(), 1);
    QCOMPARE(job.texts.size(), 3);
    QCOMPARE(job.texts.last(), QStringLiteral("running.mkv (canceled)"));
}

void TestAnalysisJob::truncatedFileEndsDone()
{
    const QString path = video("whole.avi", 300, QStringLiteral("mpeg4"));
    QVERIFY(!path.isEmpty());
    const QByteArray bytes = fixtures::readFile(path);
    const QString truncated = dir.filePath("truncated.avi");
    // Keeps the front of the file, where an AVI has its headers, so it still opens. The data ends
    // early, and that counts as a normal end with fewer than the 299 pairs of the whole file.
    QVERIFY(fixtures::writeFile(truncated, bytes.left(bytes.size() * 2 / 3)));

    RecordingJob job(truncated);
    job.runAnalysis();
    QCOMPARE(job.state.load(), JobState::Done);
    QVERIFY(job.analysedPairs() > 0);
    QVERIFY(job.analysedPairs() < 299);
}

void TestAnalysisJob::resolutionChangeKeepsGoing()
{
    const QString path = dir.filePath("sizes.avi");
    QVERIFY(testvideo::writeVideo(path, resizingStream(30, 15)));

    RecordingJob job(path);
    job.runAnalysis();
    QCOMPARE(job.state.load(), JobState::Done);
    // 14 pairs lie before the change, 14 after it, and the pair of pictures 14 and 15, which
    // differ in size, counts as well.
    QCOMPARE(job.analysedPairs(), 29);
}

void TestAnalysisJob::learnedAlongsideAsInBetween_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("pairs");

    // Around the learning length, where the learner must stop at the
    // run's last pair, and runs that end early.
    for (const int frames : {1, 2, 3, 50, BackgroundParameters::learningPairs, BackgroundParameters::learningPairs + 1,
                             BackgroundParameters::learningPairs + 2, 160}) {
        // One picture gives 0 pairs. learningPairs + 1 pictures are the first length to give the
        // full learningPairs pairs; one picture fewer ends the run while it is still learning.
        QTest::newRow(qPrintable(QStringLiteral("%1 pictures").arg(frames)))
            << video(QStringLiteral("along-%1.avi").arg(frames), frames, QStringLiteral("mpeg4")) << frames - 1;
    }
    const QString whole = video(QStringLiteral("along-whole.avi"), 300, QStringLiteral("mpeg4"));
    const QByteArray bytes = fixtures::readFile(whole);
    const QString truncated = dir.filePath(QStringLiteral("along-truncated.avi"));
    fixtures::writeFile(truncated, bytes.left(bytes.size() / 5));
    // The cut is made by bytes, so the exact number of pairs is not known beforehand. The test
    // then asks only for fewer than learningPairs and for the same count from both jobs.
    QTest::newRow("truncated within the learning pairs") << truncated << endsWithinLearning;

    VideoStream sizes = resizingStream(120, 40);
    sizes.draw = [](int frame, testvideo::Picture& picture) {
        picture.fillLuma([frame](int x, int y) { return uint8_t((x * 3 + y + frame * 11) % 220 + 10); });
    };
    const QString resized = dir.filePath(QStringLiteral("along-sizes.avi"));
    testvideo::writeVideo(resized, sizes);
    QTest::newRow("size changes within the learning pairs") << resized << 119;

    // Tall enough for a band of rows per counting thread.
    VideoStream tall;
    tall.codec = QStringLiteral("mpeg4");
    tall.width = 48;
    tall.height = 160;
    tall.frames = 160;
    tall.draw = [](int frame, testvideo::Picture& picture) {
        // Row y changes by y levels per picture, modulo 200: row 0 stands still while row 10 moves
        // by 10. Bands of rows therefore differ in their motion.
        picture.fillLuma([frame](int x, int y) { return uint8_t((x * 7 + y * frame) % 200 + 20); });
    };
    QTest::newRow("bands counted ahead") << fixtures::written(dir.filePath(QStringLiteral("along-tall.avi")), tall)
                                         << 159;
}

// A background learned from a second reading is the one learned in between
// the pairs, however the run ends.
void TestAnalysisJob::learnedAlongsideAsInBetween()
{
    QFETCH(QString, path);
    QFETCH(int, pairs);
    QVERIFY(QFileInfo::exists(path));

    AnalysisSettings settings = resultsOnlySettings();
    // As the batch tool decodes, with frame threads.
    settings.decoderThreads = 4;
    AnalysisJob inBetween(path, settings);
    inBetween.runAnalysis();
    // Set only after the first job has finished, so this flag is the one difference between the
    // two runs.
    settings.learnFromSecondReading = true;
    AnalysisJob alongside(path, settings);
    alongside.runAnalysis();

    QCOMPARE(alongside.state.load(), JobState::Done);
    QCOMPARE(inBetween.state.load(), JobState::Done);
    if (pairs >= 0)
        QCOMPARE(alongside.analysedPairs(), pairs);
    else if (pairs == endsWithinLearning)
        QVERIFY(alongside.analysedPairs() < BackgroundParameters::learningPairs);
    QCOMPARE(alongside.analysedPairs(), inBetween.analysedPairs());
    // firstDifference gives an empty string for equal matrices; otherwise its text becomes the
    // failure message.
    QString difference = firstDifference(alongside.motionCounts(), inBetween.motionCounts());
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
    difference = firstDifference(alongside.backgroundPicture(), inBetween.backgroundPicture());
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
    QCOMPARE(alongside.mapImageCopy(), inBetween.mapImageCopy());
}

void TestAnalysisJob::fileReplacedWhileLearning_data()
{
    QTest::addColumn<qint64>("learnInBetweenUpTo");
    // The size of the background model for the 48 x 32 pictures that video() writes: 1536 pixels
    // times bytesPerPixel. The limit is inclusive, so a model of exactly this size is learned in
    // between and one byte less forces the second reading.
    const qint64 modelBytes = qint64(48) * 32 * BackgroundParameters::bytesPerPixel;
    QTest::newRow("a second reading") << qint64(0);
    QTest::newRow("a model a byte too large to learn in between") << modelBytes - 1;
    QTest::newRow("a model small enough to learn in between") << modelBytes;
}

// A file that gives the second reading fewer pictures than the run had
// (replaced while the run went on) fails instead of making a map from
// another background. Learned in between, the run reads the file once.
void TestAnalysisJob::fileReplacedWhileLearning()
{
    QFETCH(qint64, learnInBetweenUpTo);
    const QString path = dir.filePath(QStringLiteral("replaced.avi"));
    // QFile::copy does not overwrite, and the row before left the short video at this path.
    QFile::remove(path);
    // The original stays under its own name, so it can still be analysed for comparison after the
    // copy has been replaced.
    const QString original = video(QStringLiteral("replaced-long.avi"), 60, QStringLiteral("mpeg4"));
    QVERIFY(QFile::copy(original, path));
    const QString shorter = video(QStringLiteral("replaced-short.avi"), 10, QStringLiteral("mpeg4"));
    AnalysisSettings settings = resultsOnlySettings();
    settings.learnFromSecondReading = true;
    settings.learnInBetweenUpTo = learnInBetweenUpTo;
    // Uses the display hook, which the run itself calls, to swap the file at a known moment in the
    // middle of the run.
    struct ReplacingJob : AnalysisJob
    {
        ReplacingJob(const QString& path, const AnalysisSettings& settings, QString replacement)
            : AnalysisJob(path, settings), replacement(std::move(replacement))
        {
        }
        void presentDisplay(const QImage&, const QString&, const QString&) override
        {
            // The first refresh comes once the run has opened the file,
            // before the second reading begins.
            if (!replaced) {
                replaced = true;
                // Removing and copying puts a new file at the path. On Unix systems a reader that
                // has the old one open keeps its contents; writing over it in place would change
                // the bytes under that reader.
                QFile::remove(filePath);
                QFile::copy(replacement, filePath);
            }
        }
        const QString replacement;
        bool replaced = false;
    };
    ReplacingJob replacing(path, settings, shorter);
    replacing.runAnalysis();
    // Without this check the test would also pass if no refresh had come and the file had never
    // been swapped.
    QVERIFY(replacing.replaced);
    // A second reading reads the file that the run opened, not the one now
    // at its path.
    AnalysisJob inBetween(original, resultsOnlySettings());
    inBetween.runAnalysis();
    QCOMPARE(replacing.state.load(), JobState::Done);
    // 59 pairs belong to the 60 pictures of the original; the replacement would have given 9. All
    // three rows must finish with this count and with the original's map.
    QCOMPARE(replacing.analysedPairs(), 59);
    QCOMPARE(replacing.mapImageCopy(), inBetween.mapImageCopy());
}

// No application object is created: the tests call runAnalysis directly and need no event loop.
QTEST_APPLESS_MAIN(TestAnalysisJob)
#include "tst_analysisjob.moc"
