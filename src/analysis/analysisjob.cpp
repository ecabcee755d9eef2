#include "analysis/analysisjob.h"

#include "analysis/backgroundsource.h"
#include "analysis/motionanalysis.h"
#include "analysis/quickreading.h"
#include "background/backgroundparameters.h"
#include "presentation/maprenderer.h"
#include "video/framereadahead.h"
#include "video/videoreader.h"

#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>

#include <algorithm>
#include <exception>
#include <new>
#include <stdexcept>
#include <string>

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
    , settings(settings)
    , nativePath(nativePath.isEmpty() ? QFile::encodeName(path) : nativePath)
{
}

AnalysisJob::~AnalysisJob() = default;

QImage AnalysisJob::mapImageCopy() const
{
    QMutexLocker locker(&mapMutex);
    return mapImage;
}

QImage AnalysisJob::takeMapImage()
{
    QMutexLocker locker(&mapMutex);
    QImage map;
    map.swap(mapImage);
    return map;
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
    if (runMotionCounts.empty() || backgroundFrame.empty())
        return;
    QMutexLocker locker(&mapMutex);
    // Always a new image: copies that readers hold never change. A map that
    // cannot be allocated leaves the previous one in place.
    QImage rendered = renderMotionMap(runMotionCounts, backgroundFrame);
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
        // Waiting, failed and empty jobs all show the same black picture.
        thumbnail = mapImage.isNull() ? blackThumbnail(thumbnailSize) : mapThumbnail(mapImage, thumbnailSize);
    }
    presentDisplay(thumbnail, displayText(newState), fileInfo.absoluteFilePath);
    // The last access to the job: once a final state is visible, the owner
    // may delete the job.
    state.store(newState, std::memory_order_release);
}

VideoFailure AnalysisJob::failureOf(const std::exception& error)
{
    // OpenCV reports memory that it cannot get by throwing, also when a
    // parallel loop passes the failure on as its own.
    if (dynamic_cast<const std::bad_alloc*>(&error))
        return VideoFailure::OutOfMemory;
    if (const auto* library = dynamic_cast<const cv::Exception*>(&error)) {
        const bool noMemory = library->code == cv::Error::StsNoMem
            || library->err.find("Failed to allocate") != std::string::npos
            || library->err.find("bad_alloc") != std::string::npos;
        return noMemory ? VideoFailure::OutOfMemory : VideoFailure::NotDecodable;
    }
    return VideoFailure::NotDecodable;
}

bool AnalysisJob::chooseReading(VideoReader& reader)
{
    const KeySpacing spacing = reader.surveyKeySpacing(quickreading::surveySeconds, quickreading::surveyKeyPictures);
    quickFallbackReason = quickreading::fallbackReason(spacing, reader.isIntraOnly());
    if (quickFallbackReason.isEmpty()) {
        quickMap = true;
        quickSpacing = quickreading::pictureSpacing(spacing.meanKeyGap());
        learningPairCount = quickreading::learningPictures;
        return true;
    }
    // Every picture of the same file, whatever its path names by now.
    const std::shared_ptr<ReadOnlyFile> file = reader.openedFile();
    QMutexLocker locker(&codecLock);
    reader.close();
    reader.setKeyPicturesOnly(false);
    return reader.openFile(file, nativePath.constData()) && reader.openDecoder();
}

void AnalysisJob::runAnalysis()
{
    VideoReader reader;
    reader.setDecoderThreads(settings.decoderThreads);
    reader.setRefuseStillPictures(settings.refuseStillPictures);
    reader.setKeyPicturesOnly(settings.quick);
    reader.setKeyPictureSpacing(settings.quick ? quickreading::keyPictureSpacing : 0);
    quickMap = false;
    learningPairCount = BackgroundParameters::learningPairs;
    quickFallbackReason.clear();
    quickSpacing = 0;
    runFailure = VideoFailure::None;
    runFailureOffset = -1;
    runFailureDetail.clear();
    const auto canceled = [this] { return cancelRequested.load(std::memory_order_relaxed) != 0; };
    // Lets a cancellation reach a long open or read inside the library.
    reader.setInterruptCallback(canceled);
    const auto closeReader = [&reader] {
        QMutexLocker locker(&codecLock);
        reader.close();
    };

    // Shared: pairs counted ahead hold their second picture until counted.
    std::shared_ptr<const VideoFrame> current;
    std::shared_ptr<const VideoFrame> next;
    int height = 0;
    int width = 0;
    pairsAnalysed = 0;
    frameRate = 0;
    duration = -1;

    // Chosen once, as soon as the picture size is known.
    BackgroundSource background;
    bool backgroundChosen = false;
    bool shownProcessing = false;
    const auto chooseBackground = [&] {
        backgroundChosen = true;
        // A quick map's learning pictures would cost a key picture's
        // decoding each, many times what learning them does: the pairs
        // learn them in between.
        if (quickMap || !BackgroundSource::wantsSecondReading(settings, width, height))
            return;
        // Before the second reading opens the file: the refresh has
        // nothing to show yet without a thumbnail.
        updateDisplay(JobState::Processing);
        shownProcessing = true;
        background.startSecondReading(BackgroundLearner::Source{
            nativePath, reader.openedFile(), width, height, settings.decoderThreads, canceled,
            BackgroundLearner::defaultModelBudget, settings.spareModels});
    };

    if (!canceled()) {
        bool opened;
        {
            QMutexLocker locker(&codecLock);
            opened = reader.open(nativePath.constData());
        }
        if (opened && settings.quick)
            opened = chooseReading(reader);
        if (!opened) {
            const bool interrupted = reader.wasInterrupted();
            runFailure = interrupted ? VideoFailure::None : reader.failure();
            closeReader();
            updateDisplay(interrupted ? JobState::Canceled : JobState::Failed);
            return;
        }
        frameRate = reader.frameRate();
        duration = reader.duration();
        creationTime = reader.creationTime();
        width = reader.width();
        height = reader.height();
        const bool sizeKnown = width > 0 && height > 0;
        // Where the stream names its size, the second reading starts while
        // the first picture is decoded: a short video waits for its learning.
        if (sizeKnown && static_cast<qint64>(width) * height <= largestAnalysedPicture)
            chooseBackground();
        next = reader.readFrame();
        if (!sizeKnown) {
            // A decoder that gives no size of its own: take the picture's.
            width = next ? next->width() : 0;
            height = next ? next->height() : 0;
        }
        if (static_cast<qint64>(width) * height > largestAnalysedPicture) {
            runFailure = VideoFailure::PictureTooLarge;
            next.reset();
            closeReader();
            updateDisplay(JobState::Failed);
            return;
        }
    }
    if (!next)
        background.stop(); // nothing to learn
    else if (!backgroundChosen)
        chooseBackground();
    // Settings that do not fit this video: its reason is the front end's.
    std::optional<CountingArea> area;
    if (next && settings.countingArea && height > 0 && width > 0) {
        area = settings.countingArea(height, width, &runFailureDetail);
        if (!area) {
            background.stop();
            next.reset();
            closeReader();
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
    // No thread for an input without pictures.
    FrameReadAhead frames(reader, next ? readAheadPicturesFor(settings.readAheadPictures, width, height) : 0);

    // A failure of the analysis fails the video like one that cannot be
    // opened, instead of ending the program.
    bool failed = false;
    int pairIndex = 0;
    try {
        MotionAnalysis analysis(runMotionCounts, backgroundFrame);
        analysis.useSpareModels(settings.spareModels);
        analysis.setUp(height, width, background.learnsInBetween());
        analysis.setMotionThreshold(settings.motionThreshold);
        if (quickMap)
            analysis.setMotionGap(quickreading::motionGap(PairPass::motionGap, quickSpacing, frameRate));
        analysis.setLearningPairs(learningPairCount);
        analysis.ignoreLightChanges(settings.lightChangeShare);
        if (area)
            analysis.setCountingArea(*area);
        // Nobody sees the counts before the end without a thumbnail: the
        // pairs may be counted ahead.
        analysis.countAhead(!background.learnsInBetween() && thumbnailSize.isEmpty());
        analysis.onPairCounted([&](const PairActivity& pair) { pairAnalysed(pair, QSize(width, height)); });
        if (!shownProcessing)
            updateDisplay(JobState::Processing);

        while (!canceled() && next) {
            current = std::move(next);
            qint64 position = 0;
            next = fitted(frames.next(&position));
            setReadPosition(position);
            if (next) {
                analysis.analysePair(current, next, pairIndex);
                ++pairIndex;
                background.pairsAnalysed(pairIndex);
            }
            if (!next && !background.inputEnded(pairIndex, backgroundFrame, &runFailure)) {
                failed = true;
                break;
            }
            // The first pair's background is only for a thumbnail: without
            // one it would cost a pass over the whole model for nothing.
            const bool firstShown = pairIndex == 1 && !thumbnailSize.isEmpty();
            if (firstShown || pairIndex == learningPairCount || !next) {
                analysis.takeBackgroundSnapshot();
                updateDisplay(state.load(std::memory_order_relaxed));
            }
            if (pairIndex % refreshInterval == 0)
                updateDisplay(state.load(std::memory_order_relaxed));
        }
        // Also when canceled: the map shows every pair read.
        analysis.finishPairs();
    } catch (const std::invalid_argument& error) {
        // A threshold, share or area out of range: the settings' fault.
        failed = true;
        runFailureDetail = QString::fromStdString(error.what());
    } catch (const std::exception& error) {
        failed = true;
        runFailure = failureOf(error);
    }
    pairsAnalysed = pairIndex;
    // A canceled or failed run's second reading stops where it is.
    background.stop();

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
    closeReader();
    current.reset();
    next.reset();
    if (failed) {
        // Nothing half-made stays behind: no counts, no map.
        runMotionCounts.release();
        backgroundFrame.release();
        {
            QMutexLocker locker(&mapMutex);
            mapImage = QImage();
        }
        updateDisplay(JobState::Failed);
        return;
    }
    if (settings.releaseResultsAtEnd) {
        // The final map is all that is shown and saved from now on; the
        // final refresh draws the icon from it.
        renderMap();
        runMotionCounts.release();
        backgroundFrame.release();
    }
    updateDisplay(canceled() ? JobState::Canceled : JobState::Done);
}
