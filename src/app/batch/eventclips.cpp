/*
 * Cuts a clip from the video for each motion event, and keeps the clips on disk in step with the
 * events from run to run. writeEventClips() gives each video to a VideoClips, whose make() reads
 * the list of clips left by an earlier run, keeps what still fits, cuts the rest, removes what is
 * stale and brings the list up to date. That list is what tells this program's clips from other
 * files: a file that is not as listed is neither replaced nor removed. removeEventClips() takes
 * the clips of one map away by the same list.
 */
#include "app/batch/eventclips.h"

#include "app/batch/mapcatalogue.h"
#include "app/batch/maprecord.h"
#include "app/version.h"
#include "platform/paths.h"
#include "platform/readonlyfile.h"
#include "platform/safefile.h"
#include "video/clipcutter.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <optional>

namespace {

// A list names a few clips per event a video has; a larger file is no list.
constexpr qint64 largestClipList = qint64(4) << 20;
// decodeClipList() takes this version and no other; under another one the events of the video
// fail, and its list and clips stay as they are.
constexpr int clipListVersion = 1;
const char clipListKey[] = "stirgram_clips";
// clipSuffix() writes this and isEventClipName() looks for it, so clips already on disk are known
// by it as it stands.
const char eventMarker[] = ".event-";
constexpr int longestClipSuffix = 16;

// A clip as its video's list has it.
struct ListedClip
{
    int event = 0;
    int start = 0;
    int end = 0;
    int margin = 0;
    QByteArray suffix;
    // The video as its map's record knew it when the clip was cut.
    qint64 videoSize = 0;
    qint64 videoModifiedNs = 0;
    // The clip as written; none while it is being cut, when a file at its
    // place is taken for this clip all the same, as a map's record written
    // before its map is.
    std::optional<qint64> size;
    std::optional<qint64> modifiedNs;

    bool sameCut(const MotionEvent& event, int clipMargin, const MapRecord& record) const
    {
        // The number is part of the file's name, so an event that moved from 3 to 2 is another cut
        // even at the same seconds. The suffix is left out: it is not known before the video is
        // opened, which kept clips do without.
        return this->event == event.number && start == event.start && end == event.end && margin == clipMargin
            && videoSize == record.videoSize && videoModifiedNs == record.videoModifiedNs;
    }
    // Whether the file at its place, looked at without following a link,
    // is this clip.
    bool isAt(const PathFacts& facts) const
    {
        // Size and time must both match; a clip edited by hand differs in them and is no longer
        // taken for this one.
        return facts.kind == PathKind::Regular
            && (!size || (*size == facts.size && modifiedNs && *modifiedNs == facts.modifiedNs));
    }
    // Number and suffix are what clipSuffix() builds a name from, so clips of one video equal in
    // both share one path.
    bool sameFile(const ListedClip& other) const { return event == other.event && suffix == other.suffix; }
};

bool validSuffix(const QByteArray& suffix)
{
    // The suffix goes into a path, also when it comes from a list on disk: without '/' and '.' it
    // cannot lead to another folder.
    if (suffix.isEmpty() || suffix.size() > longestClipSuffix)
        return false;
    for (const char c : suffix) {
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')))
            return false;
    }
    return true;
}

// Nanoseconds do not fit a JSON number's exact range: they are text.
QJsonValue wholeText(qint64 value)
{
    // A double is exact up to 2^53, which in nanoseconds is some 104 days.
    return QString::number(value);
}

std::optional<qint64> wholeFrom(const QJsonValue& value)
{
    bool ok = false;
    // A missing key or a JSON number reads as an empty text, which clears ok; the value must be
    // text, as wholeText() writes it.
    const qint64 number = value.toString().toLongLong(&ok);
    return ok && number >= 0 ? std::optional<qint64>(number) : std::nullopt;
}

std::optional<int> countFrom(const QJsonValue& value, int high)
{
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    // The range comes first, as converting a double beyond int's range is undefined; then 2.5
    // fails against int 2. A nan fails the range.
    if (!(number >= 0 && number <= high) || number != int(number))
        return std::nullopt;
    return int(number);
}

QByteArray encodeClipList(const FilePath& mapPath, const QVector<ListedClip>& clips)
{
    QJsonArray entries;
    for (const ListedClip& clip : clips) {
        QJsonObject entry{{"event", clip.event},
                          {"start", clip.start},
                          {"end", clip.end},
                          {"margin", clip.margin},
                          {"suffix", QString::fromLatin1(clip.suffix)},
                          {"video_size", wholeText(clip.videoSize)},
                          {"video_modified_ns", wholeText(clip.videoModifiedNs)}};
        // Both or neither: an entry without them is a clip still being cut, and decodeClipList()
        // refuses a list with one of the two.
        if (clip.size && clip.modifiedNs) {
            entry.insert("size", wholeText(*clip.size));
            entry.insert("modified_ns", wholeText(*clip.modifiedNs));
        }
        entries.append(entry);
    }
    const QJsonObject list{{clipListKey, clipListVersion},
                           {"program", QStringLiteral("stirgram-batch " STIRGRAM_VERSION)},
                           {"map", mapPath.fileName().display()},
                           {"clips", entries}};
    return QJsonDocument(list).toJson(QJsonDocument::Compact) + '\n';
}

// The list's clips; none, with *why, for what is no list of this program
// or holds a value that does not fit.
std::optional<QVector<ListedClip>> decodeClipList(const QByteArray& bytes, QString* why)
{
    const QJsonDocument document = QJsonDocument::fromJson(bytes);
    const QJsonObject list = document.object();
    if (!document.isObject() || list.value(clipListKey).toInt(-1) != clipListVersion
        || !list.value("clips").isArray()) {
        *why = QStringLiteral("it is no list of clips of this version");
        return std::nullopt;
    }
    QVector<ListedClip> clips;
    for (const QJsonValue& value : list.value("clips").toArray()) {
        const QJsonObject entry = value.toObject();
        ListedClip clip;
        const std::optional<int> event = countFrom(entry.value("event"), maxEventSeconds);
        const std::optional<int> start = countFrom(entry.value("start"), maxEventSeconds);
        const std::optional<int> end = countFrom(entry.value("end"), maxEventSeconds);
        const std::optional<int> margin = countFrom(entry.value("margin"), maxClipMargin);
        const std::optional<qint64> videoSize = wholeFrom(entry.value("video_size"));
        const std::optional<qint64> videoModified = wholeFrom(entry.value("video_modified_ns"));
        clip.suffix = entry.value("suffix").toString().toLatin1();
        // Tells a clip still being cut, with neither key, from one whose values do not read back:
        // the first is taken, the second refuses the whole list.
        const bool written = entry.contains("size") || entry.contains("modified_ns");
        clip.size = wholeFrom(entry.value("size"));
        clip.modifiedNs = wholeFrom(entry.value("modified_ns"));
        if (!event || *event < 1 || !start || !end || *end < *start || !margin || !videoSize || !videoModified
            || !validSuffix(clip.suffix) || (written && (!clip.size || !clip.modifiedNs))) {
            *why = QStringLiteral("a clip in it does not read back");
            return std::nullopt;
        }
        for (const ListedClip& other : clips) {
            if (other.sameFile(clip)) {
                *why = QStringLiteral("it names a clip twice");
                return std::nullopt;
            }
        }
        clip.event = *event;
        clip.start = *start;
        clip.end = *end;
        clip.margin = *margin;
        clip.videoSize = *videoSize;
        clip.videoModifiedNs = *videoModified;
        clips << clip;
    }
    return clips;
}

// The clips that the list at listPath names, none where nothing is there
// (*found false); none, with *why, where something else is at its place.
std::optional<QVector<ListedClip>> readClipList(const FilePath& listPath, bool* found, QString* why)
{
    *found = false;
    const PathFacts facts = inspectPath(listPath.bytes(), FollowLinks::No);
    QString problem;
    if (facts.kind == PathKind::Regular) {
        const std::optional<QByteArray> bytes = readWholeFile(listPath.bytes(), largestClipList, &problem);
        std::optional<QVector<ListedClip>> clips = bytes ? decodeClipList(*bytes, &problem) : std::nullopt;
        if (clips) {
            *found = true;
            return clips;
        }
    } else if (facts.kind == PathKind::Missing && facts.error == 0) {
        // Nothing there is an empty list and no failure, as before a video's first clips. Missing
        // with an error set is kept apart, since the place could not be looked at and may hold a
        // list.
        return QVector<ListedClip>();
    } else {
        problem = facts.kind == PathKind::Missing ? missingReason(facts) : blockingEntryReason(facts.kind);
    }
    *why = QStringLiteral("the list of its clips, %1, is not this program's: %2").arg(listPath.display(), problem);
    return std::nullopt;
}

// The map's path below the maps' root without its suffix, in clipsDir:
// what its clips and their list are named after; empty for a map outside
// the root.
FilePath clipStem(const FilePath& clipsDir, const FilePath& mapsRoot, const FilePath& mapPath)
{
    // cam1/day.mp4.png gives cam1/day.mp4. The dot has to lie past the first character of the file
    // name, so cam1/.png stays whole and a dot in a folder's name cuts nothing.
    QByteArray relative = mapPath.below(mapsRoot);
    const int slash = relative.lastIndexOf('/');
    const int dot = relative.lastIndexOf('.');
    if (dot > slash + 1)
        relative.truncate(dot);
    return relative.isEmpty() ? FilePath() : clipsDir.child(relative);
}

QByteArray clipSuffix(int number, const QByteArray& suffix)
{
    // Padded to two digits and not cut: 7 with mp4 gives .event-07.mp4, 123 gives .event-123.mp4.
    return eventMarker + QByteArray::number(number).rightJustified(2, '0') + '.' + suffix;
}

// The muxer's bytes into the safe writer's temporary file.
class WriterOutput : public ClipOutput
{
public:
    explicit WriterOutput(SafeFileWriter& writer) : writer(writer) {}
    bool writeAt(int64_t offset, const uint8_t* data, int size) override
    {
        // The return value can tell the cutter no more than true or false, so the writer's reason
        // is kept in error for cut() to show.
        return writer.writeAt(offset, reinterpret_cast<const char*>(data), size, &error);
    }
    QString error;

private:
    SafeFileWriter& writer;
};

// One video's clips.
class VideoClips
{
public:
    // One object serves one make(): used and next start empty and are not reset. mapsRoot and
    // clipsDir are held by reference and must outlive it.
    VideoClips(BatchItem& item, const FilePath& mapsRoot, const FilePath& clipsDir, int margin, ClipCounts& counts,
               QStringList* problems)
        : item(item), mapsRoot(mapsRoot), clipsDir(clipsDir), margin(margin), counts(counts), problems(problems)
    {
    }

    void make()
    {
        // The caller has checked that the events are known. There may still be none, and then the
        // steps below remove the listed clips and their list.
        QVector<MotionEvent>& events = *item.figures.events;
        stem = clipStem(clipsDir, mapsRoot, item.mapPath);
        if (stem.isEmpty())
            return failAll(QStringLiteral("its map lies outside the folder of the maps"));
        listPath = stem.besideNamed(".", clipListSuffix);
        if (!readList())
            return;
        const MapRecordRead read = readMapRecord(mapRecordPath(item.mapPath), false);
        // Leaves before anything is removed or written: without the record no listed clip can be
        // judged.
        if (read.status != MapRecordRead::Status::Read)
            return failAll(QStringLiteral("the record of its map cannot be read"));
        // Refers into read, which has to live until cut() is done.
        const MapRecord& record = read.record;

        // Kept: a clip of the same event, margin and video, as listed.
        QVector<int> toCut;
        for (int i = 0; i < events.size(); ++i) {
            MotionEvent& event = events[i];
            bool kept = false;
            for (int at = 0; at < listed.size() && !kept; ++at) {
                const ListedClip& clip = listed[at];
                // A listed clip serves one event. One without a size was being cut when its run
                // ended, so it may be incomplete and is cut again.
                if (used.contains(at) || !clip.size || !clip.sameCut(event, margin, record))
                    continue;
                const FilePath path = clipPath(clip.event, clip.suffix);
                if (clip.isAt(inspectPath(path.bytes(), FollowLinks::No))) {
                    used.insert(at);
                    next << clip;
                    event.clip = path;
                    ++counts.kept;
                    kept = true;
                }
            }
            if (!kept)
                toCut << i;
        }
        if (!toCut.isEmpty())
            cut(toCut, record);
        // After cut(), which marks the clips it replaces as used; what is still unmarked is stale.
        // The list comes last because removeStale() puts back into next what it could not remove.
        removeStale();
        writeFinalList();
    }

private:
    FilePath clipPath(int number, const QByteArray& suffix) const
    {
        return stem.besideNamed(QByteArray(), clipSuffix(number, suffix));
    }

    void fail(MotionEvent& event, const QString& why)
    {
        event.clip = FilePath();
        event.clipProblem = why;
        ++counts.failed;
        *problems << QStringLiteral("  %1: no clip of event %2: %3")
                         .arg(item.videoPath.display())
                         .arg(event.number)
                         .arg(why);
    }

    void failAll(const QString& why)
    {
        for (MotionEvent& event : *item.figures.events)
            fail(event, why);
    }

    // The list of the video's clips as it is; false, each clip failed,
    // where there is something else at its place.
    bool readList()
    {
        QString why;
        const std::optional<QVector<ListedClip>> clips = readClipList(listPath, &listedRead, &why);
        if (!clips) {
            failAll(why);
            return false;
        }
        listed = *clips;
        return true;
    }

    bool writeList(const QVector<ListedClip>& clips, QString* why)
    {
        return writeFileSafely(clipsDir.bytes(), listPath.below(clipsDir), encodeClipList(item.mapPath, clips), true, why)
            == SafeWrite::Written;
    }

    void cut(const QVector<int>& toCut, const MapRecord& record)
    {
        QVector<MotionEvent>& events = *item.figures.events;
        auto failEach = [&](const QVector<int>& which, const QString& why) {
            for (const int i : which)
                fail(events[i], why);
        };
        const PathFacts video = inspectPath(record.videoPath.bytes());
        if (video.kind != PathKind::Regular)
            return failEach(toCut, QStringLiteral("its video cannot be read: %1")
                                       .arg(video.kind == PathKind::Missing ? missingReason(video)
                                                                            : blockingEntryReason(video.kind)));
        // The events' seconds were measured on the recorded video; on a changed one they could cut
        // out other scenes.
        if (!videoAsRecorded(record.videoPath, record))
            return failEach(toCut, QStringLiteral("the video changed since its map"));
        ClipCutter cutter;
        if (!cutter.open(record.videoPath.bytes()))
            return failEach(toCut, cutter.failureText());
        const QByteArray suffix = cutter.suffix();
        // Checked before it goes into a name or the list: decodeClipList() would refuse a list
        // with such a suffix.
        if (!validSuffix(suffix))
            return failEach(toCut, QStringLiteral("no container for its clips"));

        // Each clip's place: free, or that of a clip of the list.
        struct Planned
        {
            // An index into the item's events, not the event's number.
            int event;
            FilePath path;
            int owner; // the listed clip it replaces, or -1
        };
        QVector<Planned> planned;
        for (const int i : toCut) {
            const MotionEvent& event = events[i];
            ListedClip clip;
            clip.event = event.number;
            clip.suffix = suffix;
            const FilePath path = clipPath(event.number, suffix);
            const PathFacts place = inspectPath(path.bytes(), FollowLinks::No);
            int owner = -1;
            // Looks for a listed clip of the same name that was not kept; its seconds, margin or
            // video may differ from the event's.
            for (int at = 0; at < listed.size(); ++at) {
                if (!used.contains(at) && listed[at].sameFile(clip))
                    owner = at;
            }
            if (place.kind == PathKind::Missing && place.error == 0) {
                // Its entry goes with it: marked, it is neither listed again nor looked for by
                // removeStale().
                if (owner >= 0)
                    used.insert(owner); // gone already
                planned << Planned{i, path, -1};
            } else if (owner >= 0 && listed[owner].isAt(place)) {
                used.insert(owner);
                planned << Planned{i, path, owner};
            } else if (place.kind == PathKind::Regular) {
                // The file stays as it is and this event fails; the others are still cut.
                fail(events[i], QStringLiteral("%1 is there and is not one of its clips").arg(path.display()));
            } else {
                fail(events[i], QStringLiteral("cannot write %1: %2")
                                    .arg(path.display(), place.kind == PathKind::Missing ? missingReason(place)
                                                                                       : blockingEntryReason(place.kind)));
            }
        }
        if (planned.isEmpty())
            return;

        // Listed before they are cut, so that a run killed meanwhile leaves
        // clips that a later run knows as its own.
        QVector<ListedClip> pending = next;
        for (const Planned& clip : planned)
            pending << listedFor(events[clip.event], suffix, record);
        // Clips not dealt with yet may still be on disk and stay listed, or a run that ended here
        // would leave them unknown. Those marked used are covered already, through next or through
        // planned.
        for (int at = 0; at < listed.size(); ++at) {
            if (!used.contains(at))
                pending << listed[at];
        }
        // A clip that is not cut again leaves its old one to removeStale().
        auto notCut = [this](const Planned& clip) {
            if (clip.owner >= 0)
                used.remove(clip.owner);
        };
        QString why;
        // No clip is cut without its entry on disk, so a failed list fails the planned events.
        if (!writeList(pending, &why)) {
            for (const Planned& clip : planned) {
                fail(events[clip.event], QStringLiteral("the list of its clips cannot be written: %1").arg(why));
                notCut(clip);
            }
            return;
        }
        // The list on disk now has entries without sizes, so writeFinalList() must not take it as
        // unchanged.
        listWritten = true;

        for (const Planned& clip : planned) {
            MotionEvent& event = events[clip.event];
            const QByteArray relative = clip.path.below(clipsDir);
            SafeWrite started = SafeWrite::Failed;
            QString error;
            // Replacing is allowed just where a listed clip was found at the place. Elsewhere a
            // file that has turned up since gives SafeWrite::Exists, and the event fails.
            std::unique_ptr<SafeFileWriter> writer =
                SafeFileWriter::start(clipsDir.bytes(), relative, clip.owner >= 0, &started, &error);
            if (!writer) {
                notCut(clip);
                fail(event, started == SafeWrite::Exists
                                ? QStringLiteral("%1 is there and is not one of its clips").arg(clip.path.display())
                                : QStringLiteral("cannot write %1: %2").arg(clip.path.display(), error));
                continue;
            }
            WriterOutput output(*writer);
            // A cut that fails leaves before commit(), so a half-written clip does not take the
            // place.
            if (!cutter.cut(ClipRange{double(event.start), double(event.end), double(margin)}, output)) {
                notCut(clip);
                // The writer's reason comes first, as the cutter's failure then just follows from
                // it.
                fail(event, output.error.isEmpty() ? cutter.failureText()
                                                   : QStringLiteral("cannot write %1: %2").arg(clip.path.display(), output.error));
                continue;
            }
            const SafeWrite committed = writer->commit(&error);
            if (committed != SafeWrite::Written) {
                notCut(clip);
                fail(event, committed == SafeWrite::Exists
                                ? QStringLiteral("%1 is there and is not one of its clips").arg(clip.path.display())
                                : QStringLiteral("cannot write %1: %2").arg(clip.path.display(), error));
                continue;
            }
            ListedClip written = listedFor(event, suffix, record);
            // Looked at after commit(), in its final place: isAt() compares these very facts in a
            // later run.
            const PathFacts facts = inspectPath(clip.path.bytes(), FollowLinks::No);
            // A clip whose facts cannot be had stays listed as being cut,
            // which a later run cuts again.
            if (facts.kind == PathKind::Regular) {
                written.size = facts.size;
                written.modifiedNs = facts.modifiedNs;
            }
            next << written;
            event.clip = clip.path;
            ++counts.cut;
        }
    }

    ListedClip listedFor(const MotionEvent& event, const QByteArray& suffix, const MapRecord& record) const
    {
        // Leaves size and modifiedNs empty, the mark of a clip being cut; cut() fills them in once
        // the file is there.
        ListedClip clip;
        clip.event = event.number;
        clip.start = event.start;
        clip.end = event.end;
        clip.margin = margin;
        clip.suffix = suffix;
        clip.videoSize = record.videoSize;
        clip.videoModifiedNs = record.videoModifiedNs;
        return clip;
    }

    // The listed clips of events that are no longer, or that failed to be
    // cut again, removed where they are as listed; one changed by hand is
    // the user's now, and stays.
    void removeStale()
    {
        for (int at = 0; at < listed.size(); ++at) {
            if (used.contains(at))
                continue;
            const ListedClip& clip = listed[at];
            const FilePath path = clipPath(clip.event, clip.suffix);
            // Not as listed, or gone: the entry is not put into next and so leaves the list.
            if (!clip.isAt(inspectPath(path.bytes(), FollowLinks::No)))
                continue;
            QString why;
            if (removeFileSafely(clipsDir.bytes(), path.below(clipsDir), &why)) {
                ++counts.removed;
            } else {
                // Kept in the list, so that a later run knows the file and tries again.
                next << clip;
                *problems << QStringLiteral("  %1: its clip %2 of an earlier event is not removed: %3")
                                 .arg(item.videoPath.display(), path.display(), why);
            }
        }
    }

    void writeFinalList()
    {
        QString why;
        // The listed clips were all kept and none was cut, so the file already says what next
        // does.
        const bool unchanged = !listWritten && next.size() == listed.size() && used.size() == listed.size();
        if (unchanged)
            return;
        if (next.isEmpty()) {
            if ((listedRead || listWritten) && !removeFileSafely(clipsDir.bytes(), listPath.below(clipsDir), &why))
                *problems << QStringLiteral("  %1: the list of its clips %2 is not removed: %3")
                                 .arg(item.videoPath.display(), listPath.display(), why);
            return;
        }
        // If this fails after cut() has run, the list written there still names the new clips as
        // being cut, so a later run cuts them again instead of taking them for foreign files.
        if (!writeList(next, &why))
            *problems << QStringLiteral("  %1: the list of its clips %2 cannot be written: %3")
                             .arg(item.videoPath.display(), listPath.display(), why);
    }

    BatchItem& item;
    const FilePath& mapsRoot;
    const FilePath& clipsDir;
    const int margin;
    ClipCounts& counts;
    QStringList* problems;
    FilePath stem;
    FilePath listPath;
    QVector<ListedClip> listed; // as read
    bool listedRead = false;
    QSet<int> used;             // of listed: kept, or replaced by a clip cut now
    QVector<ListedClip> next;   // the list once done
    bool listWritten = false;
};

} // namespace

bool isEventClipName(const QByteArray& fileName)
{
    const int dot = fileName.lastIndexOf('.');
    if (dot <= 0 || dot == fileName.size() - 1)
        return false;
    int digits = dot;
    while (digits > 0 && fileName[digits - 1] >= '0' && fileName[digits - 1] <= '9')
        --digits;
    // In day.event-07.mp4 the dot is at 12, the digits start at 10 and the marker at 3. A marker
    // at 0 has no map's name before it and is refused, as is a name without digits.
    const int marker = digits - int(qstrlen(eventMarker));
    return digits < dot && marker > 0 && fileName.mid(marker, int(qstrlen(eventMarker))) == eventMarker;
}

FilePath eventClipPath(const FilePath& clipsDir, const FilePath& mapsRoot, const FilePath& mapPath, int number,
                       const QByteArray& suffix)
{
    // The path that make() would give the clip; nothing is looked up on disk, so the clip need not
    // exist.
    const FilePath stem = clipStem(clipsDir, mapsRoot, mapPath);
    return stem.isEmpty() ? FilePath() : stem.besideNamed(QByteArray(), clipSuffix(number, suffix));
}

ClipCounts writeEventClips(QVector<BatchItem>& items, const FilePath& mapsRoot, const FilePath& clipsDir, int margin,
                           QStringList* problems)
{
    ClipCounts counts;
    for (BatchItem& item : items) {
        // Skipped videos keep their clips and list as they are. Events that are known but none are
        // no reason to skip: make() then removes the clips of earlier events.
        if (!item.figures.events || !hasMap(item) || item.mapPath.isEmpty())
            continue;
        VideoClips(item, mapsRoot, clipsDir, margin, counts, problems).make();
    }
    return counts;
}

bool removeEventClips(const FilePath& mapsRoot, const FilePath& clipsDir, const FilePath& mapPath, int* removed,
                      QString* why)
{
    const FilePath stem = clipStem(clipsDir, mapsRoot, mapPath);
    // No clips are made for a map outside the root, so there is nothing to remove.
    if (stem.isEmpty())
        return true;
    const FilePath listPath = stem.besideNamed(".", clipListSuffix);
    bool found = false;
    const std::optional<QVector<ListedClip>> clips = readClipList(listPath, &found, why);
    if (!clips)
        return false;
    QStringList left;
    // A failure does not end the loop; the reasons are gathered and the other clips still go.
    for (const ListedClip& clip : *clips) {
        const FilePath path = stem.besideNamed(QByteArray(), clipSuffix(clip.event, clip.suffix));
        const PathFacts facts = inspectPath(path.bytes(), FollowLinks::No);
        // One changed by hand is the user's now, and stays.
        if (!clip.isAt(facts))
            continue;
        QString error;
        if (removeFileSafely(clipsDir.bytes(), path.below(clipsDir), &error))
            ++*removed;
        else
            left << QStringLiteral("%1: %2").arg(path.display(), error);
    }
    // The list stays while one of its clips could not be removed, so that a later call still finds
    // it. Those already gone fail isAt() then and are passed over.
    if (!left.isEmpty()) {
        *why = left.join(QLatin1String("; "));
        return false;
    }
    if (!found)
        return true;
    QString error;
    if (!removeFileSafely(clipsDir.bytes(), listPath.below(clipsDir), &error)) {
        *why = QStringLiteral("%1: %2").arg(listPath.display(), error);
        return false;
    }
    // The list counts as a removed file too; *removed is added to, so the caller sets it first.
    ++*removed;
    return true;
}
