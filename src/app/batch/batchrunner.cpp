#include "app/batch/batchrunner.h"

#include "analysis/backgroundlearner.h"
#include "analysis/frameratemeter.h"
#include "analysis/parallelloop.h"
#include "app/batch/batchjob.h"
#include "app/batch/batchoptions.h"
#include "app/batch/batchplan.h"
#include "app/batch/batchreport.h"
#include "app/batch/reporttext.h"
#include "platform/addressspace.h"
#include "platform/stopsignals.h"
#include "platform/terminal.h"
#include "video/videoreader.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QtGlobal>

#include <opencv2/core.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace {

// Lines name files, and file names may hold anything.
void printLine(const QString& line)
{
    writeStandardError((escapeControlCharacters(line) + QLatin1Char('\n')).toLocal8Bit());
}

// The job that a worker is running, for the main thread to read its
// progress and to cancel it.
struct WorkerSlot
{
    std::mutex mutex;
    BatchJob* job = nullptr;
};

class BatchRun
{
public:
    explicit BatchRun(const BatchOptions& options);
    int exec();

private:
    void work(WorkerSlot& slot);
    void stop();
    void ended(const BatchItem& item);
    void showProgress();
    void clearProgress();
    void printSummary() const;

    const BatchOptions& options;
    QByteArray outputDir; // absolute, the file system's bytes (BatchPlan::outputDir)
    const bool live;
    ThreadPlan threadPlan;
    // Shared by the videos' learners: each video's model is the next one's.
    const std::shared_ptr<SpareModels> spareModels = std::make_shared<SpareModels>();

    // The plan, read by the workers, unchanged while they run.
    std::vector<BatchItem> plan;
    std::vector<int> toAnalyse;
    std::atomic<size_t> nextToAnalyse{0};
    std::atomic<bool> stopping{false};
    std::vector<std::unique_ptr<WorkerSlot>> workerSlots;

    // Guarded by endedMutex: what the workers hand back.
    std::mutex endedMutex;
    std::condition_variable endedChanged;
    std::vector<BatchItem> handedBack;
    std::deque<int> endedIndices;
    int runningWorkers = 0;

    // Main thread only.
    std::vector<BatchItem> items;
    int stillPictures = 0;
    int specialFiles = 0;
    int endedCount = 0;
    qint64 bytesTotal = 0;
    qint64 bytesEnded = 0;
    QElapsedTimer clock;
    qint64 lastProgressAt = -1;
    qint64 lastRateAt = 0;
    float framesPerSecond = 0;
    int progressWidth = 0;
};

BatchRun::BatchRun(const BatchOptions& options)
    : options(options)
    , live(!options.quiet && standardErrorIsTerminal())
{
}

int BatchRun::exec()
{
    installStopSignals();
    const qint64 spaceLeft = addressSpaceLeft();
    // OpenCV's loops too, before any of its work; the pool is sized once the
    // videos are known.
    useOwnParallelThreads(parallelThreads());
    VideoReader::setLibraryLog(options.verbose ? VideoReader::LibraryLog::Errors : VideoReader::LibraryLog::Quiet);
    // The image libraries' warnings ("libpng error: ...") reach standard
    // error through Qt's messages; the reasons in the summary say what
    // matters, so they are shown only on request.
    if (!options.verbose)
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    clock.start();

    const BatchPlan planned = planBatch(options);
    // Checked before anything is made: the report must not replace what
    // the run reads or writes.
    const QString reportConflict = reportPathConflict(options, planned.items);
    if (!reportConflict.isEmpty()) {
        writeStandardError(usageErrorText(escapeControlCharacters(reportConflict)).toLocal8Bit());
        return BatchUsageError;
    }

    if (!QDir().mkpath(options.outputDir) || !QFileInfo(options.outputDir).isDir()) {
        printLine(QStringLiteral("stirgram-batch: cannot make the output folder '%1'").arg(options.outputDir));
        return BatchSomeFailed;
    }

    // Checked now, not after hours of work: the report is the run's record.
    if (!options.reportPath.isEmpty() && !QDir().mkpath(QFileInfo(options.reportPath).absolutePath())) {
        printLine(QStringLiteral("stirgram-batch: cannot make the folder of the report '%1'").arg(options.reportPath));
        return BatchSomeFailed;
    }

    plan.assign(planned.items.begin(), planned.items.end());
    outputDir = planned.outputDir;
    stillPictures = planned.stillPictures;
    specialFiles = planned.specialFiles;
    items = plan;
    handedBack = plan;
    for (int index = 0; index < int(plan.size()); ++index) {
        if (plan[index].result == BatchResult::Pending) {
            toAnalyse.push_back(index);
            bytesTotal += plan[index].fileSize;
        }
    }
    for (const BatchItem& item : plan) {
        if (item.result != BatchResult::Pending)
            ended(item);
    }

    // Sized for the videos there are: one long file gets the threads that
    // two jobs would share.
    threadPlan = planThreads(int(std::min<size_t>(size_t(options.jobs), std::max<size_t>(1, toAnalyse.size()))),
                             options.decoderThreads, cv::getNumberOfCPUs(), spaceLeft, threadStackSize());
    setParallelThreads(threadPlan.parallelThreads);
    frameRateMeter.takeFramesPerSecond(); // starts the first interval now
    const int workers = int(std::min<size_t>(size_t(threadPlan.jobs), toAnalyse.size()));
    std::vector<std::thread> threads;
    withStopSignalsBlocked([&] {
        // Fewer workers where no more threads can be had (a memory limit).
        for (int i = 0; i < workers; ++i) {
            workerSlots.push_back(std::make_unique<WorkerSlot>());
            {
                std::lock_guard<std::mutex> lock(endedMutex);
                ++runningWorkers;
            }
            try {
                threads.emplace_back(&BatchRun::work, this, std::ref(*workerSlots.back()));
            } catch (const std::system_error&) {
                std::lock_guard<std::mutex> lock(endedMutex);
                --runningWorkers;
                workerSlots.pop_back();
                break;
            }
        }
    });
    if (threads.empty()) {
        for (int index : toAnalyse) {
            items[index].result = BatchResult::Failed;
            items[index].reason = videoFailureText(VideoFailure::OutOfMemory);
            ended(items[index]);
        }
    }
    showProgress();

    for (;;) {
        std::vector<int> justEnded;
        std::vector<BatchItem> results;
        bool allStopped;
        {
            std::unique_lock<std::mutex> lock(endedMutex);
            endedChanged.wait_for(lock, std::chrono::milliseconds(100),
                                  [this] { return !endedIndices.empty() || runningWorkers == 0; });
            for (int index : endedIndices) {
                justEnded.push_back(index);
                results.push_back(handedBack[index]);
            }
            endedIndices.clear();
            allStopped = runningWorkers == 0;
        }
        for (size_t i = 0; i < justEnded.size(); ++i) {
            items[justEnded[i]] = results[i];
            ended(results[i]);
        }
        if (stopSignal() != 0 && !stopping.load())
            stop();
        if (allStopped)
            break;
        showProgress();
    }
    for (std::thread& thread : threads)
        thread.join();
    clearProgress();

    for (BatchItem& item : items) {
        if (item.result == BatchResult::Pending) {
            item.result = BatchResult::Canceled;
            item.reason = QStringLiteral("not started");
        }
    }

    bool reportWritten = true;
    if (!options.reportPath.isEmpty()) {
        QString error;
        reportWritten = writeReport(options.reportPath, QVector<BatchItem>(items.begin(), items.end()), &error);
        if (!reportWritten)
            printLine(QStringLiteral("stirgram-batch: cannot write the report %1: %2").arg(options.reportPath, error));
    }
    printSummary();

    if (const int signalNumber = stopSignal())
        return 128 + signalNumber;
    const bool anyFailed = std::any_of(items.begin(), items.end(), [](const BatchItem& item) {
        return item.result == BatchResult::Failed || item.result == BatchResult::Partial;
    });
    return anyFailed || !reportWritten ? BatchSomeFailed : BatchAllMaps;
}

void BatchRun::work(WorkerSlot& slot)
{
    for (;;) {
        if (stopping.load())
            break;
        const size_t next = nextToAnalyse.fetch_add(1);
        if (next >= toAnalyse.size())
            break;
        const int index = toAnalyse[next];
        BatchItem result = plan[index];
        // What runs out of memory is this video; the others go on.
        try {
            auto job = std::make_unique<BatchJob>(plan[index], outputDir, threadPlan, spareModels,
                                                  options.overwrite, options.timeline);
            {
                std::lock_guard<std::mutex> lock(slot.mutex);
                slot.job = job.get();
            }
            // A stop that came before the job could be seen in its slot.
            if (stopping.load())
                job->requestCancel();
            try {
                job->process();
            } catch (...) {
                std::lock_guard<std::mutex> lock(slot.mutex);
                slot.job = nullptr;
                throw;
            }
            {
                std::lock_guard<std::mutex> lock(slot.mutex);
                slot.job = nullptr;
            }
            result = job->item;
            // The job's matrices and map go now, not at the end of the run.
        } catch (const std::bad_alloc&) {
            result.result = BatchResult::Failed;
            result.reason = videoFailureText(VideoFailure::OutOfMemory);
        } catch (const std::system_error&) {
            // A thread that could not be started.
            result.result = BatchResult::Failed;
            result.reason = videoFailureText(VideoFailure::OutOfMemory);
        }
        {
            std::lock_guard<std::mutex> lock(endedMutex);
            handedBack[index] = result;
            endedIndices.push_back(index);
        }
        endedChanged.notify_one();
    }
    {
        std::lock_guard<std::mutex> lock(endedMutex);
        --runningWorkers;
    }
    endedChanged.notify_one();
}

void BatchRun::stop()
{
    stopping.store(true);
    for (const auto& slot : workerSlots) {
        std::lock_guard<std::mutex> lock(slot->mutex);
        if (slot->job)
            slot->job->requestCancel();
    }
    clearProgress();
    printLine(QStringLiteral("stirgram-batch: stopping; maps already made are kept"));
}

void BatchRun::ended(const BatchItem& item)
{
    ++endedCount;
    if (item.seconds >= 0) // analysed, so counted in bytesTotal
        bytesEnded += item.fileSize;
    if (live || options.quiet)
        return;
    const QString counter = QStringLiteral("[%1/%2]").arg(endedCount).arg(plan.size());
    QString line;
    switch (item.result) {
    case BatchResult::Done:
    case BatchResult::Partial:
        line = QStringLiteral("%1 %2 %3 -> %4 (%5x%6, %7 pairs, %8 s)")
                   .arg(counter, batchResultName(item.result), item.videoPath, item.mapPath)
                   .arg(item.width)
                   .arg(item.height)
                   .arg(item.pairs)
                   .arg(item.seconds, 0, 'f', 1);
        if (item.result == BatchResult::Partial)
            line += QStringLiteral(": ") + item.reason;
        break;
    case BatchResult::Skipped:
        line = QStringLiteral("%1 skipped %2: %3: %4").arg(counter, item.videoPath, item.reason, item.mapPath);
        break;
    default:
        line = QStringLiteral("%1 %2 %3: %4").arg(counter, batchResultName(item.result), item.videoPath, item.reason);
        break;
    }
    printLine(line);
}

void BatchRun::showProgress()
{
    if (!live)
        return;
    const qint64 now = clock.elapsed();
    if (lastProgressAt >= 0 && now - lastProgressAt < 250)
        return;
    lastProgressAt = now;
    if (now - lastRateAt >= 1000) {
        framesPerSecond = frameRateMeter.takeFramesPerSecond();
        lastRateAt = now;
    }

    qint64 bytesDone = bytesEnded;
    for (const auto& slot : workerSlots) {
        std::lock_guard<std::mutex> lock(slot->mutex);
        if (slot->job)
            bytesDone += slot->job->bytesRead();
    }
    const qint64 percent = bytesTotal > 0 ? bytesDone * 100 / bytesTotal : 100;
    const QString left = bytesDone > 0 && bytesDone < bytesTotal
        ? clockText(qint64(double(now) / 1000.0 * double(bytesTotal - bytesDone) / double(bytesDone)))
        : QStringLiteral("--:--");
    QString line = QStringLiteral("%1/%2 files, %3%, %4 fps, %5 left")
                       .arg(endedCount)
                       .arg(plan.size())
                       .arg(percent)
                       .arg(qint64(framesPerSecond))
                       .arg(left);
    const int width = line.size();
    if (width < progressWidth)
        line += QString(progressWidth - width, QLatin1Char(' '));
    progressWidth = width;
    writeStandardError((QLatin1Char('\r') + line).toLocal8Bit());
}

void BatchRun::clearProgress()
{
    if (progressWidth == 0)
        return;
    const QString blank(progressWidth, QLatin1Char(' '));
    writeStandardError((QLatin1Char('\r') + blank + QLatin1Char('\r')).toLocal8Bit());
    progressWidth = 0;
}

void BatchRun::printSummary() const
{
    int counts[6] = {};
    for (const BatchItem& item : items)
        ++counts[int(item.result)];
    if (!options.quiet) {
        QString line = QStringLiteral("stirgram-batch: %1 %2: %3 done, %4 skipped, %5 failed, %6 canceled")
                           .arg(items.size())
                           .arg(items.size() == 1 ? QStringLiteral("video") : QStringLiteral("videos"))
                           .arg(counts[int(BatchResult::Done)])
                           .arg(counts[int(BatchResult::Skipped)])
                           .arg(counts[int(BatchResult::Failed)])
                           .arg(counts[int(BatchResult::Canceled)]);
        if (counts[int(BatchResult::Partial)] > 0)
            line += QStringLiteral(", %1 partial").arg(counts[int(BatchResult::Partial)]);
        line += QStringLiteral(" in %1").arg(clockText(clock.elapsed() / 1000));
        if (stillPictures > 0)
            line += QStringLiteral("; %1 still %2 left out").arg(stillPictures).arg(
                stillPictures == 1 ? QStringLiteral("picture") : QStringLiteral("pictures"));
        if (specialFiles > 0)
            line += QStringLiteral("; %1 special %2 (pipes, sockets, devices) left out").arg(specialFiles).arg(
                specialFiles == 1 ? QStringLiteral("file") : QStringLiteral("files"));
        printLine(line);
    }
    if (counts[int(BatchResult::Failed)] + counts[int(BatchResult::Partial)] == 0)
        return;
    printLine(QStringLiteral("Failed:"));
    for (const BatchItem& item : items) {
        if (item.result == BatchResult::Failed || item.result == BatchResult::Partial)
            printLine(QStringLiteral("  %1: %2").arg(item.videoPath, item.reason));
    }
}

} // namespace

int runBatch(const BatchOptions& options)
{
    BatchRun run(options);
    return run.exec();
}
