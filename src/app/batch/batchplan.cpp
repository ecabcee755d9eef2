#include "app/batch/batchplan.h"

#include "app/batch/batchoptions.h"
#include "app/batch/batchreport.h"
#include "app/batch/mapcatalogue.h"
#include "app/batch/maskfiles.h"
#include "app/batch/reporttext.h"
#include "platform/paths.h"
#include "platform/safefile.h"
#include "presentation/mapexport.h"
#include "video/videoreader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <algorithm>

namespace {

// The same file for both paths, also through links; false for a path that
// does not exist.
bool sameFile(const QByteArray& a, const QByteArray& b)
{
    return inspectPath(a).sameFileAs(inspectPath(b));
}

QByteArray fileNameOf(const QByteArray& path)
{
    return path.mid(path.lastIndexOf('/') + 1);
}

} // namespace

namespace {

BatchItem decided(const QByteArray& nativePath, BatchResult result, const QString& reason)
{
    BatchItem item;
    item.videoNativePath = nativePath;
    item.videoPath = displayPath(nativePath);
    item.result = result;
    item.reason = reason;
    return item;
}

} // namespace

QByteArray planOutputDir(const BatchOptions& options)
{
    return absolutePath(nativePath(options, options.outputDir));
}

BatchPlan planBatchItems(const BatchOptions& options, const std::function<bool(BatchItem&&)>& take,
                         const std::function<bool()>& goOn, const FolderLister& lister)
{
    const QByteArray outputDir = planOutputDir(options);
    const QByteArray relativeTo =
        options.relativeTo.isEmpty() ? QByteArray() : absolutePath(nativePath(options, options.relativeTo));
    // "/" as well as "/archive": what a path inside it starts with.
    const QByteArray relativeToFolder = relativeTo.endsWith('/') ? relativeTo : relativeTo + '/';
    const QByteArray reportPath = options.reportPath.isEmpty() ? QByteArray() : nativePath(options, options.reportPath);
    const QString suffix = options.format.toLower();

    // A re-run over a folder that also holds the maps must not take the
    // maps for videos: with --overwrite a map's own "map" could replace the
    // map of the video that has the same name.
    auto writtenByRun = [&](const QByteArray& path) {
        // An earlier report only: a video or any other file there is taken,
        // and the report check then refuses to replace it.
        if (!reportPath.isEmpty() && sameFile(path, reportPath))
            return holdsReport(path);
        if (!path.startsWith(outputDir + '/'))
            return false;
        const QByteArray fileName = fileNameOf(path);
        return QFileInfo(QFile::decodeName(fileName)).suffix().toLower() == suffix
            || fileName.endsWith(timelineCsvSuffix) || fileName.endsWith(timelinePngSuffix);
    };

    BatchPlan plan;
    plan.outputDir = outputDir;
    bool going = true;
    auto give = [&](BatchItem&& item) {
        if (going)
            going = take(std::move(item));
    };
    auto keepGoing = [&] { return going = going && goOn(); };
    QSet<QByteArray> seenVideos;
    // Path of a map, or with --timeline of its timeline files -> the video
    // whose output it is.
    QHash<QByteArray, QString> outputOwners;
    MaskFiles maskFiles;
    // relativePath: what the map's path mirrors; empty for a video outside
    // --relative-to.
    auto addVideo = [&](const QByteArray& videoPath, const QByteArray& relativePath) {
        if (seenVideos.contains(videoPath))
            return;
        seenVideos.insert(videoPath);

        const PathFacts facts = inspectPath(videoPath);
        BatchItem item = decided(videoPath, BatchResult::Pending, QString());
        item.fileSize = facts.size;
        if (const QString missing = missingReason(facts); !missing.isEmpty()) {
            item.result = BatchResult::Failed;
            item.reason = missing;
            give(std::move(item));
            return;
        }
        if (relativePath.isEmpty()) {
            item.result = BatchResult::Failed;
            item.reason = QStringLiteral("not inside the folder of --relative-to, %1").arg(displayPath(relativeTo));
            give(std::move(item));
            return;
        }
        item.relativePath = relativePath;
        assignVideoArea(item, options.area, maskFiles);
        if (options.startTimeFrom) {
            const StartTimePattern::Match start = options.startTimeFrom->match(displayPath(relativePath));
            item.startFromPath = start.outcome;
            item.start = start.start;
        }
        item.mapNativePath = outputDir + '/' + mirroredMapPath(relativePath, options.format);
        item.mapPath = displayPath(item.mapNativePath);
        QList<QByteArray> timelinePaths;
        if (options.timeline)
            timelinePaths = {timelineCsvPath(item.mapNativePath), timelinePngPath(item.mapNativePath)};
        const auto takenTimeline = std::find_if(timelinePaths.cbegin(), timelinePaths.cend(),
                                                [&](const QByteArray& path) { return outputOwners.contains(path); });
        if (outputOwners.contains(item.mapNativePath) || takenTimeline != timelinePaths.cend()) {
            const bool mapTaken = outputOwners.contains(item.mapNativePath);
            const QByteArray taken = mapTaken ? item.mapNativePath : *takenTimeline;
            item.result = BatchResult::Failed;
            item.reason = QStringLiteral("the %1 name %2 is taken by %3")
                              .arg(mapTaken ? QStringLiteral("map") : QStringLiteral("timeline"),
                                   displayPath(fileNameOf(taken)), outputOwners.value(taken));
            item.mapPath.clear();
            item.mapNativePath.clear();
        } else {
            outputOwners.insert(item.mapNativePath, item.videoPath);
            for (const QByteArray& path : timelinePaths)
                outputOwners.insert(path, item.videoPath);
            const PathKind mapKind = inspectPath(item.mapNativePath, FollowLinks::No).kind;
            if (sameFile(videoPath, item.mapNativePath)) {
                item.result = BatchResult::Failed;
                item.reason = QStringLiteral("the map would replace the video itself");
                item.mapPath.clear();
                item.mapNativePath.clear();
            } else if (const QString blocked = blockingEntryReason(mapKind);
                       !blocked.isEmpty()) {
                // Not skipped: what is there is no map.
                item.result = BatchResult::Failed;
                item.reason = mapSaveFailure(blocked);
            } else if (!options.overwrite && mapKind == PathKind::Regular) {
                judgeExistingMap(item, options);
            }
        }
        give(std::move(item));
    };

    for (int i = 0; i < options.inputs.size() && keepGoing(); ++i) {
        const QByteArray given =
            i < options.nativeInputs.size() ? options.nativeInputs[i] : QFile::encodeName(options.inputs[i]);
        const QByteArray input = absolutePath(given);
        // A folder that the user names is scanned also through a link.
        if (inspectPath(input).kind != PathKind::Folder) {
            QByteArray relative = fileNameOf(input);
            if (!relativeTo.isEmpty())
                relative = input.startsWith(relativeToFolder) ? input.mid(relativeToFolder.size()) : QByteArray();
            addVideo(input, relative);
            continue;
        }
        int taken = 0;
        int leftOut = 0;
        int specialFiles = 0;
        walkFolder(
            input, lister,
            [&](const FolderScan::Entry& entry) {
                if (!keepGoing())
                    return false;
                const QByteArray& path = entry.nativePath;
                if (!entry.reason.isEmpty()) {
                    give(decided(path, BatchResult::Failed, entry.reason));
                    ++taken;
                } else if (seenVideos.contains(path)) {
                    ++taken;
                } else if (writtenByRun(path)) {
                    ++leftOut;
                } else if (VideoReader::isStillPicture(path.constData())) {
                    ++plan.stillPictures;
                    ++leftOut;
                } else {
                    addVideo(path, path.mid(input.endsWith('/') ? input.size() : input.size() + 1));
                    ++taken;
                }
                return going;
            },
            &specialFiles);
        plan.specialFiles += specialFiles;
        leftOut += specialFiles;
        if (taken == 0)
            give(decided(input, BatchResult::Failed,
                         leftOut > 0 ? QStringLiteral("the folder holds no videos")
                                     : QStringLiteral("the folder holds no files")));
    }
    return plan;
}

BatchPlan planBatch(const BatchOptions& options, const FolderLister& lister)
{
    QVector<BatchItem> items;
    BatchPlan plan = planBatchItems(
        options,
        [&items](BatchItem&& item) {
            items << std::move(item);
            return true;
        },
        [] { return true; }, lister);
    plan.items = std::move(items);
    return plan;
}

ReportPathCheck::ReportPathCheck(const BatchOptions& options)
    : options(options)
    , report(options.reportPath.isEmpty() ? QByteArray() : absolutePath(nativePath(options, options.reportPath)))
    , reportFacts(report.isEmpty() ? PathFacts() : inspectPath(report))
    , reportExists(reportFacts.sameFileAs(reportFacts))
    , timeline(options.timeline)
{
}

bool ReportPathCheck::names(const QByteArray& path) const
{
    // Also through links: the file that the report would replace.
    return !path.isEmpty()
        && (absolutePath(path) == report || (reportExists && inspectPath(path).sameFileAs(reportFacts)));
}

QString ReportPathCheck::beforePlan() const
{
    if (report.isEmpty())
        return QString();
    if (reportFacts.kind == PathKind::Folder)
        return QStringLiteral("--report names a folder: '%1'.").arg(options.reportPath);
    for (int i = 0; i < options.inputs.size(); ++i) {
        const QByteArray given =
            i < options.nativeInputs.size() ? options.nativeInputs[i] : QFile::encodeName(options.inputs[i]);
        if (names(given))
            return QStringLiteral("--report names the input '%1'.").arg(options.inputs[i]);
    }
    // Above all a video that a shell's glob put after -r: only an earlier
    // report is replaced (or an empty file, which holds nothing to lose).
    // A link there is refused by reportPlaceProblem().
    const PathFacts present = inspectPath(report, FollowLinks::No);
    if (present.kind == PathKind::Regular && present.size > 0 && !holdsReport(report))
        return QStringLiteral("--report would replace '%1', which is no report of stirgram-batch.")
            .arg(options.reportPath);
    return QString();
}

QString ReportPathCheck::forItem(const BatchItem& item) const
{
    if (report.isEmpty())
        return QString();
    if (names(item.videoNativePath))
        return QStringLiteral("--report names the video '%1'.").arg(item.videoPath);
    if (names(item.mapNativePath))
        return QStringLiteral("--report names the map '%1' of this run.").arg(item.mapPath);
    if (timeline && !item.mapNativePath.isEmpty()) {
        for (const QByteArray& path : {timelineCsvPath(item.mapNativePath), timelinePngPath(item.mapNativePath)}) {
            if (names(path))
                return QStringLiteral("--report names the timeline '%1' of this run.").arg(displayPath(path));
        }
    }
    return QString();
}

QString reportPathConflict(const BatchOptions& options, const QVector<BatchItem>& plan)
{
    const ReportPathCheck check(options);
    QString conflict = check.beforePlan();
    for (auto item = plan.cbegin(); conflict.isEmpty() && item != plan.cend(); ++item)
        conflict = check.forItem(*item);
    return conflict;
}
