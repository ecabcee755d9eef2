#include "testsupport/analysistestsupport.h"

#include "analysis/motionanalysis.h"
#include "analysis/quickreading.h"
#include "background/backgroundlearner.h"
#include "background/backgroundparameters.h"
#include "background/stripedmodel.h"
#include "testsupport/eachcpuform.h"
#include "testsupport/runsettings.h"
#include "kernels/parallelloop.h"
#include "presentation/maprenderer.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <opencv2/core/utility.hpp>

using namespace analysistest;

namespace {

// Uniform pictures, 0 or 100 bright: picture k + 1 differs from picture k
// exactly when the pair k moves.
QVector<int> lumaMovingAt(int pairs, const std::function<bool(int pair)>& moves)
{
    QVector<int> luma{0};
    for (int pair = 0; pair < pairs; ++pair)
        luma << (moves(pair) ? 100 - luma.back() : luma.back());
    return luma;
}

// Bursts of one moving pair each, the given number of pairs apart.
QVector<int> bursts(int count, int spacing)
{
    return lumaMovingAt((count - 1) * spacing + 1, [spacing](int pair) { return pair % spacing == 0; });
}

QString fileNameFor(const char* tag)
{
    return QString::fromLatin1(tag).replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9]+")), QStringLiteral("-"))
        + QStringLiteral(".mkv");
}

// A job that keeps every pair it is handed, and the picture sizes.
class PairRecordingJob : public AnalysisJob
{
public:
    using AnalysisJob::AnalysisJob;
    QVector<PairActivity> pairs;
    QVector<QSize> sizes;

protected:
    void pairAnalysed(const PairActivity& pair, const QSize& pictureSize) override
    {
        pairs << pair;
        sizes << pictureSize;
    }
};

} // namespace

class TestMotionAnalysis : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void pairCases_data();
    void pairCases();
    void firstPairSmoothsBoth_data();
    void firstPairSmoothsBoth();
    void movingSquareMatchesReference_data();
    void movingSquareMatchesReference();
    void quickMapCountsKeyPictures_data();
    void quickMapCountsKeyPictures();
    void quickRunReadsInFull_data();
    void quickRunReadsInFull();
    void pairActivityMatchesReference_data();
    void pairActivityMatchesReference();
    void pairsCountedAheadAsInTurn_data();
    void pairsCountedAheadAsInTurn();
    void canceledWhileCountingAhead();
    void backgroundSnapshotTimes();
    void releasedModelGivesSameMaps();
    void spareModelGivesSameMaps();
    void singlePictureKeepsBlackBackground();
    void canceledJobKeepsMap();
    void unopenedJobHasNoResults_data();
    void unopenedJobHasNoResults();

private:
    QTemporaryDir dir;
    QString movingSquareVideo(const QString& codec = QStringLiteral("ffv1"));
    QString narrowStripVideo();
    QString recording(const QString& name, const QString& codec, int keyInterval, int frames);
};

void TestMotionAnalysis::initTestCase()
{
    QVERIFY(dir.isValid());
    VideoReader::setLibraryLog(VideoReader::LibraryLog::Quiet);
}

void TestMotionAnalysis::pairCases_data()
{
    QTest::addColumn<QVector<int>>("luma");
    QTest::addColumn<int>("expectedCount");

    QTest::newRow("no change") << QVector<int>(20, 80) << 0;
    QTest::newRow("difference of exactly 20 is still") << QVector<int>{100, 120} << 0;
    QTest::newRow("difference of 21 moves") << QVector<int>{100, 121} << 1;
    QTest::newRow("darkening by 21 moves") << QVector<int>{121, 100} << 1;
    QTest::newRow("moves in pairs 0 to 10 and 61: gap of 51 counts again")
        << lumaMovingAt(70, [](int i) { return i <= 10 || i == 61; }) << 2;
    QTest::newRow("moves in pairs 0 to 10 and 60: gap of 50 does not count")
        << lumaMovingAt(70, [](int i) { return i <= 10 || i == 60; }) << 1;
    // Had pair 60 left lastMotion at 10, pair 62 would be 52 pairs later.
    QTest::newRow("an uncounted move still moves lastMotion along")
        << lumaMovingAt(70, [](int i) { return i <= 10 || i == 60 || i == 62; }) << 1;
    QTest::newRow("continuous motion counts once") << lumaMovingAt(400, [](int) { return true; }) << 1;
    QTest::newRow("motion every 50th pair counts once") << bursts(10, 50) << 1;
    QTest::newRow("motion every 51st pair counts each time") << bursts(10, 51) << 10;
    QTest::newRow("255 events reach 255") << bursts(255, 51) << 255;
    QTest::newRow("the 256th event stays at 255") << bursts(256, 51) << 255;
    QTest::newRow("the 300th event stays at 255") << bursts(300, 51) << 255;
}

void TestMotionAnalysis::pairCases()
{
    QFETCH(QVector<int>, luma);
    QFETCH(int, expectedCount);

    const QString path = fixtures::lumaVideo(dir.path(), fileNameFor(QTest::currentDataTag()), luma.size(), 16, 8,
                                        [&luma](int frame, int, int) { return uint8_t(luma[frame]); },
                                        QStringLiteral("gray"));
    QVERIFY(!path.isEmpty());
    AnalysisJob job(path, resultsOnlySettings());
    job.runAnalysis();
    QCOMPARE(job.state.load(), JobState::Done);
    QCOMPARE(job.analysedPairs(), luma.size() - 1);
    const cv::Mat expected(8, 16, CV_8UC1, cv::Scalar(expectedCount));
    const QString difference = firstDifference(job.motionCounts(), expected);
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
}

void TestMotionAnalysis::firstPairSmoothsBoth_data()
{
    QTest::addColumn<QString>("firstPicture");
    QTest::addColumn<QString>("secondPicture");
    QTest::addColumn<int>("expectedCentreCount");

    // A lone bright pixel is spread over 49 pixels by the smoothing and
    // drops far below the threshold; a 7 x 7 block keeps its centre.
    QTest::newRow("lone pixel in the first picture of the first pair") << "dot" << "black" << 0;
    QTest::newRow("lone pixel in the second picture of the first pair") << "black" << "dot" << 0;
    QTest::newRow("7x7 block in the first picture still moves") << "block" << "black" << 1;
    QTest::newRow("7x7 block in the second picture still moves") << "black" << "block" << 1;
}

void TestMotionAnalysis::firstPairSmoothsBoth()
{
    QFETCH(QString, firstPicture);
    QFETCH(QString, secondPicture);
    QFETCH(int, expectedCentreCount);

    const auto pattern = [](const QString& kind, int x, int y) -> uint8_t {
        const int dx = std::abs(x - 10);
        const int dy = std::abs(y - 8);
        if (kind == QLatin1String("dot"))
            return dx == 0 && dy == 0 ? 255 : 0;
        if (kind == QLatin1String("block"))
            return dx <= 3 && dy <= 3 ? 255 : 0;
        return 0;
    };
    const QString path = fixtures::lumaVideo(dir.path(), fileNameFor(QTest::currentDataTag()), 2, 20, 16,
                                        [&](int frame, int x, int y) {
                                            return pattern(frame == 0 ? firstPicture : secondPicture, x, y);
                                        }, QStringLiteral("gray"));
    QVERIFY(!path.isEmpty());
    AnalysisJob job(path, resultsOnlySettings());
    job.runAnalysis();
    QCOMPARE(job.analysedPairs(), 1);
    QCOMPARE(int(job.motionCounts().at<uint8_t>(8, 10)), expectedCentreCount);
    // Only the block's neighbourhood can move; the far corner never does.
    QCOMPARE(int(job.motionCounts().at<uint8_t>(0, 0)), 0);
}


// A recording of 25 pictures a second with a key picture every keyInterval
// pictures: a square that slides right for 1 s from 8 s on, rests 3 s and
// slides back for 1 s, still before and after.
QString TestMotionAnalysis::recording(const QString& name, const QString& codec, int keyInterval, int frames)
{
    const QString written = dir.filePath(name);
    if (QFileInfo::exists(written))
        return written;
    testvideo::VideoStream video;
    video.codec = codec;
    video.pixelFormat = codec == QLatin1String("mjpeg") ? QStringLiteral("yuvj420p") : QStringLiteral("yuv420p");
    video.width = 160;
    video.height = 96;
    video.frames = frames;
    video.options = {{QStringLiteral("g"), QString::number(keyInterval)}};
    video.draw = [](int frame, testvideo::Picture& picture) {
        const int left = 20 + 3 * (std::clamp(frame - 200, 0, 25) - std::clamp(frame - 300, 0, 25));
        picture.fillLuma([left](int x, int y) {
            if (x >= left && x < left + 24 && y >= 30 && y < 60)
                return uint8_t(210);
            return uint8_t(40 + (x + 2 * y) % 60);
        });
    };
    QString error;
    if (!testvideo::writeVideo(written, video, QString(), &error)) {
        qWarning("%s", qPrintable(error));
        return QString();
    }
    return written;
}

QString TestMotionAnalysis::movingSquareVideo(const QString& codec)
{
    const QString name = QStringLiteral("square-%1.mkv").arg(codec);
    const QString written = dir.filePath(name);
    if (QFileInfo::exists(written))
        return written;
    // A 40 x 40 square of brightness 200 over a gradient. It slides right
    // 3 pixels a picture for 30 pictures, rests 60, slides back for 30 and
    // rests again: the pixels it crosses move twice with a long still gap.
    const auto squareLeft = [](int frame) {
        if (frame < 30)
            return 20 + 3 * frame;
        if (frame < 90)
            return 110;
        if (frame < 120)
            return 110 - 3 * (frame - 90);
        return 20;
    };
    return fixtures::lumaVideo(dir.path(), name, 150, 640, 360,
                          [squareLeft](int frame, int x, int y) {
                              const int left = squareLeft(frame);
                              if (x >= left && x < left + 40 && y >= 100 && y < 140)
                                  return uint8_t(200);
                              return uint8_t(30 + (x + y) / 20);
                          },
                          QStringLiteral("yuv420p"), codec);
}

// 10 pixels wide, too narrow for the blur's bands of rows, and tall enough
// for several counting sections: a bright bar slides down and back.
QString TestMotionAnalysis::narrowStripVideo()
{
    const QString name = QStringLiteral("strip.mkv");
    if (QFileInfo::exists(dir.filePath(name)))
        return dir.filePath(name);
    const auto barTop = [](int frame) { return frame < 40 ? 2 * frame : (frame < 100 ? 80 : 80 - 2 * (frame - 100)); };
    return fixtures::lumaVideo(dir.path(), name, 150, 10, 192,
                               [barTop](int frame, int, int y) {
                                   const int top = barTop(frame);
                                   return uint8_t(y >= top && y < top + 24 ? 210 : 40 + y / 4);
                               },
                               QStringLiteral("gray"));
}

void TestMotionAnalysis::movingSquareMatchesReference_data()
{
    QTest::addColumn<QString>("codec");
    QTest::addColumn<int>("decoderThreads");
    QTest::addColumn<int>("readAhead");
    QTest::addColumn<int>("analysisThreads");
    QTest::addColumn<bool>("alongside");

    // The counting pass is split over threads; one thread must give the
    // same. Pictures come straight from the decoder, which predicts later
    // pictures from them (mpeg4), also while several are read ahead. The
    // background learned from a second reading must be the one learned in
    // between the pairs.
    const int defaultThreads = parallelThreads();
    QTest::newRow("lossless, one picture ahead") << "ffv1" << 1 << 1 << defaultThreads << false;
    QTest::newRow("lossless, one analysis thread") << "ffv1" << 1 << 1 << 1 << false;
    QTest::newRow("lossless, read ahead") << "ffv1" << 1 << 8 << defaultThreads << false;
    QTest::newRow("predicted, one decoder thread") << "mpeg4" << 1 << 1 << defaultThreads << false;
    QTest::newRow("predicted, read ahead with four decoder threads") << "mpeg4" << 4 << 8 << defaultThreads << false;
    QTest::newRow("lossless, learned alongside") << "ffv1" << 1 << 4 << defaultThreads << true;
    QTest::newRow("lossless, learned alongside, one analysis thread") << "ffv1" << 1 << 1 << 1 << true;
    QTest::newRow("predicted, learned alongside, four decoder threads") << "mpeg4" << 4 << 4 << defaultThreads << true;
}

void TestMotionAnalysis::movingSquareMatchesReference()
{
    QFETCH(QString, codec);
    QFETCH(int, decoderThreads);
    QFETCH(int, readAhead);
    QFETCH(int, analysisThreads);
    QFETCH(bool, alongside);

    const QString path = movingSquareVideo(codec);
    QVERIFY(!path.isEmpty());
    // The reference reads every picture first, with the job's decoder threads.
    std::vector<std::unique_ptr<VideoFrame>> frames;
    {
        VideoReader reader;
        reader.setDecoderThreads(decoderThreads);
        QVERIFY(reader.open(path.toUtf8().constData()));
        while (auto frame = reader.readFrame())
            frames.push_back(std::move(frame));
    }
    const cv::Mat expected = referenceCounts(frames);
    QVERIFY(!expected.empty());
    double maximum = 0;
    cv::minMaxLoc(expected, nullptr, &maximum);
    QCOMPARE(maximum, 2.0); // the fixture does exercise the gap rule
    const cv::Mat expectedBackground = referenceBackground(frames, 1, 100);

    const int defaultThreads = parallelThreads();
    setParallelThreads(analysisThreads);
    AnalysisSettings settings = resultsOnlySettings();
    settings.decoderThreads = decoderThreads;
    settings.readAheadPictures = readAhead;
    settings.learnFromSecondReading = alongside;
    AnalysisJob job(path, settings);
    job.runAnalysis();
    setParallelThreads(defaultThreads);
    QCOMPARE(job.analysedPairs(), int(frames.size()) - 1);
    QString difference = firstDifference(job.motionCounts(), expected);
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
    difference = firstDifference(job.backgroundPicture(), expectedBackground);
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
    QCOMPARE(job.mapImageCopy(), renderMotionMap(expected, expectedBackground));
    // A pixel on the square's path and one far from it.
    QCOMPARE(int(job.motionCounts().at<uint8_t>(120, 80)), 2);
    QCOMPARE(int(job.motionCounts().at<uint8_t>(300, 600)), 0);
}

void TestMotionAnalysis::quickMapCountsKeyPictures_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("keyInterval");
    QTest::addColumn<int>("gap");
    QTest::addColumn<int>("decoderThreads");

    // A key picture every second: two still key pairs last the full
    // reading's 50 pairs; 30 s, longer than the learning. Motion JPEG: every picture a key picture, read a
    // picture a second.
    const QString lossless = recording(QStringLiteral("keys-every-second.mkv"), QStringLiteral("ffv1"), 25, 750);
    const QString motionJpeg = recording(QStringLiteral("keys-only.avi"), QStringLiteral("mjpeg"), 1, 750);
    for (const int threads : {1, 4}) {
        QTest::newRow(qPrintable(QStringLiteral("a key picture a second, %1 decoders").arg(threads)))
            << lossless << 25 << 2 << threads;
        QTest::newRow(qPrintable(QStringLiteral("Motion JPEG, %1 decoders").arg(threads)))
            << motionJpeg << 25 << 2 << threads;
    }
}

// A quick map is the same steps over the key pictures: the counts, with the
// gap counted in key pairs, and the background learned from them.
void TestMotionAnalysis::quickMapCountsKeyPictures()
{
    QFETCH(QString, path);
    QFETCH(int, keyInterval);
    QFETCH(int, gap);
    QFETCH(int, decoderThreads);
    QVERIFY(!path.isEmpty());

    std::vector<std::unique_ptr<VideoFrame>> keys;
    {
        std::vector<std::unique_ptr<VideoFrame>> frames = readAllFrames(path);
        QCOMPARE(int(frames.size()), 750);
        for (size_t i = 0; i < frames.size(); i += size_t(keyInterval))
            keys.push_back(std::move(frames[i]));
    }
    ReferenceRules rules;
    rules.gap = gap;
    std::vector<PairActivity> expectedPairs;
    const cv::Mat expected = referenceCounts(keys, &expectedPairs, rules);
    double maximum = 0;
    cv::minMaxLoc(expected, nullptr, &maximum);
    QCOMPARE(maximum, 2.0); // the fixture does exercise the gap rule
    const cv::Mat expectedBackground =
        referenceBackground(keys, 1, std::min(int(keys.size()) - 1, quickreading::learningPictures));

    AnalysisSettings settings = batchSettings(planThreads(1, decoderThreads, 4, -1, 0), nullptr);
    settings.quick = true;
    struct ActivityJob : AnalysisJob
    {
        using AnalysisJob::AnalysisJob;
        std::vector<PairActivity> pairs;
        void pairAnalysed(const PairActivity& pair, const QSize&) override { pairs.push_back(pair); }
    } job(path, settings);
    job.runAnalysis();
    QCOMPARE(job.state.load(), JobState::Done);
    QVERIFY(job.madeFromKeyPictures());
    QCOMPARE(job.keyPictureSpacing(), 1.0);
    QCOMPARE(job.analysedPairs(), int(keys.size()) - 1);
    QString difference = firstDifference(job.motionCounts(), expected);
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
    difference = firstDifference(job.backgroundPicture(), expectedBackground);
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
    QCOMPARE(job.pairs.size(), expectedPairs.size());
    for (size_t i = 0; i < job.pairs.size(); ++i) {
        QCOMPARE(job.pairs[i].time, double(i + 1));
        QCOMPARE(job.pairs[i].movingPixels, expectedPairs[i].movingPixels);
        QCOMPARE(job.pairs[i].newEvents, expectedPairs[i].newEvents);
    }
}

void TestMotionAnalysis::quickRunReadsInFull_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("reason");

    QTest::newRow("a single key picture") << recording(QStringLiteral("one-key.avi"), QStringLiteral("mpeg4"), 600, 240)
                                          << "a single key picture";
    QTest::newRow("key pictures 12 s apart")
        << recording(QStringLiteral("keys-12s.avi"), QStringLiteral("mpeg4"), 300, 500) << "key pictures up to 12 s apart";
}

// Where the key pictures do not suit a quick map, the run reads every
// picture and says why: the map of a run without quick.
void TestMotionAnalysis::quickRunReadsInFull()
{
    QFETCH(QString, path);
    QFETCH(QString, reason);
    QVERIFY(!path.isEmpty());

    AnalysisSettings settings = resultsOnlySettings();
    AnalysisJob full(path, settings);
    full.runAnalysis();
    settings.quick = true;
    AnalysisJob quick(path, settings);
    quick.runAnalysis();
    QCOMPARE(quick.state.load(), JobState::Done);
    QVERIFY(!quick.madeFromKeyPictures());
    QCOMPARE(quick.quickFallback(), reason);
    QCOMPARE(quick.analysedPairs(), full.analysedPairs());
    const QString difference = firstDifference(quick.motionCounts(), full.motionCounts());
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
    QCOMPARE(quick.mapImageCopy(), full.mapImageCopy());
    QVERIFY(full.quickFallback().isEmpty());
}

void TestMotionAnalysis::pairActivityMatchesReference_data()
{
    QTest::addColumn<int>("allMovingWidth"); // 0: the moving square
    QTest::addColumn<bool>("alongside"); // the batch program's run: pairs counted ahead
    QTest::newRow("moving square") << 0 << false;
    QTest::newRow("moving square, counted ahead") << 0 << true;
    // Every pixel moves in every pair: per-lane sums of a row this wide pass
    // 255 before the row ends, in 128-bit lanes and (at 8200) in 256-bit ones.
    QTest::newRow("4100 columns, all moving") << 4100 << false;
    QTest::newRow("8200 columns, all moving") << 8200 << false;
    QTest::newRow("8200 columns, all moving, counted ahead") << 8200 << true;
}

void TestMotionAnalysis::pairActivityMatchesReference()
{
    QFETCH(int, allMovingWidth);
    QFETCH(bool, alongside);
    const QString path = allMovingWidth == 0
        ? movingSquareVideo()
        : fixtures::lumaVideo(dir.path(), QStringLiteral("wide-%1.mkv").arg(allMovingWidth), 5, allMovingWidth, 16,
                              [](int frame, int, int) { return uint8_t(frame % 2 * 100); }, QStringLiteral("gray"));
    QVERIFY(!path.isEmpty());
    const auto frames = readAllFrames(path);
    std::vector<PairActivity> expected;
    const cv::Mat expectedCounts = referenceCounts(frames, &expected);
    QCOMPARE(int(expected.size()), int(frames.size()) - 1);
    QVERIFY(std::any_of(expected.begin(), expected.end(), [](const PairActivity& pair) { return pair.newEvents > 0; }));

    const int defaultThreads = parallelThreads();
    inEachCpuForm([&] {
        // Counted ahead, a band per thread: 360 rows in 3 bands of 120.
        for (const int threads : {defaultThreads, 1, 3}) {
            setParallelThreads(threads);
            AnalysisSettings settings = resultsOnlySettings();
            settings.learnFromSecondReading = alongside;
            PairRecordingJob job(path, settings);
            job.runAnalysis();
            QCOMPARE(job.state.load(), JobState::Done);
            QCOMPARE(job.videoFrameRate(), 25.0);
            QVERIFY(qAbs(job.videoDuration() - frames.size() / 25.0) < 0.05);
            QVERIFY2(firstDifference(job.motionCounts(), expectedCounts).isEmpty(), qPrintable(QString::number(threads)));
            QCOMPARE(job.sizes, QVector<QSize>(job.pairs.size(), QSize(frames.front()->width(), frames.front()->height())));
            QCOMPARE(job.pairs.size(), int(expected.size()));
            for (int i = 0; i < job.pairs.size(); ++i) {
                const PairActivity& pair = job.pairs[i];
                const QString where = QStringLiteral("%1 threads, pair %2").arg(threads).arg(i);
                QVERIFY2(pair.movingPixels == expected[size_t(i)].movingPixels, qPrintable(where));
                QVERIFY2(pair.newEvents == expected[size_t(i)].newEvents, qPrintable(where));
                // The later picture's timestamp at 25 pictures a second.
                QVERIFY2(qAbs(pair.time - (i + 1) / 25.0) < 1e-9, qPrintable(where));
            }
        }
    });
    setParallelThreads(defaultThreads);
}

void TestMotionAnalysis::pairsCountedAheadAsInTurn_data()
{
    QTest::addColumn<QVector<int>>("inTurn");   // pairs counted in turn amid those counted ahead
    QTest::addColumn<QVector<int>>("finished"); // pairs after which the counting waits
    QTest::addColumn<bool>("narrow");           // the narrow strip instead of the square
    QTest::newRow("all ahead") << QVector<int>{} << QVector<int>{} << false;
    // The smoothed pictures take turns: in turn again after an odd and an
    // even number of pairs ahead.
    QTest::newRow("in turn after one pair ahead") << QVector<int>{2} << QVector<int>{} << false;
    QTest::newRow("in turn after two pairs ahead") << QVector<int>{3, 40} << QVector<int>{} << false;
    QTest::newRow("waited for, then ahead again") << QVector<int>{} << QVector<int>{5, 6, 20} << false;
    // Each section blurs such pictures whole, several pairs a step.
    QTest::newRow("pictures too narrow for the blur's bands") << QVector<int>{3} << QVector<int>{} << true;
}

// However the pairs are counted, ahead on bands of their own or in turn,
// the counts and every pair's report are those of counting in turn.
void TestMotionAnalysis::pairsCountedAheadAsInTurn()
{
    QFETCH(QVector<int>, inTurn);
    QFETCH(QVector<int>, finished);
    QFETCH(bool, narrow);
    const QString path = narrow ? narrowStripVideo() : movingSquareVideo();
    QVERIFY(!path.isEmpty());
    const auto frames = readSharedFrames(path);
    std::vector<PairActivity> expected;
    const cv::Mat expectedCounts = [&] {
        std::vector<std::unique_ptr<VideoFrame>> own = readAllFrames(path);
        return referenceCounts(own, &expected);
    }();
    const int pairs = int(frames.size()) - 1;

    const int defaultThreads = parallelThreads();
    setParallelThreads(3);
    cv::Mat counts;
    cv::Mat background;
    std::vector<PairActivity> reported;
    {
        MotionAnalysis analysis(counts, background);
        analysis.setUp(frames[0]->height(), frames[0]->width(), false);
        analysis.countAhead(true);
        analysis.onPairCounted([&](const PairActivity& pair) { reported.push_back(pair); });
        for (int i = 0; i < pairs; ++i) {
            if (inTurn.contains(i))
                analysis.analysePair(*frames[size_t(i)], *frames[size_t(i) + 1], i);
            else
                analysis.analysePair(frames[size_t(i)], frames[size_t(i) + 1], i);
            if (finished.contains(i)) {
                analysis.finishPairs();
                QCOMPARE(int(reported.size()), i + 1);
            }
        }
        analysis.finishPairs();
        QCOMPARE(analysis.lastPair().movingPixels, expected.back().movingPixels);
    }
    setParallelThreads(defaultThreads);
    QVERIFY(std::any_of(expected.begin(), expected.end(), [](const PairActivity& pair) { return pair.newEvents > 0; }));
    QVERIFY2(firstDifference(counts, expectedCounts).isEmpty(), qPrintable(firstDifference(counts, expectedCounts)));
    QCOMPARE(int(reported.size()), pairs);
    for (int i = 0; i < pairs; ++i) {
        const QString where = QStringLiteral("pair %1").arg(i);
        QVERIFY2(reported[size_t(i)].movingPixels == expected[size_t(i)].movingPixels, qPrintable(where));
        QVERIFY2(reported[size_t(i)].newEvents == expected[size_t(i)].newEvents, qPrintable(where));
        QVERIFY2(reported[size_t(i)].time == frames[size_t(i) + 1]->time(), qPrintable(where));
    }
}

// A run canceled while pairs are counted ahead counts every pair it read,
// and reports each of them.
void TestMotionAnalysis::canceledWhileCountingAhead()
{
    const QString path = movingSquareVideo();
    QVERIFY(!path.isEmpty());
    struct CancelingJob : PairRecordingJob
    {
        using PairRecordingJob::PairRecordingJob;
        void pairAnalysed(const PairActivity& pair, const QSize& pictureSize) override
        {
            PairRecordingJob::pairAnalysed(pair, pictureSize);
            if (pairs.size() == 30)
                requestCancel();
        }
    };
    AnalysisSettings settings = resultsOnlySettings();
    settings.learnFromSecondReading = true;
    CancelingJob job(path, settings);
    job.runAnalysis();
    QCOMPARE(job.state.load(), JobState::Canceled);
    QVERIFY(job.analysedPairs() >= 30);
    QVERIFY(job.analysedPairs() < 149);
    QCOMPARE(job.pairs.size(), job.analysedPairs());

    auto frames = readAllFrames(path);
    frames.resize(size_t(job.analysedPairs()) + 1);
    const cv::Mat expected = referenceCounts(frames);
    QVERIFY2(firstDifference(job.motionCounts(), expected).isEmpty(), qPrintable(firstDifference(job.motionCounts(), expected)));
    QCOMPARE(job.mapImageCopy(), renderMotionMap(job.motionCounts(), job.backgroundPicture()));
}

void TestMotionAnalysis::backgroundSnapshotTimes()
{
    // Every picture has a brightness pattern of its own, so each set of
    // learned pictures gives a background of its own.
    const QString path = fixtures::lumaVideo(dir.path(), QStringLiteral("fifty.mkv"), 50, 48, 32,
                                        [](int frame, int x, int y) {
                                            return uint8_t((frame * 7919 + x * 104729 + y * 1299709) % 211 + 20);
                                        },
                                        QStringLiteral("yuv420p"));
    QVERIFY(!path.isEmpty());
    const auto frames = readAllFrames(path);
    QCOMPARE(int(frames.size()), 50);

    RecordingJob job(path, 1000);
    job.runAnalysis();
    QCOMPARE(job.state.load(), JobState::Done);
    // Processing, after the first pair, at the end of the input, Done.
    QCOMPARE(int(job.refreshes.size()), 4);
    QCOMPARE(cv::countNonZero(job.refreshes[0].background.reshape(1)), 0);

    // Pictures are numbered from 0 here: the model learns pictures 1 to 49,
    // the second to the fiftieth.
    const cv::Mat afterFirst = referenceBackground(frames, 1, 1);
    const cv::Mat atEnd = referenceBackground(frames, 1, 49);
    QVERIFY(!firstDifference(afterFirst, referenceBackground(frames, 0, 0)).isEmpty());
    QVERIFY(!firstDifference(atEnd, referenceBackground(frames, 0, 48)).isEmpty());
    QVERIFY(!firstDifference(atEnd, referenceBackground(frames, 1, 48)).isEmpty());

    QString difference = firstDifference(job.refreshes[1].background, afterFirst);
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
    difference = firstDifference(job.refreshes[2].background, atEnd);
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
    difference = firstDifference(job.backgroundPicture(), atEnd);
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
}

void TestMotionAnalysis::releasedModelGivesSameMaps()
{
    const QString path = movingSquareVideo();
    QVERIFY(!path.isEmpty());
    auto frames = readAllFrames(path);
    QCOMPARE(int(frames.size()), 150);
    // A model that is kept: it has learned the second to the 101st picture.
    const cv::Mat keptModelBackground = referenceBackground(frames, 1, 100);

    // Driven as the job drives it, with the model's state visible.
    cv::Mat counts;
    cv::Mat background;
    {
        MotionAnalysis analysis(counts, background);
        analysis.setUp(360, 640);
        for (int i = 0; i + 1 < int(frames.size()); ++i) {
            analysis.analysePair(*frames[size_t(i)], *frames[size_t(i) + 1], i);
            if (i + 1 == 1 || i + 1 == 100 || i + 2 == int(frames.size()))
                analysis.takeBackgroundSnapshot();
            if (i + 1 == 100) {
                QVERIFY(!analysis.holdsBackgroundModel());
                const QString difference = firstDifference(background, keptModelBackground);
                QVERIFY2(difference.isEmpty(), qPrintable(difference));
            } else if (i + 1 < 100) {
                QVERIFY(analysis.holdsBackgroundModel());
            }
        }
    }
    QString difference = firstDifference(background, keptModelBackground);
    QVERIFY2(difference.isEmpty(), qPrintable(difference));

    // The job's map at the 100th pair and its last map are drawn over the
    // kept model's background.
    RecordingJob job(path, 1000);
    job.runAnalysis();
    QCOMPARE(int(job.refreshes.size()), 5);
    QCOMPARE(job.refreshes[2].map, renderMotionMap(job.refreshes[2].counts, keptModelBackground));
    QCOMPARE(job.refreshes[3].map, renderMotionMap(job.motionCounts(), keptModelBackground));
    QCOMPARE(job.mapImageCopy(), renderMotionMap(job.motionCounts(), keptModelBackground));
}

// A model that learned another video before, given back and taken again,
// learns as a fresh one: the same counts and background, to the bit.
void TestMotionAnalysis::spareModelGivesSameMaps()
{
    const QString path = movingSquareVideo();
    QVERIFY(!path.isEmpty());
    const auto frames = readAllFrames(path);
    QCOMPARE(int(frames.size()), 150);
    const auto analyse = [&](const std::vector<const VideoFrame*>& pictures, std::shared_ptr<SpareModels> spare,
                             cv::Mat& counts, cv::Mat& background) {
        MotionAnalysis analysis(counts, background);
        analysis.useSpareModels(std::move(spare));
        analysis.setUp(360, 640);
        for (int i = 0; i + 1 < int(pictures.size()); ++i) {
            analysis.analysePair(*pictures[size_t(i)], *pictures[size_t(i) + 1], i);
            if (i + 1 == 1 || i + 1 == 100 || i + 2 == int(pictures.size()))
                analysis.takeBackgroundSnapshot();
        }
    };
    std::vector<const VideoFrame*> inOrder;
    for (const auto& frame : frames)
        inOrder.push_back(frame.get());
    cv::Mat freshCounts;
    cv::Mat freshBackground;
    analyse(inOrder, nullptr, freshCounts, freshBackground);

    // The same pictures backwards teach the model something else; the run
    // ends before its learning does, so the model is given back unfinished.
    const std::vector<const VideoFrame*> other(inOrder.rbegin(), inOrder.rbegin() + 60);
    const auto spare = std::make_shared<SpareModels>();
    cv::Mat otherCounts;
    cv::Mat otherBackground;
    analyse(other, spare, otherCounts, otherBackground);
    QVERIFY(!firstDifference(otherBackground, freshBackground).isEmpty());

    cv::Mat counts;
    cv::Mat background;
    analyse(inOrder, spare, counts, background);
    QString difference = firstDifference(counts, freshCounts);
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
    difference = firstDifference(background, freshBackground);
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
    // Given back once learning was over, and taken by the next run.
    QCOMPARE(spare->living(), 1);
}

void TestMotionAnalysis::singlePictureKeepsBlackBackground()
{
    // No pair: the model never sees a picture and has no background to give.
    const QString path = fixtures::lumaVideo(dir.path(), QStringLiteral("single.mkv"), 1, 32, 16,
                                        [](int, int, int) { return uint8_t(180); }, QStringLiteral("gray"));
    QVERIFY(!path.isEmpty());
    RecordingJob job(path, 1000);
    job.runAnalysis();
    QCOMPARE(job.state.load(), JobState::Done);
    QCOMPARE(job.analysedPairs(), 0);
    QCOMPARE(job.backgroundPicture().size(), cv::Size(32, 16));
    QCOMPARE(cv::countNonZero(job.backgroundPicture().reshape(1)), 0);
    QImage black(32, 16, QImage::Format_RGB888);
    black.fill(Qt::black);
    QCOMPARE(job.mapImageCopy(), black);
}

void TestMotionAnalysis::canceledJobKeepsMap()
{
    const QString path = movingSquareVideo();
    QVERIFY(!path.isEmpty());
    RecordingJob job(path, 1000);
    // Cancel at the refresh after the first pair.
    job.onRefresh = [](RecordingJob& self) {
        if (self.refreshes.size() == 2)
            self.requestCancel();
    };
    job.runAnalysis();
    QCOMPARE(job.state.load(), JobState::Canceled);
    QCOMPARE(job.analysedPairs(), 1);
    QVERIFY(cv::countNonZero(job.motionCounts()) > 0);
    const QImage map = job.mapImageCopy();
    QCOMPARE(map.size(), QSize(640, 360));
    QCOMPARE(map, renderMotionMap(job.motionCounts(), job.backgroundPicture()));
    QCOMPARE(job.refreshes.back().map, map);
}

void TestMotionAnalysis::unopenedJobHasNoResults_data()
{
    QTest::addColumn<bool>("exists");
    QTest::addColumn<int>("finalState");

    QTest::newRow("the video cannot be opened") << false << int(JobState::Failed);
    QTest::newRow("canceled before opening") << true << int(JobState::Canceled);
}

void TestMotionAnalysis::unopenedJobHasNoResults()
{
    QFETCH(bool, exists);
    QFETCH(int, finalState);

    const QString path = exists ? movingSquareVideo() : dir.filePath(QStringLiteral("missing.mkv"));
    RecordingJob job(path, 1000);
    if (JobState(finalState) == JobState::Canceled)
        job.requestCancel();
    job.runAnalysis();
    QCOMPARE(job.state.load(), JobState(finalState));
    QCOMPARE(job.analysedPairs(), 0);
    QVERIFY(job.mapImageCopy().isNull());
    QVERIFY(job.motionCounts().empty());
    QVERIFY(job.backgroundPicture().empty());
    QImage black(windowSettings().thumbnailSize, QImage::Format_RGB888);
    black.fill(Qt::black);
    QVERIFY(!job.refreshes.empty());
    for (const auto& refresh : job.refreshes) {
        QCOMPARE(refresh.thumbnail, black);
        QVERIFY(refresh.map.isNull());
    }
}

QTEST_APPLESS_MAIN(TestMotionAnalysis)
#include "tst_motionanalysis.moc"
