#pragma once

// Runs one analysis the way a job of the window runs it (thumbnail 1280 x 720,
// refresh every 300 pairs) on a thread of its own, and gives up waiting after
// a stated bound.

#include "analysis/analysisjob.h"

#include <QElapsedTimer>
#include <QImage>
#include <QThread>

#include <memory>

struct BoundedRun
{
    bool endedInTime = false;
    int state = Waiting;
    qint64 milliseconds = 0;
    int analysedPairs = 0;
    QSize countsSize;     // size of the motion counts (the frame size)
    QImage map;
};

inline BoundedRun runBounded(const QString& path, int boundMilliseconds)
{
    AnalysisJob job(path, QSize(1280, 720), 300);
    BoundedRun result;
    QElapsedTimer clock;
    clock.start();
    std::unique_ptr<QThread> thread(QThread::create([&job] { job.runAnalysis(); }));
    thread->start();
    result.endedInTime = thread->wait(static_cast<unsigned long>(boundMilliseconds));
    result.milliseconds = clock.elapsed();
    if (!result.endedInTime) {
        // Over the bound: cancel, so the job can still be let go of.
        job.cancelRequested.store(-1);
        thread->wait();
    }
    result.state = job.state.load();
    result.analysedPairs = job.analysedPairs;
    result.countsSize = QSize(job.motionCounts.cols, job.motionCounts.rows);
    result.map = job.mapImageCopy();
    return result;
}
