// Quick maps (--quick) end to end: made from the key pictures, marked in
// the record and the reports, replaced by a later full run and kept by a
// later quick one; videos whose key pictures do not suit one read in full.
#include "testsupport/batchrun.h"
#include "testsupport/fixtures.h"
#include "testsupport/testvideowriter.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>

namespace {

const QString program = QStringLiteral(STIRGRAM_BATCH_PROGRAM);

constexpr int width = 160;
constexpr int height = 120;
constexpr int rate = 25;

// A recording of 20 s, 25 pictures a second, with a key picture every
// keyInterval pictures: a still textured scene in which a box slides right
// one pixel a picture from 8 s to 13 s.
bool writeRecording(const QString& path, int keyInterval, const QString& codec = QStringLiteral("ffv1"))
{
    testvideo::VideoStream video;
    video.codec = codec;
    video.width = width;
    video.height = height;
    video.frames = 20 * rate;
    video.options = {{QStringLiteral("g"), QString::number(keyInterval)}};
    video.draw = [](int frame, testvideo::Picture& picture) {
        const int left = 10 + std::clamp(frame - 8 * rate, 0, 5 * rate);
        picture.fillLuma([left](int x, int y) {
            if (x >= left && x < left + 16 && y >= 50 && y < 70)
                return uint8_t(220);
            return uint8_t(60 + (x * 7 + y * 3) % 30);
        });
    };
    QString error;
    const bool written = testvideo::writeVideo(path, video, QString(), &error);
    if (!written)
        qWarning("%s", qPrintable(error));
    return written;
}

BatchRun run(const QStringList& arguments, const QString& folder)
{
    return runBatchProgram(program, arguments, folder);
}

QJsonObject firstRecordLine(const QString& recordPath)
{
    const QByteArray bytes = fixtures::readFile(recordPath);
    return QJsonDocument::fromJson(bytes.left(bytes.indexOf('\n'))).object();
}

QJsonObject onlyVideo(const QString& jsonReport)
{
    const QJsonArray videos = QJsonDocument::fromJson(fixtures::readFile(jsonReport)).object().value("videos").toArray();
    return videos.size() == 1 ? videos.first().toObject() : QJsonObject();
}

// The map's tinted (not grey) pixels in rows 44 to 75 (the box's and what
// the smoothing reaches) and elsewhere: the scene is grey, and a pixel with
// events is tinted.
QPair<int, int> tintedInAndOutOfTheBoxRows(const QImage& map)
{
    int inside = 0;
    int outside = 0;
    for (int y = 0; y < map.height(); ++y) {
        for (int x = 0; x < map.width(); ++x) {
            const QRgb pixel = map.pixel(x, y);
            const bool tinted = qRed(pixel) != qGreen(pixel) || qGreen(pixel) != qBlue(pixel);
            (y >= 44 && y < 76 ? inside : outside) += tinted ? 1 : 0;
        }
    }
    return {inside, outside};
}

} // namespace

class TestQuickMaps : public QObject
{
    Q_OBJECT

private slots:
    void quickThenFullThenQuick();
    void readsInFullWhereKeysDoNotSuit_data();
    void readsInFullWhereKeysDoNotSuit();
    void sameMapsWhateverTheDecoders();

private:
    QTemporaryDir dir;
};

void TestQuickMaps::quickThenFullThenQuick()
{
    const QDir work(dir.filePath(QStringLiteral("cycle")));
    QVERIFY(QDir().mkpath(work.path()));
    const QString video = work.filePath(QStringLiteral("cam.mkv"));
    QVERIFY(writeRecording(video, rate));
    const QString maps = work.filePath(QStringLiteral("maps"));
    const QString map = maps + QStringLiteral("/cam.png");
    const QString record = maps + QStringLiteral("/.cam.png.record");
    const QStringList common{"--format", "png", "--timeline", "--output", maps};

    // Quick: the box shows, and the map is marked quick everywhere.
    BatchRun quick = run(common + QStringList{"--quick", "--report", work.filePath("quick.json"), video}, work.path());
    QVERIFY2(quick.exitCode == 0, qPrintable(quick.err));
    QVERIFY2(quick.err.contains(QStringLiteral("quick")), qPrintable(quick.err));
    QVERIFY2(quick.err.contains(QStringLiteral("1 quick map")), qPrintable(quick.err));
    const QImage quickMap(map);
    QVERIFY(!quickMap.isNull());
    const QPair<int, int> tinted = tintedInAndOutOfTheBoxRows(quickMap);
    QVERIFY2(tinted.first > 16 * 20 && tinted.second == 0,
             qPrintable(QStringLiteral("%1 tinted in the box's rows, %2 elsewhere").arg(tinted.first).arg(tinted.second)));
    QJsonObject facts = firstRecordLine(record);
    QCOMPARE(facts.value("quick").toDouble(), 1.0);
    QCOMPARE(facts.value("pairs").toInt(), 19);
    // Motion from the key pair that ends at 9 s to the one that ends at 13 s,
    // each counting for the second before it.
    QCOMPARE(facts.value("first_motion").toInt(), 8);
    QCOMPARE(facts.value("last_motion").toInt(), 12);
    QJsonObject reported = onlyVideo(work.filePath("quick.json"));
    QCOMPARE(reported.value("quick").toDouble(), 1.0);
    QVERIFY(fixtures::readFile(map + QStringLiteral(".timeline.csv")).startsWith("second,"));

    // The page marks its card quick.
    BatchRun page = run(QStringList{"--output", maps, "--report-only", "--report", work.filePath("page.html")},
                        work.path());
    QVERIFY2(page.exitCode == 0, qPrintable(page.err));
    QVERIFY(fixtures::readFile(work.filePath("page.html")).contains("\"quick\":1"));

    // A full run replaces the quick map and clears the mark.
    BatchRun full = run(common + QStringList{"--report", work.filePath("full.csv"), video}, work.path());
    QVERIFY2(full.exitCode == 0, qPrintable(full.err));
    QVERIFY2(full.err.contains(QStringLiteral("quick map")), qPrintable(full.err));
    facts = firstRecordLine(record);
    QVERIFY(!facts.contains("quick"));
    QCOMPARE(facts.value("pairs").toInt(), 20 * rate - 1);
    const QImage fullMap(map);
    QVERIFY(fullMap != quickMap);
    const QList<QByteArray> csv = fixtures::readFile(work.filePath("full.csv")).split('\n');
    const int quickColumn = csv.first().split(',').indexOf("quick");
    QVERIFY(quickColumn >= 0);
    QCOMPARE(csv.value(1).split(',').value(quickColumn), QByteArray());

    // A second quick run keeps the full map.
    BatchRun again = run(common + QStringList{"--quick", video}, work.path());
    QVERIFY2(again.exitCode == 0, qPrintable(again.err));
    QVERIFY2(again.err.contains(QStringLiteral("1 skipped")), qPrintable(again.err));
    QCOMPARE(QImage(map), fullMap);
    QVERIFY(!firstRecordLine(record).contains("quick"));
}

void TestQuickMaps::readsInFullWhereKeysDoNotSuit_data()
{
    QTest::addColumn<int>("keyInterval");
    QTest::addColumn<QString>("codec");
    QTest::addColumn<QString>("reason");

    QTest::newRow("one key picture") << 1000 << QStringLiteral("mpeg4") << "no second key picture in 20 s";
    QTest::newRow("key pictures 12 s apart") << 12 * rate << QStringLiteral("mpeg4") << "key pictures up to 12 s apart";
}

void TestQuickMaps::readsInFullWhereKeysDoNotSuit()
{
    QFETCH(int, keyInterval);
    QFETCH(QString, codec);
    QFETCH(QString, reason);

    const QDir work(dir.filePath(QStringLiteral("full-%1").arg(keyInterval)));
    QVERIFY(QDir().mkpath(work.path()));
    const QString video = work.filePath(QStringLiteral("cam.avi"));
    QVERIFY(writeRecording(video, keyInterval, codec));
    const QString maps = work.filePath(QStringLiteral("maps"));
    BatchRun quick = run({"--quick", "--output", maps, "--report", work.filePath("r.json"), video}, work.path());
    QVERIFY2(quick.exitCode == 0, qPrintable(quick.err));
    QVERIFY2(quick.err.contains(QStringLiteral("read in full: ") + reason), qPrintable(quick.err));
    const QJsonObject facts = firstRecordLine(maps + QStringLiteral("/.cam.jpg.record"));
    QVERIFY(!facts.contains("quick"));
    QCOMPARE(facts.value("pairs").toInt(), 20 * rate - 1);
    const QJsonObject reported = onlyVideo(work.filePath("r.json"));
    QVERIFY(reported.value("quick").isNull());
    QVERIFY2(reported.value("reason").toString().contains(reason), qPrintable(reported.value("reason").toString()));

    // Read in full, it is a full map: a later full run keeps it.
    BatchRun full = run({"--output", maps, video}, work.path());
    QVERIFY2(full.err.contains(QStringLiteral("1 skipped")), qPrintable(full.err));
}

void TestQuickMaps::sameMapsWhateverTheDecoders()
{
    const QDir work(dir.filePath(QStringLiteral("threads")));
    QVERIFY(QDir().mkpath(work.path()));
    const QString video = work.filePath(QStringLiteral("cam.mp4"));
    if (!testvideo::hasEncoder(QStringLiteral("libx264")))
        QSKIP("no libx264 encoder");
    QVERIFY(writeRecording(video, rate, QStringLiteral("libx264")));
    QByteArray first;
    for (const int threads : {1, 2, 4, 7}) {
        const QString maps = work.filePath(QStringLiteral("maps%1").arg(threads));
        BatchRun quick = run({"--quick", "--quiet", "--format", "png", "--decoder-threads", QString::number(threads),
                              "--output", maps, video},
                             work.path());
        QVERIFY2(quick.exitCode == 0, qPrintable(quick.err));
        const QByteArray bytes = fixtures::readFile(maps + QStringLiteral("/cam.png"));
        QVERIFY(!bytes.isEmpty());
        if (first.isEmpty())
            first = bytes;
        QVERIFY2(bytes == first, qPrintable(QStringLiteral("%1 decoder threads").arg(threads)));
    }
}

QTEST_MAIN(TestQuickMaps)
#include "tst_quickmaps.moc"
