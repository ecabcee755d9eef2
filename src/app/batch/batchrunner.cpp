#include "app/batch/batchrunner.h"

#include "app/batch/batchconsole.h"
#include "app/batch/batchoptions.h"
#include "app/batch/batchplan.h"
#include "app/batch/batchreport.h"
#include "app/batch/batchscheduler.h"
#include "app/batch/mapcatalogue.h"
#include "app/batch/batchsetup.h"
#include "platform/stopsignals.h"
#include "video/videoreader.h"

#include <QElapsedTimer>

#include <chrono>
#include <vector>

int runBatch(const BatchOptions& options)
{
    if (options.reportOnly)
        return runReportOnly(options);
    const qint64 spaceLeft = setUpProcess(options);
    QElapsedTimer clock;
    clock.start();

    const BatchPlan planned = planBatch(options);
    if (const int status = preparePlaces(options, planned))
        return status;

    const std::vector<BatchItem> plan(planned.items.begin(), planned.items.end());
    std::vector<BatchItem> items = plan;
    BatchConsole console(plan, options.quiet, clock);
    for (const BatchItem& item : plan) {
        if (item.result != BatchResult::Pending)
            console.ended(item);
    }

    BatchScheduler scheduler(plan, planned.outputDir, options.overwrite, options.timeline);
    const std::vector<int>& pending = scheduler.pending();
    const BatchThreads threads = setUpThreads(options, int(pending.size()), spaceLeft);
    if (!scheduler.start(threads.run, threads.planVideo)) {
        for (int index : pending) {
            items[index].result = BatchResult::Failed;
            items[index].reason = videoFailureText(VideoFailure::OutOfMemory);
            console.ended(items[index]);
        }
    }
    console.showProgress(0);

    // The main thread shows what ended and the progress, and turns a stop
    // signal into a stop of the workers.
    for (;;) {
        BatchScheduler::Ended ended = scheduler.waitForEnded(std::chrono::milliseconds(100));
        for (auto& [index, item] : ended.items) {
            items[index] = std::move(item);
            console.ended(items[index]);
        }
        if (stopSignal() != 0 && !scheduler.stopping()) {
            scheduler.stop();
            console.print(QStringLiteral("stirgram-batch: stopping; maps already made are kept"));
        }
        if (ended.allStopped)
            break;
        console.showProgress(scheduler.runningBytes());
    }
    scheduler.join();
    console.clearProgress();

    for (BatchItem& item : items) {
        if (item.result == BatchResult::Pending) {
            item.result = BatchResult::Canceled;
            item.reason = QStringLiteral("not started");
        }
    }

    bool reportWritten = true;
    const QVector<BatchItem> report(items.begin(), items.end());
    QString error;
    if (options.reportToStandardOutput) {
        reportWritten = writeReportToStandardOutput(report, &error);
        if (!reportWritten)
            printLine(QStringLiteral("stirgram-batch: cannot write the report to standard output: %1").arg(error));
    } else if (!options.reportPath.isEmpty()) {
        reportWritten = writeReport(nativePath(options, options.reportPath), report, &error);
        if (!reportWritten)
            printLine(QStringLiteral("stirgram-batch: cannot write the report %1: %2").arg(options.reportPath, error));
    }
    console.printSummary(items, planned.stillPictures, planned.specialFiles);
    return batchExitStatus(items, reportWritten, stopSignal());
}
