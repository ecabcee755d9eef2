#include "app/batch/reportonly.h"

#include "app/batch/batchconsole.h"
#include "app/batch/batchoptions.h"
#include "app/batch/batchreport.h"
#include "app/batch/batchsetup.h"
#include "app/batch/batchstatus.h"
#include "app/batch/eventclips.h"
#include "app/batch/mapcatalogue.h"
#include "app/batch/maprecord.h"
#include "app/batch/timeline.h"
#include "platform/folderscan.h"
#include "platform/paths.h"
#include "platform/safefile.h"
#include "platform/terminal.h"

#include <QHash>
#include <QSet>

#include <algorithm>

namespace {

QString videoCount(int count)
{
    return count == 1 ? QStringLiteral("1 video") : QStringLiteral("%1 videos").arg(count);
}

} // namespace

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

    // The walk leaves hidden files out: the records are taken from the
    // listings, those of failed videos having no map beside them.
    QVector<QByteArray> records;
    const FolderScan scan = scanFolder(mapsFolder, [&records](const QByteArray& folder, QVector<QByteArray>* names) {
        const int error = listFolder(folder, names);
        for (const QByteArray& name : *names) {
            if (name.startsWith('.') && name.endsWith(".record") && name.size() > 8)
                records << (folder.endsWith('/') ? folder : folder + '/') + name;
        }
        return error;
    });
    std::sort(records.begin(), records.end());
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
        if (read.status == MapRecordRead::Status::Read && read.record.result == QLatin1String("failed")) {
            // Its file could not be mapped when last tried; the map is of
            // what it held before.
            item.videoPath = read.record.videoPath;
            item.result = BatchResult::Failed;
            item.reason = read.record.reason;
            ++failed;
        } else if (read.status == MapRecordRead::Status::Read && !mapAsRecorded(item.mapPath, read.record)) {
            // Its figures are of another map, whose video a run would map again.
            item.result = BatchResult::Skipped;
            item.reason = QStringLiteral("its record was written with another map, so its figures are unknown");
            ++unknown;
        } else if (read.status == MapRecordRead::Status::Read) {
            const MapRecord& record = read.record;
            item.videoPath = record.videoPath;
            // The camera is the map's first folder below the folder this
            // report covers, as in a run's report, whichever run made it.
            item.relativePath = FilePath(item.mapPath.below(FilePath(mapsFolder)));
            // Unless its settings file named it.
            item.camera = record.camera;
            // And the event settings that its files gave, over this
            // command line's.
            item.eventKeys = record.eventKeys;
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

    // Failed videos without a map, unless mapped otherwise.
    const QSet<QByteArray> files(scan.files.cbegin(), scan.files.cend());
    int failedVideos = 0;
    for (const QByteArray& recordPath : records) {
        // Of a map, unless its name was cut: then its record says whose.
        const std::optional<FilePath> named = mapPathOfRecord(FilePath(recordPath), MapRecord());
        if (named && files.contains(named->bytes()))
            continue;
        const MapRecordRead read = readMapRecord(FilePath(recordPath), false);
        if (read.status != MapRecordRead::Status::Read || read.record.result != QLatin1String("failed")
            || entryOfVideo.contains(read.record.videoPath.bytes()))
            continue;
        const std::optional<FilePath> recorded = mapPathOfRecord(FilePath(recordPath), read.record);
        if (!recorded || files.contains(recorded->bytes()))
            continue;
        const QByteArray map = recorded->bytes();
        BatchItem item;
        item.videoPath = read.record.videoPath;
        // Not a map, but where its record belongs.
        item.mapPath = FilePath(map);
        item.relativePath = FilePath(item.mapPath.below(FilePath(mapsFolder)));
        item.result = BatchResult::Failed;
        item.reason = read.record.reason;
        entryOfVideo.insert(read.record.videoPath.bytes(), int(items.size()));
        items << item;
        ++failedVideos;
    }

    // A recorded video whose file is gone while its folder is there (of an
    // archive offline nothing is said) is marked; with --prune its maps,
    // their records and timelines are removed, and it leaves the report.
    auto gone = [](const FilePath& video) {
        return inspectPath(video.bytes(), FollowLinks::No).kind == PathKind::Missing
            && inspectPath(video.folder().bytes()).kind == PathKind::Folder;
    };
    const FilePath mapsRoot(mapsFolder);
    int vanished = 0;
    int prunedFiles = 0;
    QStringList pruneProblems;
    QVector<BatchItem> kept;
    for (BatchItem& item : items) {
        // Of a map without a readable record, the row names the map.
        if (item.mapPath.isEmpty() || item.videoPath == item.mapPath || !gone(item.videoPath)) {
            kept << std::move(item);
            continue;
        }
        ++vanished;
        item.videoGone = true;
        item.reason = item.reason.isEmpty() ? QStringLiteral("its video is gone")
                                            : item.reason + QStringLiteral("; its video is gone");
        if (!options.prune) {
            kept << std::move(item);
            continue;
        }
        bool whole = true;
        // Its clips first: while one stays, so does its map, by which a
        // later --prune finds them again.
        if (!options.clipsDir.isEmpty()) {
            const FilePath clipsDir(absolutePath(options.clipsDir.bytes()));
            for (const FilePath& map : QVector<FilePath>{item.mapPath} + item.otherMaps) {
                QString why;
                if (!removeEventClips(mapsRoot, clipsDir, map, &prunedFiles, &why)) {
                    whole = false;
                    pruneProblems << QStringLiteral("  %1: its clips are not removed: %2").arg(item.videoPath.display(), why);
                }
            }
        }
        for (const FilePath& map : QVector<FilePath>{item.mapPath} + item.otherMaps) {
            if (!whole)
                break;
            for (const FilePath& file : {map, mapRecordPath(map), timelineCsvPath(map), timelinePngPath(map)}) {
                if (inspectPath(file.bytes(), FollowLinks::No).kind == PathKind::Missing)
                    continue;
                QString why;
                if (removeFileSafely(mapsFolder, file.below(mapsRoot), &why)) {
                    ++prunedFiles;
                } else {
                    whole = false;
                    pruneProblems << QStringLiteral("  %1: not removed: %2").arg(file.display(), why);
                }
            }
        }
        if (!whole)
            kept << std::move(item);
    }
    items = std::move(kept);

    const bool written = writeReports(options, items);
    if (!options.quiet) {
        const int maps = recorded + unknown + failed - int(scan.problems.size());
        printLine(QStringLiteral("stirgram-batch: %1 %2: %3 recorded, %4 without a record, %5 failed")
                      .arg(maps)
                      .arg(maps == 1 ? QStringLiteral("map") : QStringLiteral("maps"))
                      .arg(recorded)
                      .arg(unknown)
                      .arg(failed)
                  + (failedVideos > 0 ? QStringLiteral("; %1 %2 without a map recorded as failed")
                                            .arg(failedVideos)
                                            .arg(failedVideos == 1 ? QStringLiteral("video") : QStringLiteral("videos"))
                                      : QString())
                  + startTimeCounts(items.constData(), items.constData() + items.size())
                  + (vanished == 0 ? QString()
                         : options.prune
                         ? QStringLiteral("; %1 gone, %2 of their files pruned").arg(videoCount(vanished)).arg(prunedFiles)
                         : QStringLiteral("; %1 gone (--prune removes their maps)").arg(videoCount(vanished))));
    }
    for (const QString& problem : pruneProblems)
        printLine(problem);
    for (const BatchItem& item : items) {
        if (item.result == BatchResult::Failed)
            printLine(QStringLiteral("  %1: %2").arg(item.videoPath.display(), item.reason));
    }
    return written && failed + failedVideos == 0 && pruneProblems.isEmpty() ? BatchAllMaps : BatchSomeFailed;
}
