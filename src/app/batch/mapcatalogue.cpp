#include "app/batch/mapcatalogue.h"

#include "app/batch/batchconsole.h"
#include "app/batch/batchoptions.h"
#include "app/batch/batchplan.h"
#include "app/batch/batchreport.h"
#include "app/batch/batchsetup.h"
#include "app/batch/batchstatus.h"
#include "platform/folderscan.h"
#include "platform/paths.h"
#include "platform/readonlyfile.h"
#include "platform/safefile.h"
#include "platform/terminal.h"

#include <QCryptographicHash>
#include <QFile>

namespace {

const char mapExists[] = "the map exists";

QString withoutRecord(const QString& why)
{
    return QStringLiteral("the map exists; %1, so its figures are unknown").arg(why);
}

// Whether the map at the path is the one the record was written with: the
// same size, and the same modification time or content.
bool mapAsRecorded(const FilePath& mapPath, const MapRecord& record)
{
    const PathFacts map = inspectPath(mapPath.bytes(), FollowLinks::No);
    if (map.kind != PathKind::Regular || map.size != record.mapSize)
        return false;
    if (record.mapModifiedNs && *record.mapModifiedNs == map.modifiedNs)
        return true;
    const std::optional<QByteArray> bytes = readFileBytes(mapPath.bytes());
    return bytes && QCryptographicHash::hash(*bytes, QCryptographicHash::Sha256).toHex() == record.mapSha256;
}

// Whether the video is the one the record was made from.
bool videoAsRecorded(const FilePath& videoPath, const MapRecord& record)
{
    const PathFacts video = inspectPath(videoPath.bytes());
    if (video.kind != PathKind::Regular || video.size != record.videoSize)
        return false;
    return video.modifiedNs == record.videoModifiedNs
        || (!record.videoFingerprint.isEmpty()
            && videoFingerprint(videoPath, video.size) == record.videoFingerprint);
}

void toAnalyseAgain(BatchItem& item, const QString& why)
{
    item.replaceMap = true;
    item.reason = why;
}

} // namespace

void takeRecordFigures(BatchItem& item, const MapRecord& record)
{
    // A pattern for the paths decides the start alone.
    const QString start = item.figures.start;
    item.figures = record.figures;
    if (item.startFromPath)
        item.figures.start = start;
}

void judgeExistingMap(BatchItem& item, const BatchOptions& options)
{
    // Without its mask there is no telling what its map would be.
    if (item.area && !item.area->maskProblem.isEmpty()) {
        item.result = BatchResult::Failed;
        item.reason = item.area->maskProblem;
        return;
    }
    const MapRecordRead read = readMapRecord(mapRecordPath(item.mapPath), false);
    switch (read.status) {
    case MapRecordRead::Status::Missing:
        item.result = BatchResult::Skipped;
        item.reason = withoutRecord(QStringLiteral("it has no record"));
        return;
    case MapRecordRead::Status::Unreadable:
        return toAnalyseAgain(item, QStringLiteral("the record of its map cannot be read: %1").arg(read.why));
    case MapRecordRead::Status::OtherVersion:
        return toAnalyseAgain(item, QStringLiteral("the record of its map is %1").arg(read.why));
    case MapRecordRead::Status::Read:
        break;
    }
    const MapRecord& record = read.record;
    if (record.video.display() != item.relativePath.display())
        return toAnalyseAgain(item,
                              QStringLiteral("its map was made from another video, %1").arg(record.video.display()));
    if (record.analysis != mapAnalysisVersion || record.format != options.format)
        return toAnalyseAgain(item, QStringLiteral("its map was made by another version of the analysis"));
    if (record.settings != (item.area ? item.area->settings() : QJsonObject()))
        return toAnalyseAgain(item, QStringLiteral("the settings changed since its map"));
    if (!mapAsRecorded(item.mapPath, record))
        return toAnalyseAgain(item, QStringLiteral("its map is not the one its record was written with"));
    if (!videoAsRecorded(item.videoPath, record))
        return toAnalyseAgain(item, QStringLiteral("the video changed since its map"));

    item.result = BatchResult::Skipped;
    item.reason = QString::fromLatin1(mapExists);
    takeRecordFigures(item, record);
    if (options.timeline
        && (inspectPath(timelineCsvPath(item.mapPath).bytes(), FollowLinks::No).kind != PathKind::Regular
            || inspectPath(timelinePngPath(item.mapPath).bytes(), FollowLinks::No).kind != PathKind::Regular)) {
        // Drawn by a worker; the video itself is not read.
        item.result = BatchResult::Pending;
        item.timelineFromRecord = true;
        item.fileSize = 0;
    }
}

BatchItem drawTimelineFromRecord(const BatchItem& item, const FilePath& outputDir)
{
    BatchItem ended = item;
    ended.result = BatchResult::Skipped;
    const MapRecordRead read = readMapRecord(mapRecordPath(item.mapPath), true);
    if (read.status != MapRecordRead::Status::Read || !read.record.timeline) {
        ended.result = BatchResult::Failed;
        ended.reason = QStringLiteral("timeline not written: the record of its map cannot be read");
        return ended;
    }
    auto write = [&outputDir](const FilePath& path, const QByteArray& bytes, QString* error) {
        return writeFileSafely(outputDir.bytes(), path.below(outputDir), bytes, true, error) == SafeWrite::Written;
    };
    QString error;
    if (!writeTimelineFiles(item.mapPath, *read.record.timeline, read.record.figures.width, item.figures.start, write, &error)) {
        ended.result = BatchResult::Failed;
        ended.reason = QStringLiteral("timeline not written: %1").arg(error);
        return ended;
    }
    ended.reason = QStringLiteral("the map exists; its timeline was drawn from its record");
    return ended;
}

int runReportOnly(const BatchOptions& options)
{
    if (const int status = checkReportPlace(options, {}))
        return status;
    const QByteArray mapsFolder = absolutePath(options.outputDir.bytes());
    if (inspectPath(mapsFolder).kind != PathKind::Folder) {
        writeStandardError(
            usageErrorText(QStringLiteral("--report-only reads the maps of a folder: no folder '%1'.")
                               .arg(escapeControlCharacters(options.outputDir.display())))
                .toLocal8Bit());
        return BatchUsageError;
    }

    const FolderScan scan = scanFolder(mapsFolder);
    const QByteArray report = options.reportPath.isEmpty() ? QByteArray() : absolutePath(options.reportPath.bytes());
    QVector<BatchItem> items;
    int recorded = 0;
    int unknown = 0;
    int failed = 0;
    for (const FolderScan::Entry& problem : scan.problems) {
        BatchItem item;
        item.videoPath = FilePath(problem.nativePath);
        item.result = BatchResult::Failed;
        item.reason = problem.reason;
        items << item;
        ++failed;
    }
    for (const QByteArray& path : scan.files) {
        const QByteArray name = path.mid(path.lastIndexOf('/') + 1);
        const int dot = name.lastIndexOf('.');
        if (dot < 0 || name.endsWith(timelinePngSuffix) || path == report
            || !batchMapFormats().contains(QString::fromLatin1(name.mid(dot + 1)).toLower()))
            continue;
        // Where the video is not known, the row names the map instead.
        BatchItem item;
        item.mapPath = FilePath(path);
        item.videoPath = item.mapPath;
        const MapRecordRead read = readMapRecord(mapRecordPath(item.mapPath), false);
        if (read.status == MapRecordRead::Status::Read) {
            const MapRecord& record = read.record;
            item.videoPath = record.videoPath;
            // For the camera it belongs to.
            item.relativePath = record.video;
            item.result = record.result == QLatin1String("partial") ? BatchResult::Partial : BatchResult::Done;
            item.reason = record.reason;
            if (options.startTimeFrom) {
                const StartTimePattern::Match start = options.startTimeFrom->match(record.video.display());
                item.startFromPath = start.outcome;
                item.figures.start = start.start;
            }
            takeRecordFigures(item, record);
            ++recorded;
        } else if (read.status == MapRecordRead::Status::Unreadable) {
            item.result = BatchResult::Failed;
            item.reason = QStringLiteral("its record cannot be read: %1").arg(read.why);
            ++failed;
        } else {
            item.result = BatchResult::Skipped;
            item.reason = read.status == MapRecordRead::Status::Missing
                ? QStringLiteral("no record of its video, so its figures are unknown")
                : QStringLiteral("its record is %1, so its figures are unknown").arg(read.why);
            ++unknown;
        }
        items << item;
    }

    QString error;
    const bool written = options.reportToStandardOutput ? writeReportToStandardOutput(items, &error)
                                                        : writeReport(options.reportPath.bytes(), items, &error);
    if (!written)
        printLine(QStringLiteral("stirgram-batch: cannot write the report %1: %2")
                      .arg(options.reportToStandardOutput ? QStringLiteral("to standard output")
                                                          : options.reportPath.display(),
                           error));
    if (!options.quiet) {
        const int maps = recorded + unknown + failed - int(scan.problems.size());
        printLine(QStringLiteral("stirgram-batch: %1 %2: %3 recorded, %4 without a record, %5 failed")
                      .arg(maps)
                      .arg(maps == 1 ? QStringLiteral("map") : QStringLiteral("maps"))
                      .arg(recorded)
                      .arg(unknown)
                      .arg(failed)
                  + startTimeCounts(items.constData(), items.constData() + items.size()));
    }
    for (const BatchItem& item : items) {
        if (item.result == BatchResult::Failed)
            printLine(QStringLiteral("  %1: %2").arg(item.videoPath.display(), item.reason));
    }
    return written && failed == 0 ? BatchAllMaps : BatchSomeFailed;
}
