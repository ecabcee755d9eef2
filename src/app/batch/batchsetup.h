#pragma once

#include "analysis/threadplan.h"

#include <QString>
#include <QVector>
#include <QtGlobal>

#include <functional>

struct BatchItem;
struct BatchOptions;

// Videos analysed at once when none are asked for: one per core, at least
// as many as the window runs and at most the videos there are. Of these,
// automaticLearningAtOnce() learn their background at once (each holds its
// whole model, 100 bytes a pixel, while it learns) and the others count
// only; docs/architecture.md has the figures. A long video among many gets
// the cores that the others leave once fewer are left (planVideoThreads).
int automaticJobs(int videos, int cores);

// The run's plan (planThreads()) for jobs asked for, all of them learning at
// once, or for 0: automaticJobs(), taking turns to learn.
ThreadPlan planRun(int jobs, int decoderThreads, int videos, int cores, qint64 spaceLeft, qint64 threadStack);

// What a run sets up before its first video, in this order.

// The process: stop signals caught, OpenCV's loops on the program's own
// threads, the libraries' messages shown only on request. Returns the
// address space left before any thread was made.
qint64 setUpProcess(const BatchOptions& options);

// The places that the run writes, checked before any work: the report must
// not replace what the run reads, and must be writable where it was asked
// for (usage errors); the output folder is made. 0 when all is well, else
// the exit status, with the reason printed. The plan's videos and maps are
// checked against the report as they are planned (ReportPathCheck).
// The reports that options ask for, of items: the motion events and the
// zones' figures derived from their records (deriveRecordedFigures()),
// their clips with --clips (eventclips.h), then the report and the events'
// file, each whole or not at all. A report that cannot be written, or a
// clip that cannot be made,
// is said on standard error; false then.
bool writeReports(const BatchOptions& options, const QVector<BatchItem>& ended);

int preparePlaces(const BatchOptions& options);
// The report's part of it alone, for the videos of plan.
int checkReportPlace(const BatchOptions& options, const QVector<BatchItem>& plan);
// A conflict of reportPathConflict() shown as the usage error that it is;
// returns the exit status.
int refuseReport(const QString& conflict);

// The threads for the videos to analyse (planRun(), at most one job per
// video); OpenCV's pool is sized to match.
// The plan of each video follows from it with planVideo().
struct BatchThreads
{
    ThreadPlan run;
    // The plan of a video that starts while videosLeft videos of the run
    // have not ended (planVideoThreads()); any thread.
    std::function<ThreadPlan(int videosLeft)> planVideo;
};
BatchThreads setUpThreads(const BatchOptions& options, int videos, qint64 spaceLeft);
// Whether videos videos to analyse get the threads that any more would:
// then the threads can be set up, and work begin, before the plan is whole.
bool threadsKnownFor(const BatchOptions& options, int videos);
