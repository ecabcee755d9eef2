#include "background/backgroundlearner.h"

#include "background/backgroundparameters.h"
#include "background/stripedmodel.h"
#include "video/videoreader.h"

#include <QMutexLocker>

#include <algorithm>
#include <future>
#include <system_error>
#include <utility>

// Shared with each model's lease, which may end after the SpareModels (a
// model still in use when the run's scheduler goes).
struct SpareModels::Count
{
    std::mutex mutex;
    std::condition_variable changed;
    int largest = 0;
    int living = 0;
};

SpareModels::SpareModels(int largest)
    : count(std::make_shared<Count>())
{
    count->largest = std::max(0, largest);
}

SpareModels::~SpareModels()
{
    // The spare models' leases lock the count as they end.
    std::vector<std::unique_ptr<StripedBackgroundModel>> freed;
    {
        std::lock_guard<std::mutex> lock(count->mutex);
        freed.swap(spare);
    }
}

void SpareModels::setLargest(int largest)
{
    {
        std::lock_guard<std::mutex> lock(count->mutex);
        count->largest = std::max(0, largest);
    }
    count->changed.notify_all();
}

std::unique_ptr<StripedBackgroundModel> SpareModels::take(int rows, int cols)
{
    const int groupSize = BackgroundParameters::groupPicturesFor(rows, cols);
    std::unique_ptr<StripedBackgroundModel> model;
    std::unique_ptr<StripedBackgroundModel> unfitting; // freed outside the lock, which its lease takes
    {
        std::unique_lock<std::mutex> lock(count->mutex);
        count->changed.wait(lock, [&] {
            return count->largest == 0 || count->living < count->largest || !spare.empty();
        });
        const auto fitting = std::find_if(spare.begin(), spare.end(), [groupSize](const auto& spareModel) {
            return spareModel->groupPictures() == groupSize;
        });
        if (fitting != spare.end()) {
            model = std::move(*fitting);
            spare.erase(fitting);
        } else if (count->largest > 0 && count->living >= count->largest) {
            unfitting = std::move(spare.front());
            spare.erase(spare.begin());
        }
        if (!model)
            ++count->living; // taken by the new model's lease below
    }
    if (model) {
        model->setUp(rows, cols);
        return model;
    }
    // The lease is made first: if the model cannot be made, it ends at once.
    std::shared_ptr<void> lease(nullptr, [count = count](void*) {
        {
            std::lock_guard<std::mutex> lock(count->mutex);
            --count->living;
        }
        count->changed.notify_one();
    });
    unfitting.reset();
    model = StripedBackgroundModel::forPicture(rows, cols);
    model->lease = std::move(lease);
    return model;
}

void SpareModels::give(std::unique_ptr<StripedBackgroundModel> model)
{
    // Without its pictures, and without what it learned.
    model->setUp(0, 0);
    {
        std::lock_guard<std::mutex> lock(count->mutex);
        spare.push_back(std::move(model));
    }
    count->changed.notify_one();
}

int SpareModels::living() const
{
    std::lock_guard<std::mutex> lock(count->mutex);
    return count->living;
}

int BackgroundLearner::slabsFor(int height, int width, qint64 modelBudget)
{
    modelBudget = std::max<qint64>(1, modelBudget);
    const qint64 modelBytes = BackgroundParameters::modelBytes(height, width);
    return int(std::clamp<qint64>((modelBytes + modelBudget - 1) / modelBudget, 1, largestSlabCount));
}

BackgroundLearner::BackgroundLearner(Source source)
    : source(std::move(source))
{
    thread = std::thread(&BackgroundLearner::run, this);
}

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
        allowed = std::max(allowed, pairs);
    }
    changed.notify_all();
}

bool BackgroundLearner::mayLearn(int picture)
{
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return stopping || allowed >= picture || finalPairs >= 0; });
    return !stopping && allowed >= picture;
}

namespace {

// Runs work on a thread of its own where one can be had, else when its
// result is asked for.
template <typename Work>
auto aside(Work work) -> std::future<decltype(work())>
{
    try {
        // A copy: a thread that cannot start may leave its work moved from.
        return std::async(std::launch::async, work);
    } catch (const std::system_error&) {
        return std::async(std::launch::deferred, std::move(work));
    }
}

} // namespace

void BackgroundLearner::CloseReading::operator()(VideoReader* reader) const
{
    {
        QMutexLocker locker(&codecLock);
        reader->close();
    }
    delete reader;
}

BackgroundLearner::Reading BackgroundLearner::openFile()
{
    Reading reader(new VideoReader);
    reader->setDecoderThreads(source.decoderThreads);
    reader->setInterruptCallback([this] {
        std::lock_guard<std::mutex> lock(mutex);
        return stopping || (source.interrupted && source.interrupted());
    });
    QMutexLocker locker(&codecLock);
    if (source.file)
        reader->openFile(source.file, source.path.constData());
    else
        reader->openFile(source.path.constData());
    return reader;
}

void BackgroundLearner::run()
{
    try {
        const int slabs = slabsFor(source.height, source.width, source.modelBudget);
        // Slabs of whole strips of the model, so that each strip is the one
        // a whole-picture model would have.
        const int stripRows = BackgroundParameters::stripRows;
        const int slabRows = ((source.height + slabs - 1) / slabs + stripRows - 1) / stripRows * stripRows;
        // One model for every slab: the next slab writes over the memory of
        // the one before, the first slab being the largest. A short video
        // waits for all of its learning, so the learning's parts overlap
        // wherever they need not wait for each other:
        // - the first model's memory is cleared (100 MB of page faults for a
        //   fresh 1080p slab) while the first reading opens and starts
        //   decoding;
        // - each next reading's file is opened once the reading before has
        //   its decoder open;
        // - a slab's background is taken (learning the pictures still held)
        //   and the model set up for the next slab while the next reading's
        //   decoder starts, which only opens once the reading before has
        //   closed, so that no more decoder threads run at once.
        // The model outlives the work on it: the futures, declared after it,
        // wait for that work as they go.
        std::unique_ptr<StripedBackgroundModel> model;
        auto firstModel = aside([this, rows = std::min(source.height, slabRows)] {
            return source.spareModels ? source.spareModels->take(rows, source.width)
                                      : StripedBackgroundModel::forPicture(rows, source.width);
        });
        std::future<void> modelSetUp;
        Reading reader = openFile();
        for (int top = 0; top < source.height; top += slabRows) {
            const int bottom = std::min(source.height, top + slabRows);
            bool opened;
            {
                QMutexLocker locker(&codecLock);
                opened = reader->openDecoder();
            }
            std::future<Reading> nextReader;
            if (bottom < source.height)
                nextReader = aside([this] { return openFile(); });
            const auto slabModel = [&]() -> StripedBackgroundModel& {
                if (!model)
                    model = firstModel.get();
                else
                    modelSetUp.get();
                return *model;
            };
            const bool learned = learnSlab(std::move(reader), opened, top, slabModel);
            if (!learned)
                break;
            if (bottom == source.height) {
                takeBackground(*model, top, bottom);
                break;
            }
            StripedBackgroundModel* const slab = model.get();
            const int nextRows = std::min(source.height, bottom + slabRows) - bottom;
            modelSetUp = aside([this, slab, top, bottom, nextRows] {
                takeBackground(*slab, top, bottom);
                slab->setUp(nextRows, source.width);
            });
            reader = nextReader.get();
        }
        reader.reset();
        if (source.spareModels && model)
            source.spareModels->give(std::move(model));
    } catch (...) {
        std::lock_guard<std::mutex> lock(mutex);
        failure = std::current_exception();
    }
}

bool BackgroundLearner::learnSlab(Reading reader, bool opened, int top,
                                  const std::function<StripedBackgroundModel&()>& slabModel)
{
    bool complete = true;
    // The run's first picture starts no pair of its own learning.
    std::shared_ptr<const VideoFrame> frame = opened ? reader->readFrame() : nullptr;
    StripedBackgroundModel& model = slabModel();
    int picture = 1;
    for (; frame && picture <= BackgroundParameters::learningPairs; ++picture) {
        frame = reader->readFrame();
        if (frame && (frame->width() != source.width || frame->height() != source.height))
            frame = frame->resized(source.width, source.height);
        if (!mayLearn(picture))
            break;
        if (!frame) {
            complete = false;
            break;
        }
        // Only the slab's rows are converted, strip by strip as they are learned.
        model.addFrame(frame, top);
    }
    if (!opened)
        complete = false;
    const VideoFailure readFailure = reader->failure();
    frame.reset();
    reader.reset();
    std::lock_guard<std::mutex> lock(mutex);
    if (!complete) {
        shortOfPictures = true;
        readerFailure = readFailure;
        return false;
    }
    fewestPictures = fewestPictures < 0 ? model.pictures() : std::min(fewestPictures, model.pictures());
    return !stopping;
}

void BackgroundLearner::takeBackground(StripedBackgroundModel& model, int top, int bottom)
{
    if (model.pictures() == 0)
        return;
    // No lock for learned: the slabs' backgrounds are taken one after the
    // other, each next one only once the one before is done.
    if (learned.empty())
        learned = cv::Mat::zeros(source.height, source.width, CV_8UC3);
    cv::Mat rows = learned.rowRange(top, bottom);
    model.getBackgroundImage(rows);
}

bool BackgroundLearner::finish(int pairs, cv::Mat& background)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        finalPairs = std::max(0, pairs);
        allowed = std::max(allowed, finalPairs);
    }
    changed.notify_all();
    if (thread.joinable())
        thread.join();
    if (failure)
        std::rethrow_exception(failure);
    // Without the pictures that the run analysed, the background would be
    // another than the run's.
    const int needed = std::min(finalPairs, BackgroundParameters::learningPairs);
    if (shortOfPictures || fewestPictures < needed)
        return false;
    if (!learned.empty())
        learned.copyTo(background);
    learned.release();
    return true;
}
