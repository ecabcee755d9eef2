#include "testsupport/boundedrun.h"
#include "testsupport/damage.h"
#include "testsupport/fixtures.h"
#include "testsupport/runsettings.h"
#include "video/videoreader.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/resource.h>

using testvideo::VideoStream;

namespace {

// Each damaged file must be finished with well within this, also under the
// sanitizers; undamaged these files take a fraction of a second.
constexpr int runBoundMilliseconds = 60000;

// Large enough that the media data, not the headers, makes up most of each
// file, so that cuts at a fraction of the file fall into the data.
constexpr int frameWidth = 160;
constexpr int frameHeight = 120;
constexpr int frameCount = 40;

// Done: part of the pictures analysed; Complete: all of them, as in the
// undamaged file (only an index was lost); Failed: not even opened.
enum class Expect { Done, Complete, Failed, DoneOrFailed };

} // namespace
Q_DECLARE_METATYPE(Expect)

class TestCorruptInputs : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void damagedFileEnds_data();
    void damagedFileEnds();
    void oversizedPictureFails_data();
    void oversizedPictureFails();
    void memoryRefusedFailsTheJob();

private:
    QTemporaryDir dir;
    // Undamaged sources, by name ("mpeg4.avi", ...).
    QMap<QString, QByteArray> sources;
};

void TestCorruptInputs::initTestCase()
{
    QVERIFY(dir.isValid());
    VideoReader::setLibraryLog(VideoReader::LibraryLog::Quiet);

    struct Source
    {
        const char* name;
        const char* codec;
        const char* container;
    };
    const Source list[] = {
        {"mpeg4.avi", "mpeg4", "avi"},
        {"mpeg4.mp4", "mpeg4", "mp4"},
        {"h264.mp4", "libx264", "mp4"},
        {"h264.mkv", "libx264", "matroska"},
    };
    for (const Source& source : list) {
        if (!testvideo::hasEncoder(source.codec))
            continue; // its rows are skipped
        VideoStream streamSettings;
        streamSettings.codec = source.codec;
        streamSettings.width = frameWidth;
        streamSettings.height = frameHeight;
        streamSettings.frames = frameCount;
        // Key frames every 10 pictures, so that a damaged stretch leaves
        // later pictures decodable.
        streamSettings.options = {{"g", "10"}};
        if (streamSettings.codec == "libx264")
            streamSettings.options.insert("preset", "ultrafast");
        streamSettings.draw = [](int frame, testvideo::Picture& picture) {
            picture.fillLuma([frame](int x, int y) {
                const bool inSquare = x >= 2 * frame && x < 2 * frame + 24 && y >= 40 && y < 70;
                // A texture that changes every picture keeps the coded
                // pictures from shrinking to nothing.
                return uint8_t(inSquare ? 220 : 30 + ((x * 7 + y * 13 + frame * 29) * 2654435761u >> 27));
            });
        };
        const QString path = dir.filePath(QString::fromLatin1(source.name));
        QString error;
        QVERIFY2(testvideo::writeVideo(path, streamSettings, QString::fromLatin1(source.container), &error), qPrintable(error));
        sources.insert(QString::fromLatin1(source.name), fixtures::readFile(path));
    }
}

void TestCorruptInputs::damagedFileEnds_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("damage");
    QTest::addColumn<Expect>("expect");
    QTest::addColumn<bool>("batch");
    // Each case as the window runs it, and as the batch tool does.
    const auto rows = [](const QString& name, const QString& source, const QString& damage, Expect expect) {
        QTest::newRow(qPrintable(name)) << source << damage << expect << false;
        QTest::newRow(qPrintable(name + ", batch settings")) << source << damage << expect << true;
    };

    const QStringList all = {"mpeg4.avi", "mpeg4.mp4", "h264.mp4", "h264.mkv"};
    for (const QString& source : all) {
        const bool moovLast = source.endsWith(".mp4");
        // A cut inside the headers leaves nothing to open; without its moov
        // box (written last) an MP4 cannot be opened either.
        rows(source + ": cut after 64 bytes", source, "cut 0.0", Expect::Failed);
        rows(source + ": cut at a quarter", source, "cut 0.25", moovLast ? Expect::Failed : Expect::Done);
        rows(source + ": cut at the half", source, "cut 0.5", moovLast ? Expect::Failed : Expect::Done);
        rows(source + ": last byte missing", source, "cut 1.0", Expect::Done);
        rows(source + ": 512 bytes overwritten in the middle", source, "overwrite 0.5", Expect::DoneOrFailed);
        rows(source + ": 32 bytes overwritten after a third", source, "overwrite 0.33", Expect::DoneOrFailed);
    }
    rows("mpeg4.avi: idx1 index cut off", "mpeg4.avi", "avi no index", Expect::Complete);
    rows("mpeg4.avi: idx1 index renamed", "mpeg4.avi", "avi index renamed", Expect::Complete);
    rows("mpeg4.avi: idx1 cut off and data cut at the half", "mpeg4.avi", "avi no index, cut 0.5", Expect::Done);
    for (const QString& source : {QStringLiteral("mpeg4.mp4"), QStringLiteral("h264.mp4")}) {
        rows(source + ": moov removed", source, "mp4 no moov", Expect::Failed);
        rows(source + ": moov cut in its middle", source, "mp4 moov cut", Expect::Failed);
        rows(source + ": moov moved to the front", source, "mp4 moov first", Expect::Complete);
        rows(source + ": moov moved to the front, data cut at the half", source, "mp4 moov first, cut 0.5",
             Expect::Done);
        rows(source + ": moov moved, chunk offsets stale", source, "mp4 moov first, stale offsets",
             Expect::DoneOrFailed);
    }
    rows("h264.mkv: cues cut off", "h264.mkv", "mkv no cues", Expect::Complete);
    rows("h264.mkv: cues cut off and data cut at the half", "h264.mkv", "mkv no cues, cut 0.5", Expect::Done);
}

void TestCorruptInputs::damagedFileEnds()
{
    QFETCH(QString, source);
    QFETCH(QString, damage);
    QFETCH(Expect, expect);
    QFETCH(bool, batch);
    if (!sources.contains(source))
        QSKIP("this FFmpeg build has no encoder for the source");

    const QByteArray original = sources.value(source);
    auto cutAt = [](const QByteArray& bytes, double fraction) {
        return damage::truncated(bytes, fraction == 0.0 ? 64 : qint64(bytes.size() * fraction) - (fraction == 1.0));
    };
    QByteArray bytes;
    if (damage.startsWith("cut "))
        bytes = cutAt(original, damage.mid(4).toDouble());
    else if (damage.startsWith("overwrite "))
        bytes = damage::overwritten(original, int(original.size() * damage.mid(10).toDouble()),
                                    damage.endsWith("0.5") ? 512 : 32);
    else if (damage == "avi no index")
        bytes = damage::withoutAviIndex(original);
    else if (damage == "avi index renamed")
        bytes = damage::withAviIndexRenamed(original);
    else if (damage == "avi no index, cut 0.5")
        bytes = cutAt(damage::withoutAviIndex(original), 0.5);
    else if (damage == "mp4 no moov")
        bytes = damage::withoutMoov(original);
    else if (damage == "mp4 moov cut")
        bytes = damage::withMoovCut(original);
    else if (damage == "mp4 moov first")
        bytes = damage::withMoovFirst(original, true);
    else if (damage == "mp4 moov first, cut 0.5")
        bytes = cutAt(damage::withMoovFirst(original, true), 0.5);
    else if (damage == "mp4 moov first, stale offsets")
        bytes = damage::withMoovFirst(original, false);
    else if (damage == "mkv no cues")
        bytes = damage::withoutMatroskaCues(original);
    else if (damage == "mkv no cues, cut 0.5")
        bytes = cutAt(damage::withoutMatroskaCues(original), 0.5);
    QVERIFY2(!bytes.isEmpty(), "the damage did not apply to the source file");
    QVERIFY(bytes != original);

    const QString path = dir.filePath(QStringLiteral("damaged-") + source);
    QVERIFY(fixtures::writeFile(path, bytes));
    const BoundedRun run = runBounded(path, runBoundMilliseconds, batch ? batchRunSettings() : windowSettings());

    QVERIFY2(run.endedInTime, qPrintable(QString("still running after %1 ms").arg(run.milliseconds)));
    QVERIFY2(run.brokenRule.isEmpty(), qPrintable(run.brokenRule));
    if (expect == Expect::Done || expect == Expect::Complete)
        QCOMPARE(run.state, JobState::Done);
    if (expect == Expect::Failed)
        QCOMPARE(run.state, JobState::Failed);
    if (run.state == JobState::Failed)
        return;
    // What was decodable was analysed at the size of the video.
    QCOMPARE(run.countsSize, QSize(frameWidth, frameHeight));
    if (expect == Expect::Done || expect == Expect::Complete) {
        QVERIFY2(run.analysedPairs > 0, "nothing of the file was analysed");
        QCOMPARE(run.map.size(), QSize(frameWidth, frameHeight));
    }
    if (expect == Expect::Complete)
        QCOMPARE(run.analysedPairs, frameCount - 1);
}

// A file of a few hundred kilobytes can hold pictures far larger than any
// camera's; the analysis refuses those beyond 8192 x 8192 pixels.
void TestCorruptInputs::oversizedPictureFails_data()
{
    QTest::addColumn<bool>("batch");
    QTest::newRow("window settings") << false;
    QTest::newRow("batch settings") << true;
}

void TestCorruptInputs::oversizedPictureFails()
{
    QFETCH(bool, batch);
    VideoStream streamSettings;
    streamSettings.codec = QStringLiteral("png");
    streamSettings.pixelFormat = QStringLiteral("gray");
    streamSettings.width = 8200;
    streamSettings.height = 8200;
    streamSettings.frames = 2;
    const QString path = dir.filePath(QStringLiteral("oversized.nut"));
    QString error;
    if (!QFileInfo::exists(path))
        QVERIFY2(testvideo::writeVideo(path, streamSettings, QStringLiteral("nut"), &error), qPrintable(error));

    const BoundedRun run = runBounded(path, runBoundMilliseconds, batch ? batchRunSettings() : windowSettings());
    QVERIFY(run.endedInTime);
    QCOMPARE(run.state, JobState::Failed);
    QVERIFY(run.map.isNull());
    QCOMPARE(run.countsSize, QSize(0, 0));
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
namespace {
qint64 virtualMemoryBytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmSize:"))
            return line.mid(7).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    return -1;
}
} // namespace
#endif

// Memory that the analysis cannot get ends the job as failed; the program
// goes on.
void TestCorruptInputs::memoryRefusedFailsTheJob()
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    QSKIP("the sanitizers reserve address space of their own: no address-space limit here");
#else
    VideoStream streamSettings;
    streamSettings.codec = QStringLiteral("ffv1");
    streamSettings.pixelFormat = QStringLiteral("gray");
    streamSettings.width = 6000;
    streamSettings.height = 6000;
    streamSettings.frames = 3;
    const QString path = dir.filePath(QStringLiteral("large.mkv"));
    QString error;
    QVERIFY2(testvideo::writeVideo(path, streamSettings, QStringLiteral("matroska"), &error), qPrintable(error));

    // Room for the pictures and the job's matrices (about 9 bytes a pixel,
    // 324 MB), none for the background model (100 bytes a pixel, 3.6 GB).
    // The model is allocated band by band on several threads, partly in
    // address space that their allocators have reserved already, so it
    // needs far more than the limit leaves.
    const qint64 inUse = virtualMemoryBytes();
    QVERIFY(inUse > 0);
    rlimit previous {};
    QCOMPARE(getrlimit(RLIMIT_AS, &previous), 0);
    rlimit limited = previous;
    limited.rlim_cur = static_cast<rlim_t>(inUse + qint64(1000) * 1024 * 1024);
    QCOMPARE(setrlimit(RLIMIT_AS, &limited), 0);
    const BoundedRun run = runBounded(path, runBoundMilliseconds);
    QCOMPARE(setrlimit(RLIMIT_AS, &previous), 0);

    QVERIFY(run.endedInTime);
    QCOMPARE(run.state, JobState::Failed);
    QVERIFY(run.map.isNull());
    QCOMPARE(run.countsSize, QSize(0, 0));
#endif
}

QTEST_APPLESS_MAIN(TestCorruptInputs)
#include "tst_corruptinputs.moc"
