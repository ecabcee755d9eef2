#pragma once

// Runs one analysis on a thread of its own, the way a job of the window runs
// it (windowSettings()) unless told otherwise, and gives up waiting after a
// stated bound.

#include "analysis/analysisjob.h"
#include "testsupport/jobstatetext.h"
#include "testsupport/jobendstate.h"

#include <QElapsedTimer>
#include <QImage>
#include <QThread>

#include <memory>

struct BoundedRun
{
    bool endedInTime = false;
    JobState state = JobState::Waiting;
    qint64 milliseconds = 0;
    int analysedPairs = 0;
    QSize countsSize;     // size of the motion counts (the frame size)
    QImage map;
    QString brokenRule;   // see brokenEndStateRule(); empty when all hold
};

inline BoundedRun runBounded(const QString& path, int boundMilliseconds,
                             const AnalysisSettings& settings = windowSettings())
{
    AnalysisJob job(path, settings);
    BoundedRun result;
    QElapsedTimer clock;
    clock.start();
    std::unique_ptr<QThread> thread(QThread::create([&job] { job.runAnalysis(); }));
    thread->start();
    result.endedInTime = thread->wait(static_cast<unsigned long>(boundMilliseconds));
    result.milliseconds = clock.elapsed();
    if (!result.endedInTime) {
        // Over the bound: cancel, so the job can still be let go of.
        job.requestCancel();
        thread->wait();
    }
    result.state = job.state.load();
    result.analysedPairs = job.analysedPairs();
    result.countsSize = QSize(job.motionCounts().cols, job.motionCounts().rows);
    result.map = job.mapImageCopy();
    result.brokenRule = brokenEndStateRule(job);
    return result;
}
