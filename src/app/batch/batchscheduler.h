#pragma once

#include "app/batch/batchitem.h"
#include "app/batch/learningturns.h"
#include "analysis/threadplan.h"

#include <QByteArray>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

class BatchJob;
class SpareModels;

// Runs the plan's pending videos on worker threads, each taking the next
// video until none is left or the run stops, and hands each video back to
// the main thread once it has ended. Videos may be added while the workers
// run, as the plan finds them. Every method is for the main thread.
class BatchScheduler
{
public:
    // outputDir as in BatchPlan::outputDir; overwrite, timeline and quick as
    // the options say.
    BatchScheduler(const FilePath& outputDir, bool overwrite, bool timeline, bool quick);
    ~BatchScheduler();

    // A video to analyse, index its place in the plan; in the plan's order.
    void add(int index, BatchItem item);
    // No more videos come: workers stop once the last has ended.
    void addingEnded();

    // Starts up to run.jobs workers, fewer where no more threads can be
    // had (a memory limit); false when not one could be started. Each video
    // runs with planVideo(videos of the run not yet ended, it included),
    // called on its worker; while videos are still being added, at least
    // run.jobs are taken to be left. As videos end, the parallel loops grow
    // to what planVideo() gives for those left.
    bool start(const ThreadPlan& run, std::function<ThreadPlan(int videosLeft)> planVideo);

    // Waits up to timeout for a video to end, and returns the videos that
    // ended since the last call, with their plan index, and whether every
    // worker has stopped.
    struct Ended
    {
        std::vector<std::pair<int, BatchItem>> items;
        bool allStopped = false;
    };
    Ended waitForEnded(std::chrono::milliseconds timeout);

    // Cancels the running videos and starts no more.
    void stop();
    bool stopping() const { return stopRequested.load(); }

    // What the running videos have read so far.
    qint64 runningBytes() const;

    // Waits for the workers to end.
    void join();

private:
    // The job that a worker is running, for the main thread to read its
    // progress and to cancel it.
    struct WorkerSlot
    {
        mutable std::mutex mutex;
        BatchJob* job = nullptr;
    };

    void work(WorkerSlot& slot);
    BatchItem analyse(const BatchItem& planned, int videosLeft, WorkerSlot& slot);
    // The videos of the run not yet ended, for planVideo(); under queueMutex.
    int videosLeft() const;

    const FilePath outputDir;
    const bool overwrite;
    const bool timeline;
    const bool quick;
    std::function<ThreadPlan(int videosLeft)> planVideo;
    int runJobs = 1;
    // Shared by the videos' background models: each video's is the next one's.
    const std::shared_ptr<SpareModels> spareModels;
    // run.learningAtOnce of them, taken as each video starts.
    std::unique_ptr<LearningTurns> learningTurns;

    // Guarded by queueMutex: the videos waiting for a worker.
    std::mutex queueMutex;
    std::condition_variable queueChanged;
    std::deque<std::pair<int, BatchItem>> toAnalyse;
    int addedVideos = 0;
    int endedVideos = 0;
    bool adding = true;

    std::atomic<bool> stopRequested{false};
    std::vector<std::unique_ptr<WorkerSlot>> workerSlots;
    std::vector<std::thread> threads;

    // Guarded by endedMutex: what the workers hand back.
    std::mutex endedMutex;
    std::condition_variable endedChanged;
    std::deque<std::pair<int, BatchItem>> handedBack;
    int runningWorkers = 0;
};
