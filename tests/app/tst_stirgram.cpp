/*
 * Tests a list entry that is at once a QObject, a QRunnable and a QListWidgetItem: its first
 * state, its casts, and how refreshes travel from a pool thread to the GUI thread. While a job
 * runs, the GUI thread blocks in waitForDone, so the refreshes stay queued until events are
 * processed. One test then delivers them, another deletes the entry first. Both need the clip that
 * initTestCase makes.
 */
#include "app/stirgram.h"
#include "analysis/analysissettings.h"
#include "testsupport/fixtures.h"
#include "video/videoreader.h"

#include <QIcon>
#include <QListWidget>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QtTest>

class TestStirgram : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void newEntryBeforeInsertion();
    void metaCastAnswersForAllBases();
    void refreshesReachTheEntryOnTheGuiThread();
    void deletedJobDropsPendingRefreshes();

private:
    QTemporaryDir dir;
    QString clip;
};

void TestStirgram::initTestCase()
{
    QVERIFY(dir.isValid());
    VideoReader::setLibraryLog(VideoReader::LibraryLog::Quiet);
    // The bright part grows by two columns a frame, reaching columns 0 to 21 of 32 in frame 11, so
    // every frame differs from the last.
    clip = fixtures::lumaVideo(QDir(dir.path()), "clip.mkv", 12, 32, 24,
                               [](int frame, int x, int) { return uint8_t(x < frame * 2 ? 200 : 40); },
                               QStringLiteral("yuv420p"));
    QVERIFY(!clip.isEmpty());
}

void TestStirgram::newEntryBeforeInsertion()
{
    Stirgram job(QStringLiteral("some/folder/clip.mp4"), windowSettings().thumbnailSize, windowSettings().refreshInterval);
    QCOMPARE(job.text(), QStringLiteral("clip.mp4 (waiting...)"));
    QCOMPARE(job.toolTip(), QFileInfo("some/folder/clip.mp4").absoluteFilePath());
    QCOMPARE(job.state.load(), JobState::Waiting);
    QCOMPARE(job.cancelRequested.load(), 0);
    QVERIFY(job.autoDelete());
    QVERIFY(!job.listWidget());
    QCOMPARE(job.type(), int(QListWidgetItem::Type));
    const QIcon icon = job.icon();
    QVERIFY(!icon.isNull());
    QCOMPARE(icon.availableSizes(QIcon::Normal).value(0), windowSettings().thumbnailSize);
    QVERIFY(job.mapImageCopy().isNull());
}

void TestStirgram::metaCastAnswersForAllBases()
{
    Stirgram job(QStringLiteral("clip.mp4"), windowSettings().thumbnailSize, windowSettings().refreshInterval);
    QObject* object = &job;
    QCOMPARE(object->metaObject()->className(), "Stirgram");
    // Each base has its own place in the object, so the cast must return the adjusted address, not
    // the QObject one.
    QCOMPARE(object->qt_metacast("QRunnable"), static_cast<void*>(static_cast<QRunnable*>(&job)));
    QCOMPARE(object->qt_metacast("QListWidgetItem"), static_cast<void*>(static_cast<QListWidgetItem*>(&job)));
}

void TestStirgram::refreshesReachTheEntryOnTheGuiThread()
{
    QListWidget list;
    auto* job = new Stirgram(clip, windowSettings().thumbnailSize, 1);
    // The list owns the entry once it is added, so the pool must not delete it as well.
    job->setAutoDelete(false);
    list.addItem(job);
    QThreadPool pool;
    pool.start(job);
    QVERIFY(pool.waitForDone(30000));
    // Nothing reached the entry yet: the refreshes wait in the GUI thread's queue.
    QCOMPARE(job->text(), QStringLiteral("clip.mkv (waiting...)"));
    // The state is an atomic that is already final here, while the text still waits for the queued
    // refreshes.
    QCOMPARE(job->state.load(), JobState::Done);
    QTRY_COMPARE(job->text(), QStringLiteral("clip.mkv (done)"));
}

void TestStirgram::deletedJobDropsPendingRefreshes()
{
    auto* list = new QListWidget;
    auto* job = new Stirgram(clip, windowSettings().thumbnailSize, 1);
    job->setAutoDelete(false);
    list->addItem(job);
    QThreadPool pool;
    pool.start(job);
    QVERIFY(pool.waitForDone(30000));
    // Destroying the item takes it out of the list, and destroying the QObject discards events
    // posted to it. The event calls below would otherwise reach a deleted entry.
    delete job; // with a dozen refreshes still queued for it
    QCOMPARE(list->count(), 0);
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents();
    delete list;
}

QTEST_MAIN(TestStirgram)
#include "tst_stirgram.moc"
