#include "app/batch/reportonly.h"

#include "app/batch/batchconsole.h"
#include "app/batch/batchoptions.h"
#include "app/batch/batchreport.h"
#include "app/batch/batchsetup.h"
#include "app/batch/batchstatus.h"
#include "app/batch/mapcatalogue.h"
#include "app/batch/maprecord.h"
#include "platform/folderscan.h"
#include "platform/paths.h"
#include "platform/terminal.h"

#include <QHash>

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
    // A video mapped more than once (in two formats, or by runs into two
    // folders of the tree) is one entry, by its recorded path: the map
    // made last, the others named. Its index in items.
    QHash<QByteArray, int> entryOfVideo;
    auto madeAt = [](const FilePath& map) { return inspectPath(map.bytes(), FollowLinks::No).modifiedNs; };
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
            // The camera is the map's first folder below the folder this
            // report covers, as in a run's report, whichever run made it.
            item.relativePath = FilePath(item.mapPath.below(FilePath(mapsFolder)));
            item.result = record.result == QLatin1String("partial") ? BatchResult::Partial : BatchResult::Done;
            item.reason = record.reason;
            if (options.startTimeFrom) {
                const StartTimePattern::Match start = options.startTimeFrom->match(record.video.display());
                item.startFromPath = start.outcome;
                item.figures.start = start.start;
            }
            takeRecordFigures(item, record);
            ++recorded;
            const auto known = entryOfVideo.constFind(record.videoPath.bytes());
            if (known != entryOfVideo.constEnd()) {
                BatchItem& entry = items[*known];
                if (madeAt(item.mapPath) > madeAt(entry.mapPath)) {
                    item.otherMaps = entry.otherMaps;
                    item.otherMaps << entry.mapPath;
                    entry = std::move(item);
                } else {
                    entry.otherMaps << item.mapPath;
                }
                continue;
            }
            entryOfVideo.insert(record.videoPath.bytes(), int(items.size()));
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
