#pragma once

#include "app/batch/batchitem.h"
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
// the main thread once it has ended. Every method is for the main thread.
class BatchScheduler
{
public:
    // plan stays unchanged while the workers run; outputDir as in
    // BatchPlan::outputDir.
    BatchScheduler(const std::vector<BatchItem>& plan, const QByteArray& outputDir, bool overwrite, bool timeline);
    ~BatchScheduler();

    // The indices of the plan's videos that are to be analysed, in order.
    const std::vector<int>& pending() const { return toAnalyse; }

    // Starts up to run.jobs workers, fewer where no more threads can be
    // had (a memory limit); false when not one could be started. Each video
    // runs with planVideo(videos of the run not yet ended, it included),
    // called on its worker; as videos end, the parallel loops grow to what
    // planVideo() gives for those left.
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
    BatchItem analyse(int index, WorkerSlot& slot);

    const std::vector<BatchItem>& plan;
    const QByteArray outputDir;
    const bool overwrite;
    const bool timeline;
    std::function<ThreadPlan(int videosLeft)> planVideo;
    // Shared by the videos' background models: each video's is the next one's.
    const std::shared_ptr<SpareModels> spareModels;

    std::vector<int> toAnalyse;
    std::atomic<size_t> nextToAnalyse{0};
    std::atomic<int> endedVideos{0};
    std::atomic<bool> stopRequested{false};
    std::vector<std::unique_ptr<WorkerSlot>> workerSlots;
    std::vector<std::thread> threads;

    // Guarded by endedMutex: what the workers hand back.
    std::mutex endedMutex;
    std::condition_variable endedChanged;
    std::deque<std::pair<int, BatchItem>> handedBack;
    int runningWorkers = 0;
};
