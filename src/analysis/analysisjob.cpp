#include "analysis/analysisjob.h"

#include "analysis/backgroundlearner.h"
#include "analysis/motionanalysis.h"
#include "presentation/maprenderer.h"
#include "video/framereadahead.h"
#include "video/videoreader.h"

#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>

#include <exception>
#include <system_error>
#include <new>

namespace {

// The largest picture, in pixels, that is analysed; a larger video fails.
// The analysis needs about 120 bytes per pixel, 8 GB at this size.
constexpr qint64 largestAnalysedPicture = qint64(8192) * 8192;

} // namespace

VideoFileInfo::VideoFileInfo(const QString& path)
{
    const QFileInfo info(path);
    fileName = info.fileName();
    absoluteFilePath = info.absoluteFilePath();
    baseName = info.baseName();
    size = info.size();
}

AnalysisJob::AnalysisJob(const QString& path, const AnalysisSettings& settings, const QByteArray& nativePath)
    : thumbnailSize(settings.thumbnailSize)
    , filePath(path)
    , fileInfo(path)
    , refreshInterval(settings.refreshInterval > 0 ? settings.refreshInterval : 1)
    , decoderThreads(settings.decoderThreads)
    , readAheadFrames(settings.readAheadFrames)
    , drainAtEnd(settings.drainAtEnd)
    , refuseStillPictures(settings.refuseStillPictures)
    , nativePath(nativePath.isEmpty() ? QFile::encodeName(path) : nativePath)
    , releaseResultsAtEnd(settings.releaseResultsAtEnd)
    , recordActivity(settings.recordActivity)
    , learnAlongside(settings.learnAlongside)
    , learnInBetweenUpTo(settings.learnInBetweenUpTo)
    , spareModels(settings.spareModels)
{
}

AnalysisJob::~AnalysisJob() = default;

QImage AnalysisJob::mapImageCopy() const
{
    QMutexLocker locker(&mapMutex);
    return mapImage;
}

void AnalysisJob::requestCancel()
{
    cancelRequested.store(-1);
}

qint64 AnalysisJob::currentReadPosition() const
{
    return readPosition.load(std::memory_order_relaxed);
}

void AnalysisJob::setReadPosition(qint64 position)
{
    readPosition.store(position, std::memory_order_relaxed);
}

void AnalysisJob::presentDisplay(const QImage&, const QString&, const QString&)
{
}

void AnalysisJob::pairAnalysed(const PairActivity&, const QSize&)
{
}

QString AnalysisJob::displayText(JobState forState) const
{
    QString word;
    switch (forState) {
    case JobState::Waiting: word = QStringLiteral("waiting..."); break;
    case JobState::Processing: {
        // An empty (or vanished) file has nothing to divide by.
        const qint64 percent = fileInfo.size > 0 ? currentReadPosition() * 100 / fileInfo.size : 0;
        word = QStringLiteral("processing... %1%").arg(percent);
        break;
    }
    case JobState::Done: word = QStringLiteral("done"); break;
    case JobState::Failed: word = QStringLiteral("failed"); break;
    case JobState::Canceled: word = QStringLiteral("canceled"); break;
    default: word = QStringLiteral("unknown"); break;
    }
    return QStringLiteral("%1 (%2)").arg(fileInfo.fileName, word);
}

void AnalysisJob::renderMap()
{
    if (motionCounts.empty() || backgroundFrame.empty())
        return;
    QMutexLocker locker(&mapMutex);
    // Always a new image: copies that readers hold never change. A map that
    // cannot be allocated leaves the previous one in place.
    QImage rendered = renderMotionMap(motionCounts, backgroundFrame);
    if (!rendered.isNull())
        mapImage = std::move(rendered);
}

void AnalysisJob::updateDisplay(JobState newState)
{
    // Without a thumbnail nobody sees a map before the run's end.
    if (!thumbnailSize.isEmpty() || newState != JobState::Processing)
        renderMap();
    QImage thumbnail;
    if (!thumbnailSize.isEmpty()) {
        QMutexLocker locker(&mapMutex);
        if (mapImage.isNull()) {
            // Waiting, failed and empty jobs all show the same black picture.
            thumbnail = blackThumbnail(thumbnailSize);
        } else {
            thumbnail = QImage(thumbnailSize, QImage::Format_RGB888);
            thumbnail.fill(0);
            drawFitted(mapImage, thumbnail);
        }
    }
    presentDisplay(thumbnail, displayText(newState), fileInfo.absoluteFilePath);
    // The last access to the job: once a final state is visible, the owner
    // may delete the job.
    state.store(newState, std::memory_order_release);
}

void AnalysisJob::runAnalysis()
{
    VideoReader reader;
    reader.setDecoderThreads(decoderThreads);
    reader.setDrainAtEnd(drainAtEnd);
    reader.setRefuseStillPictures(refuseStillPictures);
    runFailure = VideoFailure::None;
    runFailureOffset = -1;
    // Lets a cancellation reach a long open or read inside the library.
    reader.setInterruptCallback([this] { return cancelRequested.load(std::memory_order_relaxed) != 0; });

    // Shared: pairs counted ahead hold their second picture until counted.
    std::shared_ptr<const VideoFrame> current;
    std::shared_ptr<const VideoFrame> next;
    int height = 0;
    int width = 0;
    pairsAnalysed = 0;
    frameRate = 0;
    duration = -1;

    std::unique_ptr<BackgroundLearner> learner;
    bool shownProcessing = false;
    const auto learnsAlongside = [this](int width, int height) {
        return learnAlongside && MotionAnalysis::modelBytes(height, width) > learnInBetweenUpTo;
    };
    auto startLearning = [&] {
        // Before the second reading opens the file: the refresh has
        // nothing to show yet without a thumbnail.
        updateDisplay(JobState::Processing);
        shownProcessing = true;
        try {
            learner = std::make_unique<BackgroundLearner>(BackgroundLearner::Source{
                nativePath, width, height, decoderThreads, drainAtEnd,
                [this] { return cancelRequested.load(std::memory_order_relaxed) != 0; },
                BackgroundLearner::defaultModelBudget, spareModels});
        } catch (const std::system_error&) {
            // No thread to be had: the pairs learn in between instead.
        }
    };

    if (cancelRequested.load() == 0) {
        bool opened;
        {
            QMutexLocker locker(&codecLock);
            opened = reader.open(nativePath.constData());
        }
        if (!opened) {
            const bool canceled = reader.wasInterrupted();
            runFailure = canceled ? VideoFailure::None : reader.failure();
            {
                QMutexLocker locker(&codecLock);
                reader.close();
            }
            updateDisplay(canceled ? JobState::Canceled : JobState::Failed);
            return;
        }
        frameRate = reader.frameRate();
        duration = reader.duration();
        width = reader.width();
        height = reader.height();
        const bool sizeKnown = width > 0 && height > 0;
        // Where the stream names its size, the second reading starts while
        // the first picture is decoded: a short video waits for its learning.
        if (sizeKnown && static_cast<qint64>(width) * height <= largestAnalysedPicture && learnsAlongside(width, height))
            startLearning();
        next = reader.readFrame();
        if (!sizeKnown) {
            // A decoder that gives no size of its own: take the picture's.
            width = next ? next->width() : 0;
            height = next ? next->height() : 0;
        }
        if (static_cast<qint64>(width) * height > largestAnalysedPicture) {
            runFailure = VideoFailure::PictureTooLarge;
            next.reset();
            {
                QMutexLocker locker(&codecLock);
                reader.close();
            }
            updateDisplay(JobState::Failed);
            return;
        }
    }

    // Every picture of a pair has the size taken at the start: a stream that
    // changes resolution is scaled back to it.
    auto fitted = [width, height](std::shared_ptr<const VideoFrame> frame) {
        if (frame && (frame->width() != width || frame->height() != height))
            frame = frame->resized(width, height);
        return frame;
    };
    next = fitted(std::move(next));
    FrameReadAhead frames(reader, next ? readAheadFrames : 0);

    // OpenCV reports memory that it cannot get by throwing. Such a video
    // fails like one that cannot be opened, instead of ending the program.
    bool failed = false;
    int frameIndex = 0;
    if (!next)
        learner.reset(); // nothing to learn
    else if (!shownProcessing && learnsAlongside(width, height))
        startLearning();
    try {
        MotionAnalysis analysis(motionCounts, backgroundFrame);
        analysis.setUp(height, width, !learner);
        // Nobody sees the counts before the end without a thumbnail: the
        // pairs may be counted ahead.
        analysis.countAhead(learner && thumbnailSize.isEmpty());
        if (recordActivity)
            analysis.onPairCounted([&](const PairActivity& pair) { pairAnalysed(pair, QSize(width, height)); });
        if (!shownProcessing)
            updateDisplay(JobState::Processing);

        while (cancelRequested.load() == 0 && next) {
            current = std::move(next);
            qint64 position = 0;
            next = fitted(frames.next(&position));
            setReadPosition(position);
            if (next) {
                analysis.analysePair(current, next, frameIndex);
                ++frameIndex;
                if (learner && frameIndex <= MotionAnalysis::learningPairs)
                    learner->pairsAnalysed(frameIndex);
            }
            if (!next && learner) {
                if (!learner->finish(frameIndex, false, backgroundFrame)) {
                    // The file gave fewer pictures the second time.
                    failed = true;
                    runFailure = learner->readFailure() != VideoFailure::None ? learner->readFailure()
                                                                              : VideoFailure::ReadError;
                    break;
                }
                learner.reset();
            }
            if (frameIndex == 1 || frameIndex == MotionAnalysis::learningPairs || !next) {
                analysis.takeBackgroundSnapshot();
                updateDisplay(state.load(std::memory_order_relaxed));
            }
            if (frameIndex % refreshInterval == 0)
                updateDisplay(state.load(std::memory_order_relaxed));
        }
        // Also when canceled: the map shows every pair read.
        analysis.finishPairs();
    } catch (const std::bad_alloc&) {
        failed = true;
        runFailure = VideoFailure::OutOfMemory;
    } catch (const cv::Exception& error) {
        failed = true;
        // Also when a parallel loop passes the failure on as its own.
        const bool noMemory = error.code == cv::Error::StsNoMem
            || error.err.find("Failed to allocate") != std::string::npos
            || error.err.find("bad_alloc") != std::string::npos;
        runFailure = noMemory ? VideoFailure::OutOfMemory : VideoFailure::NotDecodable;
    } catch (const std::exception&) {
        failed = true;
        runFailure = VideoFailure::NotDecodable;
    }
    pairsAnalysed = frameIndex;
    // A canceled or failed run's learner stops where it is.
    learner.reset();

    frames.stop();
    // The reader is this thread's again. A read that ran out of memory ended
    // the video early: no map of a part. A read error ended the input.
    if (reader.failure() == VideoFailure::OutOfMemory) {
        failed = true;
        runFailure = VideoFailure::OutOfMemory;
    } else if (!failed && reader.failure() == VideoFailure::ReadError) {
        runFailure = VideoFailure::ReadError;
        runFailureOffset = reader.failureOffset();
    }
    {
        QMutexLocker locker(&codecLock);
        reader.close();
    }
    current.reset();
    next.reset();
    if (failed) {
        // Nothing half-made stays behind: no counts, no map.
        motionCounts.release();
        backgroundFrame.release();
        {
            QMutexLocker locker(&mapMutex);
            mapImage = QImage();
        }
        updateDisplay(JobState::Failed);
        return;
    }
    if (releaseResultsAtEnd) {
        // The final map is all that is shown and saved from now on; the
        // final refresh draws the icon from it.
        renderMap();
        motionCounts.release();
        backgroundFrame.release();
    }
    updateDisplay(cancelRequested.load() != 0 ? JobState::Canceled : JobState::Done);
}
