/*
 * Turns the inputs of a batch run into one item per video: each video gets a relative path,
 * settings and a map path, and is left pending or decided at once with a reason. Items go to the
 * caller's function one by one as the folders are walked, so work can start before the scan ends;
 * planBatch() gathers them into a list instead. The paths and output names met so far are shared
 * by all inputs of one plan, so the order of the inputs decides which of two clashing videos keeps
 * its map name. ReportPathCheck works beside the plan and finds report or events paths that would
 * hit an input, a video or an output.
 */
#include "app/batch/batchplan.h"

#include "app/batch/batchoptions.h"
#include "app/batch/eventclips.h"
#include "app/batch/batchreport.h"
#include "app/batch/mapcatalogue.h"
#include "app/batch/maskfiles.h"
#include "app/batch/settingsfiles.h"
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
#include <utility>

namespace {

// The same file for both paths, also through links; false for a path that
// does not exist.
bool sameFile(const FilePath& a, const FilePath& b)
{
    return inspectPath(a.bytes()).sameFileAs(inspectPath(b.bytes()));
}

// The sets of videos and outputs and the below() tests compare path bytes, so both sides must be
// absolute first.
FilePath absolute(const FilePath& path)
{
    return FilePath(absolutePath(path.bytes()));
}

// A camera's settings in its folder, which scans leave out: they are no
// videos, nor still pictures that the summary counts.
bool isArchiveSettings(const FilePath& path)
{
    const QByteArray name = path.fileName().bytes();
    return name == maskFileName || name == settingsFileName;
}

// Also the starting point for a video still to be judged, with Pending and an empty reason. The
// map path stays unset.
BatchItem decided(const FilePath& path, BatchResult result, const QString& reason)
{
    BatchItem item;
    item.videoPath = path;
    item.result = result;
    item.reason = reason;
    return item;
}

} // namespace

FilePath planOutputDir(const BatchOptions& options)
{
    return absolute(options.outputDir);
}

// Stops for good once take or goOn returns false; goOn is asked before each input and each folder
// entry. The returned plan has the output folder and the counts but no items, since those went to
// take; after a stop the counts cover only what was walked.
BatchPlan planBatchItems(const BatchOptions& options, const std::function<bool(BatchItem&&)>& take,
                         const std::function<bool()>& goOn, const FolderLister& lister)
{
    const FilePath outputDir = planOutputDir(options);
    const FilePath relativeTo = options.relativeTo.isEmpty() ? FilePath() : absolute(options.relativeTo);
    const FilePath& reportPath = options.reportPath;
    // Lower case to match the lowered file suffix below: with the format "PNG", both "a.png" and
    // "a.PNG" in the output folder count as maps.
    const QString suffix = options.format.toLower();
    const FilePath clipsDir = options.clipsDir.isEmpty() ? FilePath() : absolute(options.clipsDir);

    // A re-run over a folder that also holds the maps must not take the
    // maps for videos: with --overwrite a map's own "map" could replace the
    // map of the video that has the same name.
    auto writtenByRun = [&](const FilePath& path) {
        // An earlier report only: a video or any other file there is taken,
        // and the report check then refuses to replace it.
        if (!reportPath.isEmpty() && sameFile(path, reportPath))
            return holdsReport(path.bytes());
        // Folder and name must both fit, so an ordinary video kept in the clips folder is not
        // dropped by this test.
        if (!clipsDir.isEmpty() && !path.below(clipsDir).isEmpty() && isEventClipName(path.fileName().bytes()))
            return true;
        if (path.below(outputDir).isEmpty())
            return false;
        // Timeline files count even when this run has no --timeline, as an earlier run may have
        // left them. A file in the output folder with another suffix is still taken as a video.
        const QByteArray fileName = path.fileName().bytes();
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
    // Once going is false it stays so, and goOn is not asked again.
    auto keepGoing = [&] { return going = going && goOn(); };
    // A video reached twice, such as by its own name and through its folder, is planned once, with
    // the relative path of its first appearance. The key is the path, so two links to one file are
    // two videos here.
    QSet<QByteArray> seenVideos;
    // Path of a map, or with --timeline of its timeline files -> the video
    // whose output it is.
    QHash<QByteArray, QString> outputOwners;
    MaskFiles maskFiles;
    // relativePath: what the map's path mirrors; empty for a video outside
    // --relative-to.
    auto addVideo = [&](const FilePath& videoPath, const QByteArray& relativePath) {
        if (seenVideos.contains(videoPath.bytes()))
            return;
        // Entered before the checks below, so that a video that fails them is also reported only
        // once.
        seenVideos.insert(videoPath.bytes());

        const PathFacts facts = inspectPath(videoPath.bytes());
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
            item.reason =
                QStringLiteral("not inside the folder of --relative-to, %1").arg(relativeTo.display());
            give(std::move(item));
            return;
        }
        item.relativePath = FilePath(relativePath);
        // The command line's settings, or those that settings files change.
        const std::shared_ptr<const CameraSettings> settings = options.settingsFiles
            ? options.settingsFiles->forVideo(item.videoPath, item.relativePath)
            : nullptr;
        // May refer into settings, which therefore has to live until the end of this lambda.
        const std::optional<StartTimePattern>& startTimeFrom =
            settings ? settings->startTimeFrom : options.startTimeFrom;
        assignVideoArea(item, settings ? settings->area : options.area, maskFiles,
                        settings ? settings->maskSetIn : QByteArray());
        if (settings) {
            item.camera = settings->camera;
            item.eventKeys = settings->eventKeys;
        }
        if (startTimeFrom) {
            const StartTimePattern::Match start = startTimeFrom->match(item.relativePath.display());
            item.startPattern = startTimeFrom->text();
            item.startFromPath = start.outcome;
            item.figures.start = start.start;
        }
        item.mapPath = outputDir.child(mirroredMapPath(relativePath, options.format));
        QList<FilePath> timelinePaths;
        if (options.timeline)
            timelinePaths = {timelineCsvPath(item.mapPath), timelinePngPath(item.mapPath)};
        // Two input folders that each hold "x.mp4" give the same relative path and so the same
        // output names. The first video keeps them and the second fails here, rather than
        // replacing the first one's map.
        const auto takenTimeline =
            std::find_if(timelinePaths.cbegin(), timelinePaths.cend(),
                         [&](const FilePath& path) { return outputOwners.contains(path.bytes()); });
        if (outputOwners.contains(item.mapPath.bytes()) || takenTimeline != timelinePaths.cend()) {
            const bool mapTaken = outputOwners.contains(item.mapPath.bytes());
            // takenTimeline is dereferenced only when the map name is free; the condition above
            // then ensures that it is not the end.
            const FilePath taken = mapTaken ? item.mapPath : *takenTimeline;
            item.result = BatchResult::Failed;
            item.reason = QStringLiteral("the %1 name %2 is taken by %3")
                              .arg(mapTaken ? QStringLiteral("map") : QStringLiteral("timeline"),
                                   taken.fileName().display(), outputOwners.value(taken.bytes()));
            // The path belongs to the other video; left empty, it is passed over by
            // ReportPathCheck::forItem().
            item.mapPath = FilePath();
        } else {
            // The names are claimed before the checks below, so they stay taken even if this video
            // then fails.
            outputOwners.insert(item.mapPath.bytes(), item.videoPath.display());
            for (const FilePath& path : timelinePaths)
                outputOwners.insert(path.bytes(), item.videoPath.display());
            // Looks at the entry itself and not at a link's target, so a link to a regular file is
            // not judged as an existing map. The comparison with the video below does follow
            // links.
            const PathKind mapKind = inspectPath(item.mapPath.bytes(), FollowLinks::No).kind;
            // Has to come before the existing map is judged: otherwise the video would be taken
            // for its own map, or be replaced with --overwrite.
            if (sameFile(videoPath, item.mapPath)) {
                item.result = BatchResult::Failed;
                item.reason = QStringLiteral("the map would replace the video itself");
                item.mapPath = FilePath();
            } else if (const QString blocked = blockingEntryReason(mapKind);
                       !blocked.isEmpty()) {
                // Not skipped: what is there is no map.
                item.result = BatchResult::Failed;
                item.reason = mapSaveFailure(blocked);
            } else if (!options.overwrite && mapKind == PathKind::Regular) {
                // Without --overwrite, a map that is there is judged here, and a missing one by
                // the record of an earlier failure. With --overwrite neither is consulted.
                judgeExistingMap(item, options);
            } else if (!options.overwrite && mapKind == PathKind::Missing) {
                judgeFailureRecord(item, options);
            }
        }
        give(std::move(item));
    };

    for (int i = 0; i < options.inputs.size() && keepGoing(); ++i) {
        const FilePath input = absolute(options.inputs[i]);
        // A folder that the user names is scanned also through a link.
        if (inspectPath(input.bytes()).kind != PathKind::Folder) {
            // For "/v/cam1/a.mp4" the relative path is "a.mp4", or "cam1/a.mp4" with --relative-to
            // "/v". An input that does not exist also comes here, and addVideo() reports it as
            // failed. A file named directly does not pass through writtenByRun(), unlike the
            // entries of a folder.
            addVideo(input, relativeTo.isEmpty() ? input.fileName().bytes() : input.below(relativeTo));
            continue;
        }
        // taken counts the entries that have an item, from this input or an earlier one; leftOut
        // counts those passed over. Together they decide whether the folder itself gets a failed
        // item at the end.
        int taken = 0;
        int leftOut = 0;
        int specialFiles = 0;
        walkFolder(
            input.bytes(), lister,
            [&](const FolderScan::Entry& entry) {
                if (!keepGoing())
                    return false;
                const FilePath path(entry.nativePath);
                if (!entry.reason.isEmpty()) {
                    give(decided(path, BatchResult::Failed, entry.reason));
                    ++taken;
                } else if (seenVideos.contains(path.bytes())) {
                    // Counts as taken, so a folder given twice is not reported as empty the second
                    // time.
                    ++taken;
                } else if (writtenByRun(path) || isArchiveSettings(path)) {
                    // Tested before the still pictures, so that maps of an earlier run do not add
                    // to that count.
                    ++leftOut;
                } else if (VideoReader::isStillPicture(path.bytes().constData())) {
                    ++plan.stillPictures;
                    ++leftOut;
                } else {
                    addVideo(path, path.below(input));
                    ++taken;
                }
                // Ends the walk as soon as take has refused an item, without waiting for the next
                // entry.
                return going;
            },
            &specialFiles);
        plan.specialFiles += specialFiles;
        // A folder with nothing but special files thus gets "holds no videos" and not "holds no
        // files".
        leftOut += specialFiles;
        // After a stop before the first video this adds no false failure, because give() then
        // hands nothing on.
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

// The state of each given path is read once, here, and the later comparisons by file identity use
// it. An option that was not given has no entry.
ReportPathCheck::ReportPathCheck(const BatchOptions& options)
    : options(options)
    , timeline(options.timeline)
{
    for (const auto& [option, given] :
         {std::pair(QStringLiteral("--report"), options.reportPath), std::pair(QStringLiteral("--events"), options.eventsPath)}) {
        if (given.isEmpty())
            continue;
        const FilePath path = absolute(given);
        const PathFacts facts = inspectPath(path.bytes());
        // Comparing the facts with themselves is true only for a file that exists, which gives the
        // exists flag.
        files << File{option, given, path, facts, facts.sameFileAs(facts)};
    }
}

// Equal absolute paths match even when neither file exists yet; file identity catches links
// between existing ones. An empty path, such as a cleared map path, matches nothing.
bool ReportPathCheck::names(const File& file, const FilePath& path) const
{
    // Also through links: the file that the report would replace.
    return !path.isEmpty()
        && (absolute(path) == file.path || (file.exists && inspectPath(path.bytes()).sameFileAs(file.facts)));
}

// Needs no plan, so it can run before any folder is scanned. Returns the first problem found, or
// an empty string.
QString ReportPathCheck::beforePlan() const
{
    for (const File& file : files) {
        if (file.facts.kind == PathKind::Folder)
            return QStringLiteral("%1 names a folder: '%2'.").arg(file.option, file.given.display());
        for (const FilePath& input : options.inputs) {
            if (names(file, input))
                return QStringLiteral("%1 names the input '%2'.").arg(file.option, input.display());
        }
        // Above all a video that a shell's glob put after -r: only an earlier
        // report is replaced (or an empty file, which holds nothing to lose).
        // A link there is refused by reportPlaceProblem().
        const PathFacts present = inspectPath(file.path.bytes(), FollowLinks::No);
        if (present.kind == PathKind::Regular && present.size > 0 && !holdsReport(file.path.bytes()))
            return QStringLiteral("%1 would replace '%2', which is no report of stirgram-batch.")
                .arg(file.option, file.given.display());
    }
    // Two entries exist only when both options were given; with one, there is nothing to compare.
    if (files.size() == 2 && names(files[0], files[1].path))
        return QStringLiteral("--report and --events name the same file.");
    return QString();
}

// Judges a single item, so it can be called as planBatchItems() hands each one over. An empty
// string means no conflict.
QString ReportPathCheck::forItem(const BatchItem& item) const
{
    for (const File& file : files) {
        if (names(file, item.videoPath))
            return QStringLiteral("%1 names the video '%2'.").arg(file.option, item.videoPath.display());
        if (names(file, item.mapPath))
            return QStringLiteral("%1 names the map '%2' of this run.").arg(file.option, item.mapPath.display());
        if (timeline && !item.mapPath.isEmpty()) {
            // The timeline names are derived from the map path just as in planBatchItems(), and
            // the two must stay in step.
            for (const FilePath& path : {timelineCsvPath(item.mapPath), timelinePngPath(item.mapPath)}) {
                if (names(file, path))
                    return QStringLiteral("%1 names the timeline '%2' of this run.").arg(file.option, path.display());
            }
        }
    }
    return QString();
}

// The check for a plan that is already complete. A problem from beforePlan() comes first, and the
// loop ends at the first item in conflict.
QString reportPathConflict(const BatchOptions& options, const QVector<BatchItem>& plan)
{
    const ReportPathCheck check(options);
    QString conflict = check.beforePlan();
    for (auto item = plan.cbegin(); conflict.isEmpty() && item != plan.cend(); ++item)
        conflict = check.forItem(*item);
    return conflict;
}
