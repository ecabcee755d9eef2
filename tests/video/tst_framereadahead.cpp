/*
 * Checks that FrameReadAhead hands out the pictures and file positions that reading a VideoReader
 * directly gives, for depths from none to more than the video holds. The direct reading is
 * recorded first and the read-ahead one is compared with it as a whole. A last test stops the
 * reading midway and goes on with the reader itself.
 */
#include "testsupport/fixtures.h"
#include "video/framereadahead.h"
#include "video/videoreader.h"

#include <QCryptographicHash>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// The brightness plane of a picture, row by row without padding.
QByteArray lumaOf(const VideoFrame& frame)
{
    // Takes width() bytes of each lineSize() row, as the padding may differ between two decodings.
    // What is returned is the MD5 digest of the plane, enough to compare for equality.
    QByteArray bytes;
    for (int y = 0; y < frame.height(); ++y)
        bytes.append(reinterpret_cast<const char*>(frame.data() + y * frame.lineSize()), frame.width());
    return QCryptographicHash::hash(bytes, QCryptographicHash::Md5);
}

// Holds one position more than pictures: the last is the position once the end was reached, 41 for
// the 40 pictures here.
struct Sequence
{
    QVector<QByteArray> pictures;
    QVector<qint64> positions;
};

} // namespace

class TestFrameReadAhead : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void sameAsReadingDirectly_data();
    void sameAsReadingDirectly();
    void stopDropsWhatWasReadAhead();

private:
    QTemporaryDir dir;
    QString video;
};

void TestFrameReadAhead::initTestCase()
{
    QVERIFY(dir.isValid());
    VideoReader::setLibraryLog(VideoReader::LibraryLog::Quiet);
    // A distinct picture per frame, so that order and loss both show.
    video = fixtures::lumaVideo(QDir(dir.path()), QStringLiteral("clip.mkv"), 40, 32, 24,
                                [](int frame, int x, int y) { return uint8_t((frame * 5 + x + y) % 250); },
                                QStringLiteral("yuv420p"));
    QVERIFY(!video.isEmpty());
}

void TestFrameReadAhead::sameAsReadingDirectly_data()
{
    QTest::addColumn<int>("depth");
    QTest::newRow("no thread") << 0;
    QTest::newRow("one ahead") << 1;
    QTest::newRow("four ahead") << 4;
    // As deep as small pictures are read ahead.
    QTest::newRow("sixteen ahead") << 16;
    QTest::newRow("more than the video") << 100;
}

void TestFrameReadAhead::sameAsReadingDirectly()
{
    QFETCH(int, depth);
    Sequence direct;
    {
        VideoReader reader;
        QVERIFY(reader.open(video.toUtf8().constData()));
        while (std::unique_ptr<VideoFrame> frame = reader.readFrame()) {
            direct.pictures << lumaOf(*frame);
            direct.positions << reader.position();
        }
        direct.positions << reader.position();
    }
    QCOMPARE(direct.pictures.size(), 40);

    VideoReader reader;
    QVERIFY(reader.open(video.toUtf8().constData()));
    Sequence ahead;
    {
        // The block ends the read-ahead before the reader it works on is closed below.
        FrameReadAhead frames(reader, depth);
        // A value the direct reading does not record, so a next() that left the position unset
        // would show in the comparison.
        qint64 position = -2;
        while (std::unique_ptr<VideoFrame> frame = frames.next(&position)) {
            ahead.pictures << lumaOf(*frame);
            ahead.positions << position;
        }
        ahead.positions << position;
        // The end stays the end.
        QVERIFY(!frames.next(&position));
        QCOMPARE(position, ahead.positions.last());
    }
    reader.close();
    QCOMPARE(ahead.pictures, direct.pictures);
    QCOMPARE(ahead.positions, direct.positions);
}

void TestFrameReadAhead::stopDropsWhatWasReadAhead()
{
    VideoReader reader;
    QVERIFY(reader.open(video.toUtf8().constData()));
    FrameReadAhead frames(reader, 8);
    qint64 position = 0;
    QVERIFY(frames.next(&position));
    frames.stop();
    QVERIFY(!frames.next(&position));
    // The reader is the caller's again: it goes on after what the thread
    // read, however far that was.
    int left = 0;
    while (reader.readFrame())
        ++left;
    // One of the 40 pictures went to next(), so at most 39 remain. How many fewer depends on how
    // far the thread got, hence a bound and no exact number.
    QVERIFY2(left <= 39, qPrintable(QString::number(left)));
    reader.close();
}

QTEST_APPLESS_MAIN(TestFrameReadAhead)
#include "tst_framereadahead.moc"
