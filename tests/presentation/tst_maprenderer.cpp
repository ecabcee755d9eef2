/*
 * Checks the motion map from its colours up to its use by a running job. The first tests compare
 * the palette, the tint picked for a motion count and the mix of tint and background with figures
 * worked out by hand, using matrices of one pixel. Later ones render larger matrices and compare
 * them with those one-pixel results, and draw plain images into a target to see where they land.
 * The last test runs an analysis while a second thread copies the map, then looks up each copy
 * among the maps recorded at the refreshes.
 */
#include "presentation/maprenderer.h"

#include "testsupport/fixtures.h"
#include "testsupport/recordingjob.h"
#include "video/videoreader.h"

#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <thread>

// Test data travels in QVariant, which can hold a cv::Mat column only once the type is declared to
// the meta-type system.
Q_DECLARE_METATYPE(cv::Mat)

namespace {

cv::Mat onePixel(uint8_t count)
{
    return cv::Mat(1, 1, CV_8UC1, cv::Scalar(count));
}

cv::Mat backgroundOf(int b0, int b1, int b2)
{
    return cv::Mat(1, 1, CV_8UC3, cv::Scalar(b0, b1, b2));
}

QImage filled(int width, int height, Qt::GlobalColor colour)
{
    QImage image(width, height, QImage::Format_RGB888);
    image.fill(colour);
    return image;
}

} // namespace

class TestMapRenderer : public QObject
{
    Q_OBJECT

private slots:
    void paletteRows_data();
    void paletteRows();
    void countTints_data();
    void countTints();
    void pixelColours_data();
    void pixelColours();
    void rowsAreAddressedOneByOne();
    void unusableInputsGiveNoMap_data();
    void unusableInputsGiveNoMap();
    void drawFittedGeometry_data();
    void drawFittedGeometry();
    void drawFittedKeepsBands();
    void copiesDuringRefreshesAreWholeMaps();
};

void TestMapRenderer::paletteRows_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("red");
    QTest::addColumn<int>("green");
    QTest::addColumn<int>("blue");

    QTest::newRow("0: blue is truncated to 127") << 0 << 0 << 0 << 127;
    QTest::newRow("32") << 32 << 0 << 0 << 255;
    QTest::newRow("64") << 64 << 0 << 128 << 255;
    QTest::newRow("96") << 96 << 1 << 255 << 253;
    QTest::newRow("128") << 128 << 129 << 255 << 125;
    QTest::newRow("160") << 160 << 255 << 252 << 0;
    QTest::newRow("192") << 192 << 255 << 124 << 0;
    QTest::newRow("224") << 224 << 251 << 0 << 0;
    QTest::newRow("255") << 255 << 127 << 0 << 0;
}

void TestMapRenderer::paletteRows()
{
    QFETCH(int, index);
    QFETCH(int, red);
    QFETCH(int, green);
    QFETCH(int, blue);
    QCOMPARE(int(motionPalette[PaletteRed][size_t(index)]), red);
    QCOMPARE(int(motionPalette[PaletteGreen][size_t(index)]), green);
    QCOMPARE(int(motionPalette[PaletteBlue][size_t(index)]), blue);
}

void TestMapRenderer::countTints_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("red");
    QTest::addColumn<int>("green");
    QTest::addColumn<int>("blue");

    // Zero is a case of its own: palette entry 0 is a dark blue of 127, which would otherwise
    // colour each still pixel.
    QTest::newRow("0 adds nothing") << 0 << 0 << 0 << 0;
    // From 1 to 8 the tint is the palette entry at 30 times the count. A count of 9 would need
    // entry 270, past the last one at 255, so from 9 on the tint stays at the colour of entry 255.
    QTest::newRow("1 (index 30)") << 1 << 0 << 0 << 247;
    QTest::newRow("2 (index 60)") << 2 << 0 << 112 << 255;
    QTest::newRow("3 (index 90)") << 3 << 0 << 232 << 255;
    QTest::newRow("4 (index 120)") << 4 << 97 << 255 << 157;
    QTest::newRow("5 (index 150)") << 5 << 217 << 255 << 37;
    QTest::newRow("6 (index 180)") << 6 << 255 << 172 << 0;
    QTest::newRow("7 (index 210)") << 7 << 255 << 52 << 0;
    QTest::newRow("8 (index 240)") << 8 << 187 << 0 << 0;
    QTest::newRow("9 is fixed red") << 9 << 127 << 0 << 0;
    QTest::newRow("100 is fixed red") << 100 << 127 << 0 << 0;
    QTest::newRow("255 is fixed red") << 255 << 127 << 0 << 0;
}

void TestMapRenderer::countTints()
{
    QFETCH(int, count);
    QFETCH(int, red);
    QFETCH(int, green);
    QFETCH(int, blue);
    // The tint is checked twice, by itself and through the renderer, so a failure shows which of
    // the two is off.
    const CountTint tint = countTint(count);
    QCOMPARE(int(tint.red), red);
    QCOMPARE(int(tint.green), green);
    QCOMPARE(int(tint.blue), blue);
    // Over black the map shows the tint itself.
    const QImage map = renderMotionMap(onePixel(uint8_t(count)), backgroundOf(0, 0, 0));
    QCOMPARE(map.pixel(0, 0), qRgb(red, green, blue));
}

void TestMapRenderer::pixelColours_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("b0");
    QTest::addColumn<int>("b1");
    QTest::addColumn<int>("b2");
    QTest::addColumn<QRgb>("expected");

    // A pixel is the sum of the three background channels divided by 6, rounded down, plus the
    // tint, with each channel held at 255. White gives 765 / 6 = 127. Count 4 has the tint (97,
    // 255, 157), so over white it becomes 97 + 127 = 224, while 382 and 284 are both cut to 255.
    QTest::newRow("still over black") << 0 << 0 << 0 << 0 << qRgb(0, 0, 0);
    QTest::newRow("still over white is grey 127") << 0 << 255 << 255 << 255 << qRgb(127, 127, 127);
    QTest::newRow("still over (10,20,30): grey is 60 / 6") << 0 << 10 << 20 << 30 << qRgb(10, 10, 10);
    QTest::newRow("grey truncates: sum 11 gives 1") << 0 << 5 << 5 << 1 << qRgb(1, 1, 1);
    QTest::newRow("count 1 over black") << 1 << 0 << 0 << 0 << qRgb(0, 0, 247);
    QTest::newRow("count 1 over white saturates blue") << 1 << 255 << 255 << 255 << qRgb(127, 127, 255);
    QTest::newRow("count 1 over (10,20,30)") << 1 << 10 << 20 << 30 << qRgb(10, 10, 255);
    QTest::newRow("count 4 over white") << 4 << 255 << 255 << 255 << qRgb(224, 255, 255);
    QTest::newRow("count 4 over (10,20,30)") << 4 << 10 << 20 << 30 << qRgb(107, 255, 167);
    QTest::newRow("count 8 over black") << 8 << 0 << 0 << 0 << qRgb(187, 0, 0);
    QTest::newRow("count 8 over white") << 8 << 255 << 255 << 255 << qRgb(255, 127, 127);
    QTest::newRow("count 8 over (10,20,30)") << 8 << 10 << 20 << 30 << qRgb(197, 10, 10);
    QTest::newRow("count 9 over black") << 9 << 0 << 0 << 0 << qRgb(127, 0, 0);
    QTest::newRow("count 9 over white") << 9 << 255 << 255 << 255 << qRgb(254, 127, 127);
    QTest::newRow("count 255 over white equals count 9") << 255 << 255 << 255 << 255 << qRgb(254, 127, 127);
    QTest::newRow("count 255 over (10,20,30)") << 255 << 10 << 20 << 30 << qRgb(137, 10, 10);
    // Only the sum of the background's channels counts, not their order.
    QTest::newRow("count 2 over (30,20,10)") << 2 << 30 << 20 << 10 << qRgb(10, 122, 255);
}

void TestMapRenderer::pixelColours()
{
    QFETCH(int, count);
    QFETCH(int, b0);
    QFETCH(int, b1);
    QFETCH(int, b2);
    QFETCH(QRgb, expected);
    const QImage map = renderMotionMap(onePixel(uint8_t(count)), backgroundOf(b0, b1, b2));
    QCOMPARE(map.format(), QImage::Format_RGB888);
    QCOMPARE(map.size(), QSize(1, 1));
    QCOMPARE(map.pixel(0, 0), expected);
}

void TestMapRenderer::rowsAreAddressedOneByOne()
{
    // 3 pixels of 3 bytes: each row is padded, so a pass that ran on as one
    // block would shift every row after the first.
    const int width = 3;
    const int height = 4;
    // These matrices keep their rows without gaps, 9 bytes for a background row, whereas QImage
    // aligns rows to 4 bytes and needs 12. Source and target therefore advance by different steps.
    cv::Mat counts(height, width, CV_8UC1);
    cv::Mat background(height, width, CV_8UC3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // The count cycles through 0, 1 and 2, and one row further down adds 66 / 6 = 11 to
            // the grey, so a shifted pixel gets another colour. The largest channel value is 60 *
            // 3 = 180, which fits a byte.
            counts.at<uint8_t>(y, x) = uint8_t((x + y) % 3);
            background.at<cv::Vec3b>(y, x) = cv::Vec3b(uint8_t(60 * y), uint8_t(40 * x), uint8_t(6 * (x + y)));
        }
    }
    const QImage map = renderMotionMap(counts, background);
    QCOMPARE(map.size(), QSize(width, height));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // The one-pixel views share the memory of the large matrices. Their results serve as
            // the reference, since pixelColours already checks maps of that size against fixed
            // figures.
            const QImage single = renderMotionMap(counts(cv::Rect(x, y, 1, 1)), background(cv::Rect(x, y, 1, 1)));
            QVERIFY2(map.pixel(x, y) == single.pixel(0, 0), qPrintable(QStringLiteral("(%1, %2)").arg(x).arg(y)));
        }
    }
}

void TestMapRenderer::unusableInputsGiveNoMap_data()
{
    QTest::addColumn<cv::Mat>("counts");
    QTest::addColumn<cv::Mat>("background");

    QTest::newRow("both empty") << cv::Mat() << cv::Mat();
    QTest::newRow("no counts") << cv::Mat() << cv::Mat(4, 4, CV_8UC3, cv::Scalar::all(0));
    QTest::newRow("no background") << cv::Mat(4, 4, CV_8UC1, cv::Scalar(0)) << cv::Mat();
    // cv::Mat takes rows before columns, so the heights agree here and only the widths differ, 4
    // against 5.
    QTest::newRow("sizes differ") << cv::Mat(4, 4, CV_8UC1, cv::Scalar(0)) << cv::Mat(4, 5, CV_8UC3, cv::Scalar::all(0));
}

void TestMapRenderer::unusableInputsGiveNoMap()
{
    QFETCH(cv::Mat, counts);
    QFETCH(cv::Mat, background);
    QVERIFY(renderMotionMap(counts, background).isNull());
}

void TestMapRenderer::drawFittedGeometry_data()
{
    QTest::addColumn<QSize>("source");
    QTest::addColumn<QRect>("covered"); // pixels fully inside the drawn rectangle

    // The scale is the smaller of 1280 / width and 720 / height, and the space left over is split
    // evenly. For 640x480 that is the smaller of 2 and 1.5, so the picture becomes 960x720 and
    // starts at (1280 - 960) / 2 = 160.
    QTest::newRow("1920x1080 fills the thumbnail") << QSize(1920, 1080) << QRect(0, 0, 1280, 720);
    QTest::newRow("1280x720 is copied 1:1") << QSize(1280, 720) << QRect(0, 0, 1280, 720);
    QTest::newRow("640x480 becomes 960x720 at x 160") << QSize(640, 480) << QRect(160, 0, 960, 720);
    // 405 x 720 from x 437.5: columns 437 and 842 are half covered.
    QTest::newRow("720x1280 becomes 405x720 centred") << QSize(720, 1280) << QRect(438, 0, 404, 720);
    QTest::newRow("a wide strip is centred vertically") << QSize(2560, 360) << QRect(0, 270, 1280, 180);
}

void TestMapRenderer::drawFittedGeometry()
{
    QFETCH(QSize, source);
    QFETCH(QRect, covered);
    QImage target = filled(1280, 720, Qt::black);
    drawFitted(filled(source.width(), source.height(), Qt::white), target);
    for (int y = 0; y < target.height(); ++y) {
        for (int x = 0; x < target.width(); ++x) {
            const QRgb pixel = target.pixel(x, y);
            // One pixel around the covered area is left unjudged, because an edge on half a pixel
            // may be blended or rounded either way. With columns 438 to 841 covered, those up to
            // 436 and from 843 on must be black, and 437 and 842 may hold anything. QRect::right()
            // is the last column inside, not the one after it.
            const bool band = x < covered.left() - 1 || x > covered.right() + 1 || y < covered.top() - 1
                || y > covered.bottom() + 1;
            const bool wrong = covered.contains(x, y) ? pixel != qRgb(255, 255, 255) : band && pixel != qRgb(0, 0, 0);
            if (wrong)
                QFAIL(qPrintable(QStringLiteral("(%1, %2): %3").arg(x).arg(y).arg(pixel, 0, 16)));
        }
    }
}

void TestMapRenderer::drawFittedKeepsBands()
{
    // The bands keep what the target held; a portrait map from x 437.5 is
    // 405 pixels wide, whichever way the painter places its half pixels.
    QImage target = filled(1280, 720, Qt::red);
    drawFitted(filled(720, 1280, Qt::white), target);
    int white = 0;
    for (int x = 0; x < target.width(); ++x) {
        const QRgb pixel = target.pixel(x, 360);
        // Nothing but pure white or pure red is allowed along this row, so a blended edge pixel
        // fails here before the count is compared.
        QVERIFY2(pixel == qRgb(255, 255, 255) || pixel == qRgb(255, 0, 0), qPrintable(QString::number(x)));
        white += pixel == qRgb(255, 255, 255) ? 1 : 0;
    }
    QCOMPARE(white, 405);
    // The 405 columns run from 437 to 841 or from 438 to 842. Columns 436 and 843 lie outside in
    // both cases.
    QCOMPARE(target.pixel(436, 0), qRgb(255, 0, 0));
    QCOMPARE(target.pixel(843, 719), qRgb(255, 0, 0));

    // A smooth (filtered) enlargement: a 2 x 1 black-white source drawn over
    // 1280 pixels has intermediate greys between its halves.
    QImage wide = filled(1280, 640, Qt::black);
    QImage twoPixels(2, 1, QImage::Format_RGB888);
    twoPixels.setPixel(0, 0, qRgb(0, 0, 0));
    twoPixels.setPixel(1, 0, qRgb(255, 255, 255));
    drawFitted(twoPixels, wide);
    // Column 640 is where the two halves meet. Copying the nearest source pixel would give exactly
    // 0 or 255 there.
    const int middle = qRed(wide.pixel(640, 320));
    QVERIFY2(middle > 0 && middle < 255, qPrintable(QString::number(middle)));
}

void TestMapRenderer::copiesDuringRefreshesAreWholeMaps()
{
    // A job that refreshes after every pair while another thread keeps taking
    // copies of its map: each copy must be one of the maps it rendered.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    VideoReader::setLibraryLog(VideoReader::LibraryLog::Quiet);
    // Each square of 8 pixels changes between 40 and 190 from one frame to the next, so there is
    // motion all over the picture and the map keeps changing while it is copied.
    const QString path = fixtures::lumaVideo(dir.path(), QStringLiteral("flicker.mkv"), 60, 320, 180,
                                        [](int frame, int x, int y) {
                                            return uint8_t(((x / 8 + y / 8 + frame) % 2) * 150 + 40);
                                        }, QStringLiteral("gray"));
    QVERIFY(!path.isEmpty());
    RecordingJob job(path, 1, QSize());
    std::atomic<bool> running{true};
    // Only the reader thread touches this vector until it is joined, so it needs no lock. Reading
    // it here any earlier would be a data race.
    std::vector<QImage> copies;
    std::thread reader([&] {
        while (running.load()) {
            // A copy that shares the previous one's pixels adds nothing.
            QImage copy = job.mapImageCopy();
            if (copies.empty() || copy.cacheKey() != copies.back().cacheKey())
                copies.push_back(std::move(copy));
            std::this_thread::yield();
        }
    });
    job.runAnalysis();
    // The flag has to be cleared before the join, or the reader would loop for ever. The checks
    // wait until after the join because a failed QVERIFY returns at once, and destroying a thread
    // that is still joinable ends the program.
    running.store(false);
    reader.join();
    QVERIFY(job.refreshes.size() > 60);
    QVERIFY(!copies.empty());
    for (const QImage& copy : copies) {
        // The reader may take a copy before the first map has been rendered, and such a copy has
        // nothing to compare.
        if (copy.isNull())
            continue;
        bool found = false;
        for (const auto& refresh : job.refreshes) {
            // QImage compares the pixels here, so a copy that mixed rows of two different maps
            // would equal neither of them.
            if (refresh.map == copy) {
                found = true;
                break;
            }
        }
        QVERIFY2(found, "a copy matches none of the rendered maps");
    }
}

QTEST_APPLESS_MAIN(TestMapRenderer)
#include "tst_maprenderer.moc"
