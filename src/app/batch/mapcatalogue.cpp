/*
 * Decides from a map's record whether its video has to be decoded again or the earlier result
 * stands. judgeExistingMap() and judgeFailureRecord() settle this per item; one left pending for
 * its timeline alone is for drawTimelineFromRecord(), and analyseAgainInstead() turns such an item
 * into an ordinary analysis. deriveRecordedFigures() works out events and zone motion from the
 * recorded timelines, as these depend on the rules given to it. What was decided travels in the
 * BatchItem: its result, reason, replaceMap and timelineFromRecord.
 */
#include "app/batch/mapcatalogue.h"

#include "app/batch/batchoptions.h"
#include "app/batch/batchplan.h"
#include "platform/paths.h"
#include "platform/readonlyfile.h"
#include "platform/safefile.h"

#include <QFile>

namespace {

const char mapExists[] = "the map exists";

QString withoutRecord(const QString& why)
{
    return QStringLiteral("the map exists; %1, so its figures are unknown").arg(why);
}

// A start that the pattern gives now, or a camera's name that its settings
// file gives now, and the record lacks or has otherwise, shapes no map: the
// record takes them without a decoding, so that later reports,
// --report-only's too, have them. Empty when it did, else why not.
QString recordNames(const BatchItem& item, const BatchOptions& options)
{
    const FilePath recordPath = mapRecordPath(item.mapPath);
    // Read in full, because the whole record is encoded anew below and its timeline has to go back
    // in with the rest.
    MapRecordRead read = readMapRecord(recordPath, true);
    if (read.status != MapRecordRead::Status::Read || !read.record.timeline)
        return QStringLiteral("its record cannot be read in full");
    // These three are replaced together, whichever of them differed. Without a pattern for the
    // paths, takeRecordFigures() has already put the record's own start into the item, so it is
    // written back unchanged.
    read.record.figures.start = item.figures.start;
    read.record.camera = item.camera;
    read.record.eventKeys = item.eventKeys;
    const FilePath outputDir = planOutputDir(options);
    QString error;
    if (writeFileSafely(outputDir.bytes(), recordPath.below(outputDir),
                        encodeMapRecord(read.record, *read.record.timeline), true, &error)
        != SafeWrite::Written)
        return error;
    return QString();
}

// Leaves the result as it is: the item has to be pending already, or be made so by the caller, as
// analyseAgainInstead() does.
void toAnalyseAgain(BatchItem& item, const QString& why)
{
    item.replaceMap = true;
    item.reason = why;
}

// A record that says the video failed: as it stands, it fails again
// without a decoding, unless --retry-failed asks; a changed file, other
// settings or another analysis are tried.
void judgeRecordedFailure(BatchItem& item, const MapRecord& record, const BatchOptions& options)
{
    // What a quick reading failed at, a full one may read.
    if (options.retryFailed || (record.figures.quick > 0 && !options.quick)
        || record.video.display() != item.relativePath.display()
        || record.analysis != mapAnalysisVersion || record.format != options.format
        || record.settings != (item.area ? item.area->settings() : QJsonObject())
        || !videoAsRecorded(item.videoPath, record))
        return;
    // Reached when none of the conditions above calls for another try. A failure of a full
    // analysis holds for a quick run too, but one of a quick run does not hold for a full run.
    // judgeExistingMap() tells from this result whether the failure stood.
    item.result = BatchResult::Failed;
    item.reason = QStringLiteral("%1 (as recorded of this same file; --retry-failed decodes it again)")
                      .arg(record.reason.isEmpty() ? QStringLiteral("failed") : record.reason);
    // With a pattern for the paths its outcome counts, even when it found no start; otherwise the
    // recorded start is shown.
    item.figures.start = item.startFromPath ? item.figures.start : record.figures.start;
}

} // namespace

// The cheap facts come first: another size settles it without opening the file. With the same
// size, an equal modification time is enough, and the fingerprint is read only when the time
// differs, so that a copied or touched file of the same content still matches. A record without a
// fingerprint then counts as changed.
bool videoAsRecorded(const FilePath& videoPath, const MapRecord& record)
{
    const PathFacts video = inspectPath(videoPath.bytes());
    if (video.kind != PathKind::Regular || video.size != record.videoSize)
        return false;
    return video.modifiedNs == record.videoModifiedNs
        || (!record.videoFingerprint.isEmpty()
            && videoFingerprint(videoPath, video.size) == record.videoFingerprint);
}

// Links are not followed, so a link in the map's place does not count as the map. The file is
// hashed only when the record has no modification time or another one.
bool mapAsRecorded(const FilePath& mapPath, const MapRecord& record)
{
    const PathFacts map = inspectPath(mapPath.bytes(), FollowLinks::No);
    if (map.kind != PathKind::Regular || map.size != record.mapSize)
        return false;
    if (record.mapModifiedNs && *record.mapModifiedNs == map.modifiedNs)
        return true;
    const QByteArray sha256 = fileSha256(mapPath);
    // An empty hash means the map could not be read, and must not match a record whose own hash is
    // empty.
    return !sha256.isEmpty() && sha256 == record.mapSha256;
}

void takeRecordFigures(BatchItem& item, const MapRecord& record)
{
    // A pattern for the paths decides the start alone.
    const QString start = item.figures.start;
    // Replaces all the figures, the start included, hence the copy taken before it.
    item.figures = record.figures;
    if (item.startFromPath)
        item.figures.start = start;
}

// The first check that fails gives the reason, and returning through toAnalyseAgain() leaves the
// result for the analysis to set. Comparisons within the record come before those that may read
// the map or the video, so that changed settings, say, cost no hashing.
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
    if (record.result == QLatin1String("failed")) {
        // The map there is an earlier one, of what the file held before.
        judgeRecordedFailure(item, record, options);
        // The item must not arrive here as failed, since its result is the one sign that
        // judgeRecordedFailure() let the failure stand.
        if (item.result != BatchResult::Failed)
            toAnalyseAgain(item, QStringLiteral("it failed before; tried again"));
        return;
    }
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
    // A quick map stands in for the full one until a run makes that; a
    // quick run keeps whichever map there is.
    if (record.figures.quick > 0 && !options.quick)
        return toAnalyseAgain(item, QStringLiteral("its map is a quick map"));

    // One of the two files missing is enough to draw both again; a link in the place of either
    // counts as missing.
    const bool timelineMissing = options.timeline
        && (inspectPath(timelineCsvPath(item.mapPath).bytes(), FollowLinks::No).kind != PathKind::Regular
            || inspectPath(timelinePngPath(item.mapPath).bytes(), FollowLinks::No).kind != PathKind::Regular);
    // Its seconds are not read from a record too large for memory: the
    // video is analysed again instead, its timeline made as it goes.
    if (timelineMissing && inspectPath(mapRecordPath(item.mapPath).bytes(), FollowLinks::No).size > largestMapRecord)
        return toAnalyseAgain(item, QStringLiteral("the record of its map is too large to draw its timeline from"));

    item.result = BatchResult::Skipped;
    item.reason = QString::fromLatin1(mapExists);
    // Has to come before the comparison below and recordNames(), which both use the item's start.
    takeRecordFigures(item, record);
    // A path in which the pattern found no start does not by itself cause the record to be
    // written.
    const bool newStart =
        item.startFromPath == StartTimePattern::Outcome::Found && item.figures.start != record.figures.start;
    if (newStart || item.camera != record.camera || item.eventKeys != record.eventKeys) {
        // Names the first difference only, start before camera before event settings, though
        // recordNames() writes all three: with a new start and a new camera the reason speaks of
        // the start.
        const QString what = newStart                   ? QStringLiteral("start")
            : item.camera != record.camera              ? QStringLiteral("camera's name")
                                                        : QStringLiteral("event settings");
        const QString why = recordNames(item, options);
        // A record that could not be written does not fail the item: the map still stands, and the
        // reason tells of it.
        item.reason = !why.isEmpty() ? QStringLiteral("the map exists; its record could not take its %1: %2").arg(what, why)
            : newStart ? QStringLiteral("the map exists; its record took the start from its path")
                       : QStringLiteral("the map exists; its record took its %1").arg(what);
    }
    if (timelineMissing) {
        // Drawn by a worker; the video itself is not read.
        item.result = BatchResult::Pending;
        item.timelineFromRecord = true;
        // No byte of the video will be read, so its size must not count towards the progress.
        item.fileSize = 0;
    }
}

// For a recorded failure that still holds; with a missing, unreadable or successful record the
// item stays as it came.
void judgeFailureRecord(BatchItem& item, const BatchOptions& options)
{
    // The settings cannot be compared without the mask, so the item is left unjudged.
    if (item.area && !item.area->maskProblem.isEmpty())
        return;
    const MapRecordRead read = readMapRecord(mapRecordPath(item.mapPath), false);
    if (read.status == MapRecordRead::Status::Read && read.record.result == QLatin1String("failed"))
        judgeRecordedFailure(item, read.record, options);
}

// Reads each record in full but lets it go before the next, so that one timeline at a time is held
// however many videos there are.
void deriveRecordedFigures(QVector<BatchItem>& items, const EventRules& rules)
{
    for (BatchItem& item : items) {
        // Cleared before anything can skip the item, so that figures made with other rules do not
        // remain where the record gives no timeline: they become unknown instead.
        item.figures.events.reset();
        for (ZoneFigures& zone : item.figures.area.zones) {
            zone.motionSeconds.reset();
            zone.events.reset();
            zone.motionRuns.reset();
        }
        if (!hasMap(item) || !item.figures.activity || item.mapPath.isEmpty())
            continue;
        const MapRecordRead read = readMapRecord(mapRecordPath(item.mapPath), true);
        if (read.status != MapRecordRead::Status::Read || !read.record.timeline)
            continue;
        const Timeline& timeline = *read.record.timeline;
        // The item's own event settings are laid over the run's, and serve both the video and its
        // zones.
        const EventRules itemRules = item.eventKeys.over(rules);
        item.figures.events = motionEvents(timeline, itemRules);
        for (ZoneFigures& zone : item.figures.area.zones) {
            const int index = timeline.zoneNames.indexOf(zone.name);
            // A zone that the timeline does not have keeps its figures unknown, which is not the
            // same as no motion.
            if (index < 0)
                continue;
            const Timeline part = zoneTimeline(timeline, index);
            const TimelineSummary summary = summariseTimeline(part);
            zone.motionSeconds = summary.motionSeconds;
            zone.motionRuns = summary.motionRuns;
            // Events are found anew in the zone's own timeline, not picked from the video's, so
            // the zones' counts need not add up to the video's.
            zone.events = int(motionEvents(part, itemRules).size());
        }
    }
}

// Nothing returned, with why set, means that the record gave no timeline, and why can serve as the
// reason for analyseAgainInstead(). Files that could not be written give a failed item instead,
// and success a skipped one, as the map itself was not made anew.
std::optional<BatchItem> drawTimelineFromRecord(const BatchItem& item, const FilePath& outputDir, QString* why)
{
    BatchItem ended = item;
    ended.result = BatchResult::Skipped;
    // Read again here, as the record may have changed or gone since the item was judged.
    const MapRecordRead read = readMapRecord(mapRecordPath(item.mapPath), true);
    if (read.status != MapRecordRead::Status::Read || !read.record.timeline) {
        *why = QStringLiteral("the record of its map cannot give its timeline: %1")
                   .arg(read.why.isEmpty() ? QStringLiteral("it is gone") : read.why);
        return std::nullopt;
    }
    auto write = [&outputDir](const FilePath& path, const QByteArray& bytes, QString* error) {
        return writeFileSafely(outputDir.bytes(), path.below(outputDir), bytes, true, error) == SafeWrite::Written;
    };
    QString error;
    // The width is the record's, but the start is the item's, which may come from the path.
    if (!writeTimelineFiles(item.mapPath, *read.record.timeline, read.record.figures.width, item.figures.start, write, &error)) {
        ended.result = BatchResult::Failed;
        ended.reason = QStringLiteral("timeline not written: %1").arg(error);
        return ended;
    }
    ended.reason = QStringLiteral("the map exists; its timeline was drawn from its record");
    return ended;
}

// Works on a copy and turns the drawing back into an analysis; toAnalyseAgain() also sets
// replaceMap, since a map is already in its place.
BatchItem analyseAgainInstead(const BatchItem& item, const QString& why)
{
    BatchItem again = item;
    again.result = BatchResult::Pending;
    // Its size stays out of the progress, which was counted without it.
    again.timelineFromRecord = false;
    toAnalyseAgain(again, why);
    return again;
}
