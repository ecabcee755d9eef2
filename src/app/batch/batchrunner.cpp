#include "app/batch/batchrunner.h"

#include "app/batch/batchconsole.h"
#include "app/batch/batchoptions.h"
#include "app/batch/batchplan.h"
#include "app/batch/batchreport.h"
#include "app/batch/batchscheduler.h"
#include "app/batch/batchsetup.h"
#include "platform/stopsignals.h"
#include "video/videoreader.h"

#include <QElapsedTimer>

#include <chrono>
#include <vector>

namespace {

// The main thread's side of a run: it makes the plan and hands each video to
// the workers as soon as its entry is final, so that the first maps are made
// while folders are still being walked; it shows what ended and the
// progress, and turns a stop signal into a stop of the workers.
class BatchRun
{
public:
    BatchRun(const BatchOptions& options, qint64 spaceLeft, const QElapsedTimer& clock)
        : options(options)
        , spaceLeft(spaceLeft)
        , clock(clock)
        , reportCheck(options)
        , console(options.quiet, clock)
        , scheduler(planOutputDir(options), options.overwrite, options.timeline)
    {
    }

    // An entry of the plan, in order; false ends the plan.
    bool take(BatchItem&& item)
    {
        // Found late in a walk, and a usage error all the same: no video
        // starts after it, and the report is not written.
        reportConflict = reportCheck.forItem(item);
        if (!reportConflict.isEmpty()) {
            scheduler.stop();
            return false;
        }
        noticeStop();
        const int index = int(items.size());
        items.push_back(std::move(item));
        BatchItem& planned = items.back();
        console.planned(planned);
        if (planned.result != BatchResult::Pending) {
            console.ended(planned);
        } else if (scheduler.stopping()) {
            // Planned, and not started.
        } else if (threadsFailed) {
            failForWantOfThreads(planned);
        } else {
            scheduler.add(index, planned);
            ++pending;
            // The threads are sized once: when more videos would not change
            // them, or else when the plan is whole.
            if (!started && threadsKnownFor(options, pending))
                startWorkers();
        }
        return !scheduler.stopping();
    }

    // Asked while the plan is being made.
    bool goOn()
    {
        noticeStop();
        // Not at every file: a short plan is whole before anything is
        // shown, with its count.
        if (clock.elapsed() - lastLookAt >= lookWhilePlanning.count()) {
            lastLookAt = clock.elapsed();
            showEnded(scheduler.waitForEnded(std::chrono::milliseconds(0)));
            console.showProgress(scheduler.runningBytes());
        }
        return !scheduler.stopping();
    }

    // Once the plan is whole (or was ended): waits for the workers.
    void finish()
    {
        console.planEnded();
        scheduler.addingEnded();
        if (!started && pending > 0 && !scheduler.stopping())
            startWorkers();
        if (started) {
            console.showProgress(scheduler.runningBytes());
            for (;;) {
                BatchScheduler::Ended ended = scheduler.waitForEnded(lookEvery);
                const bool allStopped = ended.allStopped;
                showEnded(std::move(ended));
                noticeStop();
                if (allStopped)
                    break;
                console.showProgress(scheduler.runningBytes());
            }
            scheduler.join();
        }
        console.clearProgress();
        for (BatchItem& item : items) {
            if (item.result == BatchResult::Pending) {
                item.result = BatchResult::Canceled;
                item.reason = QStringLiteral("not started");
            }
        }
    }

    void printSummary(const BatchPlan& planned) const
    {
        console.printSummary(items, planned.stillPictures, planned.specialFiles);
    }

    std::vector<BatchItem> items; // the plan so far, in order; ended items as they ended
    QString reportConflict;       // why the report may not be written, found late
    bool started = false;

private:
    void startWorkers()
    {
        started = true;
        const BatchThreads threads = setUpThreads(options, pending, spaceLeft);
        if (!scheduler.start(threads.run, threads.planVideo)) {
            threadsFailed = true;
            for (BatchItem& item : items) {
                if (item.result == BatchResult::Pending)
                    failForWantOfThreads(item);
            }
        }
    }

    void failForWantOfThreads(BatchItem& item)
    {
        item.result = BatchResult::Failed;
        item.reason = videoFailureText(VideoFailure::OutOfMemory);
        console.ended(item);
    }

    void showEnded(BatchScheduler::Ended&& ended)
    {
        for (auto& [index, item] : ended.items) {
            items[size_t(index)] = std::move(item);
            console.ended(items[size_t(index)]);
        }
    }

    void noticeStop()
    {
        if (stopSignal() != 0 && !scheduler.stopping()) {
            scheduler.stop();
            console.print(QStringLiteral("stirgram-batch: stopping; maps already made are kept"));
        }
    }

    static constexpr std::chrono::milliseconds lookEvery{100};
    static constexpr std::chrono::milliseconds lookWhilePlanning{20};

    const BatchOptions& options;
    const qint64 spaceLeft;
    const QElapsedTimer& clock;
    const ReportPathCheck reportCheck;
    BatchConsole console;
    BatchScheduler scheduler;
    int pending = 0; // videos handed to the scheduler
    bool threadsFailed = false;
    qint64 lastLookAt = 0;
};

} // namespace

int runBatch(const BatchOptions& options)
{
    const qint64 spaceLeft = setUpProcess(options);
    QElapsedTimer clock;
    clock.start();
    if (const int status = preparePlaces(options))
        return status;

    BatchRun run(options, spaceLeft, clock);
    const BatchPlan planned = planBatchItems(
        options, [&run](BatchItem&& item) { return run.take(std::move(item)); }, [&run] { return run.goOn(); });
    run.finish();
    if (!run.reportConflict.isEmpty()) {
        if (run.started)
            printLine(QStringLiteral("stirgram-batch: stopped; maps already made are kept"));
        return refuseReport(run.reportConflict);
    }

    const std::vector<BatchItem>& items = run.items;
    bool reportWritten = true;
    const QVector<BatchItem> report(items.begin(), items.end());
    QString error;
    if (options.reportToStandardOutput) {
        reportWritten = writeReportToStandardOutput(report, &error);
        if (!reportWritten)
            printLine(QStringLiteral("stirgram-batch: cannot write the report to standard output: %1").arg(error));
    } else if (!options.reportPath.isEmpty()) {
        reportWritten = writeReport(options.reportPath.bytes(), report, &error);
        if (!reportWritten)
            printLine(QStringLiteral("stirgram-batch: cannot write the report %1: %2")
                          .arg(options.reportPath.display(), error));
    }
    run.printSummary(planned);
    return batchExitStatus(items, reportWritten, stopSignal());
}
