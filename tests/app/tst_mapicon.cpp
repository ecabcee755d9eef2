#include "testsupport/fixtures.h"
#include "analysis/analysissettings.h"

#include "app/stirgram.h"
#include "presentation/maprenderer.h"
#include "video/videoreader.h"

#include <QApplication>
#include <QIcon>
#include <QPixmap>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QtTest>

#include <memory>

namespace {

QImage iconImage(const Stirgram& job, QIcon::Mode mode)
{
    const QIcon icon = job.data(Qt::DecorationRole).value<QIcon>();
    return icon.pixmap(windowSettings().thumbnailSize, mode, QIcon::Off).toImage().convertToFormat(QImage::Format_RGB888);
}

QImage blackThumbnail()
{
    QImage image(windowSettings().thumbnailSize, QImage::Format_RGB888);
    image.fill(Qt::black);
    return image;
}

// Runs the job on a pool thread, as the window does, and delivers the
// refreshes it queued for the entry.
void runOnPool(Stirgram& job)
{
    QThreadPool pool;
    job.setAutoDelete(false);
    pool.start(&job);
    pool.waitForDone();
    QCoreApplication::processEvents();
}

} // namespace

class TestMapIcon : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void newJobShowsBlackThumbnail();
    void unopenedJobKeepsBlackThumbnailAndNoMap();
    void finishedJobShowsItsMapInBothModes();
    void entriesWithoutMapShareOnePicture();

private:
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
    QCOMPARE(iconImage(job, QIcon::Normal), blackThumbnail());
    QCOMPARE(iconImage(job, QIcon::Selected), blackThumbnail());
    QVERIFY(job.mapImageCopy().isNull());
}

void TestMapIcon::unopenedJobKeepsBlackThumbnailAndNoMap()
{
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
    QImage expected = blackThumbnail();
    drawFitted(map, expected);
    const QImage normal = iconImage(job, QIcon::Normal);
    QCOMPARE(normal, expected);
    // The selected mode has its own pixmap, so the selection does not tint it.
    QCOMPARE(iconImage(job, QIcon::Selected), normal);
    // 4:3 in 16:9: black bands left and right, the map's colours between.
    QCOMPARE(normal.pixel(100, 360), qRgb(0, 0, 0));
    QVERIFY(normal.pixel(640, 360) != qRgb(0, 0, 0));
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
    canceled.requestCancel();
    runOnPool(canceled);
    QCOMPARE(canceled.state.load(), JobState::Canceled);

    const auto pixmapKey = [size](const Stirgram& job, QIcon::Mode mode) {
        return job.data(Qt::DecorationRole).value<QIcon>().pixmap(size, mode, QIcon::Off).cacheKey();
    };
    const qint64 shared = pixmapKey(waiting, QIcon::Normal);
    for (const Stirgram* job : {&waiting, &alsoWaiting, &failed, &canceled}) {
        QCOMPARE(pixmapKey(*job, QIcon::Normal), shared);
        QCOMPARE(pixmapKey(*job, QIcon::Selected), shared);
    }
}

QTEST_MAIN(TestMapIcon)
#include "tst_mapicon.moc"
