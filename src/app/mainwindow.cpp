#include "app/mainwindow.h"

#include "analysis/analysissettings.h"
#include "analysis/frameratemeter.h"
#include "app/entryicon.h"
#include "app/mainwindowform.h"
#include "app/stirgram.h"
#include "app/version.h"
#include "app/windowbudget.h"
#include "platform/folderscan.h"
#include "presentation/mapexport.h"

#include <QAction>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QImage>
#include <QItemSelectionModel>
#include <QListWidget>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QResizeEvent>
#include <QSet>
#include <QSettings>
#include <QStatusBar>
#include <QUrl>
#include <QVector>

namespace {
const char* const windowGeometryName = "main_window";
const int speedMessageMilliseconds = 1000;

const char* const mapNameFilters = "JPEG image (*.jpg *.jpeg);;PNG image (*.png);;BMP image (*.bmp)";

// The name filter that the save dialog starts with for a proposed suffix.
// Selecting a filter gives the proposed name that filter's first suffix, so
// only the filter whose first suffix is the proposed one is selected; for
// any other suffix none is, and the dialog keeps the name as proposed.
QString filterKeepingSuffix(const QString& suffix)
{
    const QStringList filters = QString::fromLatin1(mapNameFilters).split(QStringLiteral(";;"));
    for (const QString& filter : filters) {
        const int open = filter.indexOf(QLatin1Char('('));
        const QString firstPattern = filter.mid(open + 1).section(QLatin1Char(' '), 0, 0).remove(QLatin1Char(')'));
        if (firstPattern == QStringLiteral("*.") + suffix)
            return filter;
    }
    return QString();
}

Stirgram* jobOf(QListWidgetItem* entry)
{
    // Every entry of the list is a job.
    return static_cast<Stirgram*>(entry);
}
} // namespace

QString framesPerSecondText(float framesPerSecond)
{
    // qint64: a huge figure must not overflow the conversion.
    return QStringLiteral("Frames per second: %1").arg(static_cast<qint64>(framesPerSecond));
}

MainWindow::MainWindow(QWidget* parent)
    : QMainWindow(parent, Qt::WindowFlags())
    , form(new MainWindowForm)
{
    qRegisterMetaType<QVector<int>>();
    form->setupUi(this);
    connect(&periodicTimer, &QTimer::timeout, this, &MainWindow::updatePeriodic);
    periodicTimer.start(1000);
    // Under an address-space limit fewer jobs may run at once, on threads
    // made now, while the space is there.
    const WindowBudget& budget = processWindowBudget();
    pool.setMaxThreadCount(budget.jobsAtOnce);
    if (budget.limited)
        keepPoolThreads(pool, pool.maxThreadCount());
    persistGeometry(this, true, QString::fromLatin1(windowGeometryName));
    updateEnabling();
    setWindowTitle(windowTitle() + QLatin1Char(' ') + QLatin1String(STIRGRAM_VERSION));
    form->mainList->installEventFilter(this);
    form->mainList->viewport()->installEventFilter(this);
    form->mainList->setAcceptDrops(true);
}

MainWindow::~MainWindow()
{
    persistGeometry(this, false, QString::fromLatin1(windowGeometryName));
    stopJobs();
    delete form;
    // None of the removed jobs runs any more: delete them rather than leak.
    qDeleteAll(removedJobs);
    removedJobs.clear();
}

void MainWindow::stopJobs()
{
    cancelAll();
    // Jobs that have not started are dropped; running ones see their cancel
    // flag at their next pass and are waited for before anything goes away.
    pool.clear();
    pool.waitForDone(-1);
}

void MainWindow::addVideo(const QString& path)
{
    addVideos(QStringList{path});
}

void MainWindow::addVideos(const QStringList& paths)
{
    QListWidget* list = form->mainList;
    const int first = list->count();
    for (const QString& path : paths) {
        auto* job = new Stirgram(path, windowSettings().thumbnailSize, windowSettings().refreshInterval);
        job->setAutoDelete(false);
        list->insertItem(list->count(), job);
        pool.start(job, 0);
    }
    if (list->count() == first)
        return;
    // The new entries join the selection as one range: selected one by one,
    // each would be a range of its own, and every later look at whether an
    // entry is selected would walk them all.
    const QModelIndex top = list->model()->index(first, 0);
    const QModelIndex bottom = list->model()->index(list->count() - 1, 0);
    list->selectionModel()->select(QItemSelection(top, bottom), QItemSelectionModel::Select);
    updateEnabling();
}

void MainWindow::cancelAll()
{
    for (int i = 0; i < form->mainList->count(); ++i)
        jobOf(form->mainList->item(i))->requestCancel();
    updateEnabling();
}

void MainWindow::updateEnabling()
{
    // Runs at every change of the selection: asking each entry whether it
    // is selected would cost a walk of the selection per entry.
    const bool anySelected = form->mainList->selectionModel()->hasSelection();
    bool anyCancelable = false;
    const int count = form->mainList->count();
    for (int i = 0; i < count && !anyCancelable; ++i) {
        const Stirgram* job = jobOf(form->mainList->item(i));
        if (job->cancelRequested.load() == 0 && !isFinalState(job->state.load()))
            anyCancelable = true;
    }
    const bool anyEntry = count > 0;
    form->actionRemoveSelected->setEnabled(anySelected);
    form->actionSaveMap->setEnabled(anySelected);
    form->actionOpenVideoFile->setEnabled(anySelected);
    form->actionRemoveAll->setEnabled(anyEntry);
    form->actionSaveAllMaps->setEnabled(anyEntry);
    form->pushButtonSaveAllMap->setEnabled(anyEntry);
    form->actionCancelProcessing->setEnabled(anyCancelable);
    form->pushButtonCancel->setEnabled(anyCancelable);
}

void MainWindow::updatePeriodic()
{
    const float framesPerSecond = frameRateMeter.takeFramesPerSecond();
    if (framesPerSecond > 0)
        form->statusbar->showMessage(framesPerSecondText(framesPerSecond), speedMessageMilliseconds);

    // A removed job is deleted only once its run has stored a final state,
    // which is the run's last access to it.
    int i = 0;
    while (i < removedJobs.size()) {
        if (!isFinalState(removedJobs.at(i)->state.load())) {
            ++i;
        } else {
            delete removedJobs.takeAt(i);
        }
    }
}

void MainWindow::addFiles()
{
    const QString startFolder = QSettings().value(QStringLiteral("last_files"), QString()).toString();
    const QStringList paths = QFileDialog::getOpenFileNames(
        this, QStringLiteral("Select one or more files to open"), startFolder);
    if (paths.isEmpty())
        return;
    QSettings().setValue(QStringLiteral("last_files"), QFileInfo(paths.first()).absoluteDir().absolutePath());
    addVideos(paths);
}

void MainWindow::addDirectory()
{
    const QString startFolder = QSettings().value(QStringLiteral("last_dir"), QString()).toString();
    const QString folder = QFileDialog::getExistingDirectory(
        this, QStringLiteral("Select folder to add"), startFolder, QFileDialog::ShowDirsOnly);
    if (folder.isEmpty())
        return;
    QSettings().setValue(QStringLiteral("last_dir"), folder);

    addVideos(filesInFolder(folder));
}

void MainWindow::on_actionAddFiles_triggered()
{
    addFiles();
}

void MainWindow::on_actionAddDirectory_triggered()
{
    addDirectory();
}

void MainWindow::on_actionQuit_triggered()
{
    QCoreApplication::quit();
}

void MainWindow::on_pushButtonCancel_clicked()
{
    cancelAll();
}

void MainWindow::on_mainList_itemDoubleClicked(QListWidgetItem* item)
{
    (void)item;
    on_actionOpenVideoFile_triggered();
}

void MainWindow::on_actionRemoveSelected_triggered()
{
    int i = 0;
    while (i < form->mainList->count()) {
        QListWidgetItem* entry = form->mainList->item(i);
        if (entry->isSelected()) {
            Stirgram* job = jobOf(entry);
            // The job may still be queued or running: it stops at its next
            // check, and updatePeriodic deletes it once it has.
            job->requestCancel();
            form->mainList->takeItem(i);
            removedJobs.append(job);
        } else {
            ++i;
        }
    }
    updateEnabling();
}

void MainWindow::on_actionRemoveAll_triggered()
{
    form->mainList->selectAll();
    on_actionRemoveSelected_triggered();
}

void MainWindow::on_mainList_itemSelectionChanged()
{
    updateEnabling();
}

void MainWindow::on_actionCancelProcessing_triggered()
{
    cancelAll();
}

QList<Stirgram*> MainWindow::selectedJobs() const
{
    // List order, whatever the order in which the entries were selected.
    QList<Stirgram*> jobs;
    for (int i = 0; i < form->mainList->count(); ++i) {
        QListWidgetItem* entry = form->mainList->item(i);
        if (entry->isSelected())
            jobs.append(jobOf(entry));
    }
    return jobs;
}

void MainWindow::saveMap(Stirgram* job)
{
    QString exportDir;
    QString exportExt;
    {
        QSettings settings;
        exportDir = settings.value(QStringLiteral("last_export_dir"), QString()).toString();
        exportExt = settings.value(QStringLiteral("last_export_ext"), QStringLiteral("jpg")).toString();
    }
    const QString proposed = exportDir + QLatin1Char('/') + mapFileName(job->filePath, exportExt);
    // Not the stored filter, which may name another suffix (one selected
    // while a name of another suffix was typed): the proposal keeps the
    // stored suffix, the one that Save All Maps writes too.
    QString filter = filterKeepingSuffix(exportExt);
    const QString fileName = QFileDialog::getSaveFileName(nullptr, QStringLiteral("Save motion map image as..."),
                                                          proposed, QString::fromLatin1(mapNameFilters), &filter);
    if (fileName.isEmpty())
        return;
    {
        const QFileInfo chosen(fileName);
        QSettings settings;
        settings.setValue(QStringLiteral("last_export_dir"), chosen.absoluteDir().absolutePath());
        settings.setValue(QStringLiteral("last_export_ext"), chosen.suffix());
        settings.setValue(QStringLiteral("last_export_filter"), filter);
    }
    if (!saveMapImage(job->mapImageCopy(), fileName)) {
        QMessageBox::critical(nullptr, QStringLiteral("Error"),
                              QStringLiteral("Can't save image file '%1'").arg(fileName), QMessageBox::Ok);
    }
}

void MainWindow::openVideoFile(Stirgram* job)
{
    const QString path = job->fileInfo.absoluteFilePath;
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(path))) {
        QMessageBox::critical(nullptr, QStringLiteral("Error"),
                              QStringLiteral("Can't open video file '%1'").arg(path), QMessageBox::Ok);
    }
}

void MainWindow::on_actionSaveMap_triggered()
{
    // Each dialog is modal; a job is never deleted while one is open, as
    // only the periodic update deletes jobs, and only removed ones.
    const QList<Stirgram*> jobs = selectedJobs();
    for (Stirgram* job : jobs)
        saveMap(job);
}

void MainWindow::on_actionOpenVideoFile_triggered()
{
    const QList<Stirgram*> jobs = selectedJobs();
    for (Stirgram* job : jobs)
        openVideoFile(job);
}

void MainWindow::on_pushButtonSaveAllMap_clicked()
{
    on_actionSaveAllMaps_triggered();
}

void MainWindow::on_actionSaveAllMaps_triggered()
{
    if (form->mainList->count() == 1) {
        // A single map gets the single-file dialog.
        form->mainList->selectAll();
        on_actionSaveMap_triggered();
        return;
    }
    QString exportExt;
    QString startFolder;
    {
        QSettings settings;
        exportExt = settings.value(QStringLiteral("last_export_ext"), QStringLiteral("jpg")).toString();
        startFolder = settings.value(QStringLiteral("save_all_maps_dir"), QString()).toString();
    }
    const QString folder = QFileDialog::getExistingDirectory(
        this, QStringLiteral("Save All Maps..."), startFolder, QFileDialog::ShowDirsOnly);
    if (folder.isEmpty())
        return;
    QSettings().setValue(QStringLiteral("save_all_maps_dir"), folder);

    bool overwriteAll = false;
    // Names that this command wrote or was told not to overwrite: a later
    // map never takes one of them, nor asks about it again.
    QSet<QString> taken;
    for (int i = 0; i < form->mainList->count(); ++i) {
        Stirgram* job = jobOf(form->mainList->item(i));
        const QImage map = job->mapImageCopy();
        if (map.isNull())
            continue;
        const QString name = allMapsFileName(job->filePath, exportExt, taken);
        const QString path = folder + QLatin1Char('/') + name;
        if (!overwriteAll && QFileInfo::exists(path)) {
            const QMessageBox::StandardButton answer = QMessageBox::information(
                this, QStringLiteral("Overwrite file?"), QStringLiteral("File '%1' exists. Overwrite it?").arg(path),
                QMessageBox::Yes | QMessageBox::YesToAll | QMessageBox::No | QMessageBox::Cancel, QMessageBox::Yes);
            if (answer == QMessageBox::No) {
                taken.insert(name.toLower());
                continue;
            }
            if (answer != QMessageBox::Yes && answer != QMessageBox::YesToAll)
                return; // Cancel, Escape or the box closed
            if (answer == QMessageBox::YesToAll)
                overwriteAll = true;
        }
        if (!saveMapImage(map, path)) {
            QMessageBox::critical(this, QStringLiteral("Error"), QStringLiteral("Can't save image file '%1'").arg(path),
                                  QMessageBox::Ok);
            return;
        }
        taken.insert(name.toLower());
    }
}

void MainWindow::on_pushButtonAddFiles_clicked()
{
    addFiles();
}

void MainWindow::on_pushButtonAddDirectory_clicked()
{
    addDirectory();
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == form->mainList->viewport()) {
        if (event->type() == QEvent::Paint && !iconsToPrepare) {
            iconsToPrepare = true;
            QTimer::singleShot(0, this, &MainWindow::prepareIconsBesideView);
        }
        return QMainWindow::eventFilter(watched, event);
    }
    switch (event->type()) {
    case QEvent::DragEnter: {
        auto* drag = static_cast<QDragEnterEvent*>(event);
        const QMimeData* data = drag->mimeData();
        if (data && data->hasUrls())
            drag->acceptProposedAction();
        return true;
    }
    case QEvent::Drop: {
        auto* drop = static_cast<QDropEvent*>(event);
        const QMimeData* data = drop->mimeData();
        if (!data || !data->hasUrls())
            return true;
        // Taken as they are: a folder or a remote URL (an empty path)
        // becomes a job that fails.
        QStringList paths;
        const QList<QUrl> urls = data->urls();
        for (const QUrl& url : urls)
            paths.append(url.toLocalFile());
        drop->acceptProposedAction();
        addVideos(paths);
        return true;
    }
    default:
        return QMainWindow::eventFilter(watched, event);
    }
}

void MainWindow::prepareIconsBesideView()
{
    iconsToPrepare = false;
    QListWidget* list = form->mainList;
    const int count = list->count();
    const QRect view = list->viewport()->rect();
    // Entries are laid out top to bottom: the first whose bottom is in view
    // or below it, then the first whose top is below the view.
    const auto firstRow = [list](int from, int count, const auto& before) {
        while (count > 0) {
            const int half = count / 2;
            if (before(list->visualItemRect(list->item(from + half)))) {
                from += half + 1;
                count -= half + 1;
            } else {
                count = half;
            }
        }
        return from;
    };
    const int first = firstRow(0, count, [&view](const QRect& rect) { return rect.bottom() < view.top(); });
    const int below = firstRow(first, count - first, [&view](const QRect& rect) { return rect.top() <= view.bottom(); });
    // Drawn ahead, they take places among the thumbnails kept: not when the
    // view has too many entries to keep them all and these too.
    if (below - first + 2 > finishedThumbnailsKept)
        return;
    if (first > 0)
        jobOf(list->item(first - 1))->prepareIcon();
    if (below < count)
        jobOf(list->item(below))->prepareIcon();
}

void MainWindow::resizeEvent(QResizeEvent* event)
{
    // The whole window's size: each entry's picture as large as it allows.
    form->mainList->setIconSize(event->size());
    QMainWindow::resizeEvent(event);
}
