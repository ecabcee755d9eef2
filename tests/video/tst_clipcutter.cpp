/*
 * Checks that ClipCutter takes a range of time out of a video without encoding it again. The tests
 * write a synthetic video, open it with the cutter and ask for clips: of a whole file, of damaged
 * files and of impossible ranges. The video has 25 pictures a second and a key picture on each
 * whole second, so times can be turned into picture numbers and compared exactly. Clip bytes go to
 * a file through FileClipOutput or to memory through ClipBuffer. The cutter must be opened before
 * it cuts, and the file writer is committed after the cut and before the clip is read.
 */
#include "platform/safefile.h"
#include "testsupport/damage.h"
#include "testsupport/testvideowriter.h"
#include "testsupport/videoframes.h"
#include "video/clipcutter.h"
#include "video/videoreader.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <memory>
#include <vector>

using testvideo::Stream;
using testvideo::VideoStream;

namespace {

constexpr int fps = 25;

// Ten seconds with a key picture every second, each picture unlike any
// other: a gradient that shifts with the frame and a moving box.
VideoStream movingVideo(const QString& codec)
{
    VideoStream video;
    video.codec = codec;
    video.width = 64;
    video.height = 48;
    video.fps = fps;
    // These are 250 pictures, the first at 0 s and the last at 249 / 25 = 9.96 s, which is why the
    // expected ends below stop at 9.96 and not at 10.
    video.frames = 10 * fps;
    video.options = {{QStringLiteral("g"), QString::number(fps)}};
    if (codec == QLatin1String("libx264")) {
        // Key pictures exactly each second; B-frames, so that packets are
        // reordered.
        video.options.insert(QStringLiteral("x264-params"),
                             QStringLiteral("scenecut=0:min-keyint=%1:bframes=2").arg(fps));
        video.options.insert(QStringLiteral("preset"), QStringLiteral("ultrafast"));
    }
    video.draw = [](int frame, testvideo::Picture& picture) {
        // The box moves 3 pixels a frame and its left edge is at most 45, so its 12 columns always
        // fit the width of 64. The gradient stays between 20 and 179, so the box at 230 stands out
        // from it.
        const int left = (frame * 3) % 48;
        picture.fillLuma([frame, left](int x, int y) {
            if (x >= left && x < left + 12 && y >= 10 && y < 30)
                return uint8_t(230);
            return uint8_t((x * 2 + y * 3 + frame * 5) % 160 + 20);
        });
    };
    return video;
}

// A clip's bytes into a file that is written as the maps are.
class FileClipOutput : public ClipOutput
{
public:
    // Keeps only a reference, so the writer must outlive this object. Committing is left to the
    // caller, who knows whether the cut succeeded.
    explicit FileClipOutput(SafeFileWriter& writer) : writer(writer) {}
    bool writeAt(int64_t offset, const uint8_t* data, int size) override
    {
        // The offset is passed on because containers such as MP4 and AVI go back to fill in sizes
        // near their start. A failed write is reported to the cutter through the return value.
        return writer.writeAt(offset, reinterpret_cast<const char*>(data), size);
    }

private:
    SafeFileWriter& writer;
};

// Rounds to the nearest picture, since times read from a container are seldom exact: 3.9999 s
// gives 99.9975 and so picture 100, where cutting off the fraction would give 99.
int frameIndex(double seconds)
{
    return int(std::lround(seconds * fps));
}

} // namespace

class TestClipCutter : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void clipHasTheOriginalsPictures_data();
    void clipHasTheOriginalsPictures();
    void damagedVideoFailsWithItsReason_data();
    void damagedVideoFailsWithItsReason();
    void rangeOutsideTheVideoFails();

private:
    QTemporaryDir dir;
    QString path(const QString& name) const { return dir.filePath(name); }
};

void TestClipCutter::initTestCase()
{
    QVERIFY(dir.isValid());
    VideoReader::setLibraryLog(VideoReader::LibraryLog::Quiet);
}

void TestClipCutter::clipHasTheOriginalsPictures_data()
{
    QTest::addColumn<QString>("codec");
    QTest::addColumn<QString>("audio");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("container");
    QTest::addColumn<QString>("clipContainer");
    QTest::addColumn<QByteArray>("suffix");
    QTest::addColumn<int>("streams");
    QTest::addColumn<double>("start");
    QTest::addColumn<double>("end");
    QTest::addColumn<double>("margin");

    QTest::newRow("MPEG-4 in AVI") << "mpeg4" << "" << "m.avi" << "avi" << "avi" << QByteArray("avi") << 1 << 3.4
                                   << 5.2 << 0.5;
    QTest::newRow("MPEG-4 in AVI, with PCM sound") << "mpeg4" << "pcm_s16le" << "ms.avi" << "avi" << "avi"
                                                   << QByteArray("avi") << 2 << 3.4 << 5.2 << 0.5;
    // The margin reaches back to 0.2 - 1.0 = -0.8 s, so the wanted start is held at 0.
    QTest::newRow("MPEG-4 in MP4, from the start") << "mpeg4" << "" << "m.mp4" << "mp4" << "mp4" << QByteArray("mp4")
                                                   << 1 << 0.2 << 1.5 << 1.0;
    // Start and end fall on the same key picture with no margin. The clip must begin with that
    // very picture and not with the key picture a second earlier.
    QTest::newRow("MPEG-4 in Matroska, on a key picture") << "mpeg4" << "" << "m.mkv" << "matroska" << "matroska"
                                                          << QByteArray("mkv") << 1 << 4.0 << 4.0 << 0.0;
    // The suffix .bin names no container, and the clip is expected in Matroska although the source
    // is an MP4.
    QTest::newRow("MPEG-4 in MP4 named .bin: Matroska")
        << "mpeg4" << "" << "m.bin" << "mp4" << "matroska" << QByteArray("mkv") << 1 << 6.1 << 8.3 << 0.3;
    // The end with its margin is 11.96 s, beyond the last picture, so the clip is expected to run
    // up to 9.96 s.
    QTest::newRow("MPEG-4 to the end") << "mpeg4" << "" << "end.mkv" << "matroska" << "matroska" << QByteArray("mkv")
                                       << 1 << 8.5 << 9.96 << 2.0;
    // Not each build of the encoding library has this encoder, so the H.264 rows exist only where
    // their source video can be written.
    if (testvideo::hasEncoder(QStringLiteral("libx264"))) {
        QTest::newRow("H.264 with B-frames in MP4") << "libx264" << "" << "h.mp4" << "mp4" << "mp4"
                                                    << QByteArray("mp4") << 1 << 3.4 << 5.2 << 0.5;
        QTest::newRow("H.264 in MP4, with AAC sound") << "libx264" << "aac" << "ha.mp4" << "mp4" << "mp4"
                                                      << QByteArray("mp4") << 2 << 2.5 << 7.3 << 0.2;
        QTest::newRow("H.264 with B-frames in Matroska") << "libx264" << "" << "h.mkv" << "matroska" << "matroska"
                                                         << QByteArray("mkv") << 1 << 1.1 << 2.05 << 0.5;
        QTest::newRow("H.264 in a transport stream") << "libx264" << "" << "h.ts" << "mpegts" << "mpegts"
                                                     << QByteArray("ts") << 1 << 5.5 << 6.5 << 0.5;
    }
}

void TestClipCutter::clipHasTheOriginalsPictures()
{
    QFETCH(QString, codec);
    QFETCH(QString, audio);
    QFETCH(QString, file);
    QFETCH(QString, container);
    QFETCH(QString, clipContainer);
    QFETCH(QByteArray, suffix);
    QFETCH(int, streams);
    QFETCH(double, start);
    QFETCH(double, end);
    QFETCH(double, margin);

    QVector<Stream> written{Stream::video(movingVideo(codec))};
    if (!audio.isEmpty()) {
        testvideo::AudioStream sound;
        sound.codec = audio;
        sound.sampleRate = audio == QLatin1String("aac") ? 44100 : 8000;
        sound.seconds = 10;
        written << Stream::audio(sound);
    }
    QString error;
    QVERIFY2(testvideo::writeVideo(path(file), written, container, &error), qPrintable(error));

    ClipCutter cutter;
    QVERIFY2(cutter.open(QFile::encodeName(path(file))), qPrintable(cutter.failureText()));
    // These three are known as soon as the file is open. The suffix is needed before the cut, as
    // it becomes part of the clip's name.
    QCOMPARE(cutter.container(), clipContainer);
    QCOMPARE(cutter.suffix(), suffix);
    QCOMPARE(cutter.clipStreams(), streams);
    // Written as the maps are, into a folder made on the way.
    const QByteArray clipName = "clips/" + QFile::encodeName(file) + ".clip." + suffix;
    SafeWrite started = SafeWrite::Failed;
    std::unique_ptr<SafeFileWriter> writer =
        SafeFileWriter::start(QFile::encodeName(dir.path()), clipName, false, &started, &error);
    QVERIFY2(writer, qPrintable(error));
    FileClipOutput output(*writer);
    ClipFacts facts;
    QVERIFY2(cutter.cut(ClipRange{start, end, margin}, output, &facts), qPrintable(cutter.failureText()));
    // The commit has to come after the last byte of the cut, and everything below reads the
    // finished file.
    QCOMPARE(writer->commit(&error), SafeWrite::Written);
    QCOMPARE(facts.streams, streams);
    const QString clipPath = path(QString::fromUtf8(clipName));
    // The same clip again in memory (the same size: Matroska gives each
    // file a random identifier).
    ClipBuffer again;
    QVERIFY2(cutter.cut(ClipRange{start, end, margin}, again), qPrintable(cutter.failureText()));
    QCOMPARE(QFileInfo(clipPath).size(), qint64(again.bytes().size()));

    // From a key picture at or before the start to the last picture at or
    // after the end, the key pictures falling on whole seconds.
    const double firstWanted = std::max(0.0, start - margin);
    const double lastWanted = std::min(end + margin, (10 * fps - 1) / double(fps));
    QVERIFY2(facts.firstPicture <= firstWanted + 1e-9, qPrintable(QString::number(facts.firstPicture)));
    // Key pictures are a second apart, so the right one lies less than a second before the wanted
    // start. For 3.4 s with a margin of 0.5 the wanted start is 2.9 s, and together with the next
    // check only 2.0 s, picture 50, is accepted.
    QVERIFY2(facts.firstPicture > firstWanted - 1, qPrintable(QString::number(facts.firstPicture)));
    QCOMPARE(frameIndex(facts.firstPicture) % fps, 0);
    // The last picture may fall short of the wanted end by less than one picture. For 5.2 s with a
    // margin of 0.5 the limit is 5.7 - 0.04 = 5.66 s, so picture 142 at 5.68 s passes and 141 at
    // 5.64 s does not.
    QVERIFY2(facts.lastPicture >= lastWanted - 1.0 / fps + 1e-9, qPrintable(QString::number(facts.lastPicture)));
    QVERIFY2(facts.lastPicture >= end - 1e-9, qPrintable(QString::number(facts.lastPicture)));

    const auto original = readAllFrames(path(file));
    QCOMPARE(int(original.size()), 10 * fps);
    const auto pictures = readAllFrames(clipPath);
    const int first = frameIndex(facts.firstPicture);
    const int last = frameIndex(facts.lastPicture);
    // Both ends belong to the clip: pictures 50 to 142 are 142 - 50 + 1 = 93. A lost or doubled
    // picture shows here even if the samples below agree.
    QCOMPARE(int(pictures.size()), last - first + 1);
    // The clip starts with a key picture, at its time 0.
    const auto keys = readAllFrames(clipPath, true);
    QVERIFY(!keys.empty());
    QCOMPARE(frameIndex(keys.front()->time()), 0);
    QCOMPARE(frameIndex(pictures.front()->time()), 0);
    // The same pictures, to the pixel: nothing was encoded again.
    for (const int at : {0, int(pictures.size()) / 2, int(pictures.size()) - 1}) {
        // The clip counts its time from 0, so picture at of the clip has to match picture first +
        // at of the original.
        const VideoFrame& picture = *pictures[size_t(at)];
        QCOMPARE(frameIndex(picture.time()), at);
        const QString difference = firstLumaDifference(picture, *original[size_t(first + at)]);
        QVERIFY2(difference.isEmpty(), qPrintable(QStringLiteral("picture %1: %2").arg(at).arg(difference)));
    }

    // In the container named.
    QFile written2(clipPath);
    QVERIFY(written2.open(QIODevice::ReadOnly));
    // Twelve bytes are enough for the longest check: an AVI file has RIFF at its start and its
    // type in bytes 8 to 11, while an MP4 names its first box in bytes 4 to 7.
    const QByteArray head = written2.read(12);
    if (clipContainer == QLatin1String("mp4"))
        QCOMPARE(head.mid(4, 4), QByteArray("ftyp"));
    else if (clipContainer == QLatin1String("matroska"))
        QCOMPARE(head.left(4), QByteArray("\x1a\x45\xdf\xa3"));
    else if (clipContainer == QLatin1String("avi"))
        QVERIFY(head.startsWith("RIFF") && head.mid(8, 4) == "AVI ");
    else if (clipContainer == QLatin1String("mpegts"))
        QCOMPARE(head.at(0), '\x47');
}

void TestClipCutter::damagedVideoFailsWithItsReason_data()
{
    QTest::addColumn<QString>("container");
    QTest::addColumn<int>("damage");
    // 0: cut in half, 1: bytes overwritten in the middle, 2: no AVI index, 3: not a video
    QTest::newRow("AVI cut in half") << "avi" << 0;
    QTest::newRow("AVI overwritten in the middle") << "avi" << 1;
    QTest::newRow("AVI without its index") << "avi" << 2;
    QTest::newRow("Matroska cut in half") << "matroska" << 0;
    QTest::newRow("Matroska overwritten in the middle") << "matroska" << 1;
    QTest::newRow("MP4 cut in half") << "mp4" << 0;
    QTest::newRow("MP4 overwritten in the middle") << "mp4" << 1;
    QTest::newRow("not a video") << "mp4" << 3;
}

void TestClipCutter::damagedVideoFailsWithItsReason()
{
    QFETCH(QString, container);
    QFETCH(int, damage);
    const QString whole = path("whole." + container);
    QString error;
    QVERIFY2(testvideo::writeVideo(whole, movingVideo(QStringLiteral("mpeg4")), container, &error), qPrintable(error));
    QFile file(whole);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    QByteArray damaged;
    switch (damage) {
    case 0: damaged = damage::truncated(bytes, bytes.size() / 2); break;
    case 1: damaged = damage::overwritten(bytes, bytes.size() / 2, 4000); break;
    case 2: damaged = damage::withoutAviIndex(bytes); break;
    default: damaged = QByteArray(20000, 'x'); break;
    }
    // An empty file would fail to open and let the row pass without having tried the damage it is
    // meant for.
    QVERIFY(!damaged.isEmpty());
    const QString broken = path("broken." + container);
    QFile out(broken);
    // Rows with the same container reuse this name. Without truncation a shorter file would keep
    // the tail of the longer one before it.
    QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(out.write(damaged), qint64(damaged.size()));
    // Closing flushes what is still buffered, so the cutter, which opens the file by name, sees
    // all of it.
    out.close();

    // Each cut either gives a clip that decodes or fails with a reason.
    ClipCutter cutter;
    if (!cutter.open(QFile::encodeName(broken))) {
        QVERIFY(!cutter.failureText().isEmpty());
        return;
    }
    // The ranges lie before, around and after the middle of the ten seconds, near which files are
    // cut or overwritten. One cutter serves all three, so a failed cut must leave it able to
    // handle the next.
    for (const ClipRange range : {ClipRange{1, 2, 0.5}, ClipRange{4.5, 6, 0.5}, ClipRange{8, 9.9, 1}}) {
        ClipBuffer clip;
        ClipFacts facts;
        if (!cutter.cut(range, clip, &facts)) {
            QVERIFY(!cutter.failureText().isEmpty());
            continue;
        }
        // A cut that reports success must have delivered pictures. An empty clip has to be
        // reported as a failure instead.
        QVERIFY(facts.videoPackets > 0);
        QVERIFY(facts.firstPicture <= facts.lastPicture);
    }
}

void TestClipCutter::rangeOutsideTheVideoFails()
{
    QString error;
    QVERIFY2(testvideo::writeVideo(path("range.mkv"), movingVideo(QStringLiteral("mpeg4")), "matroska", &error),
             qPrintable(error));
    ClipCutter cutter;
    QVERIFY2(cutter.open(QFile::encodeName(path("range.mkv"))), qPrintable(cutter.failureText()));
    ClipBuffer clip;
    QVERIFY(!cutter.cut(ClipRange{5, 4, 0}, clip));
    QVERIFY(!cutter.failureText().isEmpty());
    // Comparisons with NaN are false, so a test for a start after the end would not catch this
    // range by itself.
    QVERIFY(!cutter.cut(ClipRange{std::nan(""), 4, 0}, clip));
    QVERIFY(!cutter.cut(ClipRange{1, 2, -1}, clip));
    // This range is well formed and merely lies past the last picture at 9.96 s. The exact text is
    // compared to make sure the reason belongs to this cut and is not left over from the refusals
    // before it.
    QVERIFY(!cutter.cut(ClipRange{30, 40, 0}, clip));
    QCOMPARE(cutter.failureText(), QStringLiteral("no picture in the range"));

    ClipCutter unopened;
    // Cutting without an open file must come back as an ordinary failure.
    QVERIFY(!unopened.cut(ClipRange{1, 2, 0}, clip));
    QVERIFY(!unopened.open(QFile::encodeName(path("missing.mkv"))));
    QVERIFY(!unopened.failureText().isEmpty());
}

QTEST_APPLESS_MAIN(TestClipCutter)
#include "tst_clipcutter.moc"
