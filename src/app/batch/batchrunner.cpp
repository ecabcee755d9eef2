#include "app/batch/batchrunner.h"

#include "app/batch/batchconsole.h"
#include "app/batch/batchoptions.h"
#include "app/batch/batchplan.h"
#include "app/batch/batchreport.h"
#include "app/batch/batchscheduler.h"
#include "app/batch/batchsetup.h"
#include "app/batch/batchstatus.h"
#include "platform/stopsignals.h"
#include "platform/terminal.h"
#include "video/videoreader.h"

#include <QElapsedTimer>

#include <chrono>
#include <optional>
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
        , scheduler(planOutputDir(options), options.overwrite, options.timeline, options.quick)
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
        noticeStartFromPath(planned);
        if (planned.result != BatchResult::Pending) {
            console.ended(planned);
        } else if (scheduler.stopping()) {
            // Planned, and not started.
        } else if (threadsFailed) {
            failForWantOfThreads(planned);
        } else if (options.startTimeFrom && !pathMatched) {
            // Until a path matches the pattern, which may be wrong for the
            // whole run, nothing is decoded.
            heldBack.push_back(index);
        } else {
            schedule(index);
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
        // Nothing was decoded, and nothing is.
        if (noPathMatches())
            scheduler.stop();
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

    // With --start-time-from, videos whose paths were matched against it
    // and none matched: wrong usage, found once the plan is whole.
    bool noPathMatches() const { return firstUnmatched && !pathMatched; }
    QString noMatchText() const
    {
        return QStringLiteral("--start-time-from '%1' matches no path below the scan root; the first tried was '%2'.")
            .arg(escapeControlCharacters(firstUnmatchedPattern), escapeControlCharacters(*firstUnmatched));
    }

    std::vector<BatchItem> items; // the plan so far, in order; ended items as they ended
    QString reportConflict;       // why the report may not be written, found late
    bool started = false;

private:
    void schedule(int index)
    {
        scheduler.add(index, items[size_t(index)]);
        ++pending;
        // The threads are sized once: when more videos would not change
        // them, or else when the plan is whole.
        if (!started && threadsKnownFor(options, pending))
            startWorkers();
    }

    // The first path that --start-time-from does not match is said at
    // once, also when quiet, so that a wrong pattern is seen before hours
    // of work; the first that matches lets the videos held back start.
    void noticeStartFromPath(const BatchItem& item)
    {
        if (!item.startFromPath)
            return;
        if (*item.startFromPath == StartTimePattern::Outcome::NoMatch) {
            if (firstUnmatched)
                return;
            firstUnmatched = item.relativePath.display();
            firstUnmatchedPattern = item.startPattern;
            console.print(QStringLiteral("stirgram-batch: --start-time-from '%1' does not match '%2' (the path below "
                                         "the scan root); videos whose paths do not match get no start time")
                              .arg(escapeControlCharacters(firstUnmatchedPattern),
                                   escapeControlCharacters(*firstUnmatched)));
            return;
        }
        if (pathMatched)
            return;
        pathMatched = true;
        std::vector<int> held;
        held.swap(heldBack);
        for (const int index : held) {
            if (!scheduler.stopping() && !threadsFailed)
                schedule(index);
        }
    }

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
    std::vector<int> heldBack; // indexes of videos waiting for a path that matches --start-time-from
    std::optional<QString> firstUnmatched;
    QString firstUnmatchedPattern; // the pattern that it did not match: the command line's or its camera's
    bool pathMatched = false;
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
    // Only of a whole plan: one ended by a stop may not have come to a path
    // that matches.
    if (run.noPathMatches() && stopSignal() == 0) {
        writeStandardError(usageErrorText(run.noMatchText()).toLocal8Bit());
        return BatchUsageError;
    }

    const std::vector<BatchItem>& items = run.items;
    const bool reportWritten = writeReports(options, QVector<BatchItem>(items.begin(), items.end()));
    run.printSummary(planned);
    return batchExitStatus(items, reportWritten, stopSignal());
}
