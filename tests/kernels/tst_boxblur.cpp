/*
 * Compares a 7 x 7 box blur that works in bands with cv::blur on the whole picture. One test
 * varies sizes and band counts over random pictures; the other feeds in every sum that a window of
 * 49 bytes can have, to check the rounding. In both, the expected picture is made once and each
 * CPU form's result is held against it.
 */
#include "kernels/boxblur.h"
#include "testsupport/eachcpuform.h"
#include "testsupport/imagecompare.h"

#include <QtTest>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstdint>

class TestBoxBlur : public QObject
{
    Q_OBJECT

private slots:
    void bandsAreTheWholePictureBlur_data();
    void bandsAreTheWholePictureBlur();
    void roundsEverySumAsTheBlur();
};

void TestBoxBlur::bandsAreTheWholePictureBlur_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("bands");

    QTest::newRow("1080p in OpenCV's thread count of bands") << 1920 << 1080 << 0;
    QTest::newRow("1080p in 2 bands") << 1920 << 1080 << 2;
    QTest::newRow("1080p in 7 bands of unequal height") << 1920 << 1080 << 7;
    QTest::newRow("1080p in as many bands as allowed") << 1920 << 1080 << 1000;
    // Together with the next rows this probes the split at 32 rows per band: 64 rows just allow
    // two bands, 95 are one short of a third, and 63 stay whole.
    QTest::newRow("64 rows in 2 bands, the smallest split") << 50 << 64 << 2;
    QTest::newRow("95 rows in 2 bands") << 33 << 95 << 2;
    QTest::newRow("too few rows to split") << 40 << 63 << 8;
    QTest::newRow("a single band") << 640 << 480 << 1;
    QTest::newRow("a narrow tall picture") << 9 << 700 << 5;
    QTest::newRow("the smallest picture smoothed row by row") << 14 << 14 << 0;
    // The widths from here on lie around blocks of 16 and 32 columns, where the code for the
    // remaining columns takes over: 63 is 32 + 16 + 15.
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

void TestBoxBlur::bandsAreTheWholePictureBlur()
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
    // The anchor (-1, -1) means the centre of the window, and the default border mirrors the
    // picture without repeating its edge row: row -1 is read from row 1.
    cv::blur(picture, expected, cv::Size(7, 7), cv::Point(-1, -1), cv::BORDER_DEFAULT);
    // Copies the padding too, so a write past the end of a row is noticed as well.
    const cv::Mat original = padded.clone();

    inEachCpuForm([&] {
        cv::Mat smoothed;
        boxBlur(picture, smoothed, bands);
        const QString difference = firstDifference(smoothed, expected);
        QVERIFY2(difference.isEmpty(), qPrintable(difference));
        // The picture may be the decoder's: it is only read.
        QVERIFY2(firstDifference(padded, original).isEmpty(), "the picture changed");
    });
}

void TestBoxBlur::roundsEverySumAsTheBlur()
{
    // Side by side 7 x 7 blocks, block s holding pixels that add up to s,
    // for every sum that 49 pixels can have: the centre of each block is the
    // mean of exactly its block.
    constexpr int sums = 49 * 255 + 1;
    // Only rows 0 to 6 are filled. The zero rows below give the picture the 14 rows of the
    // row-wise pass and lie outside the windows centred on row 3.
    cv::Mat picture(14, 7 * sums, CV_8UC1, cv::Scalar(0));
    for (int sum = 0; sum < sums; ++sum) {
        int left = sum;
        for (int k = 0; k < 49; ++k) {
            // Fills a block greedily: sum 300 becomes 255, 45 and 47 zeros.
            const int value = std::min(left, 255);
            left -= value;
            picture.at<uint8_t>(k / 7, 7 * sum + k % 7) = uint8_t(value);
        }
    }
    cv::Mat expected;
    cv::blur(picture, expected, cv::Size(7, 7), cv::Point(-1, -1), cv::BORDER_DEFAULT);
    inEachCpuForm([&] {
        cv::Mat smoothed;
        boxBlur(picture, smoothed, 1);
        for (int sum = 0; sum < sums; ++sum) {
            const int actual = smoothed.at<uint8_t>(3, 7 * sum + 3);
            // Adding 24 before dividing by 49 rounds to the nearest value: sum 24 gives 48 / 49 =
            // 0 and sum 25 gives 1. As 49 is odd, no sum lies exactly halfway.
            if (actual != expected.at<uint8_t>(3, 7 * sum + 3) || actual != (sum + 24) / 49)
                QFAIL(qPrintable(QStringLiteral("sum %1: %2, blur gives %3").arg(sum).arg(actual)
                                     .arg(expected.at<uint8_t>(3, 7 * sum + 3))));
        }
    });
}


QTEST_APPLESS_MAIN(TestBoxBlur)
#include "tst_boxblur.moc"
