/*
 * Exercises VideoReader and the VideoFrame objects it hands out on small videos written for the
 * purpose. The tests cover opening and its failures, reading to the end, conversion to RGB as a
 * whole or in bands, the 8-bit luma plane, and times and durations. Many sources are flat or
 * follow a simple formula, so that a luma value and a picture count tell which file and picture
 * came back. Reader settings are made before the file is opened. Several tests keep frames after
 * the reader has read on or closed, and check that their pixels still hold.
 */
#include "testsupport/fixtures.h"
#include "video/videoreader.h"

#include <QImage>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <cstdio>
#include <unistd.h>
#include <utility>
#include <vector>

// Lets the enum be a column of the test tables, where addColumn and QFETCH pass values through
// QVariant.
Q_DECLARE_METATYPE(VideoFailure)

using testvideo::AudioStream;
using testvideo::Stream;
using testvideo::VideoStream;

namespace {

// One luma value over the whole picture marks the file it came from. The defaults of 5 pictures of
// 32x24 are what open() expects of the rows that open.
VideoStream flatVideo(uint8_t luma, int frames = 5, int width = 32, int height = 24)
{
    VideoStream streamSettings;
    streamSettings.width = width;
    streamSettings.height = height;
    streamSettings.frames = frames;
    streamSettings.draw = [luma](int, testvideo::Picture& picture) { picture.fillLuma([luma](int, int) { return luma; }); };
    return streamSettings;
}

// Every luma byte of the frame, or -1 when they differ.
int uniformLuma(const VideoFrame& frame)
{
    // The frame must have at least one pixel, as the first one sets the value for the rest. A
    // mismatch returns -1, which no luma byte can equal, so comparisons with an expected value
    // fail.
    const int first = frame.data()[0];
    for (int y = 0; y < frame.height(); ++y)
        for (int x = 0; x < frame.width(); ++x)
            if (frame.data()[y * frame.lineSize() + x] != first)
                return -1;
    return first;
}

// Ends at the first null frame, whether that is the end, an error or an interrupt; callers compare
// the number of pictures or ask for the failure.
std::vector<std::unique_ptr<VideoFrame>> readAll(VideoReader& reader)
{
    std::vector<std::unique_ptr<VideoFrame>> frames;
    while (auto frame = reader.readFrame())
        frames.push_back(std::move(frame));
    return frames;
}

} // namespace

class TestVideoReader : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void open_data();
    void open();
    void firstVideoStreamOnly();
    void readsToTheEndAndStays();
    void drainingGivesEveryPicture_data();
    void drainingGivesEveryPicture();
    void positionAfterOpen();
    void closeIsSafe();
    void frameOutlivesReader();
    void convertToRgb24_data();
    void convertToRgb24();
    void bandsConvertAsWholePicture_data();
    void bandsConvertAsWholePicture();
    void greyPlane_data();
    void greyPlane();
    void resolutionChange();
    void heldFramesStayUnchanged_data();
    void heldFramesStayUnchanged();
    void interruptStopsOpenAndRead();
    void timesFromTheFirstPicture_data();
    void timesFromTheFirstPicture();
    void secondReadingReadsTheSameFile_data();
    void secondReadingReadsTheSameFile();

private:
    QTemporaryDir dir;
    // One folder serves the whole run, so files with different contents need names of their own,
    // or must be written again before they are read.
    QString path(const QString& name) const { return dir.filePath(name); }
};

void TestVideoReader::initTestCase()
{
    QVERIFY(dir.isValid());
    VideoReader::setLibraryLog(VideoReader::LibraryLog::Quiet);
}

void TestVideoReader::open_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("opens");
    // The index is -1 when no usable video stream was found, and stays set when one was found but
    // could not be decoded.
    QTest::addColumn<int>("streamIndex");
    QTest::addColumn<VideoFailure>("failure");
    const VideoFailure none = VideoFailure::None;

    // Audio in stream 0, video in stream 1.
    QVERIFY(testvideo::writeVideo(path("audiofirst.mkv"), {Stream::audio(AudioStream()), Stream::video(flatVideo(60))}));
    QTest::newRow("audio first, video second") << path("audiofirst.mkv") << true << 1 << none;

    QVERIFY(testvideo::writeVideo(path("audioonly.mkv"), {Stream::audio(AudioStream())}));
    QTest::newRow("audio only") << path("audioonly.mkv") << false << -1 << VideoFailure::NoVideoStream;

    // An AVI whose video stream names a codec that nothing decodes.
    VideoStream mpeg4 = flatVideo(90);
    mpeg4.codec = QStringLiteral("mpeg4");
    QVERIFY(testvideo::writeVideo(path("nodecoder.avi"), mpeg4));
    // The codec tags are replaced by others of the same four bytes in length, so the sizes and
    // offsets inside the AVI stay valid and the codec is the sole difference.
    QByteArray avi = fixtures::readFile(path("nodecoder.avi"));
    // Without this check, a tag written differently would leave the file decodable, and the row
    // would fail for a reason hard to see.
    QVERIFY(avi.contains("FMP4"));
    avi.replace("FMP4", "QQQZ");
    avi.replace("mp4v", "qqqz");
    QVERIFY(fixtures::writeFile(path("nodecoder.avi"), avi));
    // The stream itself is found, hence index 0 together with a failure.
    QTest::newRow("codec without decoder") << path("nodecoder.avi") << false << 0 << VideoFailure::NoDecoder;

    QTest::newRow("missing file") << path("missing.mp4") << false << -1 << VideoFailure::NotFound;
    QVERIFY(fixtures::writeFile(path("notes.txt"), "just some text, not a video\n"));
    QTest::newRow("not a media file") << path("notes.txt") << false << -1 << VideoFailure::NotDecodable;
    QVERIFY(fixtures::writeFile(path("empty.mp4"), QByteArray()));
    QTest::newRow("empty file") << path("empty.mp4") << false << -1 << VideoFailure::EmptyFile;
    QVERIFY(QDir(dir.path()).mkdir("folder.mp4"));
    QTest::newRow("folder") << path("folder.mp4") << false << -1 << VideoFailure::NotRegularFile;
    // A plain open of a pipe for reading waits until somebody writes to it. The row expects a
    // refusal, and open() limits the time it may take.
    QVERIFY(fixtures::makeFifo(path("fifo.mp4")));
    QTest::newRow("named pipe without writer") << path("fifo.mp4") << false << -1 << VideoFailure::NotRegularFile;
    // Still pictures, refused: an image file, and one picture of an image
    // codec in a video container. One PNG frame more is a video.
    QImage photo(32, 24, QImage::Format_RGB888);
    photo.fill(Qt::darkGreen);
    QVERIFY(photo.save(path("photo.jpg")) && photo.save(path("photo.png")));
    QTest::newRow("JPEG photo") << path("photo.jpg") << false << -1 << VideoFailure::StillPicture;
    QTest::newRow("PNG photo") << path("photo.png") << false << -1 << VideoFailure::StillPicture;
    VideoStream png = flatVideo(60, 1);
    png.codec = QStringLiteral("png");
    // Grey PNG keeps the luma of 60 as it is written, which open() checks for the five-picture
    // version below.
    png.pixelFormat = QStringLiteral("gray");
    QVERIFY(testvideo::writeVideo(path("onepng.avi"), png));
    QTest::newRow("one PNG picture in AVI") << path("onepng.avi") << false << -1 << VideoFailure::StillPicture;
    // Same codec, container and pictures as the refused file, so the number of pictures alone
    // decides between still picture and video.
    png.frames = 5;
    QVERIFY(testvideo::writeVideo(path("pngs.avi"), png));
    QTest::newRow("PNG pictures in AVI are a video") << path("pngs.avi") << true << 0 << none;
    // Music with its cover art: a picture stream, but no video.
    QString error;
    VideoStream cover = flatVideo(200, 1);
    cover.codec = QStringLiteral("png");
    cover.pixelFormat = QStringLiteral("rgb24");
    // Marks the stream as cover art, which must not be taken for a video even though it has a
    // picture codec and a size.
    cover.attachedPicture = true;
    VideoStream jpegCover = cover;
    jpegCover.codec = QStringLiteral("mjpeg");
    jpegCover.pixelFormat = QStringLiteral("yuvj420p");
    AudioStream mp3;
    mp3.codec = QStringLiteral("libmp3lame");
    mp3.sampleRate = 16000;
    AudioStream aac;
    aac.codec = QStringLiteral("aac");
    AudioStream flac;
    flac.codec = QStringLiteral("flac");
    // The mp3 encoder is an optional part of the library, so this row is left out where it is
    // lacking.
    if (testvideo::hasEncoder(mp3.codec)) {
        QVERIFY2(testvideo::writeVideo(path("song.mp3"), {Stream::audio(mp3), Stream::video(jpegCover)}, "mp3", &error),
                 qPrintable(error));
        QTest::newRow("mp3 with cover art") << path("song.mp3") << false << -1 << VideoFailure::NoVideoStream;
    }
    QVERIFY2(testvideo::writeVideo(path("song.m4a"), {Stream::audio(aac), Stream::video(cover)}, "ipod", &error),
             qPrintable(error));
    QTest::newRow("m4a with cover art") << path("song.m4a") << false << -1 << VideoFailure::NoVideoStream;
    QVERIFY2(testvideo::writeVideo(path("song.flac"), {Stream::audio(flac), Stream::video(cover)}, "flac", &error),
             qPrintable(error));
    QTest::newRow("flac with cover art") << path("song.flac") << false << -1 << VideoFailure::NoVideoStream;
    // The name holds a video that does exist, twice. Taken as the library's concat protocol it
    // could lead to that video; taken as a plain file name there is nothing there, and that is
    // what the row expects.
    QTest::newRow("protocol-looking name") << QStringLiteral("concat:%1|%1").arg(path("audiofirst.mkv")) << false << -1 << VideoFailure::NotFound;
}

void TestVideoReader::open()
{
    QFETCH(QString, file);
    QFETCH(bool, opens);
    QFETCH(int, streamIndex);
    QFETCH(VideoFailure, failure);

    VideoReader reader;
    // The still-picture rows expect a refusal, which is requested here, before the file is opened.
    reader.setRefuseStillPictures(true);
    QElapsedTimer timer;
    timer.start();
    QCOMPARE(reader.open(file.toUtf8().constData()), opens);
    QVERIFY2(timer.elapsed() < 10000, "open must not block");
    QCOMPARE(reader.videoStreamIndex(), streamIndex);
    QCOMPARE(reader.failure(), failure);
    // Asked without a reader, the static check must agree with the reader's verdict on each row,
    // which includes answering false for missing files, folders and pipes.
    QCOMPARE(VideoReader::isStillPicture(file.toUtf8().constData()), failure == VideoFailure::StillPicture);
    // The rows that open share one shape: five pictures of 32x24 with luma 60. A new row that
    // opens has to keep to it.
    if (opens) {
        QCOMPARE(reader.width(), 32);
        QCOMPARE(reader.height(), 24);
        const auto frames = readAll(reader);
        QCOMPARE(int(frames.size()), 5);
        QCOMPARE(uniformLuma(*frames.front()), 60);
    }

    // The same open in its two steps; a decoder without its file fails.
    VideoReader stepwise;
    stepwise.setRefuseStillPictures(true);
    // The early call fails and must leave the reader usable, as the same object opens the file
    // next.
    QVERIFY(!stepwise.openDecoder());
    const bool fileOpened = stepwise.openFile(file.toUtf8().constData());
    // The decoder is tried only if the file opened. Which of the two steps fails is left open;
    // together they must end like the single open() above, with the same index and failure.
    QCOMPARE(fileOpened && stepwise.openDecoder(), opens);
    QCOMPARE(stepwise.videoStreamIndex(), streamIndex);
    QCOMPARE(stepwise.failure(), failure);
    if (opens) {
        // A second openDecoder() is turned down, but records no failure and does not disturb the
        // decoder already open: all five pictures still follow.
        QVERIFY(!stepwise.openDecoder());
        QCOMPARE(stepwise.failure(), VideoFailure::None);
        QCOMPARE(int(readAll(stepwise).size()), 5);
    }
    reader.close();
    // After close() there is no position, also on the rows where open() had failed.
    QCOMPARE(reader.position(), qint64(-1));
}

void TestVideoReader::firstVideoStreamOnly()
{
    // The streams differ in luma and in length, so pictures mixed in from the second would show as
    // a 200 or as more than 4 pictures.
    QVERIFY(testvideo::writeVideo(path("twovideo.mkv"),
                                  {Stream::video(flatVideo(50, 4)), Stream::video(flatVideo(200, 7))}));
    VideoReader reader;
    QVERIFY(reader.open(path("twovideo.mkv").toUtf8().constData()));
    QCOMPARE(reader.videoStreamIndex(), 0);
    const auto frames = readAll(reader);
    QCOMPARE(int(frames.size()), 4);
    for (const auto& frame : frames)
        QCOMPARE(uniformLuma(*frame), 50);
}

void TestVideoReader::readsToTheEndAndStays()
{
    QVERIFY(testvideo::writeVideo(path("three.mkv"), flatVideo(100, 3)));
    VideoReader reader;
    QVERIFY(reader.open(path("three.mkv").toUtf8().constData()));
    for (int i = 0; i < 3; ++i)
        QVERIFY(reader.readFrame());
    // Asked twice, because reading past the end must keep giving null and must not start over.
    QVERIFY(!reader.readFrame());
    QVERIFY(!reader.readFrame());
    // The end is not a close: the position remains that of the open file and does not fall back to
    // -1.
    QVERIFY(reader.position() > 0);
}

void TestVideoReader::drainingGivesEveryPicture_data()
{
    QTest::addColumn<QString>("codec");
    QTest::addColumn<int>("threads");

    // Reordering and frame threads hold pictures back at the end of the
    // input, until the decoder is drained.
    QTest::newRow("ffv1, one thread") << QStringLiteral("ffv1") << 1;
    // With four threads a frame-threaded decoder takes in several packets before it returns the
    // first picture, so the last pictures are still inside when the input ends.
    QTest::newRow("ffv1, frame threads") << QStringLiteral("ffv1") << 4;
    QTest::newRow("mpeg4 with B-frames, one thread") << QStringLiteral("mpeg4") << 1;
    QTest::newRow("mpeg4 with B-frames, frame threads") << QStringLiteral("mpeg4") << 4;
    if (testvideo::hasEncoder(QStringLiteral("libx264"))) {
        QTest::newRow("H.264 with B-frames, one thread") << QStringLiteral("libx264") << 1;
        QTest::newRow("H.264 with B-frames, frame threads") << QStringLiteral("libx264") << 4;
    }
}

void TestVideoReader::drainingGivesEveryPicture()
{
    QFETCH(QString, codec);
    QFETCH(int, threads);
    const int frames = 40;
    VideoStream streamSettings = flatVideo(80, frames, 64, 48);
    streamSettings.codec = codec;
    // B-frames have to be requested for mpeg4. They are shown before a picture that is decoded
    // ahead of them, so the decoder holds that picture back.
    if (codec == QLatin1String("mpeg4"))
        streamSettings.options = {{QStringLiteral("bf"), QStringLiteral("3")}};
    streamSettings.draw = [](int frame, testvideo::Picture& picture) {
        picture.fillLuma([frame](int x, int y) { return uint8_t((x + y + frame * 5) % 256); });
    };
    // Named by codec alone: the rows for one and four threads write the same clip to the same
    // path.
    const QString file = path(QStringLiteral("drain-%1.mkv").arg(codec));
    QVERIFY(testvideo::writeVideo(file, streamSettings));

    VideoReader reader;
    reader.setDecoderThreads(threads);
    QVERIFY(reader.open(file.toUtf8().constData()));
    // A reader that stopped at the end of the input without emptying the decoder would come out
    // short of 40.
    QCOMPARE(int(readAll(reader).size()), frames);
    QVERIFY(!reader.readFrame());
    // Reaching the end is not a failure.
    QCOMPARE(reader.failure(), VideoFailure::None);
}

void TestVideoReader::positionAfterOpen()
{
    QVERIFY(testvideo::writeVideo(path("position.mkv"), flatVideo(10, 20)));
    VideoReader reader;
    // Before a file is open the position is -1. After open() it is already above 0, as finding the
    // streams takes reading from the file.
    QCOMPARE(reader.position(), qint64(-1));
    QVERIFY(reader.open(path("position.mkv").toUtf8().constData()));
    QVERIFY(reader.position() > 0);
}

void TestVideoReader::closeIsSafe()
{
    // Closing a reader that was not opened, twice in a row, must do nothing.
    VideoReader never;
    never.close();
    never.close();

    // A partly opened reader: the file opened, but it has no video stream.
    QVERIFY(testvideo::writeVideo(path("partly.mkv"), {Stream::audio(AudioStream())}));
    VideoReader partly;
    QVERIFY(!partly.open(path("partly.mkv").toUtf8().constData()));
    partly.close();
    partly.close();
    // With no decoder open the picture size is -1 and not 0.
    QCOMPARE(partly.width(), -1);
    QCOMPARE(partly.height(), -1);

    // Reopening closes the previous input first.
    QVERIFY(testvideo::writeVideo(path("reopen.mkv"), flatVideo(77, 2)));
    VideoReader twice;
    QVERIFY(twice.open(path("reopen.mkv").toUtf8().constData()));
    QVERIFY(twice.readFrame());
    // Opened again without a close() in between and after one picture was read. Two pictures must
    // follow, where one would mean that the old reading went on.
    QVERIFY(twice.open(path("reopen.mkv").toUtf8().constData()));
    QCOMPARE(int(readAll(twice).size()), 2);
}

void TestVideoReader::frameOutlivesReader()
{
    QVERIFY(testvideo::writeVideo(path("outlive.mkv"), flatVideo(123, 2)));
    // Declared outside the block, so the frame is used after the reader has been closed and
    // destroyed.
    std::unique_ptr<VideoFrame> frame;
    {
        VideoReader reader;
        QVERIFY(reader.open(path("outlive.mkv").toUtf8().constData()));
        frame = reader.readFrame();
        QVERIFY(frame);
        reader.close();
    }
    QCOMPARE(uniformLuma(*frame), 123);
    std::vector<uint8_t> rgb(frame->width() * frame->height() * 3);
    // The conversion needs no reader either. For luma 123 the grey value is (123 - 16) * 255 /
    // 219, about 124.6.
    frame->convertToRgb24(rgb.data(), frame->width() * 3, frame->width(), frame->height());
    // Limited-range luma 123 is about 125 in full-range RGB.
    QVERIFY(std::abs(int(rgb[0]) - 125) <= 2);
}

void TestVideoReader::convertToRgb24_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::newRow("own size converts the format only") << 64 << 48;
    QTest::newRow("half size scales") << 32 << 24;
    QTest::newRow("double size scales") << 128 << 96;
}

void TestVideoReader::convertToRgb24()
{
    QFETCH(int, width);
    QFETCH(int, height);

    // Left half video black (16), right half video white (235).
    VideoStream streamSettings;
    streamSettings.width = 64;
    streamSettings.height = 48;
    streamSettings.frames = 1;
    // The two limits of video range must come out as the two limits of RGB, 0 and 255, which shows
    // a missing range expansion: it would leave 16 and 235.
    streamSettings.draw = [](int, testvideo::Picture& picture) {
        picture.fillLuma([](int x, int) { return uint8_t(x < 32 ? 16 : 235); });
    };
    QVERIFY(testvideo::writeVideo(path("halves.mkv"), streamSettings));
    VideoReader reader;
    QVERIFY(reader.open(path("halves.mkv").toUtf8().constData()));
    const auto frame = reader.readFrame();
    QVERIFY(frame);

    // Five bytes of padding per row. A conversion that took rows as packed would shift each row
    // against the one before and write over the padding.
    const int stride = width * 3 + 5; // rows need not be packed
    std::vector<uint8_t> rgb(size_t(stride) * height, 0xAB);
    frame->convertToRgb24(rgb.data(), stride, width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Scaling blends black and white around the middle. For a width of 128 the columns 62
            // to 66 are left out.
            if (std::abs(x - width / 2) <= 2)
                continue; // the bilinear seam
            const int expected = x < width / 2 ? 0 : 255;
            for (int c = 0; c < 3; ++c) {
                const int value = rgb[size_t(y) * stride + x * 3 + c];
                QVERIFY2(std::abs(value - expected) <= 2,
                         qPrintable(QStringLiteral("(%1, %2) channel %3: %4").arg(x).arg(y).arg(c).arg(value)));
            }
        }
        // Padding between rows is left alone.
        QCOMPARE(int(rgb[size_t(y) * stride + width * 3]), 0xAB);
    }
}

void TestVideoReader::bandsConvertAsWholePicture_data()
{
    // The table covers planar and semi-planar formats with different chroma subsampling, where one
    // row of chroma may serve several rows of the picture. The heights are 90 or more, as the
    // fixed bands of the test need room.
    QTest::addColumn<QString>("pixelFormat");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::newRow("yuv420p") << "yuv420p" << 70 << 130;
    QTest::newRow("yuv420p, odd width") << "yuv420p" << 71 << 98;
    QTest::newRow("yuv420p, odd height") << "yuv420p" << 70 << 97;
    QTest::newRow("yuvj420p") << "yuvj420p" << 64 << 112;
    QTest::newRow("yuv422p") << "yuv422p" << 66 << 100;
    QTest::newRow("yuvj422p") << "yuvj422p" << 66 << 100;
    QTest::newRow("yuv444p") << "yuv444p" << 48 << 90;
    QTest::newRow("yuvj444p") << "yuvj444p" << 48 << 90;
    QTest::newRow("yuv440p") << "yuv440p" << 64 << 96;
    QTest::newRow("yuv411p") << "yuv411p" << 64 << 96;
    QTest::newRow("yuv410p") << "yuv410p" << 64 << 98;
    QTest::newRow("yuva420p") << "yuva420p" << 64 << 96;
    QTest::newRow("nv12") << "nv12" << 70 << 130;
    QTest::newRow("nv21") << "nv21" << 70 << 130;
    QTest::newRow("gray") << "gray" << 50 << 96;
    QTest::newRow("nv16") << "nv16" << 64 << 96;
    QTest::newRow("nv24") << "nv24" << 64 << 96;
    QTest::newRow("nv42") << "nv42" << 64 << 96;
    QTest::newRow("yuva422p") << "yuva422p" << 64 << 96;
    QTest::newRow("yuva444p") << "yuva444p" << 64 << 96;
    QTest::newRow("yuvj440p") << "yuvj440p" << 64 << 96;
    // Handed out converted to 8-bit 4:2:0.
    QTest::newRow("yuv420p10le") << "yuv420p10le" << 70 << 130;
    QTest::newRow("yuv420p 1080p") << "yuv420p" << 1920 << 1080;
    QTest::newRow("nv12 1080p") << "nv12" << 1920 << 1080;
}

// Every band of rows converted alone gives the bytes of the whole picture's
// conversion, on noise, where any row that the conversion mixes in would
// show; written in place, and through the copy for rows without padding.
void TestVideoReader::bandsConvertAsWholePicture()
{
    QFETCH(QString, pixelFormat);
    QFETCH(int, width);
    QFETCH(int, height);

    // Named by pixel format alone, so rows of the same format but another size write over the
    // file; each row writes its own before reading.
    const QString file = fixtures::noiseVideo(QDir(dir.path()), pixelFormat + QStringLiteral(".nut"), pixelFormat,
                                              width, height);
    QVERIFY(!file.isEmpty());
    VideoReader reader;
    QVERIFY(reader.open(file.toUtf8().constData()));
    const auto frame = reader.readFrame();
    QVERIFY(frame);
    QCOMPARE(frame->height(), height);

    const int rowBytes = width * 3;
    const int stride = rowBytes + VideoFrame::rgbScratchBytes;
    // The reference is converted once, with scratch space after each row; the bands are compared
    // with its pixels and not with its padding.
    std::vector<uint8_t> whole(size_t(stride) * height);
    frame->convertToRgb24(whole.data(), stride, width, height);
    // The whole picture, the first and last row alone, and bands that start or end off multiples
    // of 16. The last one starts at height - 40, so the height must be at least 40: for 130 it is
    // rows 90 to 126.
    std::vector<std::pair<int, int>> bands{{0, height}, {0, 1}, {height - 1, height}, {15, 17}, {16, 48},
                                           {height / 2 - 7, height / 2 + 9}, {height - 40, height - 3}};
    // Tops go up by 7, which alternates odd and even rows and so cuts through shared chroma rows.
    // The band length varies with the top: 1 gives rows 1 to 2, 8 gives rows 8 to 16, and the
    // bottom is cut at the height.
    for (int top = 1; top < height; top += 7)
        bands.emplace_back(top, std::min(height, top + 1 + top % 13));
    // One byte of padding is too little for scratch, which takes the way through the copy; the
    // full stride takes the direct way. That one byte also allows the check that padding is left
    // alone.
    for (const int bandStride : {rowBytes + 1, stride}) {
        for (const auto& [top, bottom] : bands) {
            // Guard rows around the band, which nothing may write.
            const size_t guard = size_t(bandStride) * 4;
            const size_t bandBytes = size_t(bandStride) * (bottom - top);
            // Four rows of guard before and after the band, as a band converted inside a picture
            // has the rows of others on both sides.
            std::vector<uint8_t> buffer(guard + bandBytes + guard, 0xAB);
            uint8_t* const rows = buffer.data() + guard;
            frame->convertRowsToRgb24(rows, bandStride, top, bottom);
            QVERIFY(std::all_of(buffer.begin(), buffer.begin() + ptrdiff_t(guard), [](uint8_t b) { return b == 0xAB; }));
            QVERIFY(std::all_of(buffer.end() - ptrdiff_t(guard), buffer.end(), [](uint8_t b) { return b == 0xAB; }));
            for (int y = top; y < bottom; ++y) {
                const uint8_t* band = rows + size_t(y - top) * bandStride;
                // Compares the pixels only. With the full stride the rest of the row is scratch,
                // and its contents are not fixed.
                QVERIFY2(std::memcmp(band, whole.data() + size_t(y) * stride, size_t(rowBytes)) == 0,
                         qPrintable(QStringLiteral("stride %1, band %2..%3, row %4")
                                        .arg(bandStride).arg(top).arg(bottom).arg(y)));
                // Checked for the narrow stride alone, since the scratch bytes of the wide one may
                // be written.
                if (bandStride == rowBytes + 1) // padding between rows is left alone
                    QCOMPARE(int(band[rowBytes]), 0xAB);
            }
        }
    }
}

void TestVideoReader::greyPlane_data()
{
    QTest::addColumn<QString>("codec");
    QTest::addColumn<QString>("pixelFormat");
    QTest::addColumn<QString>("container");
    QTest::addColumn<QColor>("colour"); // drawn when valid, else the luma value "written"
    QTest::addColumn<int>("written");
    QTest::addColumn<int>("expectedLuma");
    QTest::addColumn<int>("tolerance");

    // Limited-range BT.601 luma of an RGB colour: 16 + 219 * Y / 255.
    QTest::newRow("packed rgb24, white") << "rawvideo" << "rgb24" << "nut" << QColor(255, 255, 255) << 0 << 235 << 1;
    QTest::newRow("packed rgb24, black") << "rawvideo" << "rgb24" << "nut" << QColor(0, 0, 0) << 0 << 16 << 1;
    // Green has a luma weight of 0.587: 16 + 219 * 0.587 is about 144.6, hence 145.
    QTest::newRow("packed rgb24, green") << "rawvideo" << "rgb24" << "nut" << QColor(0, 255, 0) << 0 << 145 << 2;
    // Red has a weight of 0.299: 16 + 219 * 0.299 is about 81.5. With red and blue swapped, blue's
    // weight of 0.114 would give about 41.
    QTest::newRow("bgr0") << "rawvideo" << "bgr0" << "nut" << QColor(255, 0, 0) << 0 << 81 << 2;
    // An invalid colour selects the luma value. It is given on the 8-bit scale for deeper formats
    // too, so the plane must come back with the same number, give or take the rounding.
    QTest::newRow("10-bit 4:2:0") << "ffv1" << "yuv420p10le" << "matroska" << QColor() << 200 << 200 << 1;
    QTest::newRow("10-bit 4:4:4") << "ffv1" << "yuv444p10le" << "matroska" << QColor() << 37 << 37 << 1;
    QTest::newRow("8-bit grey") << "ffv1" << "gray" << "matroska" << QColor() << 99 << 99 << 0;
    // The palette row below differs from these: 140 is an RGB grey there, and 16 + 219 * 140 / 255
    // is about 136.
    QTest::newRow("16-bit grey") << "ffv1" << "gray16le" << "matroska" << QColor() << 180 << 180 << 1;
    // The grey palette entry 140 is the RGB colour (140, 140, 140).
    QTest::newRow("palette") << "rawvideo" << "pal8" << "nut" << QColor() << 140 << 136 << 1;
    // A lossy codec that is not in each build of the library, hence the condition and the wider
    // tolerance of 3.
    if (testvideo::hasEncoder(QStringLiteral("cinepak")))
        QTest::newRow("cinepak (decodes to rgb24)") << "cinepak" << "rgb24" << "avi" << QColor(255, 255, 255) << 0 << 235 << 3;
}

void TestVideoReader::greyPlane()
{
    QFETCH(QString, codec);
    QFETCH(QString, pixelFormat);
    QFETCH(QString, container);
    QFETCH(QColor, colour);
    QFETCH(int, written);
    QFETCH(int, expectedLuma);
    QFETCH(int, tolerance);

    VideoStream streamSettings;
    streamSettings.codec = codec;
    streamSettings.pixelFormat = pixelFormat;
    streamSettings.width = 40; // rows of 40 bytes: a view past the plane would show
    streamSettings.height = 32;
    streamSettings.frames = 2;
    // Captures by reference, which holds because the drawing happens inside writeVideo() below,
    // while these locals exist. A QVERIFY in here leaves just the lambda but still marks the test
    // as failed.
    streamSettings.draw = [&](int, testvideo::Picture& picture) {
        if (colour.isValid()) {
            QImage image(picture.width, picture.height, QImage::Format_RGB888);
            image.fill(colour);
            QVERIFY(picture.fillRgb(image));
        } else {
            QVERIFY(picture.fillLuma([&](int, int) { return uint8_t(written); }));
        }
    };
    const QString file = path(QStringLiteral("grey-%1.%2").arg(pixelFormat, container == "matroska" ? "mkv" : container));
    QString error;
    QVERIFY2(testvideo::writeVideo(file, streamSettings, container, &error), qPrintable(error));

    VideoReader reader;
    QVERIFY(reader.open(file.toUtf8().constData()));
    const auto frame = reader.readFrame();
    QVERIFY(frame);
    QCOMPARE(frame->width(), 40);
    QCOMPARE(frame->height(), 32);
    // A line may be longer than the picture is wide, so the loop steps by lineSize() and looks at
    // 40 bytes of each.
    QVERIFY(frame->lineSize() >= 40);
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 40; ++x) {
            const int luma = frame->data()[y * frame->lineSize() + x];
            QVERIFY2(std::abs(luma - expectedLuma) <= tolerance,
                     qPrintable(QStringLiteral("(%1, %2): %3").arg(x).arg(y).arg(luma)));
        }
    }
    if (colour.isValid()) {
        // The colours survive the conversion of the picture.
        std::vector<uint8_t> rgb(40 * 32 * 3);
        frame->convertToRgb24(rgb.data(), 40 * 3, 40, 32);
        // Wider than for the luma, as three channels are compared after a further conversion.
        const int rgbTolerance = tolerance + 4;
        QVERIFY(std::abs(rgb[0] - colour.red()) <= rgbTolerance);
        QVERIFY(std::abs(rgb[1] - colour.green()) <= rgbTolerance);
        QVERIFY(std::abs(rgb[2] - colour.blue()) <= rgbTolerance);
    }
}

void TestVideoReader::resolutionChange()
{
    VideoStream streamSettings = flatVideo(150, 20, 64, 48);
    streamSettings.codec = QStringLiteral("mpeg4");
    // Pictures 0 to 9 are 64x48, 10 to 19 are 96x64, in one stream and without reopening the
    // reader.
    streamSettings.frameSize = [](int frame) { return frame < 10 ? QSize(64, 48) : QSize(96, 64); };
    QString error;
    QVERIFY2(testvideo::writeVideo(path("sizechange.avi"), streamSettings, QString(), &error), qPrintable(error));

    VideoReader reader;
    QVERIFY(reader.open(path("sizechange.avi").toUtf8().constData()));
    const auto frames = readAll(reader);
    // None may be lost at the change, and each frame carries its own size, which is why the first
    // and last differ below.
    QCOMPARE(int(frames.size()), 20);
    QCOMPARE(frames.front()->width(), 64);
    QCOMPARE(frames.back()->width(), 96);

    // Gives a new frame and leaves the source as it is. The picture is flat, so after scaling any
    // pixel should be near 150; the tolerance covers the lossy codec.
    const auto resized = frames.back()->resized(64, 48);
    QVERIFY(resized);
    QCOMPARE(resized->width(), 64);
    QCOMPARE(resized->height(), 48);
    QVERIFY(std::abs(resized->data()[10 * resized->lineSize() + 10] - 150) <= 3);
}

void TestVideoReader::heldFramesStayUnchanged_data()
{
    QTest::addColumn<QString>("codec");
    QTest::addColumn<int>("decoderThreads");

    // Pictures are handed out without a copy, as references to the
    // decoder's own buffers: while held, the decoder must neither reuse nor
    // change them. mpeg4 predicts from earlier pictures, ffv1 keeps none;
    // threads decode several pictures at once.
    QTest::newRow("mpeg4, one decoder thread") << "mpeg4" << 1;
    QTest::newRow("mpeg4, four decoder threads") << "mpeg4" << 4;
    QTest::newRow("ffv1") << "ffv1" << 1;
}

void TestVideoReader::heldFramesStayUnchanged()
{
    QFETCH(QString, codec);
    QFETCH(int, decoderThreads);

    VideoStream streamSettings = flatVideo(0, 24, 64, 48);
    streamSettings.codec = codec;
    // Longer than the 24 pictures, so an encoder that predicts has one key picture at the start
    // and builds the rest on earlier pictures.
    streamSettings.options = {{"g", "100"}};
    streamSettings.draw = [](int frame, testvideo::Picture& picture) {
        // Runs from 40 to 40 + 7 * 23 = 201. Steps of 7 against a tolerance of 3 mean that a
        // buffer reused for the next picture cannot pass for its own.
        picture.fillLuma([frame](int, int) { return uint8_t(40 + 7 * frame); });
    };
    const QString file = path(QStringLiteral("held-%1-%2.avi").arg(codec).arg(decoderThreads));
    QVERIFY(testvideo::writeVideo(file, streamSettings));
    VideoReader reader;
    reader.setDecoderThreads(decoderThreads);
    QVERIFY(reader.open(file.toUtf8().constData()));
    // Holds all 24 frames before looking at the first. Checking them one by one while reading
    // would miss a buffer that is changed later.
    const auto frames = readAll(reader);
    QCOMPARE(int(frames.size()), 24);
    for (int k = 0; k < int(frames.size()); ++k)
        QVERIFY2(std::abs(uniformLuma(*frames[size_t(k)]) - (40 + 7 * k)) <= 3, qPrintable(QString::number(k)));
}

void TestVideoReader::interruptStopsOpenAndRead()
{
    // Noise does not compress: the file is much larger than the library's
    // read buffer, so reading goes back to the file again and again.
    VideoStream noise = flatVideo(0, 50, 320, 240);
    // Replaces the flat drawing. The largest sum is about 29 million, well within an int, and the
    // luma alone is 76800 bytes a picture.
    noise.draw = [](int frame, testvideo::Picture& picture) {
        picture.fillLuma([frame](int x, int y) { return uint8_t((x * 7919 + y * 104729 + frame * 31337) % 251); });
    };
    QVERIFY(testvideo::writeVideo(path("interrupt.mkv"), noise));
    const QByteArray file = path("interrupt.mkv").toUtf8();

    VideoReader atOpen;
    // Asks to stop from the first call, so open() itself must give up and report the interrupt.
    atOpen.setInterruptCallback([] { return true; });
    QVERIFY(!atOpen.open(file.constData()));
    QVERIFY(atOpen.wasInterrupted());

    // The callback refers to this variable, so it is declared before the reader and outlives it.
    bool stop = false;
    VideoReader whileReading;
    whileReading.setInterruptCallback([&stop] { return stop; });
    QVERIFY(whileReading.open(file.constData()));
    // A callback that has answered false so far must not count as an interrupt.
    QVERIFY(!whileReading.wasInterrupted());
    QVERIFY(whileReading.readFrame());
    stop = true;
    int more = 0;
    while (whileReading.readFrame())
        ++more;
    // One of the 50 pictures was read before the stop, so 49 further ones would mean that it had
    // no effect.
    QVERIFY(more < 49); // what the library had buffered, not the rest of the file
    QVERIFY(whileReading.wasInterrupted());
}

void TestVideoReader::timesFromTheFirstPicture_data()
{
    QTest::addColumn<QString>("container");
    QTest::addColumn<int>("startFrame");
    QTest::addColumn<double>("soundSeconds"); // 0: no sound track
    // A recorder's second segment starts at 4.08 s (102 pictures at 25 per
    // second); a clock offset puts the start at an hour.
    for (const QString container : {"matroska", "mp4", "mpegts", "nut"}) {
        QTest::newRow(qPrintable(container + ", from 0")) << container << 0 << 0.0;
        QTest::newRow(qPrintable(container + ", second segment")) << container << 102 << 0.0;
        // 3600 * 25 = 90000 pictures put the first one at exactly one hour.
        QTest::newRow(qPrintable(container + ", an hour in")) << container << 3600 * 25 << 0.0;
    }
    // The sound goes on after the last picture. (NUT notes no track's own
    // end: its duration stays the file's.)
    for (const QString container : {"matroska", "mp4"})
        QTest::newRow(qPrintable(container + ", longer sound")) << container << 0 << 6.0;
}

void TestVideoReader::timesFromTheFirstPicture()
{
    QFETCH(QString, container);
    QFETCH(int, startFrame);
    QFETCH(double, soundSeconds);
    VideoStream clip = flatVideo(80, 100);
    clip.codec = QStringLiteral("mpeg4");
    // Shifts the time stamps, counted in pictures, without writing the pictures that would come
    // before: 102 makes the first one 4.08 s.
    clip.framePts = [startFrame](int frame) { return int64_t(startFrame) + frame; };
    const QString file = path(QStringLiteral("offset-%1-%2-%3").arg(container).arg(startFrame).arg(soundSeconds));
    QVector<Stream> streams{Stream::video(clip)};
    if (soundSeconds > 0) {
        AudioStream sound;
        // mp4 gets aac, while the other container keeps the default codec of AudioStream.
        sound.codec = container == "mp4" ? QStringLiteral("aac") : sound.codec;
        sound.sampleRate = 16000;
        // Two seconds longer than the pictures. The duration checked below must still be about 4
        // s, the length of the video and not of the file.
        sound.seconds = soundSeconds;
        streams << Stream::audio(sound);
    }
    QString error;
    QVERIFY2(testvideo::writeVideo(file, streams, container, &error), qPrintable(error));

    VideoReader reader;
    QVERIFY(reader.open(file.toUtf8().constData()));
    // 100 pictures at 25 a second: 4 s, 25 pictures in each of them.
    QVERIFY2(std::abs(reader.duration() - 4.0) < 0.05, qPrintable(QString::number(reader.duration(), 'f', 3)));
    const auto frames = readAll(reader);
    QCOMPARE(int(frames.size()), 100);
    // Times count from the first picture, so a start at 4.08 s or at an hour must read as exactly
    // 0.
    QCOMPARE(frames.front()->time(), 0.0);
    std::vector<int> perSecond;
    for (const auto& frame : frames) {
        // The small addition keeps a picture in its second when rounding puts it just below:
        // 0.99999999 for picture 25 belongs to second 1, not 0.
        const size_t second = size_t(std::floor(frame->time() + 1e-6));
        // Grows when a later second first appears and fills the gap with zeros, so a second
        // without pictures shows as 0, and one picture at 4 s or later as a fifth entry.
        perSecond.resize(std::max(perSecond.size(), second + 1));
        ++perSecond[second];
    }
    QCOMPARE(perSecond, std::vector<int>({25, 25, 25, 25}));
}

void TestVideoReader::secondReadingReadsTheSameFile_data()
{
    QTest::addColumn<QString>("change");
    // What opening the path anew gives after the swap; the second reading must succeed on each row
    // regardless.
    QTest::addColumn<VideoFailure>("freshOpen");
    const VideoFailure none = VideoFailure::None;
    QTest::newRow("unchanged") << "none" << none;
    QTest::newRow("swapped for a named pipe") << "fifo" << VideoFailure::NotRegularFile;
    QTest::newRow("swapped for another video") << "video" << none;
    QTest::newRow("swapped for another video that another reader has open") << "held" << none;
    QTest::newRow("swapped for a named pipe, the first reading closed") << "closed" << VideoFailure::NotRegularFile;
    QTest::newRow("without a first reading") << "alone" << none;
}

// A file swapped between a reading and the next one (linked under another
// name, then renamed over the path, as a script swapping files does): the
// second reading, handed the first one's open file, reads that file, and a
// named pipe at the path holds nothing up. Without a first reading there is
// no file to hand over, and the path is opened.
void TestVideoReader::secondReadingReadsTheSameFile()
{
    QFETCH(QString, change);
    QFETCH(VideoFailure, freshOpen);
    const QString file = path(QStringLiteral("swapped-%1.mkv").arg(change));
    QVERIFY(testvideo::writeVideo(file, flatVideo(70, 6)));
    const QString other = path(QStringLiteral("other-%1.mkv").arg(change));
    // Told apart from the first file by both luma and length: 150 and 3 pictures against 70 and 6.
    QVERIFY(testvideo::writeVideo(other, flatVideo(150, 3)));
    const QByteArray native = QFile::encodeName(file);

    VideoReader first;
    QVERIFY(change == "alone" || first.open(native.constData()));
    // Shared ownership keeps the file open for the second reading even after the first reader has
    // closed; on the "closed" row this is the last one to hold it.
    const std::shared_ptr<ReadOnlyFile> handedOver = first.openedFile();
    QCOMPARE(bool(handedOver), change != "alone");
    // The reader lets go of its share on close(), while the one taken above stays valid.
    if (change == "closed") {
        first.close();
        QVERIFY(!first.openedFile());
    }
    // Nothing is put here for "none" and "alone", so the rename below does not happen and the path
    // keeps its first file.
    const QString staged = path(QStringLiteral("staged-%1").arg(change));
    if (change == "fifo" || change == "closed")
        QVERIFY(fixtures::makeFifo(staged));
    else if (change == "video" || change == "held")
        QVERIFY(::link(QFile::encodeName(other).constData(), QFile::encodeName(staged).constData()) == 0);
    if (QFileInfo::exists(staged))
        QVERIFY(::rename(QFile::encodeName(staged).constData(), native.constData()) == 0);
    // On the "held" row a reader has the replacement open under the same path, which must not lead
    // the second reading to that file.
    VideoReader another;
    if (change == "held")
        QVERIFY(another.open(native.constData()));

    QElapsedTimer timer;
    timer.start();
    VideoReader second;
    // Given the open file, the path goes along as well, but by now it may name something else.
    // Without one, openFile() opens the path itself.
    const bool opened = (handedOver ? second.openFile(handedOver, native.constData()) : second.openFile(native.constData()))
                        && second.openDecoder();
    QCOMPARE(second.failure(), VideoFailure::None);
    QVERIFY(opened);
    const auto frames = readAll(second);
    // Six pictures of luma 70 are those of the first file. A rename takes away the name, and an
    // open file stays readable on POSIX systems.
    QCOMPARE(int(frames.size()), 6);
    QCOMPARE(uniformLuma(*frames.back()), 70);
    // What is at the path now, for a reading of its own.
    VideoReader fresh;
    // A new reader sees the swap: the pipe is refused, the other video opens.
    QCOMPARE(fresh.open(native.constData()), freshOpen == VideoFailure::None);
    QCOMPARE(fresh.failure(), freshOpen);
    QVERIFY(!VideoReader::isStillPicture(native.constData()));
    // Covers the second reading, the fresh open and the still-picture check, each of which could
    // wait on a pipe with no writer.
    QVERIFY2(timer.elapsed() < 10000, "no open may wait");
}

QTEST_APPLESS_MAIN(TestVideoReader)
#include "tst_videoreader.moc"
