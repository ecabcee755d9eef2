#include "analysis/threadplan.h"

#include <algorithm>

namespace {

// What one more decoder thread holds beyond its stack: its own context and
// the pictures in flight, at 1080p.
constexpr qint64 perDecoderThread = 32ll << 20;

} // namespace

int readAheadPicturesFor(int planned, int width, int height)
{
    // Fewer asked for (memory is scarce, or a test's reading in turn): as asked.
    if (planned < defaultReadAheadPictures)
        return std::max(1, planned);
    const qint64 pixels = std::max<qint64>(1, qint64(std::max(0, width)) * std::max(0, height));
    const qint64 fitting = qint64(std::max(1, planned)) * 1280 * 720 / pixels;
    return int(std::clamp<qint64>(fitting, std::max(1, planned), std::max(planned, mostReadAheadPictures)));
}

int automaticLearningAtOnce(int cores)
{
    return std::max(2, (std::max(1, cores) + 1) / 2);
}

int automaticDecoderThreads(int jobs, int cores)
{
    jobs = std::max(1, jobs);
    cores = std::max(1, cores);
    if (jobs == 1)
        return cores == 1 ? 1 : std::min(cores + 1, largestAutomaticDecoderThreads);
    return std::clamp(cores / jobs, 1, largestAutomaticDecoderThreads);
}

ThreadPlan planThreads(int jobs, int decoderThreads, int cores, qint64 left, qint64 threadStack)
{
    ThreadPlan plan;
    plan.jobs = std::max(1, jobs);
    cores = std::max(1, cores);
    plan.decoderThreads = decoderThreads == 0 ? automaticDecoderThreads(plan.jobs, cores) : decoderThreads;
    const auto coresShare = [&] {
        return plan.jobs == 1 ? cores : std::min(cores, std::max(2, (cores + plan.jobs - 1) / plan.jobs));
    };
    plan.parallelThreads = coresShare();
    plan.learningAtOnce = plan.jobs;
    if (left < 0) {
        plan.secondReadingForSmallModels = plan.jobs == 1 || cores > 2 * plan.jobs;
        return plan;
    }

    plan.jobs = int(std::clamp<qint64>(left / addressSpacePer1080pJob, 1, plan.jobs));
    plan.learningAtOnce = plan.jobs;
    qint64 spare = std::max<qint64>(0, left - plan.jobs * addressSpacePer1080pJob);
    // Half of what is spare for the decoders, half for the parallel loops.
    const qint64 decoderThreadCost = threadStack + perDecoderThread;
    if (decoderThreads == 0)
        plan.decoderThreads = int(std::clamp<qint64>(spare / 2 / plan.jobs / decoderThreadCost, 1,
                                                     automaticDecoderThreads(plan.jobs, cores)));
    spare -= qint64(plan.jobs) * std::max(0, plan.decoderThreads - 1) * decoderThreadCost;
    plan.parallelThreads = int(std::clamp<qint64>(spare / std::max<qint64>(1, threadStack), 1, coresShare()));
    if (left < plan.jobs * addressSpacePer1080pJob)
        plan.readAheadPictures = 2;
    return plan;
}

ThreadPlan planVideoThreads(const ThreadPlan& run, int videosLeft, int decoderThreads, int cores, qint64 left,
                            qint64 threadStack)
{
    ThreadPlan video = planThreads(std::clamp(videosLeft, 1, run.jobs), decoderThreads, cores, left, threadStack);
    video.jobs = run.jobs;
    video.learningAtOnce = run.learningAtOnce;
    // Under a limit the pool keeps the size that the run's plan left room for.
    if (left >= 0)
        video.parallelThreads = run.parallelThreads;
    return video;
}
