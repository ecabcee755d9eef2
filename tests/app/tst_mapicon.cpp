/*
 * Checks the icon and saved picture of a list entry: black while the entry has no map, then the
 * map fitted into a thumbnail. Entries run through runOnPool and are read back on the test's
 * thread through their decoration role and mapImageCopy. Expected pictures are built by a separate
 * path, from a plain black image, drawFitted, a directly run AnalysisJob or an ordinary thumbnail
 * icon, and must match exactly. The tests share only the temporary folder, where the videos are
 * made.
 */
#include "testsupport/fixtures.h"
#include "analysis/analysissettings.h"

#include "app/compactmap.h"
#include "app/entryicon.h"
#include "app/stirgram.h"
#include "presentation/mapexport.h"
#include "presentation/maprenderer.h"
#include "video/videoreader.h"

#include <QApplication>
#include <QFile>
#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QtTest>

#include <memory>
#include <vector>

namespace {

// Asks for the icon through the item's data, as a list view does. The conversion matters because
// QImage's comparison also demands equal formats, and a pixmap may come back in another one.
QImage iconImage(const Stirgram& job, QIcon::Mode mode)
{
    const QIcon icon = job.data(Qt::DecorationRole).value<QIcon>();
    return icon.pixmap(windowSettings().thumbnailSize, mode, QIcon::Off).toImage().convertToFormat(QImage::Format_RGB888);
}

QImage blackThumbnail()
{
    // A new QImage has uninitialised pixels, so the fill is what makes comparisons with it
    // repeatable.
    QImage image(windowSettings().thumbnailSize, QImage::Format_RGB888);
    image.fill(Qt::black);
    return image;
}

// Runs the job on a pool thread, as the window does, and delivers the
// refreshes it queued for the entry.
void runOnPool(Stirgram& job)
{
    QThreadPool pool;
    // Callers keep the job on the stack. With auto-delete on, the pool would delete it after the
    // run, and it would be destroyed twice.
    job.setAutoDelete(false);
    pool.start(&job);
    pool.waitForDone();
    // Refreshes sent from the pool thread wait in this thread's event queue. Without this call the
    // entry would still show its waiting text and icon.
    QCoreApplication::processEvents();
}

} // namespace

// Qt Test runs initTestCase first, then the other slots in the order declared. A slot ending in
// _data fills the rows for the test of the same name.
class TestMapIcon : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void newJobShowsBlackThumbnail();
    void unopenedJobKeepsBlackThumbnailAndNoMap();
    void finishedJobShowsItsMapInBothModes();
    void finishedEntrySavesTheMapItsJobMade_data();
    void finishedEntrySavesTheMapItsJobMade();
    void finishedIconPaintsAsItsThumbnail_data();
    void finishedIconPaintsAsItsThumbnail();
    void entriesWithoutMapShareOnePicture();

private:
    // Deletes the folder and the videos in it when the test object is destroyed.
    QTemporaryDir dir;
};

void TestMapIcon::initTestCase()
{
    QVERIFY(dir.isValid());
    VideoReader::setLibraryLog(VideoReader::LibraryLog::Quiet);
}

void TestMapIcon::newJobShowsBlackThumbnail()
{
    Stirgram job(dir.filePath(QStringLiteral("later.mkv")), windowSettings().thumbnailSize, windowSettings().refreshInterval);
    // The job is never started, so this is the icon set up at construction.
    QCOMPARE(iconImage(job, QIcon::Normal), blackThumbnail());
    QCOMPARE(iconImage(job, QIcon::Selected), blackThumbnail());
    QVERIFY(job.mapImageCopy().isNull());
}

void TestMapIcon::unopenedJobKeepsBlackThumbnailAndNoMap()
{
    // Nothing creates missing.mkv in the folder, so the run ends in Failed.
    Stirgram job(dir.filePath(QStringLiteral("missing.mkv")), windowSettings().thumbnailSize, windowSettings().refreshInterval);
    runOnPool(job);
    QCOMPARE(job.state.load(), JobState::Failed);
    QCOMPARE(job.text(), QStringLiteral("missing.mkv (failed)"));
    QCOMPARE(iconImage(job, QIcon::Normal), blackThumbnail());
    QCOMPARE(iconImage(job, QIcon::Selected), blackThumbnail());
    QVERIFY(job.mapImageCopy().isNull());
}

void TestMapIcon::finishedJobShowsItsMapInBothModes()
{
    // A bright square that jumps once over a mid-grey 4:3 scene.
    const QString path = fixtures::lumaVideo(dir.path(), QStringLiteral("jump.mkv"), 12, 160, 120,
                                        [](int frame, int x, int y) {
                                            // The square covers columns 20 to 49 in frames 0 to 5
                                            // and columns 100 to 129 in frames 6 to 11.
                                            const int left = frame < 6 ? 20 : 100;
                                            return uint8_t(x >= left && x < left + 30 && y >= 40 && y < 70 ? 230 : 90);
                                        },
                                        QStringLiteral("yuv420p"));
    QVERIFY(!path.isEmpty());
    Stirgram job(path, windowSettings().thumbnailSize, windowSettings().refreshInterval);
    runOnPool(job);
    QCOMPARE(job.state.load(), JobState::Done);
    QCOMPARE(job.text(), QStringLiteral("jump.mkv (done)"));

    const QImage map = job.mapImageCopy();
    QCOMPARE(map.size(), QSize(160, 120));
    // The entry keeps its map and icon; the counts behind them are let go.
    QVERIFY(job.motionCounts().empty());
    QVERIFY(job.backgroundPicture().empty());
    // Starts from black because drawFitted covers only the area the map fills; the bands beside it
    // keep this colour.
    QImage expected = blackThumbnail();
    drawFitted(map, expected);
    const QImage normal = iconImage(job, QIcon::Normal);
    QCOMPARE(normal, expected);
    // The selected mode has its own pixmap, so the selection does not tint it.
    QCOMPARE(iconImage(job, QIcon::Selected), normal);
    // 4:3 in 16:9: black bands left and right, the map's colours between.
    QCOMPARE(normal.pixel(100, 360), qRgb(0, 0, 0));
    // In a 1280x720 thumbnail, for example, a 160x120 map grows six times to 960x720 and leaves
    // 160 black columns on each side. Column 100 then lies in a band and column 640 in the middle
    // of the map.
    QVERIFY(normal.pixel(640, 360) != qRgb(0, 0, 0));
}

void TestMapIcon::finishedEntrySavesTheMapItsJobMade_data()
{
    QTest::addColumn<QString>("suffix");
    QTest::newRow("JPEG") << QStringLiteral("jpg");
    QTest::newRow("PNG") << QStringLiteral("png");
    QTest::newRow("BMP") << QStringLiteral("bmp");
}

void TestMapIcon::finishedEntrySavesTheMapItsJobMade()
{
    // The entry keeps its map compressed; what it saves must be the file
    // that the map as its job made it gives. A scene of fine detail under a
    // crossing square, so that the map is not trivial to compress.
    QFETCH(QString, suffix);
    const QString path = fixtures::lumaVideo(dir.path(), QStringLiteral("detail.mkv"), 12, 160, 120,
                                             [](int frame, int x, int y) {
                                                 // The square moves 10 pixels a frame, from columns 0
                                                 // to 23 in frame 0 to columns 110 to 133 in frame
                                                 // 11, so it stays inside the 160 pixel width.
                                                 if (x >= frame * 10 && x < frame * 10 + 24 && y >= 50 && y < 74)
                                                     return uint8_t(235);
                                                 // Gives values from 40 to 189, always darker than
                                                 // the square's 235. At x = 10, y = 20 the sum is
                                                 // 2390, the remainder 140 and the pixel 180.
                                                 return uint8_t(40 + (x * 37 + y * 91 + x * y) % 150);
                                             },
                                             QStringLiteral("yuv420p"));
    QVERIFY(!path.isEmpty());
    // The reference: the same analysis run directly on this thread, with its map taken before any
    // entry has compressed it.
    AnalysisJob made(path, windowSettings());
    made.runAnalysis();
    const QImage madeMap = made.mapImageCopy();
    QCOMPARE(madeMap.format(), QImage::Format_RGB888);
    QCOMPARE(madeMap.size(), QSize(160, 120));

    Stirgram entry(path, windowSettings().thumbnailSize, windowSettings().refreshInterval);
    runOnPool(entry);
    QCOMPARE(entry.text(), QStringLiteral("detail.mkv (done)"));
    const QImage kept = entry.mapImageCopy();
    QCOMPARE(kept, madeMap);
    QCOMPARE(kept.format(), madeMap.format());
    // QImage's comparison ignores the resolution, but image writers can store it in the file, so a
    // lost value could change the saved bytes.
    QCOMPARE(kept.dotsPerMeterX(), madeMap.dotsPerMeterX());
    QCOMPARE(kept.dotsPerMeterY(), madeMap.dotsPerMeterY());

    const QString savedPath = dir.filePath(QStringLiteral("saved.") + suffix);
    QVERIFY(saveMapImage(kept, savedPath));
    QFile saved(savedPath);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    const QByteArray expected = encodeMapImage(madeMap, suffix.toLatin1());
    QVERIFY(!expected.isEmpty());
    // Compares whole files, so a difference in resolution or encoding settings fails as well as
    // one in the pixels.
    QVERIFY(saved.readAll() == expected);
}

void TestMapIcon::finishedIconPaintsAsItsThumbnail_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("mode");
    // Rows with true call prepare() before the icon is first drawn; the others go straight to
    // drawing.
    QTest::addColumn<bool>("prepared");
    // The list asks for its icon size, the window's, and draws the
    // thumbnail scaled down to fit it, never up.
    QTest::newRow("thumbnail's size") << windowSettings().thumbnailSize << int(QIcon::Normal) << false;
    QTest::newRow("larger, selected") << QSize(1600, 1000) << int(QIcon::Selected) << false;
    QTest::newRow("first window, normal") << QSize(800, 600) << int(QIcon::Normal) << false;
    QTest::newRow("first window, selected, prepared") << QSize(800, 600) << int(QIcon::Selected) << true;
    // Here the width is the limit: a 16:9 thumbnail fits as 400x225, and the rest of the 900 rows
    // stays uncovered.
    QTest::newRow("narrow window, disabled") << QSize(400, 900) << int(QIcon::Disabled) << false;
    QTest::newRow("small, active, prepared") << QSize(64, 64) << int(QIcon::Active) << true;
}

void TestMapIcon::finishedIconPaintsAsItsThumbnail()
{
    QFETCH(QSize, size);
    QFETCH(int, mode);
    QFETCH(bool, prepared);
    const QIcon::Mode iconMode = QIcon::Mode(mode);
    const QSize thumbnailSize = windowSettings().thumbnailSize;
    // A 4:3 map, so the thumbnail under test has bands beside the picture too.
    QImage map(200, 150, QImage::Format_RGB888);
    for (int y = 0; y < map.height(); ++y) {
        for (int x = 0; x < map.width(); ++x)
            map.setPixel(x, y, qRgb((x * 7) % 256, (y * 5) % 256, (x * y) % 256));
    }
    // The reference icon comes from the uncompressed map, so the checks below also show that
    // CompactMap loses nothing visible.
    const QIcon shownBefore = thumbnailIcon(mapThumbnail(map, thumbnailSize));
    const CompactMap compact = CompactMap::of(map);
    QVERIFY(!compact.isNull());
    const FinishedMapIcon finishedIcon(compact, thumbnailSize);
    if (prepared)
        finishedIcon.prepare();
    // This one icon object is used to the end of the test, also after the other icons have been
    // drawn.
    const QIcon finished = finishedIcon.icon();

    // The dark cyan canvas shows through wherever the icon does not paint, so a wrong position or
    // size is caught, not only wrong pixels.
    const auto painted = [size, iconMode](const QIcon& icon) {
        QImage canvas(size, QImage::Format_RGB32);
        canvas.fill(Qt::darkCyan);
        QPainter painter(&canvas);
        icon.paint(&painter, QRect(QPoint(0, 0), size), Qt::AlignCenter, iconMode, QIcon::Off);
        return canvas;
    };
    QCOMPARE(finished.actualSize(size, iconMode), shownBefore.actualSize(size, iconMode));
    QCOMPARE(finished.availableSizes(iconMode), QList<QSize>{thumbnailSize});
    const QImage expected = shownBefore.pixmap(size, iconMode, QIcon::Off).toImage();
    QCOMPARE(finished.pixmap(size, iconMode, QIcon::Off).toImage(), expected);
    QCOMPARE(painted(finished), painted(shownBefore));

    // Drawn again from the map once more entries than are kept have been
    // painted or prepared since.
    std::vector<FinishedMapIcon> others;
    // The <= makes one icon more than are kept: with a limit of 3, i runs from 0 to 3 and four
    // others follow the first.
    for (int i = 0; i <= finishedThumbnailsKept; ++i) {
        others.emplace_back(compact, thumbnailSize);
        if (prepared)
            others.back().prepare();
        else
            QVERIFY(!others.back().icon().pixmap(size, iconMode, QIcon::Off).isNull());
    }
    if (prepared)
        finishedIcon.prepare();
    QCOMPARE(finished.pixmap(size, iconMode, QIcon::Off).toImage(), expected);
    QCOMPARE(painted(finished), painted(shownBefore));
}

void TestMapIcon::entriesWithoutMapShareOnePicture()
{
    // However many entries wait or failed, their icons are one pixmap.
    const QSize size = windowSettings().thumbnailSize;
    const int interval = windowSettings().refreshInterval;
    Stirgram waiting(dir.filePath(QStringLiteral("later.mkv")), size, interval);
    Stirgram alsoWaiting(dir.filePath(QStringLiteral("later.mkv")), size, interval);
    Stirgram failed(dir.filePath(QStringLiteral("missing.mkv")), size, interval);
    runOnPool(failed);
    QCOMPARE(failed.state.load(), JobState::Failed);
    Stirgram canceled(dir.filePath(QStringLiteral("never.mkv")), size, interval);
    // Canceled before it starts. The file does not exist either, so ending in Canceled and not
    // Failed shows that the cancel takes precedence.
    canceled.requestCancel();
    runOnPool(canceled);
    QCOMPARE(canceled.state.load(), JobState::Canceled);

    // Copies of a pixmap share a cache key until one is changed, while two pixmaps filled alike
    // have different keys. Equal keys therefore prove sharing, not just equal looks.
    const auto pixmapKey = [size](const Stirgram& job, QIcon::Mode mode) {
        return job.data(Qt::DecorationRole).value<QIcon>().pixmap(size, mode, QIcon::Off).cacheKey();
    };
    const qint64 shared = pixmapKey(waiting, QIcon::Normal);
    for (const Stirgram* job : {&waiting, &alsoWaiting, &failed, &canceled}) {
        QCOMPARE(pixmapKey(*job, QIcon::Normal), shared);
        QCOMPARE(pixmapKey(*job, QIcon::Selected), shared);
    }
}

// The macro creates the application object that pixmaps need before any test runs. The moc output
// is included below because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(TestMapIcon)
#include "tst_mapicon.moc"
