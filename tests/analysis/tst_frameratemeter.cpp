#include "analysis/frameratemeter.h"

#include "analysis/analysisjob.h"
#include "testsupport/fixtures.h"
#include "testsupport/runsettings.h"
#include "video/videoreader.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest>

#include <thread>

namespace {

// A reading is frames / elapsed milliseconds * 1000 with an elapsed time that
// the meter keeps to itself; it lies within what the test measured around
// it. True when some such elapsed time turns exactly count frames into the
// reading. Losing or doubling a frame changes the reading by far more than
// float rounding for elapsed times this short.
bool readingCounts(float reading, int count, qint64 longestElapsed)
{
    for (int elapsed = 1; elapsed <= longestElapsed; ++elapsed) {
        if (FrameRateMeter::framesPerSecond(count, elapsed) == reading)
            return true;
    }
    return false;
}

} // namespace

class TestFrameRateMeter : public QObject
{
    Q_OBJECT

private slots:
    void figures_data();
    void figures();
    void nothingCountedReadsZero();
    void twoThreadsLoseNothing();
    void readingStartsNextInterval();
    void jobCountsEachAnalysedPair();
};

void TestFrameRateMeter::figures_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("elapsed");
    QTest::addColumn<float>("expected");

    QTest::newRow("no frames") << 0 << 1000 << 0.0f;
    QTest::newRow("90 over 1000 ms") << 90 << 1000 << 90.0f;
    QTest::newRow("30 over 1001 ms") << 30 << 1001 << 29.97003f;
    QTest::newRow("fewer frames than seconds") << 1 << 3000 << 0.33333334f;
    QTest::newRow("elapsed 0 discards the count") << 50 << 0 << 0.0f;
    QTest::newRow("negative elapsed") << 50 << -5 << 0.0f;
}

void TestFrameRateMeter::figures()
{
    QFETCH(int, count);
    QFETCH(int, elapsed);
    QFETCH(float, expected);
    const float figure = FrameRateMeter::framesPerSecond(count, elapsed);
    QCOMPARE(figure, expected);
    // The status bar shows the figure truncated.
    if (count == 30)
        QCOMPARE(int(figure), 29);
}

void TestFrameRateMeter::nothingCountedReadsZero()
{
    FrameRateMeter meter;
    QTest::qSleep(2);
    QCOMPARE(meter.takeFramesPerSecond(), 0.0f);
}

void TestFrameRateMeter::twoThreadsLoseNothing()
{
    constexpr int perThread = 200000;
    QElapsedTimer around;
    around.start();
    FrameRateMeter meter;
    auto add = [&meter] {
        for (int i = 0; i < perThread; ++i)
            meter.addPair();
    };
    std::thread first(add);
    std::thread second(add);
    first.join();
    second.join();
    QTest::qSleep(2);
    const float reading = meter.takeFramesPerSecond();
    QVERIFY2(readingCounts(reading, 2 * perThread, around.elapsed() + 1), qPrintable(QString::number(reading)));
}

void TestFrameRateMeter::readingStartsNextInterval()
{
    QElapsedTimer around;
    FrameRateMeter meter;
    for (int i = 0; i < 1000; ++i)
        meter.addPair();
    QTest::qSleep(2);
    // Started before the reading that opens the interval, so that a pause
    // between the two cannot make the meter's interval the longer one.
    around.start();
    QVERIFY(meter.takeFramesPerSecond() > 0.0f);
    for (int i = 0; i < 7; ++i)
        meter.addPair();
    QTest::qSleep(2);
    const float reading = meter.takeFramesPerSecond();
    QVERIFY2(readingCounts(reading, 7, around.elapsed() + 1), qPrintable(QString::number(reading)));
}

void TestFrameRateMeter::jobCountsEachAnalysedPair()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    VideoReader::setLibraryLog(VideoReader::LibraryLog::Quiet);
    const QString path = fixtures::lumaVideo(dir.path(), QStringLiteral("ten.mkv"), 10, 32, 16,
                                        [](int frame, int x, int) { return uint8_t((frame * 40 + x) % 256); },
                                        QStringLiteral("gray"));
    QVERIFY(!path.isEmpty());
    AnalysisJob job(path, resultsOnlySettings());
    QElapsedTimer around;
    around.start();
    frameRateMeter.takeFramesPerSecond();
    job.runAnalysis();
    QCOMPARE(job.analysedPairs(), 9);
    QTest::qSleep(2);
    const float reading = frameRateMeter.takeFramesPerSecond();
    QVERIFY2(readingCounts(reading, 9, around.elapsed() + 1), qPrintable(QString::number(reading)));
}

QTEST_APPLESS_MAIN(TestFrameRateMeter)
#include "tst_frameratemeter.moc"
