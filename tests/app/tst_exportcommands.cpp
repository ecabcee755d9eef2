/*
 * Runs the map saving and video opening commands against a real main window and checks the dialogs
 * that appear, the files left on disk and the settings stored. The export tests share one path:
 * add generated videos, wait until their jobs end, queue the answers to the coming dialogs,
 * trigger the command, then compare what was seen and written. Answers have to be queued first,
 * because a modal dialog holds up the command until it is closed. Window and settings are fresh
 * for each test, while one scratch folder with its cached videos serves the whole run, so tests
 * that list a folder need a folder name of their own.
 */
#include "app/stirgram.h"
#include "app/mainwindow.h"
#include "app/mainwindowform.h"
#include "testsupport/modaldriver.h"
#include "testsupport/fixtures.h"
#include "video/videoreader.h"

#include <QAction>
#include <QDesktopServices>
#include <QDir>
#include <QListWidget>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

#include <memory>

// Stands in for the desktop's handler of local files.
class UrlRecorder : public QObject
{
    Q_OBJECT

public:
    QList<QUrl> opened;

public slots:
    // Called by name through QDesktopServices, so the string given to setUrlHandler has to match
    // this slot; a rename would still compile and fail only at run time.
    void open(const QUrl& url) { opened.append(url); }
};

// Qt Test calls the private slots in the order declared. A slot ending in _data fills the table
// for the slot of the same name, which then runs once per row, with init() and cleanup() around
// each row.
class TestExportCommands : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void proposalWithoutStoredFolder();
    void savedSuffixAndFolderAreReused();
    void eachSelectedEntryInListOrder();
    void nameWithoutSuffixFails();
    void failedSaveKeepsExistingFile_data();
    void failedSaveKeepsExistingFile();

    void singleEntryGetsTheFileDialog();
    void saveAllMapsCanceled();
    void proposalKeepsStoredSuffix_data();
    void proposalKeepsStoredSuffix();
    void overwrite_data();
    void overwrite();
    void saveAllMapsTakesEveryListedMap();
    void saveAllMapsStopsAtFailedSave();

    void openSelectedVideosInListOrder();
    void openFailureIsReportedPerVideo();

private:
    // The list items are the jobs themselves, so a row number identifies a job only until an entry
    // above it is removed. The cast is unchecked: the row has to exist.
    Stirgram* job(int row) const { return static_cast<Stirgram*>(list()->item(row)); }
    QListWidget* list() const { return window->windowForm()->mainList; }
    MainWindowForm* form() const { return window->windowForm(); }
    // Videos with different motion, so that their maps differ; each job
    // analyses its video to the end.
    QString video(const QString& name, int variant = 0);
    // Returns once the pool is idle, or fails after 20 seconds. A video that can't be read ends
    // its job too, so callers can also pass paths that don't exist.
    void addFinished(const QStringList& paths)
    {
        window->addVideos(paths);
        QVERIFY(window->jobPool().waitForDone(20000));
    }
    // Creating a folder that already exists is no error, so a test can ask for the same name in
    // each of its rows and get the same folder, including files left there.
    QString folder(const QString& name) const
    {
        const QString path = QDir(dir.path()).filePath(name);
        QDir().mkpath(path);
        return path;
    }
    // Both sides of a comparison are brought to one pixel format, since the loader picks its own
    // when it reads a file. Equality then depends on pixels alone, which holds for PNG and BMP but
    // not for lossy JPEG; the JPEG cases check names or sizes instead.
    static QImage fileImage(const QString& path) { return QImage(path).convertToFormat(QImage::Format_RGB888); }
    static QImage mapOf(Stirgram* job) { return job->mapImageCopy().convertToFormat(QImage::Format_RGB888); }
    // Lists hidden files as well, so a leftover temporary file would make a comparison fail.
    // Subfolders are left out, and a path that is no folder gives an empty list. Expected lists
    // have to be in name order, where "clip.part2.png" comes before "clip.png".
    static QStringList filesIn(const QString& path)
    {
        return QDir(path).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    }

    // Lives as long as the test object, so a video made by one test is found again by later ones.
    QTemporaryDir dir;
    std::unique_ptr<MainWindow> window;
    const QString mapsCaption = QStringLiteral("Save motion map image as...");
    const QStringList filters = {QStringLiteral("JPEG image (*.jpg *.jpeg)"), QStringLiteral("PNG image (*.png)"),
                                 QStringLiteral("BMP image (*.bmp)")};
};

// Returns the path of a video in the scratch folder and generates it on first use. The variant
// counts only then: a later call with the same name gets the existing file, whatever variant it
// passes.
QString TestExportCommands::video(const QString& name, int variant)
{
    const QString path = QDir(dir.path()).filePath(name);
    if (QFileInfo::exists(path))
        return path;
    // Four rows are possible, with tops 4, 14, 24 and 34; the lowest block ends at row 41, inside
    // the 48 rows. Variant 4 looks like variant 0 again.
    return fixtures::lumaVideo(QDir(dir.path()), name, 12, 64, 48, [variant](int frame, int x, int y) {
        // A bright block that moves along its own row.
        const int top = 4 + 10 * (variant % 4);
        // For variant 1 and frame 3 the bright pixels are rows 14 to 21 and columns 12 to 19. The
        // block moves 4 columns per frame, half its width.
        return uint8_t(y >= top && y < top + 8 && x >= frame * 4 && x < frame * 4 + 8 ? 230 : 30);
    }, QStringLiteral("yuv420p"));
}

void TestExportCommands::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
    // QSettings objects built without arguments take their location from these two names, so they
    // have to be set before the first one is used. The tests and the window then share one store.
    QCoreApplication::setOrganizationName("stirgram");
    QCoreApplication::setApplicationName("stirgram");
    VideoReader::setLibraryLog(VideoReader::LibraryLog::Quiet);
    QVERIFY(dir.isValid());
}

void TestExportCommands::init()
{
    // Cleared before the window is built, so that neither its constructor nor a later command can
    // pick up a folder, suffix or filter stored by an earlier test.
    QSettings().clear();
    window = std::make_unique<MainWindow>();
}

// Runs after a failed check as well, which leaves the test function early. That is why the URL
// handler is unset here and not at the end of the tests that set it: the registration is global,
// while the recorder is local to a test.
void TestExportCommands::cleanup()
{
    window.reset();
    QDesktopServices::unsetUrlHandler("file");
}

void TestExportCommands::proposalWithoutStoredFolder()
{
    // The entry isn't selected by hand; the command takes the one just added.
    addFinished({video("clip.part1.mkv")});
    QVERIFY(!job(0)->mapImageCopy().isNull());
    ModalDriver driver;
    driver.expect(driver.cancelDialog());
    form()->actionSaveMap->trigger();
    // No answer left over means that the expected dialog did appear; the count of dialogs seen
    // shows that no second one followed.
    QCOMPARE(driver.pending(), 0);
    QCOMPARE(driver.seen.size(), 1);
    const ModalSeen& dialog = driver.seen.at(0);
    QCOMPARE(dialog.title, mapsCaption);
    // The file dialog has no parent, unlike the folder dialog of Save All Maps, whose parent is
    // the window.
    QCOMPARE(dialog.parent, static_cast<QWidget*>(nullptr));
    QCOMPARE(dialog.acceptMode, QFileDialog::AcceptSave);
    // The base name ends at the first dot; no folder stored: the root.
    QCOMPARE(dialog.selected, QStringList{"/clip.jpg"});
    QCOMPARE(dialog.nameFilters, filters);
    QCOMPARE(dialog.nameFilter, filters.at(0));
    // Canceled: nothing is stored.
    QSettings settings;
    // The filter matches part of a key, so it covers last_export_dir, last_export_ext and
    // last_export_filter together.
    QVERIFY(settings.allKeys().filter("export").isEmpty());
    QVERIFY(driver.unexpected.isEmpty());
}

void TestExportCommands::savedSuffixAndFolderAreReused()
{
    // The second video uses another variant, so that a map saved from the wrong job would show up
    // in the pixel comparison further down.
    addFinished({video("clip.part1.mkv"), video("other.mkv", 1)});
    const QString maps = folder("maps");
    // With one entry selected the command shows one dialog; each further selected entry would
    // bring up another.
    list()->clearSelection();
    job(0)->setSelected(true);

    ModalDriver driver;
    driver.expect(driver.acceptFile(QDir(maps).filePath("a.png"), filters.at(1)));
    form()->actionSaveMap->trigger();
    QCOMPARE(driver.pending(), 0);
    QVERIFY(driver.unexpected.isEmpty());
    QCOMPARE(fileImage(QDir(maps).filePath("a.png")), mapOf(job(0)));
    QCOMPARE(fileImage(QDir(maps).filePath("a.png")).size(), QSize(64, 48)); // full size, not the thumbnail
    {
        QSettings settings;
        // The folder and the suffix come from the chosen path, the suffix without its dot; the
        // filter is stored as its full text. The folder of Save All Maps has a key of its own,
        // which this command leaves alone.
        QCOMPARE(settings.value("last_export_dir").toString(), maps);
        QCOMPARE(settings.value("last_export_ext").toString(), QStringLiteral("png"));
        QCOMPARE(settings.value("last_export_filter").toString(), filters.at(1));
        QVERIFY(!settings.contains("save_all_maps_dir"));
    }

    // The next proposal: that folder, the suffix png, the filter last selected.
    driver.expect(driver.cancelDialog());
    form()->actionSaveMap->trigger();
    QCOMPARE(driver.seen.size(), 2);
    QCOMPARE(driver.seen.at(1).selected, QStringList{QDir(maps).filePath("clip.png")});
    QCOMPARE(driver.seen.at(1).nameFilter, filters.at(1));

    // Save All Maps writes PNG files too, and touches no export key.
    const QString all = folder("all");
    driver.expect(driver.acceptFolder(all));
    form()->pushButtonSaveAllMap->click();
    QCOMPARE(driver.seen.size(), 3);
    QCOMPARE(driver.seen.at(2).title, QStringLiteral("Save All Maps..."));
    QCOMPARE(driver.seen.at(2).parent, window.get());
    QVERIFY(driver.seen.at(2).showDirsOnly);
    // The suffix png was stored by the single save before; without it these would be JPEG files.
    QCOMPARE(filesIn(all), (QStringList{"clip.png", "other.png"}));
    QCOMPARE(fileImage(QDir(all).filePath("other.png")), mapOf(job(1)));
    QSettings settings;
    QCOMPARE(settings.value("save_all_maps_dir").toString(), all);
    // Still the folder of the single save, although the files just went to another one.
    QCOMPARE(settings.value("last_export_dir").toString(), maps);

    // The folder dialog starts where the last one ended.
    driver.expect(driver.cancelDialog());
    form()->actionSaveAllMaps->trigger();
    QCOMPARE(driver.seen.size(), 4);
    QCOMPARE(driver.seen.at(3).directory, all);
    QVERIFY(driver.unexpected.isEmpty());
}

void TestExportCommands::eachSelectedEntryInListOrder()
{
    addFinished({video("a.mkv"), video("b.mkv", 1), video("c.mkv", 2)});
    const QString maps = folder("ordered");
    list()->clearSelection();
    job(2)->setSelected(true); // selected first, but saved second
    job(0)->setSelected(true);

    ModalDriver driver;
    // Accepting the first dialog stores folder and suffix before the second one opens, which is
    // what the second proposal is checked for.
    driver.expect(driver.acceptFile(QDir(maps).filePath("a.bmp"), filters.at(2)));
    driver.expect(driver.cancelDialog());
    form()->actionSaveMap->trigger();
    QCOMPARE(driver.pending(), 0);
    QCOMPARE(driver.seen.size(), 2);
    QCOMPARE(driver.seen.at(0).selected, QStringList{"/a.jpg"});
    // The second dialog already starts where the first one saved.
    QCOMPARE(driver.seen.at(1).selected, QStringList{QDir(maps).filePath("c.bmp")});
    // Canceling the second skipped only that entry.
    QCOMPARE(filesIn(maps), QStringList{"a.bmp"});
    QCOMPARE(fileImage(QDir(maps).filePath("a.bmp")), mapOf(job(0)));
    QVERIFY(driver.unexpected.isEmpty());
}

// The format follows from the suffix of the chosen name. A name without one can't be saved, and
// the empty suffix then carries over into later proposals and into Save All Maps.
void TestExportCommands::nameWithoutSuffixFails()
{
    addFinished({video("a.mkv"), video("b.mkv", 1)});
    const QString maps = folder("nosuffix");
    list()->clearSelection();
    job(0)->setSelected(true);

    // The dialog is accepted without a filter, and the name has to arrive in the error message
    // just as it was chosen, with no suffix added.
    const QString chosen = QDir(maps).filePath("noext");
    ModalDriver driver;
    driver.expect(driver.acceptFile(chosen));
    driver.expect(driver.clickButton(QMessageBox::Ok));
    form()->actionSaveMap->trigger();
    QCOMPARE(driver.pending(), 0);
    QCOMPARE(driver.seen.size(), 2);
    const ModalSeen& box = driver.seen.at(1);
    QCOMPARE(box.kind, QStringLiteral("message box"));
    QCOMPARE(box.title, QStringLiteral("Error"));
    QCOMPARE(box.text, QStringLiteral("Can't save image file '%1'").arg(chosen));
    QCOMPARE(box.icon, QMessageBox::Critical);
    QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QCOMPARE(box.parent, static_cast<QWidget*>(nullptr));
    QVERIFY(filesIn(maps).isEmpty());
    // The settings are stored all the same, with an empty suffix.
    QCOMPARE(QSettings().value("last_export_ext", "unset").toString(), QString());

    // Later proposals end in "."; Save All Maps fails on its first map and ends.
    driver.expect(driver.cancelDialog());
    form()->actionSaveMap->trigger();
    QCOMPARE(driver.seen.at(2).selected, QStringList{QDir(maps).filePath("a.")});

    // Five dialogs in total: file dialog, error, canceled file dialog, folder dialog, error. A
    // second error box for b would raise the count, so the fifth being the last shows that the
    // command ended at a.
    const QString all = folder("nosuffix-all");
    driver.expect(driver.acceptFolder(all));
    driver.expect(driver.clickButton(QMessageBox::Ok));
    form()->actionSaveAllMaps->trigger();
    QCOMPARE(driver.pending(), 0);
    QCOMPARE(driver.seen.size(), 5);
    QCOMPARE(driver.seen.at(4).text, QStringLiteral("Can't save image file '%1'").arg(all + "/a."));
    // This error box belongs to the window, while the one after a single save has no parent.
    QCOMPARE(driver.seen.at(4).parent, window.get());
    QVERIFY(filesIn(all).isEmpty());
    QVERIFY(driver.unexpected.isEmpty());
}

// Each row makes the save fail for another reason: a suffix with no image format, a folder that
// can't exist because its name belongs to a regular file, and a job without a map under an
// otherwise valid name.
void TestExportCommands::failedSaveKeepsExistingFile_data()
{
    QTest::addColumn<QString>("target"); // relative to the scratch folder
    QTest::addColumn<bool>("existing");
    QTest::addColumn<bool>("withMap");

    QTest::newRow("unknown suffix over an existing file") << "keep/map.xyz" << true << true;
    QTest::newRow("folder below a regular file") << "plain-file/map.png" << false << true;
    QTest::newRow("job without a map over an existing file") << "keep/map.png" << true << false;
}

void TestExportCommands::failedSaveKeepsExistingFile()
{
    QFETCH(QString, target);
    QFETCH(bool, existing);
    QFETCH(bool, withMap);

    // missing.mkv is never created, so its job ends without a map; the next check makes sure of
    // that before the save is tried.
    addFinished({withMap ? video("a.mkv") : QDir(dir.path()).filePath("missing.mkv")});
    QCOMPARE(job(0)->mapImageCopy().isNull(), !withMap);
    folder("keep");
    QVERIFY(fixtures::writeFile(QDir(dir.path()).filePath("plain-file"), "a regular file"));
    const QString path = QDir(dir.path()).filePath(target);
    const QByteArray before("an earlier map that must survive");
    if (existing)
        QVERIFY(fixtures::writeFile(path, before));

    ModalDriver driver;
    driver.expect(driver.acceptFile(path));
    if (existing)
        driver.expect(driver.clickButton(QMessageBox::Yes)); // the dialog's own "replace it?"
    driver.expect(driver.clickButton(QMessageBox::Ok));
    form()->actionSaveMap->trigger();
    QCOMPARE(driver.pending(), 0);
    QVERIFY(driver.unexpected.isEmpty());
    // The error box is the second or the third dialog, depending on whether the replace question
    // came up, hence last() and not a fixed index.
    QCOMPARE(driver.seen.last().text, QStringLiteral("Can't save image file '%1'").arg(path));
    if (existing)
        QCOMPARE(fixtures::readFile(path), before);
    // The file from before has to be the only one in its folder, with no partial or temporary file
    // beside it. In the row below a regular file the path is no folder, so the list is empty.
    QCOMPARE(filesIn(QFileInfo(path).path()), existing ? QStringList{QFileInfo(path).fileName()} : QStringList());
    // Two rows use the folder "keep", and each expects to find only its own file there.
    QFile::remove(path);
}

// With a single entry in the list the Save All Maps button acts like the command for one map: it
// opens the file dialog and stores no folder for all maps. The selection is cleared first, so the
// entry being selected afterwards is the command's doing.
void TestExportCommands::singleEntryGetsTheFileDialog()
{
    addFinished({video("a.mkv")});
    list()->clearSelection();
    ModalDriver driver;
    driver.expect(driver.cancelDialog());
    form()->pushButtonSaveAllMap->click();
    QCOMPARE(driver.pending(), 0);
    QCOMPARE(driver.seen.size(), 1);
    QCOMPARE(driver.seen.at(0).title, mapsCaption);
    QVERIFY(job(0)->isSelected());
    QVERIFY(!QSettings().contains("save_all_maps_dir"));
}

void TestExportCommands::saveAllMapsCanceled()
{
    addFinished({video("a.mkv"), video("b.mkv", 1)});
    // Stored by hand, to show that the dialog starts there and that canceling leaves the value as
    // it was.
    QSettings().setValue("save_all_maps_dir", dir.path());
    ModalDriver driver;
    driver.expect(driver.cancelDialog());
    form()->actionSaveAllMaps->trigger();
    QCOMPARE(driver.pending(), 0);
    QCOMPARE(driver.seen.at(0).directory, dir.path());
    QCOMPARE(QSettings().value("save_all_maps_dir").toString(), dir.path());
    // The scratch folder also holds videos and other test files, so only names with the default
    // suffix are looked for.
    QVERIFY(filesIn(dir.path()).filter(".jpg").isEmpty());
}

// The stored suffix decides which filter is shown, even against the stored filter: png with the
// JPEG filter stored shows the PNG one. Only the first suffix of a filter counts, and only in
// lower case, so jpeg, tif and PNG select none.
void TestExportCommands::proposalKeepsStoredSuffix_data()
{
    // The stored suffix and filter, and the filter that the dialog starts
    // with (index into filters, -1: the first, none being selected).
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<QString>("storedFilter");
    QTest::addColumn<int>("shownFilter");

    QTest::newRow("png with the JPEG filter stored") << "png" << filters.at(0) << 1;
    QTest::newRow("jpg with the PNG filter stored") << "jpg" << filters.at(1) << 0;
    QTest::newRow("bmp without a stored filter") << "bmp" << QString() << 2;
    QTest::newRow("png with its own filter") << "png" << filters.at(1) << 1;
    QTest::newRow("jpeg, the JPEG filter's second suffix") << "jpeg" << filters.at(0) << -1;
    QTest::newRow("a suffix of no filter") << "tif" << filters.at(1) << -1;
    QTest::newRow("a suffix in capitals") << "PNG" << filters.at(1) << -1;
}

void TestExportCommands::proposalKeepsStoredSuffix()
{
    QFETCH(QString, suffix);
    QFETCH(QString, storedFilter);
    QFETCH(int, shownFilter);

    addFinished({video("v2.mkv")});
    // Two rows save v2.png. In a shared folder the second would run into the dialog's question
    // about replacing the file, so each row has its own folder, named after its tag.
    const QString maps = folder(QString("proposals-%1").arg(QTest::currentDataTag()));
    {
        QSettings settings;
        settings.setValue("last_export_dir", maps);
        settings.setValue("last_export_ext", suffix);
        settings.setValue("last_export_filter", storedFilter);
    }
    ModalDriver driver;
    driver.expect(driver.cancelDialog());
    form()->actionSaveMap->trigger();
    QCOMPARE(driver.pending(), 0);
    QCOMPARE(driver.seen.size(), 1);
    QCOMPARE(driver.seen.at(0).selected, QStringList{QDir(maps).filePath("v2." + suffix)});
    // For -1 this gives index 0, as a dialog with no filter selected shows its first one.
    QCOMPARE(driver.seen.at(0).nameFilter, filters.at(std::max(0, shownFilter)));

    // Accepted as proposed, the map is written with that suffix.
    driver.expect([](QWidget* widget) { static_cast<QDialog*>(widget)->accept(); });
    // Only rows whose suffix selects a filter go on to save; the others end with the proposal.
    if (shownFilter >= 0) {
        form()->actionSaveMap->trigger();
        QCOMPARE(driver.pending(), 0);
        QVERIFY2(driver.unexpected.isEmpty(), qPrintable(driver.unexpected.join(", ")));
        QVERIFY(QFileInfo::exists(QDir(maps).filePath("v2." + suffix)));
        QCOMPARE(QSettings().value("last_export_ext").toString(), suffix);
    }
}

// The rows pin down how names are chosen. A map first tries the video's name up to the first dot,
// then the name without its last suffix, then that name with " (2)", " (3)" and so on. A name
// already written or declined in the same command is passed over without a question; a file from
// before the command brings up the box.
void TestExportCommands::overwrite_data()
{
    // Entries (video names), the files in the folder before the command, the
    // answers given to the overwrite boxes, the file the first box asks
    // about, and the files left with the entry whose map each holds (-1: the
    // file from before, untouched).
    QTest::addColumn<QStringList>("videos");
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<QVector<int>>("answers"); // QMessageBox::StandardButton, or Qt::Key_Escape
    QTest::addColumn<QString>("askedFor");
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QVector<int>>("holders");

    // Both lists share the part before the first dot, so each entry wants clip.png first and only
    // one can have it.
    const QStringList twoClips = {"clip.part1.mkv", "clip.part2.avi"};
    const QStringList threeClips = {"clip.part1.mkv", "clip.part2.avi", "clip.part3.mkv"};
    // Entry 0 replaces clip.png after the Yes. Entry 1 finds that name used by this command and
    // takes clip.part2.png. The holders follow the sorted file list, hence 1 before 0.
    QTest::newRow("Yes overwrites a file from before")
        << twoClips << QStringList{"clip.png"} << QVector<int>{QMessageBox::Yes} << "clip.png"
        << QStringList{"clip.part2.png", "clip.png"} << QVector<int>{1, 0};
    // After the No, entry 0 isn't saved at all; entry 1 passes over the declined name and takes
    // clip.part2.png.
    QTest::newRow("No keeps it, and the next map of that name takes another")
        << twoClips << QStringList{"clip.png"} << QVector<int>{QMessageBox::No} << "clip.png"
        << QStringList{"clip.part2.png", "clip.png"} << QVector<int>{1, -1};
    // Entry 0 is declined at clip.png. Entry 1 passes over that name and is declined at
    // clip.part1.png. Entry 2 passes over both and gets clip.part1 (2).png, with no third
    // question.
    QTest::newRow("names declined are not asked about again")
        << QStringList{"clip.part1.mkv", "clip.part1.avi", "clip.part1.mkv"}
        << QStringList{"clip.png", "clip.part1.png"} << QVector<int>{QMessageBox::No, QMessageBox::No} << "clip.png"
        << QStringList{"clip.part1 (2).png", "clip.part1.png", "clip.png"} << QVector<int>{2, -1, -1};
    QTest::newRow("names of one command never collide")
        << threeClips << QStringList{"clip.png"} << QVector<int>{QMessageBox::Yes} << "clip.png"
        << QStringList{"clip.part2.png", "clip.part3.png", "clip.png"} << QVector<int>{1, 2, 0};
    // The answer at clip.png also covers clip.part2.png, which entry 1 replaces without a box.
    QTest::newRow("Yes to All asks only once")
        << threeClips << QStringList{"clip.png", "clip.part2.png"} << QVector<int>{QMessageBox::YesToAll}
        << "clip.png" << QStringList{"clip.part2.png", "clip.part3.png", "clip.png"} << QVector<int>{1, 2, 0};
    QTest::newRow("dated names")
        << QStringList{"cam.2024-01-01.mkv", "cam.2024-01-02.mkv", "cam.2024-01-02.avi"} << QStringList()
        << QVector<int>() << QString()
        << QStringList{"cam.2024-01-02 (2).png", "cam.2024-01-02.png", "cam.png"} << QVector<int>{2, 1, 0};
    // The short and the long name are both "clip" here, so entry 1 goes straight on to clip
    // (2).png, which is from before and is asked about. Entry 2 then gets clip (3).png.
    QTest::newRow("the same video three times")
        << QStringList{"clip.mkv", "clip.mkv", "clip.mkv"} << QStringList{"clip (2).png"}
        << QVector<int>{QMessageBox::Yes} << "clip (2).png"
        << QStringList{"clip (2).png", "clip (3).png", "clip.png"} << QVector<int>{1, 2, 0};
    // Files written before the Cancel stay: a.png and clip.png. The file asked about is untouched,
    // and d.mkv is never reached.
    QTest::newRow("Cancel after two files")
        << QStringList{"a.mkv", "clip.part1.mkv", "clip.part2.avi", "d.mkv"} << QStringList{"clip.part2.png"}
        << QVector<int>{QMessageBox::Cancel} << "clip.part2.png"
        << QStringList{"a.png", "clip.part2.png", "clip.png"} << QVector<int>{0, -1, 1};
    QTest::newRow("Escape counts as Cancel")
        << QStringList{"a.mkv", "clip.part1.mkv", "clip.part2.avi", "d.mkv"} << QStringList{"clip.part2.png"}
        << QVector<int>{int(Qt::Key_Escape)} << "clip.part2.png"
        << QStringList{"a.png", "clip.part2.png", "clip.png"} << QVector<int>{0, -1, 1};
}

void TestExportCommands::overwrite()
{
    QFETCH(QStringList, videos);
    QFETCH(QStringList, before);
    QFETCH(QVector<int>, answers);
    QFETCH(QString, askedFor);
    QFETCH(QStringList, files);
    QFETCH(QVector<int>, holders);

    QStringList paths;
    // The index serves as the variant, which gives the videos of a row different maps when they
    // are first generated. A name listed twice gives the same path twice, and so two entries for
    // one file.
    for (int i = 0; i < videos.size(); ++i)
        paths << video(videos.at(i), i);
    addFinished(paths);
    // The names in the table end in .png, and a lossless format is needed to compare the saved
    // pixels with the job's map.
    QSettings().setValue("last_export_ext", "png");
    const QString all = folder(QString("overwrite-%1").arg(QTest::currentDataTag()));
    const QByteArray earlier("a file from before the command");
    for (const QString& name : before)
        QVERIFY(fixtures::writeFile(QDir(all).filePath(name), earlier));

    ModalDriver driver;
    driver.expect(driver.acceptFolder(all));
    for (int answer : answers) {
        // Qt::Key_Escape has the same number as QMessageBox::Help, so a row can't ask for a Help
        // button; the value is taken as the key.
        if (answer == Qt::Key_Escape)
            driver.expect(driver.pressKey(Qt::Key_Escape));
        else
            driver.expect(driver.clickButton(QMessageBox::StandardButton(answer)));
    }
    form()->actionSaveAllMaps->trigger();
    QCOMPARE(driver.pending(), 0);
    QVERIFY2(driver.unexpected.isEmpty(), qPrintable(driver.unexpected.join(", ")));
    // One folder dialog and one box per answer. Together with the empty list of unexpected dialogs
    // this proves that no name was asked about beyond those in the row.
    QCOMPARE(driver.seen.size(), 1 + answers.size());
    // Only the first box is looked at in detail; rows without any question leave askedFor empty.
    if (!askedFor.isEmpty()) {
        const ModalSeen& box = driver.seen.at(1);
        QCOMPARE(box.title, QStringLiteral("Overwrite file?"));
        QCOMPARE(box.text, QStringLiteral("File '%1' exists. Overwrite it?").arg(all + "/" + askedFor));
        QCOMPARE(box.parent, window.get());
        QCOMPARE(box.icon, QMessageBox::Information);
        QCOMPARE(box.buttons, QMessageBox::Yes | QMessageBox::YesToAll | QMessageBox::No | QMessageBox::Cancel);
        QCOMPARE(box.defaultButton, QMessageBox::Yes);
    }

    QCOMPARE(filesIn(all), files);
    for (int i = 0; i < files.size(); ++i) {
        const QString path = QDir(all).filePath(files.at(i));
        if (holders.at(i) < 0)
            QCOMPARE(fixtures::readFile(path), earlier);
        else
            QVERIFY2(fileImage(path) == mapOf(job(holders.at(i))), qPrintable(files.at(i)));
    }
    // The next run asks again: the box's "to all" lasts one command.
    if (answers.value(0) == QMessageBox::YesToAll) {
        // All three names exist by now, so the first entry already meets a file from before, and
        // Cancel ends the command there.
        driver.expect(driver.acceptFolder(all));
        driver.expect(driver.clickButton(QMessageBox::Cancel));
        form()->actionSaveAllMaps->trigger();
        QCOMPARE(driver.pending(), 0);
    }
}

void TestExportCommands::saveAllMapsTakesEveryListedMap()
{
    // Unselected, failed (no map), canceled while running (its map so far)
    // and removed entries.
    const QString longClip = fixtures::longVideo(QDir(dir.path()));
    QVERIFY(!longClip.isEmpty());

    // Rows 0 to 2; the long video becomes row 3. failed.mkv doesn't exist, so its job ends without
    // a map.
    addFinished({video("done.mkv"), QDir(dir.path()).filePath("failed.mkv"), video("removed.mkv", 1)});
    window->addVideo(longClip);
    // Canceling before the first map is there would leave the job with nothing to save, so the
    // test waits for one while the job is still running.
    QTRY_VERIFY_WITH_TIMEOUT(!job(3)->mapImageCopy().isNull(), 20000);
    window->cancelAll();
    // The state is only compared once the worker has finished; canceling alone doesn't mean that
    // the job has stopped.
    QVERIFY(window->jobPool().waitForDone(20000));
    QCOMPARE(job(3)->state.load(), JobState::Canceled);
    // Without this, other entries still selected would be removed along with row 2. After the
    // removal the long video has moved up to row 2, and row 1 is still the failed one.
    list()->clearSelection();
    job(2)->setSelected(true);
    form()->actionRemoveSelected->trigger();
    QCOMPARE(list()->count(), 3);
    QCOMPARE(job(1)->state.load(), JobState::Failed);

    const QString all = folder("every");
    ModalDriver driver;
    driver.expect(driver.acceptFolder(all));
    form()->actionSaveAllMaps->trigger();
    QCOMPARE(driver.pending(), 0);
    QVERIFY2(driver.unexpected.isEmpty(), qPrintable(driver.unexpected.join(", ")));
    // The failed entry is passed over without an error box, and the canceled one is saved with the
    // map it had reached.
    QCOMPARE(filesIn(all), (QStringList{"done.jpg", "long.jpg"}));
    QCOMPARE(QImage(all + "/long.jpg").size(), QSize(320, 240));
}

void TestExportCommands::saveAllMapsStopsAtFailedSave()
{
    addFinished({video("a.mkv"), video("b.mkv", 1), video("c.mkv", 2)});
    QSettings().setValue("last_export_ext", "png");
    const QString all = folder("stops");
    // b.png is a folder: it exists, and saving over it fails.
    QVERIFY(QDir(all).mkdir("b.png"));

    ModalDriver driver;
    // The answers in order: the folder, Yes to overwriting b.png, and Ok on the error that
    // follows, which is why the error is looked up at index 2.
    driver.expect(driver.acceptFolder(all));
    driver.expect(driver.clickButton(QMessageBox::Yes));
    driver.expect(driver.clickButton(QMessageBox::Ok));
    form()->actionSaveAllMaps->trigger();
    QCOMPARE(driver.pending(), 0);
    QVERIFY(driver.unexpected.isEmpty());
    QCOMPARE(driver.seen.at(2).title, QStringLiteral("Error"));
    QCOMPARE(driver.seen.at(2).text, QStringLiteral("Can't save image file '%1'").arg(all + "/b.png"));
    QCOMPARE(driver.seen.at(2).icon, QMessageBox::Critical);
    // a was saved before; c is not saved after the failure.
    QCOMPARE(filesIn(all), QStringList{"a.png"});
}

void TestExportCommands::openSelectedVideosInListOrder()
{
    UrlRecorder recorder;
    QDesktopServices::setUrlHandler("file", &recorder, "open");
    // The video is added with a relative path, yet the URL expected below is absolute, so this
    // also covers the conversion before opening.
    const QString relative = QDir::current().relativeFilePath(video("b.mkv"));
    addFinished({video("a.mkv"), relative, video("c.mkv")});
    list()->clearSelection();
    // Selected from the bottom up, so that opening in selection order would give the wrong
    // sequence.
    job(2)->setSelected(true);
    job(1)->setSelected(true);

    // A double-click opens every selected entry, not the clicked one.
    emit list()->itemDoubleClicked(job(0));
    const QList<QUrl> expected = {QUrl::fromLocalFile(video("b.mkv")), QUrl::fromLocalFile(video("c.mkv"))};
    QCOMPARE(recorder.opened, expected);

    // Emptied so that the second comparison sees only what the menu action opened.
    recorder.opened.clear();
    form()->actionOpenVideoFile->trigger();
    QCOMPARE(recorder.opened, expected);
}

void TestExportCommands::openFailureIsReportedPerVideo()
{
    // A handler that cannot be called: opening fails.
    UrlRecorder recorder;
    // The slot doesn't exist on the recorder, so Qt can't deliver the URL and openUrl() reports
    // failure without any program being started.
    QDesktopServices::setUrlHandler("file", &recorder, "noSuchSlot");
    addFinished({video("a.mkv"), video("b.mkv")});
    ModalDriver driver;
    driver.expect(driver.clickButton(QMessageBox::Ok));
    driver.expect(driver.clickButton(QMessageBox::Ok));
    // Each call accounts for one warning, and Qt Test fails the test if an announced message
    // doesn't come. Two videos are opened, so two calls are needed, both before the trigger.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("noSuchSlot"));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("noSuchSlot"));
    form()->actionOpenVideoFile->trigger();
    QCOMPARE(driver.pending(), 0);
    // One box per video: the failure of the first doesn't keep the second from being tried.
    QCOMPARE(driver.seen.size(), 2);
    QCOMPARE(driver.seen.at(0).title, QStringLiteral("Error"));
    QCOMPARE(driver.seen.at(0).text, QStringLiteral("Can't open video file '%1'").arg(video("a.mkv")));
    QCOMPARE(driver.seen.at(0).parent, static_cast<QWidget*>(nullptr));
    QCOMPARE(driver.seen.at(1).text, QStringLiteral("Can't open video file '%1'").arg(video("b.mkv")));
}

// The moc output is included after this because the classes with Q_OBJECT are declared in a source
// file and not in a header.
QTEST_MAIN(TestExportCommands)
#include "tst_exportcommands.moc"
