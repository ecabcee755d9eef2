/*
 * Carries videos from the main thread to the workers through one queue, under queueMutex, and back
 * through another, under endedMutex; no code here holds both locks at once. A worker loops in
 * work(): it takes a video, runs it in analyse() and hands the result back, which waitForEnded()
 * collects. Videos may be added before start() or after it. Each worker's current job is visible
 * to the main thread through its slot, under the slot's own mutex, so that stop() can cancel it
 * and runningBytes() can read its progress.
 */
#include "app/batch/batchscheduler.h"

#include "app/batch/batchjob.h"
#include "app/batch/mapcatalogue.h"
#include "background/backgroundlearner.h"
#include "kernels/parallelloop.h"
#include "platform/stopsignals.h"
#include "video/videoreader.h"

#include <algorithm>
#include <new>
#include <system_error>

BatchScheduler::BatchScheduler(const FilePath& outputDir, bool overwrite, bool timeline, bool quick)
    : outputDir(outputDir)
    , overwrite(overwrite)
    , timeline(timeline)
    , quick(quick)
    , spareModels(std::make_shared<SpareModels>())
{
}

BatchScheduler::~BatchScheduler()
{
    // The stop must come before the join: while adding is still true, an idle worker sleeps on the
    // queue, and joining it would wait for ever.
    stop();
    join();
}

void BatchScheduler::add(int index, BatchItem item)
{
    {
        std::lock_guard<std::mutex> lock(queueMutex);
        toAnalyse.emplace_back(index, std::move(item));
        // Counted under the same lock as the queue, so that a worker that takes the video already
        // finds it in videosLeft().
        ++addedVideos;
    }
    queueChanged.notify_one();
}

void BatchScheduler::addingEnded()
{
    {
        std::lock_guard<std::mutex> lock(queueMutex);
        adding = false;
    }
    // All are woken, as each idle worker has to see for itself that nothing more comes and leave
    // its loop.
    queueChanged.notify_all();
}

int BatchScheduler::videosLeft() const
{
    const int left = addedVideos - endedVideos;
    // With runJobs 8, three videos added and one ended, 2 are left, but 8 are reported while
    // adding goes on, so that a video does not take the threads of others still to be found. After
    // addingEnded() the answer is 2.
    return adding ? std::max(left, runJobs) : left;
}

bool BatchScheduler::start(const ThreadPlan& run, std::function<ThreadPlan(int videosLeft)> planVideo)
{
    // This and the members set below must be in place before the first thread starts, because
    // workers read them without a lock.
    this->planVideo = std::move(planVideo);
    runJobs = run.jobs;
    learningTurns = std::make_unique<LearningTurns>(run.learningAtOnce);
    // A video that takes a turn as the one before it ends its learning
    // waits for that one's model rather than making another.
    spareModels->setLargest(run.learningAtOnce);
    const int workers = run.jobs;
    withStopSignalsBlocked([&] {
        for (int i = 0; i < workers; ++i) {
            // Held by pointer, so that the reference a worker keeps to its slot stays valid when
            // the vector grows.
            workerSlots.push_back(std::make_unique<WorkerSlot>());
            {
                std::lock_guard<std::mutex> lock(endedMutex);
                // Counted before the thread exists, or waitForEnded() could find no running
                // workers although one had just started. The catch below takes the count back.
                ++runningWorkers;
            }
            try {
                this->threads.emplace_back(&BatchScheduler::work, this, std::ref(*workerSlots.back()));
            } catch (const std::system_error&) {
                std::lock_guard<std::mutex> lock(endedMutex);
                --runningWorkers;
                workerSlots.pop_back();
                // The workers already started carry on: if the fourth thread cannot be had, three
                // do the work.
                break;
            }
        }
    });
    return !this->threads.empty();
}

BatchScheduler::Ended BatchScheduler::waitForEnded(std::chrono::milliseconds timeout)
{
    Ended ended;
    std::unique_lock<std::mutex> lock(endedMutex);
    // Before start() no worker is running, so this returns at once with allStopped true; a caller
    // that asks so early must ignore that flag.
    endedChanged.wait_for(lock, timeout, [this] { return !handedBack.empty() || runningWorkers == 0; });
    ended.items.assign(std::make_move_iterator(handedBack.begin()), std::make_move_iterator(handedBack.end()));
    handedBack.clear();
    // Read under the same lock as the items. A worker hands back its last video before it signs
    // off, so nothing can follow once this is true.
    ended.allStopped = runningWorkers == 0;
    return ended;
}

void BatchScheduler::stop()
{
    {
        std::lock_guard<std::mutex> lock(queueMutex);
        // Set under the lock although it is atomic: otherwise a worker that had just checked its
        // condition, but was not yet asleep, could miss the wake-up.
        stopRequested.store(true);
    }
    queueChanged.notify_all();
    // Null until start(), and a stop may come before that.
    if (learningTurns)
        learningTurns->stop();
    for (const auto& slot : workerSlots) {
        // The worker clears the pointer under this mutex before its job is destroyed, so a job
        // found here lives until the lock is released.
        std::lock_guard<std::mutex> lock(slot->mutex);
        if (slot->job)
            slot->job->requestCancel();
    }
}

qint64 BatchScheduler::runningBytes() const
{
    qint64 bytes = 0;
    for (const auto& slot : workerSlots) {
        std::lock_guard<std::mutex> lock(slot->mutex);
        if (slot->job)
            bytes += slot->job->bytesRead();
    }
    return bytes;
}

void BatchScheduler::join()
{
    for (std::thread& thread : threads) {
        // The destructor joins again after a caller has done so; threads already joined are passed
        // over.
        if (thread.joinable())
            thread.join();
    }
}

// On a worker thread.
void BatchScheduler::work(WorkerSlot& slot)
{
    for (;;) {
        int index = 0;
        BatchItem planned;
        int left = 0;
        {
            std::unique_lock<std::mutex> lock(queueMutex);
            queueChanged.wait(lock, [this] { return stopRequested.load() || !toAnalyse.empty() || !adding; });
            // On a stop, videos still queued stay there and are not handed back, so the caller's
            // own entries for them remain pending.
            if (stopRequested.load() || toAnalyse.empty())
                break;
            index = toAnalyse.front().first;
            planned = std::move(toAnalyse.front().second);
            toAnalyse.pop_front();
            // Includes the video just taken, as it is not yet counted as ended.
            left = videosLeft();
        }
        BatchItem result = analyse(planned, left, slot);
        {
            std::lock_guard<std::mutex> lock(queueMutex);
            ++endedVideos;
            left = videosLeft();
        }
        // The videos still running may spread their loops wider now.
        if (left > 0)
            setParallelThreads(std::max(parallelThreads(), planVideo(left).parallelThreads));
        {
            std::lock_guard<std::mutex> lock(endedMutex);
            handedBack.emplace_back(index, std::move(result));
        }
        endedChanged.notify_one();
    }
    {
        std::lock_guard<std::mutex> lock(endedMutex);
        --runningWorkers;
    }
    endedChanged.notify_one();
}

// On a worker thread. What runs out of memory is this video; the others go on.
BatchItem BatchScheduler::analyse(const BatchItem& planned, int videosLeft, WorkerSlot& slot)
{
    BatchItem result = planned;
    BatchItem toAnalyse = planned;
    if (planned.timelineFromRecord) {
        QString why;
        if (std::optional<BatchItem> drawn = drawTimelineFromRecord(planned, outputDir, &why))
            return *drawn;
        // The record could not be used, so the video is analysed after all. Both copies must
        // change, as result is what is returned if the job fails.
        toAnalyse = analyseAgainInstead(planned, why);
        result = toAnalyse;
    }
    try {
        // Waited for before anything of the video is opened; none once the
        // run stops, and then the job ends as canceled.
        LearningTurns::Turn turn = learningTurns->take();
        const ThreadPlan threads = planVideo(videosLeft);
        auto job = std::make_unique<BatchJob>(toAnalyse, outputDir, threads, spareModels, overwrite, timeline, quick);
        job->holdLearningTurn(std::move(turn));
        {
            std::lock_guard<std::mutex> lock(slot.mutex);
            // The job goes into the slot before the stop flag is read, while stop() sets the flag
            // before it looks into the slots; whichever comes first, the job is canceled.
            slot.job = job.get();
        }
        // A stop that came before the job could be seen in its slot.
        if (stopRequested.load())
            job->requestCancel();
        try {
            job->process();
        } catch (...) {
            // Unwinding destroys the job, so its pointer must leave the slot first, or stop() and
            // runningBytes() could use a dead object.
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
    return result;
}
