#include "app/mainwindow.h"

#include "analysis/stirgram.h"
#include "app/mainwindowform.h"

#include <QListWidget>
#include <QResizeEvent>
#include <QVector>

namespace {
const QSize jobThumbnailSize(1280, 720);
const int jobRefreshInterval = 300;
const char* const versionText = "1.0.8";
}

MainWindow::MainWindow(QWidget* parent)
    : QMainWindow(parent, Qt::WindowFlags())
    , form(new MainWindowForm)
{
    qRegisterMetaType<QVector<int>>();
    form->setupUi(this);
    connect(&periodicTimer, &QTimer::timeout, this, &MainWindow::updatePeriodic);
    periodicTimer.start(1000);
    pool.setMaxThreadCount(2);
    updateEnabling();
    setWindowTitle(windowTitle() + QLatin1Char(' ') + QLatin1String(versionText));
    form->mainList->installEventFilter(this);
    form->mainList->setAcceptDrops(true);
}

MainWindow::~MainWindow()
{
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
    auto* job = new Stirgram(path, jobThumbnailSize, jobRefreshInterval);
    job->setAutoDelete(false);
    form->mainList->insertItem(form->mainList->count(), job);
    job->setSelected(true);
    pool.start(job, 0);
    updateEnabling();
}

void MainWindow::addVideos(const QStringList& paths)
{
    for (const QString& path : paths)
        addVideo(path);
}

void MainWindow::cancelAll()
{
    for (int i = 0; i < form->mainList->count(); ++i)
        static_cast<Stirgram*>(form->mainList->item(i))->cancelRequested.store(-1);
    updateEnabling();
}

void MainWindow::updateEnabling()
{
}

void MainWindow::updatePeriodic()
{
}

void MainWindow::on_mainList_itemSelectionChanged()
{
    updateEnabling();
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event)
{
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
}
