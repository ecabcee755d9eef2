#include "app/stirgram.h"
#include "app/mainwindow.h"
#include "app/mainwindowform.h"
#include "support/fixtures.h"
#include "video/videoreader.h"
#include "app/version.h"

#include <QListWidget>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

class TestMainWindowCore : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void emptyAtStart();
    void videosInOrderAllSelected();
    void samePathTwiceGivesTwoJobs();
    void shutdownCancelsRunningAndDropsQueued();

private:
    static Stirgram* job(MainWindow& window, int row)
    {
        return static_cast<Stirgram*>(window.windowForm()->mainList->item(row));
    }

    QTemporaryDir dir;
    QString longClip;
};

void TestMainWindowCore::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setOrganizationName("stirgram");
    QCoreApplication::setApplicationName("stirgram");
    VideoReader::setLibraryLog(VideoReader::LibraryLog::Quiet);
    QVERIFY(dir.isValid());
    longClip = fixtures::longVideo(QDir(dir.path()));
    QVERIFY(!longClip.isEmpty());
}

void TestMainWindowCore::init()
{
    QSettings().clear();
}

void TestMainWindowCore::emptyAtStart()
{
    MainWindow window;
    QCOMPARE(window.windowForm()->mainList->count(), 0);
    QCOMPARE(window.jobPool().maxThreadCount(), 2);
    QCOMPARE(window.windowTitle(), QStringLiteral("Stirgram " STIRGRAM_VERSION));
    QVERIFY(window.windowForm()->mainList->acceptDrops());
}

void TestMainWindowCore::videosInOrderAllSelected()
{
    MainWindow window;
    window.addVideos({longClip, longClip, longClip});
    QListWidget* list = window.windowForm()->mainList;
    QCOMPARE(list->count(), 3);
    for (int row = 0; row < 3; ++row) {
        QVERIFY(job(window, row)->isSelected());
        QCOMPARE(job(window, row)->filePath, longClip);
        QVERIFY(!job(window, row)->autoDelete());
    }
    // Two run, the third waits its turn.
    QTRY_VERIFY(job(window, 0)->state == JobState::Processing && job(window, 1)->state == JobState::Processing);
    QCOMPARE(job(window, 2)->state.load(), JobState::Waiting);
    QTRY_VERIFY(job(window, 0)->text().startsWith("long.avi (processing... "));
    window.stopJobs();
}

void TestMainWindowCore::samePathTwiceGivesTwoJobs()
{
    MainWindow window;
    const QString missing = dir.filePath("nothing-here.mp4");
    window.addVideo(missing);
    window.addVideo(missing);
    QCOMPARE(window.windowForm()->mainList->count(), 2);
    QVERIFY(job(window, 0) != job(window, 1));
    QTRY_COMPARE(job(window, 0)->state.load(), JobState::Failed);
    QTRY_COMPARE(job(window, 1)->state.load(), JobState::Failed);
    QTRY_COMPARE(job(window, 1)->text(), QStringLiteral("nothing-here.mp4 (failed)"));
}

void TestMainWindowCore::shutdownCancelsRunningAndDropsQueued()
{
    auto* window = new MainWindow;
    window->addVideos({longClip, longClip, longClip});
    QTRY_VERIFY(job(*window, 0)->state == JobState::Processing && job(*window, 1)->state == JobState::Processing);
    window->stopJobs();
    QCOMPARE(job(*window, 0)->state.load(), JobState::Canceled);
    QCOMPARE(job(*window, 1)->state.load(), JobState::Canceled);
    QCOMPARE(job(*window, 2)->state.load(), JobState::Waiting); // dropped from the queue, never run
    QCOMPARE(window->jobPool().activeThreadCount(), 0);
    for (int row = 0; row < 3; ++row)
        QCOMPARE(job(*window, row)->cancelRequested.load(), -1);
    delete window; // the list deletes the jobs; nothing runs any more
}

QTEST_MAIN(TestMainWindowCore)
#include "tst_mainwindowcore.moc"
