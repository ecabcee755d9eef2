/*
 * Checks that a background model which learns in bands of rows and groups of pictures arrives at
 * the same background as OpenCV's MOG2 fed with whole pictures. The comparisons build on each
 * other: copied pictures against MOG2 first, then the threaded colour conversion against a whole
 * picture's, then frames converted inside the model against a second model fed with copied rows. A
 * last test bounds the memory that waiting frames may take. Fixture videos go into one temporary
 * directory shared by the tests, and tests that raise the thread count for their run put the old
 * count back.
 */
#include "testsupport/analysistestsupport.h"
#include "background/backgroundparameters.h"
#include "background/stripedmodel.h"
#include "testsupport/eachcpuform.h"
#include "kernels/parallelloop.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#include <opencv2/video/background_segm.hpp>

// Qt Test calls the private slots in the order of their declaration, initTestCase() before the
// others. A slot ending in _data fills the table for the slot of the same name without that
// ending, which then runs once for each row.
class TestStripedModel : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void stripsAreTheWholePictureModel_data();
    void stripsAreTheWholePictureModel();
    void learningPicturesAreTheirConversion_data();
    void learningPicturesAreTheirConversion();
    void heldFramesLearnAsTheirRows_data();
    void heldFramesLearnAsTheirRows();
    void heldFramesStayWithinTheGroupBytes();

private:
    // Lives as long as the test object and is removed with it. Files of several tests and table
    // rows meet here, so their names must differ.
    QTemporaryDir dir;
};

void TestStripedModel::initTestCase()
{
    QVERIFY(dir.isValid());
    VideoReader::setLibraryLog(VideoReader::LibraryLog::Quiet);
}

void TestStripedModel::stripsAreTheWholePictureModel_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("bandRows");
    QTest::addColumn<int>("groupSize");
    QTest::addColumn<int>("pictures");
    QTest::addColumn<bool>("everyKindOfPixel");

    QTest::newRow("the analysis' bands and groups") << 320 << 180 << BackgroundParameters::stripRows
                                                    << BackgroundParameters::groupPictures << 40 << false;
    // 37 rows make four bands of 8 and one of 5; 20 pictures make two groups of 8 and a last one
    // of only 4.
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
    QTest::newRow("every kind of pixel, the analysis' bands") << 160 << 90 << BackgroundParameters::stripRows
                                                              << BackgroundParameters::groupPictures << 300 << true;
    // 91 rows end in a band of a single row, 18 * 5 + 1, and 120 pictures go once through the
    // three scenes of the last kind of pixel.
    QTest::newRow("every kind of pixel, bands within blocks") << 157 << 91 << 5 << 3 << 120 << true;
}

namespace {

// Picture k of a scene whose stripes of 16 columns and 30 rows each hold
// pixels of one kind, in the order of the cases below.
cv::Mat everyKindOfPixel(int k, const cv::Mat& scene, cv::RNG& random)
{
    // The random kinds draw from the caller's generator, so a picture depends on the pictures made
    // before it. The caller therefore makes each one once, in order, and keeps it.
    cv::Mat picture(scene.size(), CV_8UC3);
    for (int y = 0; y < scene.rows; ++y) {
        for (int x = 0; x < scene.cols; ++x) {
            cv::Vec3b& pixel = picture.at<cv::Vec3b>(y, x);
            const cv::Vec3b still = scene.at<cv::Vec3b>(y, x);
            switch ((x / 16 + y / 30 * 10) % 10) {
            case 0: pixel = cv::Vec3b(0, 0, 0); break;
            case 1: pixel = still; break;
            // Changes with every picture: the scene's colour for odd k, another one for even k, so
            // that two colours compete for the same pixel.
            case 2: pixel = k % 2 ? still : cv::Vec3b(uint8_t(255 - still[0]), still[1], 255); break;
            case 3:
            case 4:
                // The two cases differ only in the spread of their noise, 3 for the first and 30
                // for the second. saturate_cast keeps a sum such as 250 + 12 at 255 instead of
                // letting it wrap to 6.
                for (int c = 0; c < 3; ++c)
                    pixel[c] = cv::saturate_cast<uint8_t>(still[c] + random.gaussian(x / 16 % 10 == 3 ? 3 : 30));
                break;
            case 5: for (int c = 0; c < 3; ++c) pixel[c] = uint8_t(random.uniform(0, 256)); break;
            case 6: pixel = cv::Vec3b(uint8_t(k % 256), uint8_t(k * 3 % 256), 255); break;
            case 7: pixel = k % 11 < 3 ? cv::Vec3b(200, 10, 10) : still; break;
            case 8:
                // About one picture in five breaks the white. The upper bound of uniform() is
                // excluded, so the draw is 0 to 4, and the second number is drawn only when the
                // first is 0.
                pixel = random.uniform(0, 5) == 0 ? cv::Vec3b(uint8_t(random.uniform(0, 256)), 3, 9)
                                                  : cv::Vec3b(255, 255, 255);
                break;
            default: {
                // Each scene lasts 40 pictures: k = 0 to 39 shows the still one, 40 to 79 one flat
                // colour, 80 to 119 the still one with its channels rotated, and k = 120 returns
                // to the first.
                const int phase = k / 40 % 3;
                pixel = phase == 0 ? still : phase == 1 ? cv::Vec3b(9, 99, 199) : cv::Vec3b(still[2], still[0], still[1]);
            }
            }
        }
    }
    return picture;
}

} // namespace

void TestStripedModel::stripsAreTheWholePictureModel()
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
        // The fetched flag hides the function of the same name, hence the leading colons in the
        // call.
        if (everyKindOfPixel)
            return ::everyKindOfPixel(k, scene, random);
        // The matrix is unsigned, so negative draws are stored as 0: the noise only brightens, and
        // about half of the values stay as they are in the scene.
        cv::Mat noise(height, width, CV_8UC3);
        random.fill(noise, cv::RNG::NORMAL, 0, 6);
        cv::Mat made;
        cv::add(scene, noise, made, cv::noArray(), CV_8UC3);
        // The block moves 3 columns per picture and starts again at the left. Its width is cut at
        // the right edge, as cv::Rect must stay inside the picture: with width 33 and k = 9 it
        // starts at 27 and has min(6, 9) = 6 columns. The lower limits of 1 keep it from being
        // empty in a picture of one pixel.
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
        BackgroundParameters::history, BackgroundParameters::varianceThreshold, BackgroundParameters::detectShadows);
    cv::Mat foreground;
    for (int k = 0; k < pictures; ++k) {
        made.push_back(picture(k));
        // With -1 OpenCV picks the learning rate from the number of pictures so far, so the order
        // and the count of the calls are part of the result.
        whole->apply(made.back(), foreground, -1);
        if (asked(k))
            whole->getBackgroundImage(expected[static_cast<size_t>(k)]);
    }

    // The model is created inside the body, so that each run starts without pictures, while the
    // pictures and the expected backgrounds are shared. A failed check returns from this lambda,
    // not from the test function.
    inEachCpuForm([&] {
        StripedBackgroundModel banded(BackgroundParameters::history, bandRows, groupSize);
        banded.setUp(height, width);
        cv::Mat untouched(height, width, CV_8UC3, cv::Scalar(1, 2, 3));
        cv::Mat background = untouched.clone();
        banded.getBackgroundImage(background);
        QVERIFY2(firstDifference(background, untouched).isEmpty(), "a model without pictures changed the background");
        for (int k = 0; k < pictures; ++k) {
            // copyTo() writes into the slot's own memory only when its size and type already match
            // the picture; otherwise it would allocate another matrix.
            banded.addPicture([&](cv::Mat& slot) { made[static_cast<size_t>(k)].copyTo(slot); });
            QCOMPARE(banded.pictures(), k + 1);
            if (asked(k)) {
                // The background must include the pictures of an unfinished group, and asking must
                // not disturb what is learned later. With groups of 8 and 20 pictures, k = 10 asks
                // when the second group holds three.
                banded.getBackgroundImage(background);
                const QString difference = firstDifference(background, expected[static_cast<size_t>(k)]);
                QVERIFY2(difference.isEmpty(),
                         qPrintable(QStringLiteral("after %1 pictures: %2").arg(k + 1).arg(difference)));
            }
        }
    });
}

void TestStripedModel::learningPicturesAreTheirConversion_data()
{
    QTest::addColumn<QString>("pixelFormat");
    QTest::newRow("yuv420p") << "yuv420p";
    QTest::newRow("nv12") << "nv12";
    QTest::newRow("yuv410p") << "yuv410p";
}

// The model's pictures, converted in bands on several threads, are the
// whole picture's conversion.
void TestStripedModel::learningPicturesAreTheirConversion()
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
    // The fill makes rows that the conversion left out show up as sevens in the comparison.
    cv::Mat picture(600, 96, CV_8UC3, cv::Scalar::all(7));
    convertForLearning(*frames[0], picture);
    // Rows padded as the model's buffers are, converted in place.
    cv::Mat padded(600, 96 + VideoFrame::rgbScratchBytes, CV_8UC3, cv::Scalar::all(7));
    cv::Mat inPlace = padded.colRange(0, 96);
    convertForLearning(*frames[0], inPlace);
    setParallelThreads(defaultThreads);
    // The largest difference of any channel must be 0. The checks come after the thread count is
    // restored because a failed one returns at once.
    QCOMPARE(cv::norm(picture, whole, cv::NORM_INF), 0.0);
    QCOMPARE(cv::norm(inPlace, whole, cv::NORM_INF), 0.0);
}

void TestStripedModel::heldFramesLearnAsTheirRows_data()
{
    QTest::addColumn<QString>("pixelFormat");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("firstRow");
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("bandRows");
    QTest::addColumn<int>("groupSize");

    QTest::newRow("a slab below the top, the analysis' bands and groups")
        << "yuv420p" << 96 << 90 << 24 << 48 << BackgroundParameters::stripRows << BackgroundParameters::groupPictures;
    // Rows 40 to 60 split into bands of 8, 8 and 5, and 13 pictures into three groups of 4 and a
    // last one of 1.
    QTest::newRow("the last slab, a shorter last band") << "yuv420p" << 97 << 61 << 40 << 21 << 8 << 4;
    // Bands starting at odd rows take the whole picture's conversion.
    QTest::newRow("bands of odd rows") << "yuv420p" << 50 << 33 << 0 << 33 << 5 << 3;
    // From row 7 the bands start at rows 7, 15, 23 and 31 of the picture, all odd, although they
    // start at even rows within the slab.
    QTest::newRow("nv12, slab at an odd row") << "nv12" << 64 << 40 << 7 << 30 << 8 << 6;
    QTest::newRow("yuv444p, bands of one row") << "yuv444p" << 33 << 12 << 3 << 9 << 1 << 5;
}

// Frames held by the model and converted band by band as they are learned
// teach it what their rows, converted whole, teach it; also in a model set
// up again, whose memory held another slab's model.
void TestStripedModel::heldFramesLearnAsTheirRows()
{
    QFETCH(QString, pixelFormat);
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(int, firstRow);
    QFETCH(int, rows);
    QFETCH(int, bandRows);
    QFETCH(int, groupSize);
    constexpr int pictures = 13;
    // Format and size tell the files of the table's rows apart in the shared directory.
    const QString file = fixtures::noiseVideo(QDir(dir.path()), QStringLiteral("held-%1-%2x%3.nut")
                                                  .arg(pixelFormat).arg(width).arg(height),
                                              pixelFormat, width, height, pictures);
    QVERIFY(!file.isEmpty());
    const auto frames = analysistest::readSharedFrames(file);
    QCOMPARE(int(frames.size()), pictures);

    const int defaultThreads = parallelThreads();
    setParallelThreads(4);
    inEachCpuForm([&] {
        const auto model = [&] {
            return StripedBackgroundModel(BackgroundParameters::history, bandRows, groupSize);
        };
        StripedBackgroundModel converted = model();
        converted.setUp(rows, width);
        StripedBackgroundModel held = model();
        // First another slab of the picture, from its first row, from the
        // last pictures: its Gaussians must not stay behind.
        held.setUp(height, width);
        // Goes from k = 12 down to 6, seven frames in reverse order, so what they teach differs
        // from what the first frames of the real run teach.
        for (int k = pictures - 1; k >= pictures / 2; --k)
            held.addFrame(frames[size_t(k)], 0);
        cv::Mat other;
        // Asking for the background has to take in frames still waiting in a group, so the memory
        // is in use before setUp() gives it another height.
        held.getBackgroundImage(other);
        held.setUp(rows, width);
        for (int k = 0; k < pictures; ++k) {
            held.addFrame(frames[size_t(k)], firstRow);
            // The whole picture is converted before the slab is cut out, so that pixels at the
            // slab's edges get the colour they have in the full picture. Converting only the slab
            // could treat its edge rows differently.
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
    // Reached also after a failed comparison, which leaves only the lambda above.
    setParallelThreads(defaultThreads);
}

// Frames hold their whole decoded picture, here 4:4:4 pictures of 6 MB for
// a slab of 8 rows: the group is learned before its frames take more than
// the bytes of a group.
void TestStripedModel::heldFramesStayWithinTheGroupBytes()
{
    constexpr int width = 2048;
    constexpr int height = 1024;
    // Three full planes of 2048 x 1024 take 6291456 bytes per frame. The pattern may exceed a byte
    // and wraps: the largest sum, 255 + 127 + 11 = 393, is stored as 137.
    const QString file = fixtures::lumaVideo(QDir(dir.path()), QStringLiteral("held-444.mkv"), 12, width, height,
                                             [](int frame, int x, int y) { return uint8_t(x / 8 + y / 8 + frame); },
                                             QStringLiteral("yuv444p"));
    QVERIFY(!file.isEmpty());
    const auto frames = analysistest::readSharedFrames(file);
    QCOMPARE(int(frames.size()), 12);
    const int64_t frameBytes = frames[0]->bufferBytes();
    QVERIFY(frameBytes >= int64_t(width) * height * 3);

    StripedBackgroundModel model(BackgroundParameters::history, BackgroundParameters::stripRows,
                                 BackgroundParameters::groupPictures);
    model.setUp(BackgroundParameters::stripRows, width);
    int most = 0;
    for (const auto& frame : frames) {
        model.addFrame(frame, 0);
        most = std::max(most, model.bufferedPictures());
        QVERIFY(model.bufferedPictures() * frameBytes < BackgroundParameters::groupBytes);
    }
    // The largest n with n * frameBytes still below groupBytes: for a limit of 30 and frames of 6
    // it is 29 / 6 = 4, as five frames would reach the limit. This also shows that the group is
    // not learned too early. It holds only while the byte limit is met before the limit of
    // pictures and within the twelve frames.
    QCOMPARE(most, int((BackgroundParameters::groupBytes - 1) / frameBytes));
    QCOMPARE(model.pictures(), 12);
}


// Runs the slots without creating an application object. The generated moc file is included below
// because the class with Q_OBJECT is declared in this source file.
QTEST_APPLESS_MAIN(TestStripedModel)
#include "tst_stripedmodel.moc"
