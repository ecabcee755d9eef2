#pragma once

#include <QList>
#include <QMainWindow>
#include <QThreadPool>
#include <QTimer>

class MainWindowForm;
class QListWidgetItem;
class QResizeEvent;
class Stirgram;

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
    const QList<Stirgram*>& removedJobList() const { return removedJobs; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private slots:
    void updatePeriodic();
    void on_mainList_itemSelectionChanged();

private:
    MainWindowForm* form;
    QThreadPool pool;
    QTimer periodicTimer;
    QList<Stirgram*> removedJobs;
};
