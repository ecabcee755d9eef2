/*
 * Writes a one-picture raw video for each table row, reads the picture back through VideoReader
 * and converts it into a buffer that ends in guard bytes, which must come out unchanged. The table
 * crosses eleven pixel formats with six sizes, plus one scaled target per format, with and without
 * scratch space after the rows. For padded rows a second, packed conversion of the same frame
 * serves as the reference for the pixels.
 */
#include "testsupport/fixtures.h"
#include "video/videoreader.h"

#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <vector>

// The analysis hands VideoFrame::convertToRgb24 a buffer of exactly
// height x width x 3 bytes, or rows padded for its scratch space. The
// conversion must stay inside it whatever the picture's size and format:
// the library's vector code writes in blocks and may run past the end of a
// buffer sized to the pixel. Padded rows get the same pixels.
class TestConversionBounds : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void staysInsideBuffer_data();
    void staysInsideBuffer();

private:
    QTemporaryDir dir;
};

void TestConversionBounds::initTestCase()
{
    QVERIFY(dir.isValid());
    VideoReader::setLibraryLog(VideoReader::LibraryLog::Quiet);
}

void TestConversionBounds::staysInsideBuffer_data()
{
    QTest::addColumn<QString>("pixelFormat");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QSize>("target");
    QTest::addColumn<bool>("scratch");

    const QStringList formats = {"yuv420p", "yuv422p", "yuv444p", "gray", "nv12", "yuyv422", "rgb24", "bgr0",
                                 "pal8", "gray16le", "yuv420p10le"};
    // Small and odd sizes give packed rows that are not whole vector blocks: 17 pixels make 51
    // bytes, 1 pixel makes 3.
    const QList<QSize> sizes = {{40, 30}, {24, 16}, {17, 9}, {2, 2}, {63, 5}, {1, 7}};
    for (const QString& format : formats) {
        for (const QSize& size : sizes) {
            const QString name = QString("%1 %2x%3").arg(format).arg(size.width()).arg(size.height());
            QTest::newRow(qPrintable(name)) << format << size << size << false;
            QTest::newRow(qPrintable(name + " padded rows")) << format << size << size << true;
        }
        // One pixel more each way makes the conversion scale as well as change the format, into
        // rows of 123 bytes.
        QTest::newRow(qPrintable(format + " 40x30 scaled to 41x31")) << format << QSize(40, 30) << QSize(41, 31) << false;
        QTest::newRow(qPrintable(format + " 40x30 scaled to 41x31, padded rows"))
            << format << QSize(40, 30) << QSize(41, 31) << true;
    }
}

void TestConversionBounds::staysInsideBuffer()
{
    QFETCH(QString, pixelFormat);
    QFETCH(QSize, size);
    QFETCH(QSize, target);
    QFETCH(bool, scratch);

    testvideo::VideoStream streamSettings;
    streamSettings.codec = QStringLiteral("rawvideo");
    streamSettings.pixelFormat = pixelFormat;
    streamSettings.width = size.width();
    streamSettings.height = size.height();
    streamSettings.frames = 1;
    streamSettings.draw = [](int, testvideo::Picture& picture) {
        QImage image(picture.width, picture.height, QImage::Format_RGB888);
        image.fill(QColor(200, 120, 40));
        picture.fillRgb(image);
    };
    // The name leaves out target and padding, so rows that share a format and size write the same
    // picture to the same path again.
    const QString path = dir.filePath(QString("%1-%2x%3.nut").arg(pixelFormat).arg(size.width()).arg(size.height()));
    QString error;
    // A format that cannot be written skips its own row; the rest of the table still runs.
    if (!testvideo::writeVideo(path, streamSettings, QStringLiteral("nut"), &error))
        QSKIP(qPrintable("cannot write the picture: " + error));

    VideoReader reader;
    QVERIFY(reader.open(path.toUtf8().constData()));
    const std::unique_ptr<VideoFrame> frame = reader.readFrame();
    QVERIFY(frame);

    const int rowBytes = target.width() * 3;
    const int stride = rowBytes + (scratch ? VideoFrame::rgbScratchBytes : 0);
    // The scratch after the last row counts as part of the buffer, so the guard begins behind it.
    // For 17x9 without scratch that is 51 * 9 = 459 bytes, with the guard at 459 to 714.
    const size_t used = size_t(stride) * size_t(target.height());
    constexpr size_t guard = 256;
    constexpr uint8_t pattern = 0xA5;
    std::vector<uint8_t> buffer(used + guard, pattern);
    frame->convertToRgb24(buffer.data(), stride, target.width(), target.height());
    if (scratch) {
        std::vector<uint8_t> packed(size_t(rowBytes) * size_t(target.height()));
        frame->convertToRgb24(packed.data(), rowBytes, target.width(), target.height());
        for (int y = 0; y < target.height(); ++y)
            QVERIFY2(std::equal(packed.begin() + ptrdiff_t(y) * rowBytes, packed.begin() + ptrdiff_t(y + 1) * rowBytes,
                                buffer.begin() + ptrdiff_t(y) * stride),
                     qPrintable(QString("row %1 differs").arg(y)));
    }

    // Ends as the distance to the last changed guard byte, not as a count of changed ones: a
    // change at used + 15 alone reports 16.
    size_t written = 0;
    for (size_t i = used; i < buffer.size(); ++i) {
        if (buffer[i] != pattern)
            written = i - used + 1;
    }
    QVERIFY2(written == 0, qPrintable(QString("%1 bytes past the end were written").arg(written)));
    // And the picture did arrive: the first pixel is not the pattern.
    QVERIFY(buffer[0] != pattern || buffer[1] != pattern || buffer[2] != pattern);
}

QTEST_APPLESS_MAIN(TestConversionBounds)
#include "tst_conversionbounds.moc"
