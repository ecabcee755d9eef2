/*
 * Checks the reader's key-picture mode against a full reading of the same file. Clips with a known
 * key interval are written in several codecs and containers, then read with one or more decoders,
 * and the pictures that come back must match the full reading at the expected indices in time and
 * luma. The same clips test the key spacing counted from the packets, the survey that looks ahead
 * before reading, and closing while decoders still have work.
 */
#include "testsupport/testvideowriter.h"
#include "testsupport/videoframes.h"
#include "video/videoreader.h"

#include <QTemporaryDir>
#include <QtTest>

#include <cstring>
#include <memory>
#include <vector>

using testvideo::VideoStream;

namespace {

// A picture that differs from every other of the clip: a gradient that
// shifts with the frame and a box that moves across it.
VideoStream movingClip(const QString& codec, int frames, int keyInterval)
{
    VideoStream video;
    video.codec = codec;
    // Motion JPEG gets the full-range variant of 4:2:0, the other codecs the limited-range one.
    video.pixelFormat = codec == QLatin1String("mjpeg") ? QStringLiteral("yuvj420p") : QStringLiteral("yuv420p");
    video.width = 64;
    video.height = 48;
    video.frames = frames;
    // The interval reaches the encoder as its "g" option; an interval of 1 makes each picture a
    // key picture.
    video.options = {{QStringLiteral("g"), QString::number(keyInterval)}};
    if (codec == QLatin1String("libx264")) {
        // Key pictures exactly every keyInterval pictures, none added at
        // scene changes; B-frames, so that the full reading reorders.
        video.options.insert(QStringLiteral("x264-params"),
                             QStringLiteral("scenecut=0:min-keyint=%1:bframes=2").arg(keyInterval));
        video.options.insert(QStringLiteral("preset"), QStringLiteral("ultrafast"));
    }
    video.draw = [](int frame, testvideo::Picture& picture) {
        // The box moves 3 pixels per frame and starts at 45 at most, so its 12 columns stay inside
        // the width of 64. The gradient stays within 20 to 179, which keeps the box at 230
        // distinct from it.
        const int left = (frame * 3) % 48;
        picture.fillLuma([frame, left](int x, int y) {
            if (x >= left && x < left + 12 && y >= 10 && y < 30)
                return uint8_t(230);
            return uint8_t((x * 2 + y * 3 + frame * 5) % 160 + 20);
        });
    };
    return video;
}

// Leaves the reader open, so that callers can still ask it for the key spacing and the failure
// after the last picture.
std::vector<std::unique_ptr<VideoFrame>> readAll(VideoReader& reader)
{
    std::vector<std::unique_ptr<VideoFrame>> frames;
    while (auto frame = reader.readFrame())
        frames.push_back(std::move(frame));
    return frames;
}

} // namespace

class TestKeyPictures : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void keyPicturesOfTheFullReading_data();
    void keyPicturesOfTheFullReading();
    void spacedKeyPictures_data();
    void spacedKeyPictures();
    void keySpacing_data();
    void keySpacing();
    void surveyStopsWhereAsked_data();
    void surveyStopsWhereAsked();
    void closesWithDecodersBusy();

private:
    // Lives as long as the test object, so files written by a _data function are still there for
    // its test.
    QTemporaryDir dir;
    QString path(const QString& name) const { return dir.filePath(name); }
};

void TestKeyPictures::initTestCase()
{
    QVERIFY(dir.isValid());
    VideoReader::setLibraryLog(VideoReader::LibraryLog::Quiet);
}

void TestKeyPictures::keyPicturesOfTheFullReading_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("keyInterval");
    QTest::addColumn<int>("frames");
    QTest::addColumn<int>("decoders");

    struct Clip
    {
        const char* name;
        QString codec;
        QString container;
    };
    const QVector<Clip> clips = {
        {"lossless", QStringLiteral("ffv1"), QStringLiteral("matroska")},
        {"H.264 with B-frames", QStringLiteral("libx264"), QStringLiteral("mp4")},
        {"H.264 in a transport stream", QStringLiteral("libx264"), QStringLiteral("mpegts")},
        {"MPEG-4 in AVI", QStringLiteral("mpeg4"), QStringLiteral("avi")},
    };
    // A key picture every second at 25 pictures a second, and a last one
    // alone near the end.
    const int frames = 80;
    const int keyInterval = 25;
    for (const Clip& clip : clips) {
        // A clip whose encoder is not available adds no rows, and the others still run.
        if (!testvideo::hasEncoder(clip.codec))
            continue;
        // The container name doubles as the file extension, and spaces in the clip's name become
        // underscores: "lossless.matroska".
        const QString file = path(QStringLiteral("%1.%2").arg(QString::fromLatin1(clip.name).replace(' ', '_'), clip.container));
        QString error;
        QVERIFY2(testvideo::writeVideo(file, movingClip(clip.codec, frames, keyInterval), clip.container, &error),
                 qPrintable(error));
        for (const int decoders : {1, 4})
            QTest::newRow(qPrintable(QStringLiteral("%1, %2 decoders").arg(clip.name).arg(decoders)))
                << file << keyInterval << frames << decoders;
    }
}

void TestKeyPictures::keyPicturesOfTheFullReading()
{
    QFETCH(QString, file);
    QFETCH(int, keyInterval);
    QFETCH(int, frames);
    QFETCH(int, decoders);

    VideoReader full;
    QVERIFY(full.open(QFile::encodeName(file).constData()));
    // The reference: every picture in display order, so that the key picture k of the file is
    // found at index k * keyInterval.
    const std::vector<std::unique_ptr<VideoFrame>> every = readAll(full);
    QCOMPARE(int(every.size()), frames);

    VideoReader keys;
    keys.setKeyPicturesOnly(true);
    keys.setDecoderThreads(decoders);
    QVERIFY(keys.open(QFile::encodeName(file).constData()));
    QCOMPARE(keys.width(), full.width());
    QCOMPARE(keys.height(), full.height());
    const std::vector<std::unique_ptr<VideoFrame>> key = readAll(keys);
    QCOMPARE(keys.failure(), VideoFailure::None);
    // Rounds up, because a last group shorter than the interval still begins with a key picture:
    // (80 + 24) / 25 = 4, for the pictures 0, 25, 50 and 75.
    QCOMPARE(int(key.size()), (frames + keyInterval - 1) / keyInterval);
    for (size_t k = 0; k < key.size(); ++k) {
        const VideoFrame& expected = *every[k * keyInterval];
        QCOMPARE(key[k]->time(), expected.time());
        const QString difference = firstLumaDifference(*key[k], expected);
        QVERIFY2(difference.isEmpty(), qPrintable(QStringLiteral("key picture %1 at %2").arg(k).arg(difference)));
    }
    // The packets were all demuxed and looked at.
    QCOMPARE(keys.keySpacing().packets, frames);
    // Key packets are counted while demuxing and pictures come out of the decoders; equal numbers
    // mean that none was lost between the two.
    QCOMPARE(keys.keySpacing().keyPackets, int(key.size()));
    QVERIFY(!keys.readFrame());
}

void TestKeyPictures::spacedKeyPictures_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<double>("spacing");
    QTest::addColumn<QVector<int>>("pictures");
    QTest::addColumn<bool>("intraOnly");
    QTest::addColumn<int>("decoders");

    // Returns the result instead of checking it here, as QVERIFY leaves only the function it
    // stands in. The callers' QVERIFY then ends the whole _data function, with the reason already
    // printed.
    const auto write = [this](const QString& name, const VideoStream& video) {
        QString error;
        const bool written = testvideo::writeVideo(path(name), video, QString(), &error);
        if (!written)
            qWarning("%s", qPrintable(error));
        return written;
    };
    QVERIFY(write(QStringLiteral("spaced.avi"), movingClip(QStringLiteral("mjpeg"), 80, 1)));
    // A key picture every 10 pictures is one every 0.4 s. After the one at 0 s the first at 1 s or
    // later is picture 30 at 1.2 s, then from 2.2 s on picture 60 at 2.4 s; the next would be
    // picture 90, past the end of 80.
    QVERIFY(write(QStringLiteral("spaced.mp4"), movingClip(QStringLiteral("libx264"), 80, 10)));
    QVERIFY(write(QStringLiteral("spaced.mkv"), movingClip(QStringLiteral("ffv1"), 80, 25)));
    for (const int decoders : {1, 3}) {
        const QString of = QStringLiteral(", %1 decoders").arg(decoders);
        QTest::newRow(qPrintable("Motion JPEG, a picture a second" + of))
            << path("spaced.avi") << 1.0 << QVector<int>{0, 25, 50, 75} << true << decoders;
        // Key pictures every 0.4 s: the first at or after each second since
        // the one before.
        QTest::newRow(qPrintable("H.264, a key picture every 0.4 s, one a second" + of))
            << path("spaced.mp4") << 1.0 << QVector<int>{0, 30, 60} << false << decoders;
        // Key pictures a second apart already satisfy a spacing of half a second, so none is left
        // out and nothing is added between them.
        QTest::newRow(qPrintable("key pictures further apart than the spacing" + of))
            << path("spaced.mkv") << 0.5 << QVector<int>{0, 25, 50, 75} << false << decoders;
    }
}

void TestKeyPictures::spacedKeyPictures()
{
    QFETCH(QString, file);
    QFETCH(double, spacing);
    QFETCH(QVector<int>, pictures);
    QFETCH(bool, intraOnly);
    QFETCH(int, decoders);

    VideoReader full;
    QVERIFY(full.open(QFile::encodeName(file).constData()));
    const std::vector<std::unique_ptr<VideoFrame>> every = readAll(full);
    // Asked after the full reading. The ffv1 clip counts as not intra-only here, since it was
    // written with a key interval of 25.
    QCOMPARE(full.isIntraOnly(), intraOnly);

    VideoReader keys;
    keys.setKeyPicturesOnly(true);
    keys.setKeyPictureSpacing(spacing);
    keys.setDecoderThreads(decoders);
    QVERIFY(keys.open(QFile::encodeName(file).constData()));
    const std::vector<std::unique_ptr<VideoFrame>> spaced = readAll(keys);
    QCOMPARE(int(spaced.size()), pictures.size());
    for (int k = 0; k < pictures.size(); ++k) {
        // The table holds indices into the full reading, so time and luma are both compared with
        // the picture that was meant.
        const VideoFrame& expected = *every[size_t(pictures[k])];
        QCOMPARE(spaced[size_t(k)]->time(), expected.time());
        const QString difference = firstLumaDifference(*spaced[size_t(k)], expected);
        QVERIFY2(difference.isEmpty(), qPrintable(QStringLiteral("picture %1 at %2").arg(k).arg(difference)));
    }
    // The spacing of the file is told whole.
    QCOMPARE(keys.keySpacing().keyPackets, full.keySpacing().keyPackets);
}

void TestKeyPictures::keySpacing_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("keyPictures");
    QTest::addColumn<double>("meanGap");
    QTest::addColumn<double>("longestWithoutKey");
    QTest::addColumn<bool>("everyPictureKey");

    const auto write = [this](const QString& name, const VideoStream& video) {
        QString error;
        const bool written = testvideo::writeVideo(path(name), video, QString(), &error);
        if (!written)
            qWarning("%s", qPrintable(error));
        return written;
    };
    // 100 pictures at 25 a second: the last at 3.96 s.
    QVERIFY(write(QStringLiteral("everysecond.mkv"), movingClip(QStringLiteral("ffv1"), 100, 25)));
    // Key pictures at 0, 1, 2 and 3 s. The stretch from the last one to the end is 0.96 s and does
    // not exceed the gaps.
    QTest::newRow("a key picture every second") << path("everysecond.mkv") << 4 << 1.0 << 1.0 << false;
    QVERIFY(write(QStringLiteral("everytwoseconds.mp4"), movingClip(QStringLiteral("libx264"), 100, 50)));
    // Two key pictures give a single gap of 2 s; the 1.96 s after the second stay just below it.
    QTest::newRow("H.264, every two seconds") << path("everytwoseconds.mp4") << 2 << 2.0 << 2.0 << false;
    QVERIFY(write(QStringLiteral("onekey.avi"), movingClip(QStringLiteral("mpeg4"), 100, 600)));
    // An interval of 600 leaves the first picture as the sole key picture. Without a second one
    // there is no gap to average, so the mean is 0, and the longest stretch runs to the last
    // picture at 3.96 s.
    QTest::newRow("one key picture") << path("onekey.avi") << 1 << 0.0 << 3.96 << false;
    QVERIFY(write(QStringLiteral("motionjpeg.avi"), movingClip(QStringLiteral("mjpeg"), 20, 1)));
    QTest::newRow("motion JPEG, every picture a key") << path("motionjpeg.avi") << 20 << 0.04 << 0.04 << true;
}

void TestKeyPictures::keySpacing()
{
    QFETCH(QString, file);
    QFETCH(int, keyPictures);
    QFETCH(double, meanGap);
    QFETCH(double, longestWithoutKey);
    QFETCH(bool, everyPictureKey);

    // Both readings see the same packets.
    for (const bool keysOnly : {false, true}) {
        VideoReader reader;
        reader.setKeyPicturesOnly(keysOnly);
        QVERIFY(reader.open(QFile::encodeName(file).constData()));
        // Opening alone counts no packets, whatever the library reads to find the streams.
        QCOMPARE(reader.keySpacing().packets, 0);
        const std::vector<std::unique_ptr<VideoFrame>> pictures = readAll(reader);
        const KeySpacing spacing = reader.keySpacing();
        QCOMPARE(spacing.keyPackets, keyPictures);
        // The gaps come from time stamps in floating point, so they are compared within a margin
        // and not for equality.
        QVERIFY2(qAbs(spacing.meanKeyGap() - meanGap) < 1e-6, qPrintable(QString::number(spacing.meanKeyGap())));
        QVERIFY2(qAbs(spacing.longestWithoutKey() - longestWithoutKey) < 1e-6,
                 qPrintable(QString::number(spacing.longestWithoutKey())));
        QCOMPARE(spacing.everyPictureKey(), everyPictureKey);
        // The full reading hands out the other pictures too, so the count is compared just for the
        // key-pictures reading.
        if (keysOnly)
            QCOMPARE(int(pictures.size()), keyPictures);
    }
}

void TestKeyPictures::surveyStopsWhereAsked_data()
{
    QTest::addColumn<double>("seconds");
    QTest::addColumn<int>("keyPictures");
    QTest::addColumn<int>("packets");
    QTest::addColumn<int>("keyPackets");

    // Pictures at 0.04 s steps: a span of 5 s is reached at the picture of
    // 5 s, the 126th; three key pictures once the one of 2 s is demuxed.
    QTest::newRow("first five seconds") << 5.0 << 100 << 126 << 6;
    // The third key picture is picture 50, the 51st packet. In the row above, the key pictures 0,
    // 25 and so on up to 125 make six.
    QTest::newRow("first three key pictures") << 100.0 << 3 << 51 << 3;
    // Neither limit is reached: the video has 40 key pictures in 40 s, so the survey runs to the
    // end.
    QTest::newRow("the whole video") << 1000.0 << 100 << 1000 << 40;
}

void TestKeyPictures::surveyStopsWhereAsked()
{
    QFETCH(double, seconds);
    QFETCH(int, keyPictures);
    QFETCH(int, packets);
    QFETCH(int, keyPackets);

    const QString file = path(QStringLiteral("forty.mkv"));
    // The first row to run writes the file and the later ones reuse it, as 1000 pictures are
    // needed but do not change between rows.
    if (!QFileInfo::exists(file)) {
        VideoStream video = movingClip(QStringLiteral("ffv1"), 1000, 25);
        video.width = 32;
        video.height = 24;
        QVERIFY(testvideo::writeVideo(file, video));
    }
    VideoReader reader;
    reader.setKeyPicturesOnly(true);
    reader.setDecoderThreads(3);
    QVERIFY(reader.open(QFile::encodeName(file).constData()));
    // Stops at whichever limit comes first, the time span or the number of key pictures.
    const KeySpacing surveyed = reader.surveyKeySpacing(seconds, keyPictures);
    QCOMPARE(surveyed.packets, packets);
    QCOMPARE(surveyed.keyPackets, keyPackets);
    QCOMPARE(surveyed.meanKeyGap(), 1.0);

    // Nothing surveyed is lost to the reading.
    const std::vector<std::unique_ptr<VideoFrame>> pictures = readAll(reader);
    // A key picture every 25 pictures at 25 a second puts key picture k at exactly k seconds, and
    // the list must start at 0 even though the survey has been past it.
    QCOMPARE(int(pictures.size()), 40);
    for (size_t k = 0; k < pictures.size(); ++k)
        QCOMPARE(pictures[k]->time(), double(k));
    // The total is 1000 after each survey, so packets looked at ahead are not counted a second
    // time when they are read.
    QCOMPARE(reader.keySpacing().packets, 1000);
}

void TestKeyPictures::closesWithDecodersBusy()
{
    const QString file = path(QStringLiteral("busy.mkv"));
    // 200 pictures with a key picture every 5 make 40; two are read below, which leaves the four
    // decoders plenty to do when the reader closes.
    QVERIFY(testvideo::writeVideo(file, movingClip(QStringLiteral("ffv1"), 200, 5)));
    std::unique_ptr<VideoFrame> kept;
    {
        VideoReader reader;
        reader.setKeyPicturesOnly(true);
        reader.setDecoderThreads(4);
        QVERIFY(reader.open(QFile::encodeName(file).constData()));
        kept = reader.readFrame();
        QVERIFY(reader.readFrame());
        // Closed with packets queued and being decoded; the picture handed
        // out outlives its decoder.
        reader.close();
        QVERIFY(!reader.readFrame());
    }
    QVERIFY(kept);
    QCOMPARE(kept->time(), 0.0);
    // Row 20, column 5 lies in the box of the first picture, which covers columns 0 to 11 and rows
    // 10 to 29. ffv1 is lossless, so the value must be exactly 230.
    QCOMPARE(int(kept->data()[kept->lineSize() * 20 + 5]), 230);
}

QTEST_APPLESS_MAIN(TestKeyPictures)
#include "tst_keypictures.moc"
