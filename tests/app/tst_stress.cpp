// Stress: a few hundred tiny jobs added from the command-line path, by drop
// and by folder scan, with Remove Selected, Remove All, Cancel, Save Map and
// Save All Maps, selection changes and timer ticks issued in a random order
// while the jobs run; then the window is torn down while jobs still run.
//
// The order is drawn from a seeded generator. The seed is printed; set
// STIRGRAM_STRESS_SEED to repeat a run, STIRGRAM_STRESS_COMMANDS to change
// the number of commands.

#include "app/stirgram.h"
#include "app/mainwindow.h"
#include "app/mainwindowform.h"
#include "testsupport/modaldriver.h"
#include "testsupport/damage.h"
#include "testsupport/fixtures.h"
#include "video/videoreader.h"

#include <QAction>
#include <QDir>
#include <QDirIterator>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QImageReader>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QRandomGenerator>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>
#include <QtEndian>
#include <QtTest>

#include <functional>
#include <map>
#include <memory>
#include <set>

using testvideo::VideoStream;

namespace {

constexpr int defaultCommands = 400;
// Time for the jobs that are still queued or running when a phase ends; far
// more than tiny jobs need, also under the sanitizers.
constexpr int drainMilliseconds = 120000;

// Every job the window made, from the moment the test first saw it in the
// list until the object is destroyed.
class JobTracker : public QObject
{
public:
    // Registers every entry of the list that is not known yet; returns how
    // many were new.
    int registerEntries(QListWidget* list)
    {
        int found = 0;
        for (int row = 0; row < list->count(); ++row) {
            auto* job = static_cast<Stirgram*>(list->item(row));
            if (live.count(job))
                continue;
            const int id = nextId++;
            live[job] = id;
            connect(job, &QObject::destroyed, this, [this, job, id] {
                live.erase(job);
                removed.erase(job);
                destroyed.insert(id);
            });
            ++found;
        }
        return found;
    }

    // Jobs that were in the list before and are not now: removed.
    void noteRemovals(QListWidget* list)
    {
        std::set<Stirgram*> listed;
        for (int row = 0; row < list->count(); ++row)
            listed.insert(static_cast<Stirgram*>(list->item(row)));
        for (const auto& entry : live) {
            if (!listed.count(entry.first))
                removed.insert(entry.first);
        }
    }

    std::map<Stirgram*, int> live;
    std::set<Stirgram*> removed; // alive, out of the list
    std::set<int> destroyed;
    int nextId = 0;
};

// What a complete image file of this format ends with, checked besides
// reading it: a truncated JPEG still reads, grey at the bottom.
bool endsComplete(const QByteArray& bytes, const QByteArray& suffix)
{
    if (suffix == "png")
        return bytes.endsWith(QByteArray("IEND\xAE\x42\x60\x82", 8));
    if (suffix == "jpg" || suffix == "jpeg")
        return bytes.endsWith(QByteArray("\xFF\xD9", 2));
    if (suffix == "bmp")
        return bytes.size() >= 6 && qFromLittleEndian<quint32>(bytes.constData() + 2) == quint32(bytes.size());
    return false;
}

} // namespace

class TestStress : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void randomCommands();
    void closeWhileRunning();

private:
    QString makeVideo(const QString& name, const QString& codec, const QString& container, int width, int height,
                      int frames);
    QString pick(const QStringList& from) { return from.at(random.bounded(from.size())); }
    void tick(MainWindow* window);
    void checkSavedMaps(const QString& folder, int* files);

    QTemporaryDir dir;
    QRandomGenerator random;
    QStringList videos;     // tiny, decodable
    QStringList longVideos; // long enough to be canceled in the middle
    QStringList broken;     // damaged copies of videos
    QStringList others;     // no video at all: text, empty, folder, missing
    QString scanFolder;
    // Map size for each base name that can have a map.
    QMap<QString, QSize> mapSizes;
};

QString TestStress::makeVideo(const QString& name, const QString& codec, const QString& container, int width,
                              int height, int frames)
{
    VideoStream streamSettings;
    streamSettings.codec = codec;
    streamSettings.width = width;
    streamSettings.height = height;
    streamSettings.frames = frames;
    streamSettings.draw = [width](int frame, testvideo::Picture& picture) {
        picture.fillLuma([&](int x, int y) { return uint8_t(x >= (frame * 3) % width && x < (frame * 3) % width + 6 && y > 4 ? 220 : 30); });
    };
    const QString path = dir.filePath(name);
    QString error;
    if (!testvideo::writeVideo(path, streamSettings, container, &error)) {
        qWarning("cannot write %s: %s", qPrintable(name), qPrintable(error));
        return QString();
    }
    mapSizes.insert(QFileInfo(path).baseName(), QSize(width, height));
    return path;
}

void TestStress::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setOrganizationName("stirgram");
    QCoreApplication::setApplicationName("stirgram");
    VideoReader::setLibraryLog(VideoReader::LibraryLog::Quiet);
    QVERIFY(dir.isValid());

    bool seedGiven = false;
    const quint32 seed = qgetenv("STIRGRAM_STRESS_SEED").toUInt(&seedGiven);
    const quint32 used = seedGiven ? seed : QRandomGenerator::global()->generate();
    random.seed(used);
    qInfo("stress seed %u (STIRGRAM_STRESS_SEED=%u repeats this run)", used, used);

    struct TinyClip
    {
        const char* name;
        const char* codec;
        const char* container;
        int width;
        int height;
        int frames;
    };
    const TinyClip tiny[] = {
        {"ffv1-a.mkv", "ffv1", "matroska", 32, 24, 8},   {"ffv1-b.mkv", "ffv1", "matroska", 24, 16, 12},
        {"ffv1-c.nut", "ffv1", "nut", 40, 30, 6},        {"mpeg4-a.avi", "mpeg4", "avi", 32, 24, 10},
        {"mpeg4-b.avi", "mpeg4", "avi", 48, 32, 8},      {"mpeg4-c.mp4", "mpeg4", "mp4", 16, 16, 12},
        {"single.mkv", "ffv1", "matroska", 20, 20, 1},
    };
    for (const TinyClip& clip : tiny) {
        const QString path = makeVideo(clip.name, clip.codec, clip.container, clip.width, clip.height, clip.frames);
        QVERIFY(!path.isEmpty());
        videos << path;
    }
    for (const char* name : {"long-a.mkv", "long-b.mkv"}) {
        const QString path = makeVideo(name, "ffv1", "matroska", 64, 48, 400);
        QVERIFY(!path.isEmpty());
        longVideos << path;
    }

    // Damaged: cut in the middle, cut in the headers, overwritten.
    for (const QString& source : {videos.at(0), videos.at(3), videos.at(5)}) {
        const QFileInfo info(source);
        const QByteArray bytes = fixtures::readFile(source);
        const QString stem = dir.filePath(info.baseName());
        const QString suffix = QLatin1Char('.') + info.suffix();
        const QString half = stem + "-half" + suffix;
        const QString head = stem + "-head" + suffix;
        const QString scrambled = stem + "-scrambled" + suffix;
        QVERIFY(fixtures::writeFile(half, damage::truncated(bytes, bytes.size() / 2)));
        QVERIFY(fixtures::writeFile(head, damage::truncated(bytes, 40)));
        QVERIFY(fixtures::writeFile(scrambled, damage::overwritten(bytes, bytes.size() / 3, 64)));
        broken << half << head << scrambled;
        for (const QString& path : {half, head, scrambled})
            mapSizes.insert(QFileInfo(path).baseName(), mapSizes.value(info.baseName()));
    }

    const QString notes = dir.filePath("notes.txt");
    const QString empty = dir.filePath("empty.mp4");
    const QString noise = dir.filePath("noise.avi");
    QVERIFY(fixtures::writeFile(notes, "not a video\n"));
    QVERIFY(fixtures::writeFile(empty, QByteArray()));
    QByteArray noiseBytes(3000, 0);
    QVERIFY(fixtures::writeFile(noise, damage::overwritten(noiseBytes, 0, noiseBytes.size())));
    QVERIFY(QDir().mkpath(dir.filePath("a-folder")));
    others << notes << empty << noise << dir.filePath("a-folder") << dir.filePath("missing.mkv");

    // A folder to scan: videos, a broken one and a text file, one level down
    // too; the hidden file is skipped by the scan.
    scanFolder = dir.filePath("scan");
    QVERIFY(QDir().mkpath(scanFolder + "/sub"));
    QVERIFY(QFile::copy(videos.at(1), scanFolder + "/scan-ffv1.mkv"));
    QVERIFY(QFile::copy(videos.at(4), scanFolder + "/sub/scan-mpeg4.avi"));
    QVERIFY(QFile::copy(broken.at(0), scanFolder + "/sub/scan-half.mkv"));
    QVERIFY(QFile::copy(notes, scanFolder + "/readme.txt"));
    QVERIFY(QFile::copy(videos.at(0), scanFolder + "/.hidden.mkv"));
    mapSizes.insert("scan-ffv1", mapSizes.value(QFileInfo(videos.at(1)).baseName()));
    mapSizes.insert("scan-mpeg4", mapSizes.value(QFileInfo(videos.at(4)).baseName()));
    mapSizes.insert("scan-half", mapSizes.value(QFileInfo(broken.at(0)).baseName()));
}

void TestStress::tick(MainWindow* window)
{
    QVERIFY(QMetaObject::invokeMethod(window, "updatePeriodic", Qt::DirectConnection));
}

// Every file in the folder is a complete image of a known video's map, at
// that video's size.
void TestStress::checkSavedMaps(const QString& folder, int* files)
{
    QDirIterator walk(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (walk.hasNext()) {
        const QFileInfo entry(walk.next());
        const QString path = entry.absoluteFilePath();
        const QByteArray suffix = entry.suffix().toLatin1();
        // Save All Maps tells maps of one name apart by the video's longer
        // name and by a number: "clip.part2.jpg", "clip (2).jpg".
        static const QRegularExpression number(QStringLiteral(" \\(\\d+\\)$"));
        const QString video = entry.completeBaseName().remove(number).section(QLatin1Char('.'), 0, 0);
        QVERIFY2(mapSizes.contains(video), qPrintable("a file no map should have made: " + path));
        QImageReader reader(path);
        const QImage image = reader.read();
        QVERIFY2(!image.isNull(), qPrintable(path + ": " + reader.errorString()));
        QCOMPARE(image.size(), mapSizes.value(video));
        QVERIFY2(endsComplete(fixtures::readFile(path), suffix), qPrintable(path + " is cut short"));
        ++*files;
    }
}

void TestStress::randomCommands()
{
    QSettings().clear();
    const QString allMaps = dir.filePath("all-maps");
    const QString singleMaps = dir.filePath("single-maps");
    QVERIFY(QDir().mkpath(allMaps));
    QVERIFY(QDir().mkpath(singleMaps));

    const int commands = qEnvironmentVariableIsSet("STIRGRAM_STRESS_COMMANDS")
                             ? qEnvironmentVariableIntValue("STIRGRAM_STRESS_COMMANDS")
                             : defaultCommands;
    QElapsedTimer clock;
    clock.start();
    JobTracker tracker;
    auto owner = std::make_unique<MainWindow>();
    MainWindow* window = owner.get();
    window->show();
    MainWindowForm* form = window->windowForm();
    QListWidget* list = form->mainList;

    QStringList anyPath = videos + videos + longVideos + broken + others;
    QMap<QString, int> issued;
    QMap<QString, int> added;
    int ticks = 0;

    // Answers whatever a save command shows: the Save Map dialog with a file
    // named after its proposal, in a format of the test's choosing (in a
    // folder of its own, so no overwrite question comes up); the Save All
    // Maps folder dialog with allMaps; an overwrite question with a random
    // answer; an error box with Ok.
    const QStringList suffixes = {"png", "jpg", "bmp"};
    int singleSaves = 0;
    auto respond = [&](QWidget* widget) {
        if (auto* dialog = qobject_cast<QFileDialog*>(widget)) {
            if (dialog->acceptMode() == QFileDialog::AcceptSave) {
                const QString proposed = QFileInfo(dialog->selectedFiles().value(0)).baseName();
                const QString folder = QDir(singleMaps).filePath(QString::number(++singleSaves));
                QDir().mkpath(folder);
                dialog->setDirectory(folder);
                dialog->selectFile(QDir(folder).filePath(proposed + QLatin1Char('.') + pick(suffixes)));
            } else {
                dialog->setDirectory(allMaps);
                if (auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
                    edit->clear();
            }
            static_cast<QDialog*>(dialog)->accept();
            return;
        }
        auto* box = qobject_cast<QMessageBox*>(widget);
        if (box && box->button(QMessageBox::YesToAll)) {
            const QMessageBox::StandardButton answers[] = {QMessageBox::Yes, QMessageBox::Yes, QMessageBox::No,
                                                           QMessageBox::YesToAll, QMessageBox::Cancel};
            box->button(answers[random.bounded(5)])->click();
        } else if (box && box->button(QMessageBox::Ok)) {
            box->button(QMessageBox::Ok)->click();
        } else {
            widget->close();
        }
    };
    auto saveCommand = [&](QAction* action) {
        ModalDriver driver;
        for (int i = 0; i < 8; ++i)
            driver.expect(respond);
        action->trigger();
    };

    using Command = std::function<void()>;
    const QList<QPair<QString, Command>> kinds = {
        {"add (command line)", [&] { window->addVideo(pick(anyPath)); }},
        {"drop", [&] {
             QList<QUrl> urls;
             const int count = 1 + random.bounded(5);
             for (int i = 0; i < count; ++i)
                 urls << (random.bounded(10) == 0 ? QUrl("http://example.invalid/clip.mp4") : QUrl::fromLocalFile(pick(anyPath)));
             QMimeData data;
             data.setUrls(urls);
             QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
             QCoreApplication::sendEvent(list, &enter);
             QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
             QCoreApplication::sendEvent(list, &drop);
         }},
        {"add directory", [&] {
             ModalDriver driver;
             if (random.bounded(6) == 0)
                 driver.expect(driver.cancelDialog());
             else
                 driver.expect(driver.acceptFolder(scanFolder));
             form->actionAddDirectory->trigger();
         }},
        {"remove selected", [&] { form->actionRemoveSelected->trigger(); }},
        {"remove all", [&] { form->actionRemoveAll->trigger(); }},
        {"cancel", [&] {
             if (random.bounded(2))
                 form->actionCancelProcessing->trigger();
             else
                 form->pushButtonCancel->click();
         }},
        {"save all maps", [&] { saveCommand(form->actionSaveAllMaps); }},
        {"save map", [&] {
             int selected = 0;
             for (int row = 0; row < list->count(); ++row)
                 selected += list->item(row)->isSelected() ? 1 : 0;
             // Not for many entries at once: each has a dialog of its own.
             if (selected <= 3)
                 saveCommand(form->actionSaveMap);
         }},
        {"select", [&] {
             switch (random.bounded(4)) {
             case 0: list->clearSelection(); break;
             case 1: list->selectAll(); break;
             default:
                 for (int i = 0; i < 3 && list->count() > 0; ++i) {
                     QListWidgetItem* item = list->item(random.bounded(list->count()));
                     item->setSelected(!item->isSelected());
                 }
             }
         }},
        {"tick", [&] {
             // Removed jobs seen in a final state must be gone after the tick.
             std::set<Stirgram*> finished;
             for (Stirgram* job : tracker.removed) {
                 if (job->state.load() > JobState::Processing)
                     finished.insert(job);
             }
             tick(window);
             ++ticks;
             for (Stirgram* job : finished)
                 QVERIFY2(!tracker.live.count(job), "a removed job in a final state outlived the tick");
         }},
        {"wait", [&] { QTest::qWait(random.bounded(15)); }},
    };
    // Weights, in the order of kinds.
    const int weights[] = {14, 8, 2, 4, 1, 3, 1, 2, 8, 6, 12};
    int totalWeight = 0;
    for (int weight : weights)
        totalWeight += weight;

    for (int n = 0; n < commands; ++n) {
        int draw = random.bounded(totalWeight);
        int kind = 0;
        while (draw >= weights[kind])
            draw -= weights[kind++];
        const QString& name = kinds.at(kind).first;
        kinds.at(kind).second();
        if (QTest::currentTestFailed())
            return;
        ++issued[name];
        added[name] += tracker.registerEntries(list);
        tracker.noteRemovals(list);

        // Every entry is a live job; every removed job is out of the list.
        for (int row = 0; row < list->count(); ++row)
            QVERIFY(tracker.live.count(static_cast<Stirgram*>(list->item(row))));
        for (Stirgram* job : window->removedJobList())
            QVERIFY2(tracker.removed.count(job), "the window holds a removed job the list still shows");
    }

    // The end: more work, then shutdown's job half while it runs.
    for (int i = 0; i < 12; ++i)
        window->addVideo(pick(longVideos));
    added["add (command line)"] += tracker.registerEntries(list);
    QTRY_VERIFY_WITH_TIMEOUT(window->jobPool().activeThreadCount() > 0 || list->count() == 0, 5000);
    window->stopJobs();
    for (int row = 0; row < list->count(); ++row) {
        const auto* job = static_cast<Stirgram*>(list->item(row));
        const JobState state = job->state.load();
        // Final, or dropped from the queue unstarted at shutdown.
        QVERIFY2(state > JobState::Processing || (state == JobState::Waiting && job->cancelRequested.load() != 0),
                 qPrintable(QString("%1 in state %2 after the jobs stopped").arg(job->filePath).arg(int(state))));
    }
    const int listed = list->count();
    const int removedLeft = window->removedJobList().size();
    const int jobs = tracker.nextId;
    owner.reset();
    QCOMPARE(int(tracker.live.size()), 0);
    QCOMPARE(int(tracker.destroyed.size()), jobs);

    int savedFiles = 0;
    checkSavedMaps(allMaps, &savedFiles);
    checkSavedMaps(singleMaps, &savedFiles);

    QStringList summary;
    for (auto it = issued.cbegin(); it != issued.cend(); ++it)
        summary << QString("%1 %2").arg(it.key()).arg(it.value());
    qInfo("%d commands (%s)", commands, qPrintable(summary.join(", ")));
    qInfo("%d jobs: %d from the command line path, %d dropped, %d from folder scans; %d listed and %d removed "
          "but not yet deleted at shutdown; %d map files checked; %d ticks; %lld ms",
          jobs, added.value("add (command line)"), added.value("drop"), added.value("add directory"), listed,
          removedLeft, savedFiles, ticks, clock.elapsed());
}

// Deleting the window while jobs run and wait cancels, drains and deletes
// every one of them.
void TestStress::closeWhileRunning()
{
    QSettings().clear();
    JobTracker tracker;
    auto* window = new MainWindow;
    for (int i = 0; i < 30; ++i)
        window->addVideo(i % 3 ? pick(longVideos) : pick(videos + broken + others));
    tracker.registerEntries(window->windowForm()->mainList);
    // Some removed ones too, queued or running.
    window->windowForm()->mainList->clearSelection();
    for (int row = 0; row < 10; row += 3)
        window->windowForm()->mainList->item(row)->setSelected(true);
    window->windowForm()->actionRemoveSelected->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(window->jobPool().activeThreadCount() > 0, 5000);

    QElapsedTimer clock;
    clock.start();
    delete window;
    QVERIFY2(clock.elapsed() < drainMilliseconds, "shutdown waited for the jobs' whole work");
    QCOMPARE(int(tracker.live.size()), 0);
    QCOMPARE(int(tracker.destroyed.size()), 30);
}

QTEST_MAIN(TestStress)
#include "tst_stress.moc"
