#include "analysis/analysistestsupport.h"

#include "analysis/motionanalysis.h"
#include "analysis/parallelloop.h"
#include "analysis/widevectors.h"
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

// Runs check once in each form of the analysis's loops that this processor
// has (wide vectors first, then without), saying which in a failure.
void inEachVectorForm(const std::function<void()>& check)
{
    for (const bool wide : hasWideVectors() ? std::vector<bool>{true, false} : std::vector<bool>{false}) {
        useWideVectors(wide);
        check();
        useWideVectors(true);
        if (QTest::currentTestFailed()) {
            qWarning("with %s vectors", wide ? wideVectorsName() : "128-bit");
            return;
        }
    }
}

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
    void bandedSmoothingIsTheWholePictureBlur_data();
    void bandedSmoothingIsTheWholePictureBlur();
    void smoothingRoundsEverySumAsTheBlur();
    void bandedModelIsTheWholePictureModel_data();
    void bandedModelIsTheWholePictureModel();
    void learningPicturesAreTheirConversion_data();
    void learningPicturesAreTheirConversion();
    void heldFramesLearnAsTheirRows_data();
    void heldFramesLearnAsTheirRows();
    void heldFramesStayWithinTheGroupBytes();
    void movingSquareMatchesReference_data();
    void movingSquareMatchesReference();
    void pairActivityMatchesReference_data();
    void pairActivityMatchesReference();
    void pairsCountedAheadAsInTurn_data();
    void pairsCountedAheadAsInTurn();
    void canceledWhileCountingAhead();
    void backgroundSnapshotTimes();
    void releasedModelGivesSameMaps();
    void singlePictureKeepsBlackBackground();
    void canceledJobKeepsMap();
    void unopenedJobHasNoResults_data();
    void unopenedJobHasNoResults();

private:
    QTemporaryDir dir;
    QString movingSquareVideo(const QString& codec = QStringLiteral("ffv1"));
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
    AnalysisJob job(path, AnalysisSettings{QSize(), 1000});
    job.runAnalysis();
    QCOMPARE(job.state.load(), JobState::Done);
    QCOMPARE(job.analysedPairs(), luma.size() - 1);
    const cv::Mat expected(8, 16, CV_8UC1, cv::Scalar(expectedCount));
    const QString difference = firstDifference(job.counts(), expected);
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
    AnalysisJob job(path, AnalysisSettings{QSize(), 1000});
    job.runAnalysis();
    QCOMPARE(job.analysedPairs(), 1);
    QCOMPARE(int(job.counts().at<uint8_t>(8, 10)), expectedCentreCount);
    // Only the block's neighbourhood can move; the far corner never does.
    QCOMPARE(int(job.counts().at<uint8_t>(0, 0)), 0);
}

void TestMotionAnalysis::bandedSmoothingIsTheWholePictureBlur_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("bands");

    QTest::newRow("1080p in OpenCV's thread count of bands") << 1920 << 1080 << 0;
    QTest::newRow("1080p in 2 bands") << 1920 << 1080 << 2;
    QTest::newRow("1080p in 7 bands of unequal height") << 1920 << 1080 << 7;
    QTest::newRow("1080p in as many bands as allowed") << 1920 << 1080 << 1000;
    QTest::newRow("64 rows in 2 bands, the smallest split") << 50 << 64 << 2;
    QTest::newRow("95 rows in 2 bands") << 33 << 95 << 2;
    QTest::newRow("too few rows to split") << 40 << 63 << 8;
    QTest::newRow("a single band") << 640 << 480 << 1;
    QTest::newRow("a narrow tall picture") << 9 << 700 << 5;
    QTest::newRow("the smallest picture smoothed row by row") << 14 << 14 << 0;
    QTest::newRow("15 columns, fewer than one block of 16") << 15 << 40 << 0;
    QTest::newRow("16 columns, exactly one block") << 16 << 40 << 1;
    QTest::newRow("17 columns, a block and one column") << 17 << 40 << 1;
    QTest::newRow("31 columns, a block and 15") << 31 << 70 << 2;
    QTest::newRow("32 columns, exactly one wide block") << 32 << 40 << 1;
    QTest::newRow("33 columns, a wide block and one column") << 33 << 40 << 1;
    QTest::newRow("63 columns, a wide block and 31") << 63 << 40 << 1;
    QTest::newRow("an odd width of many blocks") << 1001 << 77 << 2;
    QTest::newRow("32 bands of 32 rows") << 100 << 1024 << 32;
    QTest::newRow("too narrow for the row-wise pass") << 13 << 300 << 0;
    QTest::newRow("too low for the row-wise pass") << 300 << 13 << 0;
    QTest::newRow("a single row") << 50 << 1 << 0;
    QTest::newRow("a single pixel") << 1 << 1 << 0;
}

void TestMotionAnalysis::bandedSmoothingIsTheWholePictureBlur()
{
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(int, bands);

    // Random pictures with rows padded like a decoder's.
    cv::RNG random(width * 7919 + height);
    cv::Mat padded(height, width + 13, CV_8UC1);
    random.fill(padded, cv::RNG::UNIFORM, 0, 256);
    // A header of its own over the rows, as over a decoded picture: not a
    // region of a wider matrix, whose neighbour columns the blur would read.
    const cv::Mat picture(height, width, CV_8UC1, padded.data, padded.step);
    cv::Mat expected;
    cv::blur(picture, expected, cv::Size(7, 7), cv::Point(-1, -1), cv::BORDER_DEFAULT);
    const cv::Mat original = padded.clone();

    inEachVectorForm([&] {
        cv::Mat smoothed;
        MotionAnalysis::smooth(picture, smoothed, bands);
        const QString difference = firstDifference(smoothed, expected);
        QVERIFY2(difference.isEmpty(), qPrintable(difference));
        // The picture may be the decoder's: it is only read.
        QVERIFY2(firstDifference(padded, original).isEmpty(), "the picture changed");
    });
}

void TestMotionAnalysis::smoothingRoundsEverySumAsTheBlur()
{
    // Side by side 7 x 7 blocks, block s holding pixels that add up to s,
    // for every sum that 49 pixels can have: the centre of each block is the
    // mean of exactly its block.
    constexpr int sums = 49 * 255 + 1;
    cv::Mat picture(14, 7 * sums, CV_8UC1, cv::Scalar(0));
    for (int sum = 0; sum < sums; ++sum) {
        int left = sum;
        for (int k = 0; k < 49; ++k) {
            const int value = std::min(left, 255);
            left -= value;
            picture.at<uint8_t>(k / 7, 7 * sum + k % 7) = uint8_t(value);
        }
    }
    cv::Mat expected;
    cv::blur(picture, expected, cv::Size(7, 7), cv::Point(-1, -1), cv::BORDER_DEFAULT);
    inEachVectorForm([&] {
        cv::Mat smoothed;
        MotionAnalysis::smooth(picture, smoothed, 1);
        for (int sum = 0; sum < sums; ++sum) {
            const int actual = smoothed.at<uint8_t>(3, 7 * sum + 3);
            if (actual != expected.at<uint8_t>(3, 7 * sum + 3) || actual != (sum + 24) / 49)
                QFAIL(qPrintable(QStringLiteral("sum %1: %2, blur gives %3").arg(sum).arg(actual)
                                     .arg(expected.at<uint8_t>(3, 7 * sum + 3))));
        }
    });
}

void TestMotionAnalysis::bandedModelIsTheWholePictureModel_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("bandRows");
    QTest::addColumn<int>("groupSize");
    QTest::addColumn<int>("pictures");
    QTest::addColumn<bool>("everyKindOfPixel");

    QTest::newRow("the analysis' bands and groups") << 320 << 180 << MotionAnalysis::modelBandRows
                                                    << MotionAnalysis::learningGroup << 40 << false;
    QTest::newRow("a last band of 5 rows") << 64 << 37 << 8 << 8 << 20 << false;
    QTest::newRow("odd sizes, a group that does not divide the pictures") << 33 << 17 << 5 << 3 << 10 << false;
    QTest::newRow("bands of one row") << 40 << 9 << 1 << 4 << 9 << false;
    QTest::newRow("one band taller than the picture") << 48 << 20 << 64 << 8 << 12 << false;
    QTest::newRow("a video of one row") << 50 << 1 << 8 << 8 << 12 << false;
    QTest::newRow("a video of one pixel") << 1 << 1 << 8 << 2 << 5 << false;
    QTest::newRow("groups of one picture") << 30 << 20 << 8 << 1 << 7 << false;
    QTest::newRow("fewer pictures than a group") << 30 << 20 << 8 << 16 << 5 << false;
    QTest::newRow("a single picture") << 30 << 20 << 8 << 8 << 1 << false;
    // Past half the history the learning rate stops changing.
    QTest::newRow("more pictures than half the history") << 24 << 16 << 8 << 8 << 260 << false;
    // Pixels that stay, flicker, jump between scenes, fade in and out of
    // several Gaussians, black and white ones: every path of the learning.
    // Bands of 5 rows of 157 pixels start inside blocks of 8 pixels.
    QTest::newRow("every kind of pixel, the analysis' bands") << 160 << 90 << MotionAnalysis::modelBandRows
                                                              << MotionAnalysis::learningGroup << 300 << true;
    QTest::newRow("every kind of pixel, bands within blocks") << 157 << 91 << 5 << 3 << 120 << true;
}

namespace {

// Picture k of a scene whose stripes of 16 columns and 30 rows each hold
// pixels of one kind, in the order of the cases below.
cv::Mat everyKindOfPixel(int k, const cv::Mat& scene, cv::RNG& random)
{
    cv::Mat picture(scene.size(), CV_8UC3);
    for (int y = 0; y < scene.rows; ++y) {
        for (int x = 0; x < scene.cols; ++x) {
            cv::Vec3b& pixel = picture.at<cv::Vec3b>(y, x);
            const cv::Vec3b still = scene.at<cv::Vec3b>(y, x);
            switch ((x / 16 + y / 30 * 10) % 10) {
            case 0: pixel = cv::Vec3b(0, 0, 0); break;
            case 1: pixel = still; break;
            case 2: pixel = k % 2 ? still : cv::Vec3b(uint8_t(255 - still[0]), still[1], 255); break;
            case 3:
            case 4:
                for (int c = 0; c < 3; ++c)
                    pixel[c] = cv::saturate_cast<uint8_t>(still[c] + random.gaussian(x / 16 % 10 == 3 ? 3 : 30));
                break;
            case 5: for (int c = 0; c < 3; ++c) pixel[c] = uint8_t(random.uniform(0, 256)); break;
            case 6: pixel = cv::Vec3b(uint8_t(k % 256), uint8_t(k * 3 % 256), 255); break;
            case 7: pixel = k % 11 < 3 ? cv::Vec3b(200, 10, 10) : still; break;
            case 8:
                pixel = random.uniform(0, 5) == 0 ? cv::Vec3b(uint8_t(random.uniform(0, 256)), 3, 9)
                                                  : cv::Vec3b(255, 255, 255);
                break;
            default: {
                const int phase = k / 40 % 3;
                pixel = phase == 0 ? still : phase == 1 ? cv::Vec3b(9, 99, 199) : cv::Vec3b(still[2], still[0], still[1]);
            }
            }
        }
    }
    return picture;
}

} // namespace

void TestMotionAnalysis::bandedModelIsTheWholePictureModel()
{
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(int, bandRows);
    QFETCH(int, groupSize);
    QFETCH(int, pictures);
    QFETCH(bool, everyKindOfPixel);

    // Otherwise a colour scene that mostly stays, with noise and a block
    // that moves: pixels with one mode and pixels with several.
    cv::RNG random(static_cast<uint64_t>(width) * 31 + height);
    cv::Mat scene(height, width, CV_8UC3);
    random.fill(scene, cv::RNG::UNIFORM, 0, 256);
    const auto picture = [&](int k) {
        if (everyKindOfPixel)
            return ::everyKindOfPixel(k, scene, random);
        cv::Mat noise(height, width, CV_8UC3);
        random.fill(noise, cv::RNG::NORMAL, 0, 6);
        cv::Mat made;
        cv::add(scene, noise, made, cv::noArray(), CV_8UC3);
        const int left = (k * 3) % std::max(1, width);
        made(cv::Rect(left, 0, std::min(width - left, 1 + width / 4), std::max(1, height / 2)))
            .setTo(cv::Scalar(20 + k % 200, 200, 90));
        return made;
    };

    // Asked for after the first picture, in the middle of a group and at the
    // end, like the snapshots of a run; and now and then in between.
    const auto asked = [&](int k) { return k == 0 || k == pictures / 2 || k == pictures - 1 || k % 25 == 24; };
    std::vector<cv::Mat> made;
    std::vector<cv::Mat> expected(static_cast<size_t>(pictures));
    cv::Ptr<cv::BackgroundSubtractorMOG2> whole = cv::createBackgroundSubtractorMOG2(
        MotionAnalysis::modelHistory, MotionAnalysis::modelVarianceThreshold, MotionAnalysis::modelDetectsShadows);
    cv::Mat foreground;
    for (int k = 0; k < pictures; ++k) {
        made.push_back(picture(k));
        whole->apply(made.back(), foreground, -1);
        if (asked(k))
            whole->getBackgroundImage(expected[static_cast<size_t>(k)]);
    }

    inEachVectorForm([&] {
        BandedBackgroundModel banded(MotionAnalysis::modelHistory, MotionAnalysis::modelVarianceThreshold,
                                     MotionAnalysis::modelDetectsShadows, bandRows, groupSize);
        banded.setUp(height, width);
        cv::Mat untouched(height, width, CV_8UC3, cv::Scalar(1, 2, 3));
        cv::Mat background = untouched.clone();
        banded.getBackgroundImage(background);
        QVERIFY2(firstDifference(background, untouched).isEmpty(), "a model without pictures changed the background");
        for (int k = 0; k < pictures; ++k) {
            banded.addPicture([&](cv::Mat& slot) { made[static_cast<size_t>(k)].copyTo(slot); });
            QCOMPARE(banded.pictures(), k + 1);
            if (asked(k)) {
                banded.getBackgroundImage(background);
                const QString difference = firstDifference(background, expected[static_cast<size_t>(k)]);
                QVERIFY2(difference.isEmpty(),
                         qPrintable(QStringLiteral("after %1 pictures: %2").arg(k + 1).arg(difference)));
            }
        }
    });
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

void TestMotionAnalysis::learningPicturesAreTheirConversion_data()
{
    QTest::addColumn<QString>("pixelFormat");
    QTest::newRow("yuv420p") << "yuv420p";
    QTest::newRow("nv12") << "nv12";
    QTest::newRow("yuv410p") << "yuv410p";
}

// The model's pictures, converted in bands on several threads, are the
// whole picture's conversion.
void TestMotionAnalysis::learningPicturesAreTheirConversion()
{
    QFETCH(QString, pixelFormat);
    const QString file = fixtures::noiseVideo(QDir(dir.path()), pixelFormat + QStringLiteral("-noise.nut"),
                                              pixelFormat, 96, 600);
    QVERIFY(!file.isEmpty());
    const auto frames = analysistest::readAllFrames(file);
    QCOMPARE(int(frames.size()), 1);
    const cv::Mat whole = analysistest::rgbOf(*frames[0]);

    const int defaultThreads = parallelThreads();
    setParallelThreads(4);
    cv::Mat picture(600, 96, CV_8UC3, cv::Scalar::all(7));
    MotionAnalysis::convertForLearning(*frames[0], picture);
    // Rows padded as the model's buffers are, converted in place.
    cv::Mat padded(600, 96 + VideoFrame::rgbScratchBytes, CV_8UC3, cv::Scalar::all(7));
    cv::Mat inPlace = padded.colRange(0, 96);
    MotionAnalysis::convertForLearning(*frames[0], inPlace);
    setParallelThreads(defaultThreads);
    QCOMPARE(cv::norm(picture, whole, cv::NORM_INF), 0.0);
    QCOMPARE(cv::norm(inPlace, whole, cv::NORM_INF), 0.0);
}

void TestMotionAnalysis::heldFramesLearnAsTheirRows_data()
{
    QTest::addColumn<QString>("pixelFormat");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("firstRow");
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("bandRows");
    QTest::addColumn<int>("groupSize");

    QTest::newRow("a slab below the top, the analysis' bands and groups")
        << "yuv420p" << 96 << 90 << 24 << 48 << MotionAnalysis::modelBandRows << MotionAnalysis::learningGroup;
    QTest::newRow("the last slab, a shorter last band") << "yuv420p" << 97 << 61 << 40 << 21 << 8 << 4;
    // Bands starting at odd rows take the whole picture's conversion.
    QTest::newRow("bands of odd rows") << "yuv420p" << 50 << 33 << 0 << 33 << 5 << 3;
    QTest::newRow("nv12, slab at an odd row") << "nv12" << 64 << 40 << 7 << 30 << 8 << 6;
    QTest::newRow("yuv444p, bands of one row") << "yuv444p" << 33 << 12 << 3 << 9 << 1 << 5;
}

// Frames held by the model and converted band by band as they are learned
// teach it what their rows, converted whole, teach it; also in a model set
// up again, whose memory held another slab's model.
void TestMotionAnalysis::heldFramesLearnAsTheirRows()
{
    QFETCH(QString, pixelFormat);
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(int, firstRow);
    QFETCH(int, rows);
    QFETCH(int, bandRows);
    QFETCH(int, groupSize);
    constexpr int pictures = 13;
    const QString file = fixtures::noiseVideo(QDir(dir.path()), QStringLiteral("held-%1-%2x%3.nut")
                                                  .arg(pixelFormat).arg(width).arg(height),
                                              pixelFormat, width, height, pictures);
    QVERIFY(!file.isEmpty());
    const auto frames = analysistest::readSharedFrames(file);
    QCOMPARE(int(frames.size()), pictures);

    const int defaultThreads = parallelThreads();
    setParallelThreads(4);
    inEachVectorForm([&] {
        const auto model = [&] {
            return BandedBackgroundModel(MotionAnalysis::modelHistory, MotionAnalysis::modelVarianceThreshold,
                                         MotionAnalysis::modelDetectsShadows, bandRows, groupSize);
        };
        BandedBackgroundModel converted = model();
        converted.setUp(rows, width);
        BandedBackgroundModel held = model();
        // First another slab of the picture, from its first row, from the
        // last pictures: its Gaussians must not stay behind.
        held.setUp(height, width);
        for (int k = pictures - 1; k >= pictures / 2; --k)
            held.addFrame(frames[size_t(k)], 0);
        cv::Mat other;
        held.getBackgroundImage(other);
        held.setUp(rows, width);
        for (int k = 0; k < pictures; ++k) {
            held.addFrame(frames[size_t(k)], firstRow);
            converted.addPicture([&](cv::Mat& picture) {
                analysistest::rgbOf(*frames[size_t(k)]).rowRange(firstRow, firstRow + rows).copyTo(picture);
            });
            if (k == 0 || k == pictures / 2 || k == pictures - 1) {
                cv::Mat expected, background;
                converted.getBackgroundImage(expected);
                held.getBackgroundImage(background);
                const QString difference = firstDifference(background, expected);
                QVERIFY2(difference.isEmpty(),
                         qPrintable(QStringLiteral("after %1 pictures: %2").arg(k + 1).arg(difference)));
            }
        }
    });
    setParallelThreads(defaultThreads);
}

// Frames hold their whole decoded picture, here 4:4:4 pictures of 6 MB for
// a slab of 8 rows: the group is learned before its frames take more than
// the bytes of a group.
void TestMotionAnalysis::heldFramesStayWithinTheGroupBytes()
{
    constexpr int width = 2048;
    constexpr int height = 1024;
    const QString file = fixtures::lumaVideo(QDir(dir.path()), QStringLiteral("held-444.mkv"), 12, width, height,
                                             [](int frame, int x, int y) { return uint8_t(x / 8 + y / 8 + frame); },
                                             QStringLiteral("yuv444p"));
    QVERIFY(!file.isEmpty());
    const auto frames = analysistest::readSharedFrames(file);
    QCOMPARE(int(frames.size()), 12);
    const int64_t frameBytes = frames[0]->bufferBytes();
    QVERIFY(frameBytes >= int64_t(width) * height * 3);

    BandedBackgroundModel model(MotionAnalysis::modelHistory, MotionAnalysis::modelVarianceThreshold,
                                MotionAnalysis::modelDetectsShadows, MotionAnalysis::modelBandRows,
                                MotionAnalysis::learningGroup);
    model.setUp(MotionAnalysis::modelBandRows, width);
    int most = 0;
    for (const auto& frame : frames) {
        model.addFrame(frame, 0);
        most = std::max(most, model.bufferedPictures());
        QVERIFY(model.bufferedPictures() * frameBytes < MotionAnalysis::learningGroupBytes);
    }
    QCOMPARE(most, int((MotionAnalysis::learningGroupBytes - 1) / frameBytes));
    QCOMPARE(model.pictures(), 12);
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
    QTest::newRow("lossless, in the job's thread") << "ffv1" << -1 << 0 << defaultThreads << false;
    QTest::newRow("lossless, one analysis thread") << "ffv1" << -1 << 0 << 1 << false;
    QTest::newRow("lossless, read ahead") << "ffv1" << -1 << 8 << defaultThreads << false;
    QTest::newRow("predicted, one decoder thread") << "mpeg4" << 1 << 0 << defaultThreads << false;
    QTest::newRow("predicted, read ahead with four decoder threads") << "mpeg4" << 4 << 8 << defaultThreads << false;
    QTest::newRow("lossless, learned alongside") << "ffv1" << -1 << 4 << defaultThreads << true;
    QTest::newRow("lossless, learned alongside, one analysis thread") << "ffv1" << -1 << 0 << 1 << true;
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
    AnalysisSettings settings{QSize(), windowJobSettings.refreshInterval, decoderThreads, readAhead};
    settings.learnAlongside = alongside;
    AnalysisJob job(path, settings);
    job.runAnalysis();
    setParallelThreads(defaultThreads);
    QCOMPARE(job.analysedPairs(), int(frames.size()) - 1);
    QString difference = firstDifference(job.counts(), expected);
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
    difference = firstDifference(job.backgroundPicture(), expectedBackground);
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
    QCOMPARE(job.mapImageCopy(), renderMotionMap(expected, expectedBackground));
    // A pixel on the square's path and one far from it.
    QCOMPARE(int(job.counts().at<uint8_t>(120, 80)), 2);
    QCOMPARE(int(job.counts().at<uint8_t>(300, 600)), 0);
}

void TestMotionAnalysis::pairActivityMatchesReference_data()
{
    QTest::addColumn<int>("allMovingWidth"); // 0: the moving square
    QTest::addColumn<bool>("record");
    QTest::addColumn<bool>("alongside"); // the batch program's run: pairs counted ahead
    QTest::newRow("moving square") << 0 << true << false;
    QTest::newRow("moving square, counted ahead") << 0 << true << true;
    // Every pixel moves in every pair: per-lane sums of a row this wide pass
    // 255 before the row ends, in 128-bit lanes and (at 8200) in 256-bit ones.
    QTest::newRow("4100 columns, all moving") << 4100 << true << false;
    QTest::newRow("8200 columns, all moving") << 8200 << true << false;
    QTest::newRow("8200 columns, all moving, counted ahead") << 8200 << true << true;
    QTest::newRow("not asked for: nothing kept") << 0 << false << false;
}

void TestMotionAnalysis::pairActivityMatchesReference()
{
    QFETCH(int, allMovingWidth);
    QFETCH(bool, record);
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
    inEachVectorForm([&] {
        // Counted ahead, a band per thread: 360 rows in 3 bands of 120.
        for (const int threads : {defaultThreads, 1, 3}) {
            setParallelThreads(threads);
            AnalysisSettings settings{QSize(), 1000};
            settings.recordActivity = record;
            settings.learnAlongside = alongside;
            PairRecordingJob job(path, settings);
            job.runAnalysis();
            QCOMPARE(job.state.load(), JobState::Done);
            QCOMPARE(job.videoFrameRate(), 25.0);
            QVERIFY(qAbs(job.videoDuration() - frames.size() / 25.0) < 0.05);
            if (!record) {
                QVERIFY(job.pairs.isEmpty());
                continue;
            }
            QVERIFY2(firstDifference(job.counts(), expectedCounts).isEmpty(), qPrintable(QString::number(threads)));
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
    QTest::newRow("all ahead") << QVector<int>{} << QVector<int>{};
    // The smoothed pictures take turns: in turn again after an odd and an
    // even number of pairs ahead.
    QTest::newRow("in turn after one pair ahead") << QVector<int>{2} << QVector<int>{};
    QTest::newRow("in turn after two pairs ahead") << QVector<int>{3, 40} << QVector<int>{};
    QTest::newRow("waited for, then ahead again") << QVector<int>{} << QVector<int>{5, 6, 20};
}

// However the pairs are counted, ahead on bands of their own or in turn,
// the counts and every pair's report are those of counting in turn.
void TestMotionAnalysis::pairsCountedAheadAsInTurn()
{
    QFETCH(QVector<int>, inTurn);
    QFETCH(QVector<int>, finished);
    const QString path = movingSquareVideo();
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
        analysis.setUp(360, 640, false);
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
    AnalysisSettings settings{QSize(), 1000};
    settings.recordActivity = true;
    settings.learnAlongside = true;
    settings.readAheadFrames = 4;
    CancelingJob job(path, settings);
    job.runAnalysis();
    QCOMPARE(job.state.load(), JobState::Canceled);
    QVERIFY(job.analysedPairs() >= 30);
    QVERIFY(job.analysedPairs() < 149);
    QCOMPARE(job.pairs.size(), job.analysedPairs());

    auto frames = readAllFrames(path);
    frames.resize(size_t(job.analysedPairs()) + 1);
    const cv::Mat expected = referenceCounts(frames);
    QVERIFY2(firstDifference(job.counts(), expected).isEmpty(), qPrintable(firstDifference(job.counts(), expected)));
    QCOMPARE(job.mapImageCopy(), renderMotionMap(job.counts(), job.backgroundPicture()));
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
    QCOMPARE(job.refreshes[3].map, renderMotionMap(job.counts(), keptModelBackground));
    QCOMPARE(job.mapImageCopy(), renderMotionMap(job.counts(), keptModelBackground));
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
    QVERIFY(cv::countNonZero(job.counts()) > 0);
    const QImage map = job.mapImageCopy();
    QCOMPARE(map.size(), QSize(640, 360));
    QCOMPARE(map, renderMotionMap(job.counts(), job.backgroundPicture()));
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
    QVERIFY(job.counts().empty());
    QVERIFY(job.backgroundPicture().empty());
    QImage black(windowJobSettings.thumbnailSize, QImage::Format_RGB888);
    black.fill(Qt::black);
    QVERIFY(!job.refreshes.empty());
    for (const auto& refresh : job.refreshes) {
        QCOMPARE(refresh.thumbnail, black);
        QVERIFY(refresh.map.isNull());
    }
}

QTEST_APPLESS_MAIN(TestMotionAnalysis)
#include "tst_motionanalysis.moc"
