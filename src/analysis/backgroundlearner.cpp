#include "analysis/backgroundlearner.h"

#include "analysis/motionanalysis.h"
#include "video/videoreader.h"

#include <QMutexLocker>

#include <algorithm>
#include <utility>

BackgroundLearner::BackgroundLearner(Source source)
    : source(std::move(source))
    , model(MotionAnalysis::newBackgroundModel(this->source.height, this->source.width))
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

void BackgroundLearner::run()
{
    try {
        VideoReader reader;
        // One thread: the few pictures are decoded while the model learns.
        reader.setDecoderThreads(1);
        reader.setDrainAtEnd(source.drainAtEnd);
        reader.setInterruptCallback([this] {
            std::lock_guard<std::mutex> lock(mutex);
            return stopping || (source.interrupted && source.interrupted());
        });
        bool opened;
        {
            QMutexLocker locker(&codecLock);
            opened = reader.open(source.path.constData());
        }
        // The run's first picture starts no pair of its own learning.
        std::unique_ptr<VideoFrame> frame = opened ? reader.readFrame() : nullptr;
        for (int picture = 1; frame && picture <= MotionAnalysis::learningPairs; ++picture) {
            frame = reader.readFrame();
            if (frame && (frame->width() != source.width || frame->height() != source.height))
                frame = frame->resized(source.width, source.height);
            if (!mayLearn(picture))
                break;
            if (!frame) {
                std::lock_guard<std::mutex> lock(mutex);
                shortOfPictures = true;
                readerFailure = reader.failure();
                break;
            }
            model->addPicture([&](cv::Mat& rgb) {
                frame->convertToRgb24(rgb.data, static_cast<int>(rgb.step), source.width, source.height);
            });
        }
        if (!opened || (!frame && reader.failure() != VideoFailure::None)) {
            std::lock_guard<std::mutex> lock(mutex);
            shortOfPictures = shortOfPictures || !opened;
            readerFailure = reader.failure();
        }
        frame.reset();
        QMutexLocker locker(&codecLock);
        reader.close();
    } catch (...) {
        std::lock_guard<std::mutex> lock(mutex);
        failure = std::current_exception();
    }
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
    if (thread.joinable())
        thread.join();
    if (failure)
        std::rethrow_exception(failure);
    if (canceled)
        return true;
    // Without the pictures that the run analysed, the background would be
    // another than the run's.
    const int needed = std::min(finalPairs, MotionAnalysis::learningPairs);
    if (shortOfPictures || model->pictures() < needed)
        return false;
    model->getBackgroundImage(background);
    model.reset();
    return true;
}
