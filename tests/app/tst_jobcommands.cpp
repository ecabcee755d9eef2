/*
 * Drives the main window's job commands through the form's actions, buttons, dialogs and drag
 * events, then compares the list rows, the job states and the enabling with what is expected.
 * init() gives each test a new window on empty settings and stops its refresh timer, so removed
 * jobs are deleted and the speed is shown when a test calls runPeriodicUpdate(). Jobs run on the
 * threads of the window's pool: before a test judges an outcome it waits for the pool to finish or
 * polls for a state. The two clips are made once in initTestCase() and shared; tests add or copy
 * them but leave them unchanged.
 */
#include "analysis/frameratemeter.h"
#include "app/stirgram.h"
#include "app/mainwindow.h"
#include "app/mainwindowform.h"
#include "testsupport/modaldriver.h"
#include "testsupport/fixtures.h"
#include "video/videoreader.h"

#include <QAction>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QListWidget>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QUrl>
#include <QWindow>
#include <QtTest>

#include <memory>

// Qt Test runs the private slots in the order of their declaration. It calls init() and cleanup()
// around each test, and around each data row of a test that has a matching slot ending in _data.
class TestJobCommands : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void enabling_data();
    void enabling();
    void cancelStaysEnabledAfterJobEndsOnItsOwn();
    void cancelWithNothingSelected();

    void removeSelected();
    void removeAllWhileProcessing();
    void removedQueuedJobIsDeletedAfterItEnds();

    void dragEnter_data();
    void dragEnter();
    void dropAddsOneJobPerUrl();
    void dropWithoutUrlsAddsNothing();
    void dropThroughTheWindow();

    void addFiles();
    void addFilesCanceled();
    void addDirectory();
    void addDirectoryEmpty();
    void addDirectoryCanceled();

    void speedText_data();
    void speedText();
    void speedShownInStatusBar();

private:
    // The cast is unchecked, so each item of the list has to be a Stirgram. The row has to exist:
    // item() returns null outside 0 to count() - 1, and the callers use the result at once.
    Stirgram* job(int row) const { return static_cast<Stirgram*>(list()->item(row)); }
    QListWidget* list() const { return window->windowForm()->mainList; }
    // The paths come from the top row down, so one comparison covers the number of jobs, their
    // paths and their order.
    QStringList jobPaths() const
    {
        QStringList paths;
        for (int row = 0; row < list()->count(); ++row)
            paths << job(row)->filePath;
        return paths;
    }
    // Paths that fail at once: the jobs end Failed without reading anything.
    QStringList missingPaths(int count) const
    {
        QStringList paths;
        // Counts from 1: missingPaths(2) gives missing-1.mp4 and missing-2.mp4 in dir. No test may
        // create files with these names, or the jobs would no longer fail for being missing.
        for (int i = 1; i <= count; ++i)
            paths << dir.filePath(QString("missing-%1.mp4").arg(i));
        return paths;
    }
    // Calls the slot by name through the meta-object, which works whatever its C++ access is. The
    // direct connection runs it before this returns, so a caller can check the effects on the next
    // line. The name is looked up at run time: a rename of the slot has to be repeated here.
    void runPeriodicUpdate() { QMetaObject::invokeMethod(window.get(), "updatePeriodic", Qt::DirectConnection); }

    // Deleted with its content when the test object goes. It is declared before window, so it
    // outlives any window that still uses files in it.
    QTemporaryDir dir;
    QString shortClip;
    QString longClip;
    // Null before the first init() and between cleanup() and the next init().
    std::unique_ptr<MainWindow> window;
};

void TestJobCommands::initTestCase()
{
    // Test mode and both names come before the first QSettings object: the default constructor
    // picks its storage by the names, and init() empties whatever it finds there.
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setOrganizationName("stirgram");
    QCoreApplication::setApplicationName("stirgram");
    VideoReader::setLibraryLog(VideoReader::LibraryLog::Quiet);
    QVERIFY(dir.isValid());

    // Each frame has one bright column, one pixel further right than in the frame before: in frame
    // 3 the pixels with x == 3 get 250 and the others 40.
    shortClip = fixtures::lumaVideo(QDir(dir.path()), "short.mkv", 10, 32, 24,
                                    [](int frame, int x, int) { return uint8_t(x == frame ? 250 : 40); },
                                    QStringLiteral("yuv420p"));
    // A failure in initTestCase() makes Qt Test skip the test functions, which could not work
    // without the clips.
    QVERIFY(!shortClip.isEmpty());

    // Has to take long enough to process that a test can catch the job in the Processing state and
    // cancel it before it ends on its own.
    longClip = fixtures::longVideo(QDir(dir.path()));
    QVERIFY(!longClip.isEmpty());
}

void TestJobCommands::init()
{
    // Cleared before the window is made, because its constructor reads the stored geometry. This
    // also keeps last_files and last_dir of one test from steering the dialogs of the next.
    QSettings().clear();
    window = std::make_unique<MainWindow>();
    // Tests run the periodic update themselves, at the moment they choose.
    window->refreshTimer().stop();
}

// Runs after a failed test too, since a failed check only returns from the test function. The next
// test therefore never starts with the jobs of this one in its list.
void TestJobCommands::cleanup()
{
    window.reset();
}

// The three flags are the expected results. Cancelable is true when at least one entry is Waiting
// or Processing and has no cancel flag yet, whether or not it is selected; the other two follow
// the selection and the number of entries.
void TestJobCommands::enabling_data()
{
    // Each entry: state, cancel flag, selected.
    struct Entry
    {
        JobState state;
        int cancel;
        bool selected;
    };
    QTest::addColumn<QVector<int>>("entries"); // state, cancel, selected, per entry
    QTest::addColumn<bool>("selection");
    QTest::addColumn<bool>("nonEmpty");
    QTest::addColumn<bool>("cancelable");

    // Packs the entries into a plain list of ints, three per entry, so that Entry need not be
    // registered as a meta type. {Failed, 0, true} becomes int(Failed), 0, 1, and enabling() reads
    // the values back with the same stride.
    auto flat = [](std::initializer_list<Entry> entries) {
        QVector<int> values;
        for (const Entry& entry : entries)
            values << int(entry.state) << entry.cancel << int(entry.selected);
        return values;
    };
    QTest::newRow("empty list") << QVector<int>() << false << false << false;
    QTest::newRow("one finished entry, not selected") << flat({{JobState::Done, 0, false}}) << false << true << false;
    QTest::newRow("one finished entry, selected") << flat({{JobState::Failed, 0, true}}) << true << true << false;
    QTest::newRow("waiting entry, not selected") << flat({{JobState::Waiting, 0, false}}) << false << true << true;
    QTest::newRow("processing entry, selected") << flat({{JobState::Processing, 0, true}}) << true << true << true;
    QTest::newRow("processing entry asked to cancel") << flat({{JobState::Processing, -1, false}}) << false << true << false;
    QTest::newRow("waiting entry asked to cancel") << flat({{JobState::Waiting, -1, true}}) << true << true << false;
    QTest::newRow("canceled entry") << flat({{JobState::Canceled, -1, false}}) << false << true << false;
    QTest::newRow("done selected, processing not")
        << flat({{JobState::Done, 0, true}, {JobState::Processing, 0, false}}) << true << true << true;
    // A rule written as "not Done, not Failed, not Canceled" would wrongly offer Cancel for this
    // value.
    QTest::newRow("unknown state above the final ones") << flat({{JobState(7), 0, false}}) << false << true << false;
}

// Real jobs are run to their end first and then given the states of the row, so combinations that
// would be hard to catch in a live run can be checked. The expected selection flag has to agree
// with the selected values in entries, since the window looks at the latter.
void TestJobCommands::enabling()
{
    QFETCH(QVector<int>, entries);
    QFETCH(bool, selection);
    QFETCH(bool, nonEmpty);
    QFETCH(bool, cancelable);

    // Two entries give six values; the entry for row 1 is at the indexes 3, 4 and 5.
    const int count = entries.size() / 3;
    window->addVideos(missingPaths(count));
    // waitForDone() returns false when the time is up, so a job that hangs fails the test after
    // ten seconds instead of blocking it for good.
    QVERIFY(window->jobPool().waitForDone(10000));
    // The runs are over: the states can be set without a race.
    for (int row = 0; row < count; ++row) {
        job(row)->state.store(JobState(entries.at(row * 3)));
        job(row)->cancelRequested.store(entries.at(row * 3 + 1));
    }
    // A change of selection is what recomputes the enabling here.
    list()->clearSelection();
    // The states have to be stored before this point, because a selection change reads them. In
    // the row with a selected Done entry, selecting row 0 already has to find row 1 in the
    // Processing state.
    for (int row = 0; row < count; ++row)
        job(row)->setSelected(entries.at(row * 3 + 2) != 0);
    if (count > 0 && !selection)
        window->updateEnabling(); // no selection change happened after clearing

    MainWindowForm* form = window->windowForm();
    QCOMPARE(form->actionRemoveSelected->isEnabled(), selection);
    QCOMPARE(form->actionSaveMap->isEnabled(), selection);
    QCOMPARE(form->actionOpenVideoFile->isEnabled(), selection);
    QCOMPARE(form->actionRemoveAll->isEnabled(), nonEmpty);
    QCOMPARE(form->actionSaveAllMaps->isEnabled(), nonEmpty);
    QCOMPARE(form->pushButtonSaveAllMap->isEnabled(), nonEmpty);
    QCOMPARE(form->actionCancelProcessing->isEnabled(), cancelable);
    QCOMPARE(form->pushButtonCancel->isEnabled(), cancelable);
    // The ways in are always open.
    QVERIFY(form->actionAddFiles->isEnabled());
    QVERIFY(form->actionAddDirectory->isEnabled());
    QVERIFY(form->actionQuit->isEnabled());
    QVERIFY(form->pushButtonAddFiles->isEnabled());
    QVERIFY(form->pushButtonAddDirectory->isEnabled());
}

// waitForDone() blocks this thread without handling its events, so the end of the job goes
// unnoticed by the window and Cancel stays enabled for a job that is already Done.
void TestJobCommands::cancelStaysEnabledAfterJobEndsOnItsOwn()
{
    MainWindowForm* form = window->windowForm();
    window->addVideo(shortClip);
    QVERIFY(form->pushButtonCancel->isEnabled());
    QVERIFY(window->jobPool().waitForDone(10000));
    QCOMPARE(job(0)->state.load(), JobState::Done);
    // Nothing recomputed the enabling since the job ended.
    QVERIFY(form->pushButtonCancel->isEnabled());
    QVERIFY(form->actionCancelProcessing->isEnabled());

    // Cancel can thus be triggered with nothing left to cancel. The trigger has to leave the final
    // state alone, and it recomputes the enabling, which disables both the action and the button.
    form->actionCancelProcessing->trigger();
    QCOMPARE(job(0)->state.load(), JobState::Done);
    QVERIFY(!form->pushButtonCancel->isEnabled());
    QVERIFY(!form->actionCancelProcessing->isEnabled());
}

// Cancel acts on all jobs, not on the selected ones: the selection is empty here, and both running
// jobs and the one behind them end Canceled.
void TestJobCommands::cancelWithNothingSelected()
{
    MainWindowForm* form = window->windowForm();
    window->addVideos({longClip, longClip, longClip});
    // The pool has two threads, so two of the three jobs can be running. The macro handles events
    // while it polls.
    QTRY_VERIFY(job(0)->state == JobState::Processing && job(1)->state == JobState::Processing);
    list()->clearSelection();
    QVERIFY(form->pushButtonCancel->isEnabled());

    QTest::mouseClick(form->pushButtonCancel, Qt::LeftButton);
    QVERIFY(!form->pushButtonCancel->isEnabled());
    QVERIFY(!form->actionCancelProcessing->isEnabled());
    // The flag only asks a job to stop. The states are final once the running jobs have noticed it
    // and the queue is empty.
    QVERIFY(window->jobPool().waitForDone(20000));
    QCOMPARE(list()->count(), 3);
    for (int row = 0; row < 3; ++row)
        QCOMPARE(job(row)->state.load(), JobState::Canceled);
    // The text can follow the state with a delay, so it is polled with events being handled, which
    // waitForDone() does not do.
    QTRY_COMPARE(job(2)->text(), QStringLiteral("long.avi (canceled)"));
}

// Removing has two stages. The command takes the entry off the list, sets its cancel flag and
// keeps the job in removedJobList(); the periodic update deletes it later, once it has ended. Rows
// 0 and 2 of four are removed, which leaves the paths 1 and 3 in their old order.
void TestJobCommands::removeSelected()
{
    const QStringList paths = missingPaths(4);
    window->addVideos(paths);
    QVERIFY(window->jobPool().waitForDone(10000));
    // QPointer becomes null when its object is deleted, so the test can see the deletion without
    // touching freed memory.
    QPointer<Stirgram> first = job(0);
    QPointer<Stirgram> third = job(2);
    list()->clearSelection();
    job(0)->setSelected(true);
    job(2)->setSelected(true);

    window->windowForm()->actionRemoveSelected->trigger();
    QCOMPARE(jobPaths(), (QStringList{paths.at(1), paths.at(3)}));
    QCOMPARE(window->removedJobList(), (QList<Stirgram*>{first.data(), third.data()}));
    QCOMPARE(first->cancelRequested.load(), -1);
    QCOMPARE(third->cancelRequested.load(), -1);
    // The former row 1 has moved up to row 0. It was not selected, so it must not have been asked
    // to cancel.
    QCOMPARE(job(0)->cancelRequested.load(), 0);
    // The removed entries were the only selected ones, so nothing is selected any more.
    QVERIFY(!window->windowForm()->actionRemoveSelected->isEnabled());

    // Both had ended already: the next tick deletes them.
    runPeriodicUpdate();
    QVERIFY(first.isNull());
    QVERIFY(third.isNull());
    QVERIFY(window->removedJobList().isEmpty());
}

// A job that is running cannot be deleted with its row, because a pool thread is still using it.
// The rows go at once; the objects stay until their runs have ended and a later tick collects
// them.
void TestJobCommands::removeAllWhileProcessing()
{
    window->addVideos({longClip, longClip});
    QTRY_VERIFY(job(0)->state == JobState::Processing && job(1)->state == JobState::Processing);
    QPointer<Stirgram> first = job(0);
    QPointer<Stirgram> second = job(1);
    list()->clearSelection();

    window->windowForm()->actionRemoveAll->trigger();
    QCOMPARE(list()->count(), 0);
    QCOMPARE(window->removedJobList().size(), 2);
    QVERIFY(!window->windowForm()->actionRemoveAll->isEnabled());
    QVERIFY(!window->windowForm()->pushButtonCancel->isEnabled());

    // A tick while they may still run deletes nothing that is active.
    runPeriodicUpdate();
    for (Stirgram* removed : window->removedJobList())
        QVERIFY(removed->state.load() <= JobState::Processing);

    QVERIFY(window->jobPool().waitForDone(20000));
    // The end of a run does not delete a removed job. Both objects still exist with the pool idle,
    // and it is the next periodic update, on this thread, that deletes them.
    QVERIFY(!first.isNull() && !second.isNull());
    QCOMPARE(first->state.load(), JobState::Canceled);
    QCOMPARE(second->state.load(), JobState::Canceled);
    runPeriodicUpdate();
    QVERIFY(first.isNull());
    QVERIFY(second.isNull());
    QVERIFY(window->removedJobList().isEmpty());
}

// A job removed while it waits in the queue has to stay alive as well: the pool still holds a
// pointer to it and would otherwise run a deleted object.
void TestJobCommands::removedQueuedJobIsDeletedAfterItEnds()
{
    window->addVideos({longClip, longClip, shortClip});
    // The two long clips occupy both threads, which is what keeps the short one in the queue.
    QTRY_VERIFY(job(0)->state == JobState::Processing && job(1)->state == JobState::Processing);
    QPointer<Stirgram> queued = job(2);
    QCOMPARE(queued->state.load(), JobState::Waiting);
    list()->clearSelection();
    queued->setSelected(true);
    window->windowForm()->actionRemoveSelected->trigger();
    QCOMPARE(list()->count(), 2);

    runPeriodicUpdate();
    QVERIFY(!queued.isNull()); // still queued
    // Frees both threads, so that the removed job gets its turn now rather than after two full
    // runs of the long clip.
    window->cancelAll();
    QVERIFY(window->jobPool().waitForDone(20000));
    QCOMPARE(queued->state.load(), JobState::Canceled); // found its flag, never opened the video
    runPeriodicUpdate();
    QVERIFY(queued.isNull());
}

void TestJobCommands::dragEnter_data()
{
    QTest::addColumn<bool>("withUrls");

    QTest::newRow("files are accepted") << true;
    QTest::newRow("plain text is refused") << false;
}

void TestJobCommands::dragEnter()
{
    QFETCH(bool, withUrls);

    // The event keeps only a pointer to the data, so the data has to outlive it.
    QMimeData data;
    if (withUrls)
        data.setUrls({QUrl::fromLocalFile(shortClip)});
    else
        data.setText(shortClip);
    QDragEnterEvent event(QPoint(10, 10), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    // Starts from a refused event without an action, so that an acceptance seen below can only
    // come from handling it.
    event.setDropAction(Qt::IgnoreAction);
    event.ignore();
    QApplication::sendEvent(list(), &event);
    QCOMPARE(event.isAccepted(), withUrls);
    // Accepting alone would leave the IgnoreAction set above, so the handler has to take over the
    // proposed action too.
    if (withUrls)
        QCOMPARE(event.dropAction(), event.proposedAction());
    QCOMPARE(list()->count(), 0);
}

// A drop comes after a drag enter that the list accepted, as the desktop
// sends them; the drop goes to the widget that accepted the enter.
static void dragAndDrop(QWidget* target, QMimeData* data)
{
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
}

void TestJobCommands::dropAddsOneJobPerUrl()
{
    const QString folder = dir.filePath("dropped-folder");
    QVERIFY(QDir().mkpath(folder));
    QMimeData data;
    // A duplicate, a folder and a URL that is not a local file, in one drop: the jobs have to
    // follow the order of the URLs, and the duplicate is not merged.
    data.setUrls({QUrl::fromLocalFile(shortClip), QUrl::fromLocalFile(shortClip), QUrl::fromLocalFile(folder),
                  QUrl("http://example.invalid/remote.mp4")});
    dragAndDrop(list(), &data);

    // Taken as they are: the folder is not scanned and the remote URL gives
    // an empty path; both become failing jobs.
    QCOMPARE(jobPaths(), (QStringList{shortClip, shortClip, folder, QString()}));
    QVERIFY(window->jobPool().waitForDone(10000));
    QCOMPARE(job(0)->state.load(), JobState::Done);
    QCOMPARE(job(1)->state.load(), JobState::Done);
    QCOMPARE(job(2)->state.load(), JobState::Failed);
    QCOMPARE(job(3)->state.load(), JobState::Failed);
}

void TestJobCommands::dropThroughTheWindow()
{
    // The way the desktop delivers a drag: to the window, which hands it to
    // the widget under the pointer that accepts drops, the list's viewport;
    // the viewport refuses URLs, so the enter goes on to the list.
    window->show();
    // The window has to be shown first: before that windowHandle() can be null and the list has no
    // final position to map from.
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QWindow* handle = window->windowHandle();
    // Events sent to the window handle carry window coordinates, so the point in the viewport is
    // translated to them.
    const QPoint inside = list()->viewport()->mapTo(window.get(), QPoint(20, 20));
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(shortClip)});

    QDragEnterEvent enter(inside, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(handle, &enter);
    QVERIFY(enter.isAccepted());
    QDragMoveEvent move(inside + QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    // The move starts out with the answer given to the enter; a widget that refuses moves would
    // turn it into a refusal.
    move.setAccepted(enter.isAccepted());
    QApplication::sendEvent(handle, &move);
    QVERIFY(move.isAccepted()); // the acceptance holds while the drag moves
    QDropEvent drop(inside + QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(handle, &drop);
    QCOMPARE(jobPaths(), QStringList{shortClip});
}

// The enter is refused because the data has no URLs, so the drop that follows finds no widget that
// took the drag. The path in the text must not be read as a file to add.
void TestJobCommands::dropWithoutUrlsAddsNothing()
{
    QMimeData data;
    data.setText(shortClip);
    dragAndDrop(list(), &data);
    QCOMPARE(list()->count(), 0);

}

void TestJobCommands::addFiles()
{
    const QString folder = dir.filePath("picked");
    QVERIFY(QDir().mkpath(folder));
    // The content does not matter: this test looks at the rows and their paths, not at how the
    // jobs end.
    for (const char* name : {"a.mp4", "b.mp4", "c.mp4"})
        QVERIFY(fixtures::writeFile(QDir(folder).filePath(name), "not a video"));

    ModalDriver driver;
    // The answer is prepared before the click, because the dialog is opened and closed within it.
    // The names are out of alphabetical order to show that the jobs keep the order of the choice:
    // c, a, b.
    driver.expect(driver.acceptFiles(folder, {"c.mp4", "a.mp4", "b.mp4"}));
    QTest::mouseClick(window->windowForm()->pushButtonAddFiles, Qt::LeftButton);
    QCOMPARE(driver.pending(), 0);
    QCOMPARE(driver.seen.size(), 1);
    QCOMPARE(driver.seen.at(0).title, QStringLiteral("Select one or more files to open"));
    QCOMPARE(driver.seen.at(0).parent, window.get());
    QCOMPARE(driver.seen.at(0).fileMode, QFileDialog::ExistingFiles);
    // No name filter: every file can be chosen.
    QVERIFY(driver.seen.at(0).nameFilters.size() <= 1);

    const QDir picked(folder);
    QCOMPARE(jobPaths(), (QStringList{picked.filePath("c.mp4"), picked.filePath("a.mp4"), picked.filePath("b.mp4")}));
    for (int row = 0; row < 3; ++row)
        QVERIFY(job(row)->isSelected());
    // Despite its plural name, last_files holds the folder of the chosen files.
    QCOMPARE(QSettings().value("last_files").toString(), picked.absolutePath());

    // The next dialog opens in that folder.
    driver.expect(driver.cancelDialog());
    window->windowForm()->actionAddFiles->trigger();
    QCOMPARE(driver.seen.size(), 2);
    QCOMPARE(driver.seen.at(1).directory, picked.absolutePath());
    QCOMPARE(list()->count(), 3);
}

// A value is stored beforehand to show that canceling keeps it; an empty key could not tell "kept"
// from "never written".
void TestJobCommands::addFilesCanceled()
{
    QSettings().setValue("last_files", dir.path());
    ModalDriver driver;
    driver.expect(driver.cancelDialog());
    window->windowForm()->actionAddFiles->trigger();
    QCOMPARE(driver.pending(), 0);
    QCOMPARE(list()->count(), 0);
    QCOMPARE(QSettings().value("last_files").toString(), dir.path());
}

// The scan goes into subfolders and picks entries by kind, not by suffix: notes.txt becomes a job
// like the videos, and fails when it is run.
void TestJobCommands::addDirectory()
{
    // a.mp4, notes.txt, sub/b.avi are found; the hidden file, the hidden
    // folder, the folder behind a link and the FIFO are not.
    QDir root(dir.filePath("tree"));
    QVERIFY(QDir().mkpath(root.filePath("sub")));
    QVERIFY(QDir().mkpath(root.filePath(".hidden-folder")));
    QVERIFY(QDir().mkpath(dir.filePath("elsewhere")));
    QVERIFY(QFile::copy(shortClip, root.filePath("a.mp4")));
    QVERIFY(fixtures::writeFile(root.filePath("notes.txt"), "notes"));
    QVERIFY(QFile::copy(shortClip, root.filePath("sub/b.avi")));
    QVERIFY(fixtures::writeFile(root.filePath(".hidden.mp4"), "hidden"));
    QVERIFY(fixtures::writeFile(root.filePath(".hidden-folder/c.mp4"), "hidden"));
    // This folder lies beside the tree, not in it, so d.mp4 can be reached only by following the
    // link.
    QVERIFY(fixtures::writeFile(dir.filePath("elsewhere/d.mp4"), "behind a link"));
    QVERIFY(QFile::link(dir.filePath("elsewhere"), root.filePath("link")));
    // Opening a pipe that has no writer blocks, so a pipe taken as a job could hold a pool thread
    // for good.
    QVERIFY(fixtures::makeFifo(root.filePath("pipe")));

    ModalDriver driver;
    driver.expect(driver.acceptFolder(root.path()));
    window->windowForm()->actionAddDirectory->trigger();
    QCOMPARE(driver.pending(), 0);
    QCOMPARE(driver.seen.size(), 1);
    QCOMPARE(driver.seen.at(0).title, QStringLiteral("Select folder to add"));
    QCOMPARE(driver.seen.at(0).parent, window.get());
    QVERIFY(driver.seen.at(0).showDirsOnly);

    // The order in which a folder is scanned is not part of the check, so the paths are sorted
    // first.
    QStringList found = jobPaths();
    found.sort();
    QCOMPARE(found, (QStringList{root.filePath("a.mp4"), root.filePath("notes.txt"), root.filePath("sub/b.avi")}));
    // Here the chosen folder itself is stored, under a key separate from the one for files.
    QCOMPARE(QSettings().value("last_dir").toString(), root.path());
    for (int row = 0; row < 3; ++row)
        QVERIFY(job(row)->isSelected());
    QVERIFY(window->jobPool().waitForDone(10000));
    // The expected state is chosen by path, since the row of each file is not known.
    for (int row = 0; row < 3; ++row)
        QCOMPARE(job(row)->state.load(), job(row)->filePath.endsWith("notes.txt") ? JobState::Failed : JobState::Done);

    // The next dialog starts in the folder chosen last.
    driver.expect(driver.cancelDialog());
    window->windowForm()->pushButtonAddDirectory->click();
    QCOMPARE(driver.seen.size(), 2);
    QCOMPARE(driver.seen.at(1).directory, root.path());
    QCOMPARE(list()->count(), 3);
}

// An empty folder adds no job, but accepting it still counts as a choice and is remembered for the
// next dialog.
void TestJobCommands::addDirectoryEmpty()
{
    const QString empty = dir.filePath("empty");
    QVERIFY(QDir().mkpath(empty));
    ModalDriver driver;
    driver.expect(driver.acceptFolder(empty));
    window->windowForm()->pushButtonAddDirectory->click();
    QCOMPARE(driver.pending(), 0);
    QCOMPARE(list()->count(), 0);
    QCOMPARE(QSettings().value("last_dir").toString(), empty);
}

void TestJobCommands::addDirectoryCanceled()
{
    ModalDriver driver;
    driver.expect(driver.cancelDialog());
    window->windowForm()->actionAddDirectory->trigger();
    QCOMPARE(driver.pending(), 0);
    QCOMPARE(list()->count(), 0);
    // init() has emptied the settings, so a key found here would have been written by the canceled
    // dialog.
    QVERIFY(!QSettings().contains("last_dir"));
}

void TestJobCommands::speedText_data()
{
    QTest::addColumn<float>("framesPerSecond");
    QTest::addColumn<QString>("text");

    QTest::newRow("below one frame per second") << 0.6f << "Frames per second: 0";
    QTest::newRow("fraction is cut, not rounded") << 57.9f << "Frames per second: 57";
    QTest::newRow("whole number") << 90.0f << "Frames per second: 90";
    QTest::newRow("just under 30") << 29.97f << "Frames per second: 29";
    // Above 2147483647, the largest int, so the text cannot be made by way of an int. The number
    // is 5859375 * 512, which a float holds exactly, so the expected digits contain no rounding.
    QTest::newRow("beyond the range of int") << 3.0e9f << "Frames per second: 3000000000";
}

void TestJobCommands::speedText()
{
    QFETCH(float, framesPerSecond);
    QFETCH(QString, text);
    QCOMPARE(framesPerSecondText(framesPerSecond), text);
}

void TestJobCommands::speedShownInStatusBar()
{
    QStatusBar* bar = window->windowForm()->statusbar;
    // The meter is shared with the jobs of earlier tests; taking the rate first discards what they
    // counted.
    frameRateMeter.takeFramesPerSecond();
    for (int i = 0; i < 5000; ++i)
        frameRateMeter.addPair();
    // A rate needs some elapsed time. The exact number depends on the timing of the machine, so
    // the pattern accepts any whole number from 1 up.
    QTest::qWait(20);
    runPeriodicUpdate();
    QVERIFY2(QRegularExpression("^Frames per second: [1-9][0-9]*$").match(bar->currentMessage()).hasMatch(),
             qPrintable(bar->currentMessage()));

    // Nothing counted: nothing new is shown, and the message goes after its second.
    runPeriodicUpdate();
    QTRY_VERIFY_WITH_TIMEOUT(bar->currentMessage().isEmpty(), 3000);
    // A tick without counted frames must not bring the message back, nor show a rate of 0.
    runPeriodicUpdate();
    QVERIFY(bar->currentMessage().isEmpty());
}

// Supplies main() with a QApplication. The class with Q_OBJECT is defined in a .cpp file, so the
// output of moc has to be included after it.
QTEST_MAIN(TestJobCommands)
#include "tst_jobcommands.moc"
