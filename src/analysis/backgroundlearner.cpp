/*
 * Learns a video's background on a separate thread, reading the file again for each horizontal
 * slab of the picture so that one slab-sized model serves them all. The analysing run reports its
 * progress through pairsAnalysed(), and mayLearn() holds the learner back so that it learns no
 * picture the run has not reached. finish() names the final pair count, waits for the thread and
 * copies out the assembled picture, or returns false when the readings fell short. Models can pass
 * from one learner to the next through the mutex-guarded SpareModels pool.
 */
#include "analysis/backgroundlearner.h"

#include "analysis/motionanalysis.h"
#include "video/videoreader.h"

#include <QMutexLocker>

#include <algorithm>
#include <utility>

SpareModels::SpareModels() = default;
SpareModels::~SpareModels() = default;

// Hands over ownership of the first spare with exactly this group size, or null when none fits.
// The caller must call setUp() for its own picture size, since give() left the model at 0 by 0.
std::unique_ptr<BandedBackgroundModel> SpareModels::take(int groupSize)
{
    std::lock_guard<std::mutex> lock(mutex);
    const auto fitting = std::find_if(spare.begin(), spare.end(), [groupSize](const auto& model) {
        return model->groupPictures() == groupSize;
    });
    if (fitting == spare.end())
        return nullptr;
    std::unique_ptr<BandedBackgroundModel> model = std::move(*fitting);
    spare.erase(fitting);
    return model;
}

void SpareModels::give(std::unique_ptr<BandedBackgroundModel> model)
{
    // Without its pictures, and without what it learned.
    model->setUp(0, 0);
    std::lock_guard<std::mutex> lock(mutex);
    spare.push_back(std::move(model));
}

// Rounds up: a model of 10 bytes with a budget of 4 gives (10 + 3) / 4 = 3 slabs. At the cap of
// largestSlabCount a slab may exceed the budget.
int BackgroundLearner::slabsFor(int height, int width, qint64 modelBudget)
{
    modelBudget = std::max<qint64>(1, modelBudget);
    const qint64 modelBytes = qint64(std::max(0, height)) * std::max(0, width) * MotionAnalysis::modelBytesPerPixel;
    return int(std::clamp<qint64>((modelBytes + modelBudget - 1) / modelBudget, 1, largestSlabCount));
}

BackgroundLearner::BackgroundLearner(Source source)
    : source(std::move(source))
{
    thread = std::thread(&BackgroundLearner::run, this);
}

// Abandons learning that finish() has not already ended; the thread uses this object's members, so
// it must be joined before they go.
BackgroundLearner::~BackgroundLearner()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    changed.notify_all();
    if (thread.joinable())
        thread.join();
}

void BackgroundLearner::pairsAnalysed(int pairs)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        // The limit only grows, so a lower count cannot withdraw permission already given.
        allowed = std::max(allowed, pairs);
    }
    changed.notify_all();
}

// Blocks until the picture is allowed, the final count is known or learning stops. After finish()
// with 5 pairs, picture 5 is granted and picture 6 refused instead of waiting forever.
bool BackgroundLearner::mayLearn(int picture)
{
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return stopping || allowed >= picture || finalPairs >= 0; });
    return !stopping && allowed >= picture;
}

void BackgroundLearner::run()
{
    try {
        const int slabs = slabsFor(source.height, source.width, source.modelBudget);
        // Slabs of whole bands of the model, so that each band is the one a
        // whole-picture model would have.
        const int bandRows = MotionAnalysis::modelBandRows;
        // With bands of 16 rows, for example, 1080 rows in 4 slabs give 270, rounded up to 272:
        // three slabs of 272 rows and a last one of 264.
        const int slabRows = ((source.height + slabs - 1) / slabs + bandRows - 1) / bandRows * bandRows;
        // One model for every slab: the next slab writes over the memory of
        // the one before, the first slab being the largest.
        std::unique_ptr<BandedBackgroundModel> model;
        if (source.spareModels) {
            const int firstSlabRows = std::min(source.height, slabRows);
            model = source.spareModels->take(MotionAnalysis::learningGroupFor(firstSlabRows, source.width));
        }
        for (int top = 0; top < source.height; top += slabRows) {
            const int bottom = std::min(source.height, top + slabRows);
            if (model)
                model->setUp(bottom - top, source.width);
            else
                model = MotionAnalysis::newBackgroundModel(bottom - top, source.width);
            if (!learnSlab(top, bottom, *model))
                break;
        }
        if (source.spareModels && model)
            source.spareModels->give(std::move(model));
    } catch (...) {
        // An exception leaving the thread function would end the program, so it is kept for
        // finish() to rethrow.
        std::lock_guard<std::mutex> lock(mutex);
        failure = std::current_exception();
    }
}

bool BackgroundLearner::learnSlab(int top, int bottom, BandedBackgroundModel& model)
{
    VideoReader reader;
    reader.setDecoderThreads(source.decoderThreads);
    reader.setDrainAtEnd(source.drainAtEnd);
    // The callback takes the mutex itself, so the reader must never be called with it held.
    reader.setInterruptCallback([this] {
        std::lock_guard<std::mutex> lock(mutex);
        return stopping || (source.interrupted && source.interrupted());
    });
    bool opened;
    {
        QMutexLocker locker(&codecLock);
        opened = reader.open(source.path.constData());
    }
    bool complete = true;
    // The run's first picture starts no pair of its own learning.
    std::shared_ptr<const VideoFrame> frame = opened ? reader.readFrame() : nullptr;
    int picture = 1;
    for (; frame && picture <= MotionAnalysis::learningPairs; ++picture) {
        frame = reader.readFrame();
        if (frame && (frame->width() != source.width || frame->height() != source.height))
            frame = frame->resized(source.width, source.height);
        // Asked before the missing frame is judged: a file that ends where the run ended is
        // refused here and stays complete, while a missing picture that the run did reach makes
        // the slab incomplete.
        if (!mayLearn(picture))
            break;
        if (!frame) {
            complete = false;
            break;
        }
        // Only the slab's rows are converted, band by band as they are learned.
        model.addFrame(frame, top);
    }
    if (!opened)
        complete = false;
    const VideoFailure readFailure = reader.failure();
    frame.reset();
    {
        QMutexLocker locker(&codecLock);
        reader.close();
    }
    if (complete && model.pictures() > 0) {
        if (learned.empty())
            learned = cv::Mat::zeros(source.height, source.width, CV_8UC3);
        // A view into the whole picture, so each slab fills its own rows.
        cv::Mat rows = learned.rowRange(top, bottom);
        model.getBackgroundImage(rows);
    }
    std::lock_guard<std::mutex> lock(mutex);
    if (!complete) {
        shortOfPictures = true;
        readerFailure = readFailure;
        return false;
    }
    // The smallest count over the slabs, -1 standing for none yet, so one short slab is enough for
    // finish() to notice.
    fewestPictures = fewestPictures < 0 ? model.pictures() : std::min(fewestPictures, model.pictures());
    return !stopping;
}

bool BackgroundLearner::finish(int pairs, bool canceled, cv::Mat& background)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        finalPairs = std::max(0, pairs);
        allowed = std::max(allowed, finalPairs);
        stopping = canceled;
    }
    changed.notify_all();
    // Once joined, the thread's results can be read without the lock.
    if (thread.joinable())
        thread.join();
    if (failure)
        std::rethrow_exception(failure);
    if (canceled)
        return true;
    // Without the pictures that the run analysed, the background would be
    // another than the run's.
    const int needed = std::min(finalPairs, MotionAnalysis::learningPairs);
    // Pairs beyond learningPairs teach nothing, hence the cap on what is needed. On false,
    // background is left untouched.
    if (shortOfPictures || fewestPictures < needed)
        return false;
    if (!learned.empty())
        learned.copyTo(background);
    learned.release();
    return true;
}
