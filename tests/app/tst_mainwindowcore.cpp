/*
 * Checks the main window's basic handling of jobs and settings: the empty start, adding paths as
 * selected entries, the limit of two running jobs, the orderly stop, and a settings path occupied
 * by something other than a regular file. Each test makes its own MainWindow on settings that
 * init() has cleared, and reaches the jobs through the rows of the list. The window's timer is
 * left running, so states and texts that change in the background are polled. Tests that start
 * jobs on the long clip call stopJobs() before their window goes.
 */
#include "app/stirgram.h"
#include "app/mainwindow.h"
#include "app/mainwindowform.h"
#include "app/settingsfile.h"
#include "testsupport/fixtures.h"
#include "video/videoreader.h"
#include "app/version.h"

#include <QAction>
#include <QListWidget>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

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
    void addedEntriesJoinTheSelection();
    void settingsFileThatIsNotRegular_data();
    void settingsFileThatIsNotRegular();

private:
    // Takes the window as a parameter because each test has its own. The row has to exist, as
    // item() returns null otherwise.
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
    // Jobs on this clip have to be still running when a test looks at them, and the texts checked
    // below rely on its name, long.avi.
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
    // Other tests build on this limit: with three long jobs, the third one waits.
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
        // The list owns the jobs. With autoDelete() on, the pool would delete a job after its run
        // and leave a dangling item in the list.
        QVERIFY(!job(window, row)->autoDelete());
    }
    // Two run, the third waits its turn.
    QTRY_VERIFY(job(window, 0)->state == JobState::Processing && job(window, 1)->state == JobState::Processing);
    QCOMPARE(job(window, 2)->state.load(), JobState::Waiting);
    // Only the beginning is compared, because the rest of the text changes as the job goes on.
    QTRY_VERIFY(job(window, 0)->text().startsWith("long.avi (processing... "));
    window.stopJobs();
}

// Jobs are not matched by path: adding the same one again makes a second, independent job.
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
    // Made on the heap so that the test decides when the window goes, after it has looked at the
    // stopped jobs.
    auto* window = new MainWindow;
    window->addVideos({longClip, longClip, longClip});
    QTRY_VERIFY(job(*window, 0)->state == JobState::Processing && job(*window, 1)->state == JobState::Processing);
    // Returns only when no job is running, so the states below are final and are compared without
    // polling. The queued job gets its cancel flag too, but never reaches a thread that would
    // change its state.
    window->stopJobs();
    QCOMPARE(job(*window, 0)->state.load(), JobState::Canceled);
    QCOMPARE(job(*window, 1)->state.load(), JobState::Canceled);
    QCOMPARE(job(*window, 2)->state.load(), JobState::Waiting); // dropped from the queue, never run
    QCOMPARE(window->jobPool().activeThreadCount(), 0);
    for (int row = 0; row < 3; ++row)
        QCOMPARE(job(*window, row)->cancelRequested.load(), -1);
    delete window; // the list deletes the jobs; nothing runs any more
}

// Adding selects the new entries and leaves the old selection as it was: row 0 stays unselected,
// while the rows 1 and 2 from the first addition stay selected beside the new ones.
void TestMainWindowCore::addedEntriesJoinTheSelection()
{
    MainWindow window;
    QListWidget* list = window.windowForm()->mainList;
    const QString missing = dir.filePath("nothing-here.mp4");
    window.addVideos({missing, missing, missing});
    list->item(0)->setSelected(false);
    QStringList many;
    for (int i = 0; i < 500; ++i)
        many << missing;
    window.addVideos(many);
    // 3 + 500 entries. The rows 1 to 2 and 3 to 502 are the two ranges that the limit below
    // allows.
    QCOMPARE(list->count(), 503);
    QVERIFY(!list->item(0)->isSelected());
    for (int row = 1; row < list->count(); ++row)
        QVERIFY2(list->item(row)->isSelected(), qPrintable(QString::number(row)));
    // One range per addition: asking whether an entry is selected walks
    // the ranges, and the enabling rule asks at every selection change.
    QVERIFY2(list->selectionModel()->selection().size() <= 2,
             qPrintable(QString::number(list->selectionModel()->selection().size())));
    QVERIFY(window.windowForm()->actionRemoveSelected->isEnabled());
    list->clearSelection();
    QVERIFY(!window.windowForm()->actionRemoveSelected->isEnabled());
    // Adding an empty list must neither select anything nor change the enabling.
    window.addVideos({});
    QVERIFY(!window.windowForm()->actionRemoveSelected->isEnabled());
    window.stopJobs();
}

void TestMainWindowCore::settingsFileThatIsNotRegular_data()
{
    // What is at the settings file's path; whether its values are read.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("read");

    QTest::newRow("named pipe") << "fifo" << false;
    QTest::newRow("folder") << "folder" << false;
    QTest::newRow("link to a named pipe") << "link to fifo" << false;
    QTest::newRow("link to a regular file") << "link to file" << true;
    QTest::newRow("regular file") << "file" << true;
}

// Puts the given kind of thing at the settings path and starts a window. Settings have to work
// within the run in each case, while stored values are read only where the path leads to a regular
// file.
void TestMainWindowCore::settingsFileThatIsNotRegular()
{
#ifndef Q_OS_UNIX
    QSKIP("named pipes are a Unix matter");
#else
    QFETCH(QString, kind);
    QFETCH(bool, read);

    const QString configFolder = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    const QString path = QDir(configFolder).filePath("stirgram/stirgram.conf");
    // Makes sure that the path worked out here is the one QSettings uses; otherwise the pipe or
    // folder would lie where nothing looks for it.
    QCOMPARE(QSettings().fileName(), path);
    // mkfifo() and link() fail if the path already exists, so a file from earlier settings has to
    // go first.
    QFile::remove(path);
    QDir().mkpath(QFileInfo(path).path());
    const QByteArray stored("[General]\nlast_export_ext=png\n");
    const QString target = dir.filePath(QStringLiteral("settings-target-%1").arg(QTest::currentDataTag()));
    if (kind == "fifo") {
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    } else if (kind == "folder") {
        QVERIFY(QDir().mkpath(path));
    } else if (kind == "link to fifo") {
        QCOMPARE(::mkfifo(QFile::encodeName(target).constData(), 0600), 0);
        QVERIFY(QFile::link(target, path));
    } else if (kind == "link to file") {
        QVERIFY(fixtures::writeFile(target, stored));
        QVERIFY(QFile::link(target, path));
    } else {
        QVERIFY(fixtures::writeFile(path, stored));
    }
    const QFileInfo before(path);

    // Has to come before the window, whose constructor opens the settings: opening a pipe without
    // a writer would block there.
    keepSettingsOffSpecialFile();
    {
        // The window reads and stores its geometry; Save Map's suffix stands
        // for the other keys.
        MainWindow window;
        // The file says png and the default is jpg, so the answer tells whether the file was read.
        QCOMPARE(QSettings().value("last_export_ext", "jpg").toString(), QString(read ? "png" : "jpg"));
        QSettings().setValue("last_dir", "/chosen/in/this/run");
    }
    QCOMPARE(QSettings().value("last_dir").toString(), QStringLiteral("/chosen/in/this/run"));
    // A special file is left as it was.
    const QFileInfo after(path);
    QCOMPARE(after.isSymLink(), before.isSymLink());
    QCOMPARE(after.isDir(), before.isDir());
    QCOMPARE(after.isFile(), before.isFile());

    // The next test's settings are the usual ones again.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, configFolder);
    if (after.isDir())
        QDir(path).removeRecursively();
    // For the link rows this removes the link and not what it points to, so the target is removed
    // separately. In the other rows there is no target, and that call simply fails.
    QFile::remove(path);
    QFile::remove(target);
#endif
}

QTEST_MAIN(TestMainWindowCore)
#include "tst_mainwindowcore.moc"
