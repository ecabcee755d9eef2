#include "app/batch/batchjob.h"

#include "app/batch/batchoptions.h"
#include "app/batch/maprecord.h"
#include "app/batch/starttime.h"
#include "background/backgroundparameters.h"
#include "presentation/mapexport.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QElapsedTimer>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>

namespace {

AnalysisSettings withQuick(AnalysisSettings settings, bool quick)
{
    settings.quick = quick;
    return settings;
}

// The run's settings with what the video's area asks for; resolve is
// called with the picture's size.
AnalysisSettings withArea(AnalysisSettings settings, const VideoArea* area,
                          std::function<std::optional<CountingArea>(int rows, int cols, QString* why)> resolve)
{
    if (!area)
        return settings;
    if (area->options) {
        settings.motionThreshold = area->options->threshold;
        settings.lightChangeShare = area->options->lightChangeShare;
    }
    settings.countingArea = std::move(resolve);
    return settings;
}

// The pixels of rect that count: all of them without a mask.
qint64 countedPixels(const CountingArea& area, const cv::Rect& rect)
{
    return area.counted.empty() ? qint64(rect.area()) : qint64(cv::countNonZero(area.counted(rect)));
}

// A small picture of what was ignored, for the report page: white where a
// pixel did not count, transparent where it did.
QByteArray ignoredPicture(const cv::Mat& counted)
{
    constexpr int largestSide = 160;
    const double scale = std::min(1.0, double(largestSide) / std::max(counted.cols, counted.rows));
    cv::Mat small;
    cv::resize(counted, small, cv::Size(std::max(1, int(counted.cols * scale)), std::max(1, int(counted.rows * scale))),
               0, 0, cv::INTER_NEAREST_EXACT);
    QImage picture(small.cols, small.rows, QImage::Format_ARGB32);
    for (int y = 0; y < small.rows; ++y) {
        QRgb* line = reinterpret_cast<QRgb*>(picture.scanLine(y));
        for (int x = 0; x < small.cols; ++x)
            line[x] = small.at<uchar>(y, x) ? qRgba(0, 0, 0, 0) : qRgba(255, 255, 255, 255);
    }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    return png;
}

} // namespace

BatchJob::BatchJob(const BatchItem& item, const FilePath& outputDir, const ThreadPlan& threads,
                   std::shared_ptr<SpareModels> spareModels, bool overwrite, bool writeTimeline, bool quick)
    : AnalysisJob(item.videoPath.display(),
                  withArea(withQuick(batchSettings(threads, std::move(spareModels)), quick), item.area.get(),
                           [this](int rows, int cols, QString* why) {
                               if (!resolveArea(rows, cols))
                                   *why = areaProblem;
                               return countingArea;
                           }),
                  item.videoPath.bytes())
    , item(item)
    , outputDir(outputDir)
    , overwrite(overwrite || item.replaceMap)
    , writeTimeline(writeTimeline)
{
}

qint64 BatchJob::bytesRead() const
{
    return std::clamp<qint64>(currentReadPosition(), 0, item.fileSize);
}

void BatchJob::process()
{
    QElapsedTimer clock;
    clock.start();
    timelineBuilder.reset();
    // Taken before the first byte is decoded: a video that changes meanwhile
    // differs from its record, and is analysed again by the next run.
    const PathFacts video = inspectPath(item.videoPath.bytes());
    if (video.kind == PathKind::Regular)
        videoStamp = video;
    // A mask file that governs the video and cannot be used: nothing is
    // mapped without it.
    if (item.area && !item.area->maskProblem.isEmpty()) {
        item.result = BatchResult::Failed;
        item.reason = item.area->maskProblem;
        item.seconds = double(clock.nsecsElapsed()) / 1e9;
        return;
    }
    runAnalysis();
    learningTurn.reset();
    item.figures.quick = madeFromKeyPictures() ? keyPictureSpacing() : 0;
    // Said with the reason the plan gave for making the map again, if any.
    if (!quickFallback().isEmpty())
        item.reason = (item.reason.isEmpty() ? QString() : item.reason + QStringLiteral("; "))
            + QStringLiteral("read in full: ") + quickFallback();
    // Without a pattern for the paths, the container says when it was
    // recorded, if it does.
    if (!item.startFromPath && state.load(std::memory_order_acquire) != JobState::Failed)
        item.figures.start = startFromCreationTime(videoCreationTime());

    JobState ended = state.load(std::memory_order_acquire);
    if (!motionCounts().empty()) {
        item.figures.width = motionCounts().cols;
        item.figures.height = motionCounts().rows;
        // Where the analysis did not ask for the area itself.
        if (item.area && ended != JobState::Failed && !resolveArea(motionCounts().rows, motionCounts().cols))
            ended = JobState::Failed;
    }
    if (!motionCounts().empty() && areaProblem.isEmpty())
        takeAreaFigures();
    if (ended != JobState::Failed) {
        const TimelineBuilder noPairs(qint64(item.figures.width) * item.figures.height, videoFrameRate());
        timeline = (timelineBuilder ? *timelineBuilder : noPairs).build(videoDuration());
        if (item.area && item.area->options)
            timeline->lightChangesTold = item.area->options->lightChangeShare > 0;
        item.figures.activity = summariseTimeline(*timeline);
        for (int zone = 0; zone < item.figures.area.zones.size(); ++zone) {
            const Timeline part = zoneTimeline(*timeline, zone);
            ZoneFigures& figures = item.figures.area.zones[zone];
            figures.firstMotion = firstMotion(part);
            figures.lastMotion = lastMotion(part);
            figures.busiestSecond = busiestSecond(part);
        }
        for (const TimelineSecond& second : timeline->seconds)
            item.figures.area.lightChanges += second.lightChanges;
    }
    switch (ended) {
    case JobState::Failed:
        item.result = BatchResult::Failed;
        if (!areaProblem.isEmpty())
            item.reason = areaProblem;
        else if (!failureDetail().isEmpty())
            item.reason = failureDetail();
        else
            item.reason = videoFailureText(failure() == VideoFailure::None ? VideoFailure::NotDecodable : failure());
        saveFailureRecord();
        break;
    case JobState::Canceled:
        item.figures.pairs = analysedPairs();
        item.result = BatchResult::Canceled;
        item.reason = QStringLiteral("stopped");
        break;
    default: {
        item.figures.pairs = analysedPairs();
        // Timeline files beside a map that is made again belong to the old
        // one: they are made again too, also without --timeline.
        auto there = [](const FilePath& path) {
            return inspectPath(path.bytes(), FollowLinks::No).kind == PathKind::Regular;
        };
        const bool staleTimeline = item.replaceMap
            && (there(timelineCsvPath(item.mapPath)) || there(timelinePngPath(item.mapPath)));
        if (saveMap() && (writeTimeline || staleTimeline))
            saveTimeline(item.figures.width);
        break;
    }
    }
    item.seconds = double(clock.nsecsElapsed()) / 1e9;
}

void BatchJob::pairAnalysed(const PairActivity& pair, const QSize& pictureSize)
{
    // The frame rate and the picture size are known once the video is open,
    // and the counting area has been resolved at that size.
    if (!timelineBuilder) {
        // An analysis that did not ask for the area still gets figures over it.
        if (item.area)
            resolveArea(pictureSize.height(), pictureSize.width());
        const CountingArea whole;
        const CountingArea& area = countingArea ? *countingArea : whole;
        const cv::Rect picture(0, 0, pictureSize.width(), pictureSize.height());
        timelineBuilder.emplace(countedPixels(area, picture), videoFrameRate());
        timelineBuilder->spreadOverPairs(madeFromKeyPictures());
        if (countingArea && item.area && item.area->options && !countingArea->zones.empty()) {
            QStringList names;
            QVector<qint64> zonePixels;
            for (int zone = 0; zone < int(countingArea->zones.size()); ++zone) {
                const cv::Rect& rect = countingArea->zones[zone];
                names << item.area->options->zones[zone].name;
                zonePixels << countedPixels(area, rect);
            }
            timelineBuilder->setZones(names, zonePixels);
        }
    }
    timelineBuilder->add(pair);
    // Its model goes back with the last learning pair: the next video may
    // learn.
    if (++pairsCounted >= learningPairs())
        learningTurn.reset();
}

bool BatchJob::resolveArea(int rows, int cols)
{
    if (!countingArea && areaProblem.isEmpty())
        countingArea = item.area->at(rows, cols, &areaProblem, &item.notes);
    return countingArea.has_value();
}

void BatchJob::takeAreaFigures()
{
    const cv::Mat& moved = motionCounts();
    const CountingArea whole;
    const CountingArea& area = countingArea ? *countingArea : whole;
    const bool masked = !area.counted.empty();
    // Motion of ignored pixels is left out, whatever the analysis counted
    // there, in a fresh matrix: assigning zeros to a header of the counts
    // would clear the counts themselves.
    cv::Mat countedMotion = masked ? cv::Mat(moved.size(), moved.type(), cv::Scalar::all(0)) : moved;
    if (masked)
        moved.copyTo(countedMotion, area.counted);
    const qint64 counted = countedPixels(area, cv::Rect(0, 0, moved.cols, moved.rows));
    item.figures.motionShare = counted > 0 ? double(cv::countNonZero(countedMotion)) / double(counted) : 0;
    AreaFigures& figures = item.figures.area;
    figures = AreaFigures();
    if (!item.area)
        return;
    if (item.area->mask)
        figures.mask = item.area->mask->path;
    if (masked) {
        figures.ignoredShare = 1.0 - double(counted) / double(moved.total());
        if (counted < qint64(moved.total()))
            figures.ignoredPicture = ignoredPicture(area.counted);
    }
    for (int zone = 0; zone < int(area.zones.size()); ++zone) {
        const cv::Rect& rect = area.zones[zone];
        ZoneFigures zoneFigures;
        zoneFigures.name = item.area->options->zones[zone].name;
        zoneFigures.rect = rect;
        const qint64 zoneCounted = countedPixels(area, rect);
        const cv::Mat inZone = countedMotion(rect);
        zoneFigures.motionShare = zoneCounted > 0 ? double(cv::countNonZero(inZone)) / double(zoneCounted) : 0;
        zoneFigures.bursts = qint64(cv::sum(inZone)[0]);
        figures.zones << zoneFigures;
    }
}

bool BatchJob::saveMap()
{
    const QImage map = mapImageCopy();
    if (map.isNull()) {
        item.result = BatchResult::Failed;
        item.reason = QStringLiteral("no picture could be decoded");
        saveFailureRecord();
        return false;
    }
    QString error;
    const QByteArray bytes = encodeMapImage(map, mapFormat().toLower().toLatin1(), &error);
    // Another run into the same folder may have written it meanwhile: then
    // it exists, and its record is left alone.
    if (!overwrite && inspectPath(item.mapPath.bytes(), FollowLinks::No).kind == PathKind::Regular) {
        item.result = BatchResult::Skipped;
        item.reason = QStringLiteral("the map exists");
        return false;
    }
    // The record goes first, so that a map is never without one: a record
    // whose map did not follow (a crash, a full disk) names another map, and
    // the next run analyses the video again.
    SafeWrite written = SafeWrite::Failed;
    if (!bytes.isEmpty() && saveRecord(bytes, std::nullopt, &error))
        written = writeOutput(item.mapPath, bytes, overwrite, &error);
    if (written == SafeWrite::Exists) {
        item.result = BatchResult::Skipped;
        item.reason = QStringLiteral("the map exists");
        return false;
    }
    // Its time, once in place, spares the next run reading the map; without
    // it the first record still fits the map, by its hash.
    const PathFacts mapStamp = inspectPath(item.mapPath.bytes(), FollowLinks::No);
    if (written == SafeWrite::Written && mapStamp.kind == PathKind::Regular)
        saveRecord(bytes, mapStamp.modifiedNs, &error);
    if (written == SafeWrite::Failed) {
        item.result = BatchResult::Failed;
        item.reason = mapSaveFailure(error);
        return false;
    }
    // A read error in the middle of the file: the map shows what was read.
    if (failure() == VideoFailure::ReadError) {
        item.result = BatchResult::Partial;
        item.reason = videoFailureText(failure(), failureOffset());
        return true;
    }
    item.result = BatchResult::Done;
    return true;
}

bool BatchJob::saveTimeline(int mapWidth)
{
    // They belong to the map just written: ones of an earlier run are
    // replaced.
    auto write = [this](const FilePath& path, const QByteArray& bytes, QString* error) {
        return writeOutput(path, bytes, true, error) == SafeWrite::Written;
    };
    QString error;
    if (!writeTimelineFiles(item.mapPath, *timeline, mapWidth, item.figures.start, write, &error)) {
        item.result = BatchResult::Failed;
        item.reason = QStringLiteral("timeline not written: %1").arg(error);
        return false;
    }
    return true;
}

bool BatchJob::describeVideo(MapRecord& record, QString* error)
{
    if (!videoStamp) {
        *error = QStringLiteral("the video could not be looked at for its record");
        return false;
    }
    // Read once the analysis is done, which opened the video first. Of a
    // video that changed meanwhile (or cannot be read again) none is kept,
    // so that the next run analyses it again.
    if (!fingerprintTaken) {
        fingerprintTaken = true;
        fingerprint = videoFingerprint(item.videoPath, videoStamp->size);
        const PathFacts now = inspectPath(item.videoPath.bytes());
        if (now.kind != PathKind::Regular || now.size != videoStamp->size || now.modifiedNs != videoStamp->modifiedNs)
            fingerprint.clear();
    }
    record.program = batchVersionText();
    record.format = mapFormat();
    record.video = item.relativePath;
    record.videoPath = item.videoPath;
    record.videoSize = videoStamp->size;
    record.videoModifiedNs = videoStamp->modifiedNs;
    record.videoFingerprint = fingerprint;
    if (item.area)
        record.settings = item.area->settings();
    record.camera = item.camera;
    record.eventKeys = item.eventKeys;
    record.mapName = item.mapPath.fileName();
    return true;
}

void BatchJob::saveFailureRecord()
{
    // A want of memory or of file handles is the machine's, not the file's:
    // the next run tries again.
    if (item.mapPath.isEmpty() || failure() == VideoFailure::OutOfMemory || failure() == VideoFailure::TooManyOpenFiles)
        return;
    MapRecord record;
    QString error;
    if (!describeVideo(record, &error))
        return;
    record.result = batchResultName(BatchResult::Failed);
    record.reason = item.reason;
    record.figures.start = item.figures.start;
    record.figures.quick = item.figures.quick;
    // Not being written does not change what became of the video: the
    // next run decodes it again.
    writeOutput(mapRecordPath(item.mapPath), encodeMapRecord(record, Timeline()), true, &error);
}

bool BatchJob::saveRecord(const QByteArray& mapBytes, std::optional<qint64> mapModifiedNs, QString* error)
{
    MapRecord record;
    if (!describeVideo(record, error))
        return false;
    record.mapSize = mapBytes.size();
    record.mapSha256 = QCryptographicHash::hash(mapBytes, QCryptographicHash::Sha256).toHex();
    record.mapModifiedNs = mapModifiedNs;
    record.result = failure() == VideoFailure::ReadError ? QStringLiteral("partial") : QStringLiteral("done");
    if (failure() == VideoFailure::ReadError)
        record.reason = videoFailureText(failure(), failureOffset());
    record.figures = item.figures;
    QString why;
    if (writeOutput(mapRecordPath(item.mapPath), encodeMapRecord(record, *timeline), true, &why)
        != SafeWrite::Written) {
        *error = QStringLiteral("its record: %1").arg(why);
        return false;
    }
    return true;
}

SafeWrite BatchJob::writeOutput(const FilePath& path, const QByteArray& bytes, bool replace, QString* error) const
{
    // Relative to the output folder, so that no link in a shared folder
    // leads a file elsewhere.
    return writeFileSafely(outputDir.bytes(), path.below(outputDir), bytes, replace, error);
}

QString BatchJob::mapFormat() const
{
    const QByteArray& map = item.mapPath.bytes();
    return QString::fromLatin1(map.mid(map.lastIndexOf('.') + 1));
}
