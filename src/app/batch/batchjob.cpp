#include "app/batch/batchjob.h"

#include "presentation/mapexport.h"

#include <QElapsedTimer>
#include <QFileInfo>

#include <opencv2/core.hpp>

#include <algorithm>
#include <limits>

namespace {

// Pictures decoded ahead while a pair is analysed: enough to keep the
// decoder busy, a few megabytes each.
constexpr int readAheadPictures = 8;

} // namespace

// Only the final map is saved, so the periodic refreshes (a full map render
// each) are left out; the background snapshots, which decide the map, do
// not depend on the interval.
BatchJob::BatchJob(const BatchItem& item, int decoderThreads, bool overwrite)
    : AnalysisJob(item.videoPath,
                  AnalysisSettings{QSize(), std::numeric_limits<int>::max(), decoderThreads, readAheadPictures})
    , item(item)
    , overwrite(overwrite)
{
}

qint64 BatchJob::bytesRead() const
{
    return std::clamp<qint64>(currentReadPosition(), 0, item.fileSize);
}

QString openFailureReason(const QString& path)
{
    const QFileInfo info(path);
    if (!info.exists())
        return QStringLiteral("no such file");
    if (!info.isFile())
        return QStringLiteral("not a regular file");
    if (!info.isReadable())
        return QStringLiteral("no permission to read the file");
    if (info.size() == 0)
        return QStringLiteral("the file is empty");
    return QStringLiteral("not a video that can be decoded");
}

void BatchJob::process()
{
    QElapsedTimer clock;
    clock.start();
    runAnalysis();

    if (!counts().empty()) {
        item.width = counts().cols;
        item.height = counts().rows;
        item.motionShare = double(cv::countNonZero(counts())) / double(counts().total());
    }
    switch (state.load(std::memory_order_acquire)) {
    case JobState::Failed:
        item.result = BatchResult::Failed;
        item.reason = openFailureReason(item.videoPath);
        break;
    case JobState::Canceled:
        item.pairs = analysedPairs();
        item.result = BatchResult::Canceled;
        item.reason = QStringLiteral("stopped");
        break;
    default:
        item.pairs = analysedPairs();
        saveMap();
        break;
    }
    item.seconds = double(clock.nsecsElapsed()) / 1e9;
}

bool BatchJob::saveMap()
{
    const QImage map = mapImageCopy();
    if (map.isNull()) {
        item.result = BatchResult::Failed;
        item.reason = QStringLiteral("no picture could be decoded");
        return false;
    }
    // Another run into the same folder may have written it meanwhile.
    if (!overwrite && QFileInfo::exists(item.mapPath)) {
        item.result = BatchResult::Skipped;
        item.reason = QStringLiteral("the map exists");
        return false;
    }
    QString error;
    if (!saveMapImage(map, item.mapPath, &error)) {
        item.result = BatchResult::Failed;
        item.reason = QStringLiteral("cannot save the map %1: %2").arg(item.mapPath, error);
        return false;
    }
    item.result = BatchResult::Done;
    return true;
}
