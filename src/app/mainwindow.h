#pragma once

#include <QList>
#include <QMainWindow>
#include <QThreadPool>
#include <QTimer>

class MainWindowForm;
class QListWidgetItem;
class QResizeEvent;
class Stirgram;

// The status-bar text for an analysis speed: the figure truncated toward
// zero, e.g. 57.9 gives "Frames per second: 57".
QString framesPerSecondText(float framesPerSecond);

class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    void addVideo(const QString& path);
    void addVideos(const QStringList& paths);
    void cancelAll();
    void updateEnabling();
    // The job half of shutdown: cancels every listed job, drops the queued
    // ones and waits for the running ones. The destructor runs it.
    void stopJobs();

    // For tests and the other parts of the window.
    MainWindowForm* windowForm() const { return form; }
    QThreadPool& jobPool() { return pool; }
    QTimer& refreshTimer() { return periodicTimer; }
    const QList<Stirgram*>& removedJobList() const { return removedJobs; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private slots:
    void updatePeriodic();
    void on_actionAddFiles_triggered();
    void on_actionAddDirectory_triggered();
    void on_actionQuit_triggered();
    void on_pushButtonCancel_clicked();
    void on_mainList_itemDoubleClicked(QListWidgetItem* item);
    void on_actionRemoveSelected_triggered();
    void on_actionRemoveAll_triggered();
    void on_mainList_itemSelectionChanged();
    void on_actionCancelProcessing_triggered();
    void on_actionSaveMap_triggered();
    void on_actionOpenVideoFile_triggered();
    void on_pushButtonSaveAllMap_clicked();
    void on_actionSaveAllMaps_triggered();
    void on_pushButtonAddFiles_clicked();
    void on_pushButtonAddDirectory_clicked();

private:
    // The entries just above and below those in view: their icons are drawn
    // ahead, off the GUI thread, so that a scroll paints them as quickly as
    // those in view. Runs once after each paint of the list.
    void prepareIconsBesideView();

    void addFiles();
    void addDirectory();
    void saveMap(Stirgram* job);
    void openVideoFile(Stirgram* job);
    QList<Stirgram*> selectedJobs() const;

    MainWindowForm* form;
    QThreadPool pool;
    QTimer periodicTimer;
    QList<Stirgram*> removedJobs;
    bool iconsToPrepare = false;
};
