/*
 * Turns a map's record into bytes and back, and finds, reads and fingerprints the files it speaks
 * of. A record is two lines of compact JSON: the facts, then the values of each second, so that a
 * reader who wants only the facts can stop at the first newline. Figures go through the figure
 * tables both ways, which keeps writer and reader in step. Reading goes from readMapRecord() to
 * decodeMapRecord(), which refuses a record as unreadable at the first value that is of the wrong
 * kind, out of range or at odds with the others.
 */
#include "app/batch/maprecord.h"

#include "app/batch/figuretable.h"
#include "app/batch/settingsfiles.h"
#include "app/batch/starttime.h"
#include "platform/paths.h"
#include "platform/readonlyfile.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <algorithm>
#include <cmath>

namespace {

// 1 MiB, both the part hashed at each end of a video and the buffer of fileSha256(). Another value
// would change the fingerprint of videos longer than the smaller of the two, so those already in
// records would no longer match.
constexpr qint64 fingerprintPart = 1 << 20;
// Enough for the first line of nearly every record: the rest is read only
// when it is longer.
constexpr qint64 firstLineGuess = 64 * 1024;
// Its runs of motion and its zones' figures make the first line long, up
// to a few MiB for a video of days; this is far above.
constexpr qint64 largestRecordFacts = 16 << 20;

// A figure as the record keeps it: numbers in full.
QJsonValue recordValue(const FigureValue& value)
{
    // The variant holds one kind at a time, and an unknown figure falls through to a JSON null,
    // which figureFrom() gives back as unknown.
    if (const QString* known = std::get_if<QString>(&value))
        return *known;
    if (const qint64* known = std::get_if<qint64>(&value))
        return QJsonValue(*known);
    if (const double* known = std::get_if<double>(&value))
        return *known;
    return QJsonValue();
}

// A figure as the record gives it: unknown where the value is not of the
// figure's kind, or not a whole number that a JSON number holds exactly.
FigureValue figureFrom(FigureKind kind, const QJsonValue& value)
{
    constexpr double exactWholes = 9007199254740992.0; // 2^53
    switch (kind) {
    case FigureKind::Text:
        return value.isString() ? FigureValue(value.toString()) : FigureValue();
    case FigureKind::Whole: {
        const double number = value.toDouble();
        // The negated comparison also refuses NaN, for which a plain "greater than" would be
        // false. 12.0 passes and becomes 12; 12.5 and 1e300 become unknown. The range check comes
        // before the cast, which is undefined for a double that qint64 cannot hold.
        if (!value.isDouble() || !(std::abs(number) <= exactWholes) || number != std::floor(number))
            return FigureValue();
        return FigureValue(std::in_place_type<qint64>, qint64(number));
    }
    case FigureKind::Number:
        return value.isDouble() ? FigureValue(std::in_place_type<double>, value.toDouble()) : FigureValue();
    }
    return FigureValue();
}

// Whether the record keeps the figure: those of the area only where
// settings shaped the map.
bool keeps(const Figure& figure, bool shaped)
{
    // The places are bit flags, so a figure may be in the record and in other places at once.
    return (figure.places & InRecord) || (shaped && (figure.places & InShapedRecord));
}

// Times in nanoseconds do not fit a JSON number exactly: they travel as
// decimal text.
QJsonValue nanoseconds(qint64 value)
{
    return QString::number(value);
}

bool readNanoseconds(const QJsonValue& value, qint64* result)
{
    // A value that is no JSON string reads as empty text, which is no number, so a missing or
    // numeric time gives false too. The result is then set to 0, so callers must look at the
    // return value.
    bool ok = false;
    *result = value.toString().toLongLong(&ok);
    return ok;
}

void insertAreaFacts(QJsonObject& facts, const MapRecord& record)
{
    const AreaFigures& area = record.figures.area;
    facts.insert("settings", record.settings);
    // Both the ignored picture and the zones are left out when empty; the reader takes a missing
    // key for the same empty value.
    if (!area.ignoredPicture.isEmpty())
        facts.insert("ignored_picture", QString::fromLatin1(area.ignoredPicture.toBase64()));
    QJsonArray zones;
    for (const ZoneFigures& zone : area.zones) {
        QJsonObject object{{"name", zone.name},
                           {"rect", QJsonArray{zone.rect.x, zone.rect.y, zone.rect.width, zone.rect.height}}};
        for (const ZoneFigure& figure : zoneFigureTable()) {
            // A zone figure without a setter could not be read back, so it is not written;
            // readAreaFacts() skips the same ones.
            if (figure.set)
                object.insert(figure.name, recordValue(figure.of(zone)));
        }
        zones.append(object);
    }
    if (!zones.isEmpty())
        facts.insert("zones", zones);
}

// False where a zone's figure is not of its kind or beyond its field.
bool readAreaFacts(const QJsonObject& facts, MapRecord& record)
{
    record.settings = facts.value("settings").toObject();
    AreaFigures& area = record.figures.area;
    area.ignoredPicture = QByteArray::fromBase64(facts.value("ignored_picture").toString().toLatin1());
    for (const QJsonValue& value : facts.value("zones").toArray()) {
        const QJsonObject object = value.toObject();
        const QJsonArray rect = object.value("rect").toArray();
        ZoneFigures zone;
        zone.name = object.value("name").toString();
        // A missing or short list gives 0 for the sides it lacks, and factsProblem() then refuses
        // a zone whose width or height is 0.
        zone.rect = cv::Rect(rect.at(0).toInt(), rect.at(1).toInt(), rect.at(2).toInt(), rect.at(3).toInt());
        for (const ZoneFigure& figure : zoneFigureTable()) {
            if (!figure.set)
                continue;
            const QJsonValue given = object.value(figure.name);
            const FigureValue read = figureFrom(figure.kind, given);
            figure.set(zone, read);
            // Two ways to fail: a value was given but is not of its kind, or the field does not
            // give back what was set. A count of 3000000000, for instance, is a whole number but
            // would not come back from a 32-bit field. A value that is missing or null is merely
            // unknown.
            if ((!given.isUndefined() && !given.isNull() && std::holds_alternative<std::monostate>(read))
                || (!std::holds_alternative<std::monostate>(read) && figure.of(zone) != read))
                return false;
        }
        area.zones << zone;
    }
    return true;
}

// A path or name as a record keeps it: its bytes where the record keeps
// them and they are those of its display form, else what that form names.
FilePath recordedName(const QString& shown, const QJsonValue& base64)
{
    const QByteArray::FromBase64Result kept =
        QByteArray::fromBase64Encoding(base64.toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    // The bytes count only while their display form equals the text beside them. If the text was
    // changed alone, or the base64 is broken or empty, the text wins, so the two can never name
    // different files.
    if (kept && !kept.decoded.isEmpty() && FilePath(kept.decoded).display() == shown)
        return FilePath(kept.decoded);
    return FilePath::fromText(shown);
}

FilePath recordedPath(const QJsonObject& video)
{
    return recordedName(video.value("absolute_path").toString(), video.value("absolute_path_base64"));
}

// Each number that a record gives is checked before it is taken: a record
// is a file like any other, and one value out of its range (a duration of
// -1e308, peaks of 1e300, 2^31 seconds) makes the record unreadable, never
// a figure. What is checked is what this program writes.
constexpr int largestPictureSide = 1 << 16;

bool within(double value, double low, double high)
{
    return value >= low && value <= high; // false for NaN
}

bool secondWithin(const std::optional<int>& second, int seconds)
{
    // An unknown second passes. Of 10 seconds, 0 to 9 are valid and 10 is not.
    return !second || (*second >= 0 && *second < seconds);
}

// Why the facts read do not hold together; empty when they do.
QString factsProblem(const MapRecord& record)
{
    // The activity is read without a check, so it must be set before the call; decodeMapRecord()
    // emplaces it before reading any figure.
    const VideoFigures& figures = record.figures;
    const TimelineSummary& activity = *figures.activity;
    const auto outOfRange = [](const char* name) { return QStringLiteral("its %1 is out of range").arg(QLatin1String(name)); };
    if (figures.width > largestPictureSide || figures.height > largestPictureSide)
        return outOfRange("picture size");
    // -1 is let through beside the shares from 0 to 1; other negative values are refused.
    if (!(figures.motionShare == -1 || within(figures.motionShare, 0, 1)))
        return outOfRange("motion_share");
    if (!within(activity.duration, 0, longestTimeline))
        return outOfRange("duration");
    // As many seconds as the duration has, or one more where the last
    // picture begins on a whole second.
    const double seconds = activity.seconds;
    // A duration of 10.4 allows 11 or 12 seconds, one of exactly 10 allows 10 or 11. The 1e-6
    // keeps a duration that rounding left a hair above 10 from demanding an eleventh second.
    if (!within(seconds, std::ceil(activity.duration - 1e-6), std::ceil(activity.duration) + 1))
        return outOfRange("seconds");
    if (!secondWithin(activity.firstMotion, activity.seconds) || !secondWithin(activity.lastMotion, activity.seconds)
        || !secondWithin(activity.busiestSecond, activity.seconds))
        return outOfRange("seconds of motion");
    if (!within(activity.motionSeconds, 0, seconds))
        return outOfRange("motion_seconds");
    if (!within(activity.meanShare, 0, 1))
        return outOfRange("mean_share");
    // A summary has no more peaks than seconds, nor more than timelineSummaryPoints.
    if (activity.peaks.size() > std::min(activity.seconds, timelineSummaryPoints))
        return outOfRange("peaks");
    for (const double peak : activity.peaks) {
        if (!within(peak, 0, 1))
            return outOfRange("peaks");
    }
    if (activity.motionRuns) {
        // Starting at -1 lets a run begin at second 0 but refuses an edge of -1, which is what
        // decodeMapRecord() puts in place of an edge that is no valid whole number.
        int previousEnd = -1;
        int inRuns = 0;
        // The list holds begin and end in turn, the end being the second after the run. The caller
        // has already refused a list of odd length, whose last edge this loop would pass over.
        for (int i = 0; i + 1 < activity.motionRuns->size(); i += 2) {
            const int begin = (*activity.motionRuns)[i];
            const int end = (*activity.motionRuns)[i + 1];
            // Runs must be in order with at least one still second between them: 2, 5, 5, 8 is
            // refused, as those would be one run from 2 to 8.
            if (begin <= previousEnd || end <= begin || end > activity.seconds)
                return outOfRange("motion_runs");
            inRuns += end - begin;
            previousEnd = end;
        }
        // The runs must add up to the motion seconds: 2, 5, 8, 9 makes 3 + 1 = 4.
        if (inRuns != activity.motionSeconds)
            return outOfRange("motion_runs");
    }
    const AreaFigures& area = figures.area;
    if (!within(area.ignoredShare, 0, 1))
        return outOfRange("ignored_share");
    // Negative pairs count as 0 here, so such a record can have no light changes.
    if (!within(area.lightChanges, 0, std::max(0, figures.pairs)))
        return outOfRange("light_changes");
    for (const ZoneFigures& zone : area.zones) {
        const cv::Rect& rect = zone.rect;
        // The zone must lie wholly inside the picture. The width is subtracted from the picture's
        // rather than added to x, since the sum of two large numbers from a record could overflow.
        if (rect.x < 0 || rect.y < 0 || rect.width <= 0 || rect.height <= 0 || rect.x > figures.width - rect.width
            || rect.y > figures.height - rect.height || !within(zone.motionShare, 0, 1) || zone.bursts < 0
            || !secondWithin(zone.firstMotion, activity.seconds) || !secondWithin(zone.lastMotion, activity.seconds)
            || !secondWithin(zone.busiestSecond, activity.seconds))
            return outOfRange("zones");
    }
    return QString();
}

MapRecordRead unreadable(const QString& why)
{
    // A fresh result, so that the facts read before the problem was found do not reach the caller.
    MapRecordRead read;
    read.status = MapRecordRead::Status::Unreadable;
    read.why = why;
    return read;
}

} // namespace

namespace {

constexpr char recordSuffix[] = ".record";

// Whether a record's name is cut, so that it keeps its map's name.
bool recordNameCut(const FilePath& mapName)
{
    // Compares the record name really used with the full one, the map's name between the dot and
    // the suffix. An empty name is not cut, so that a record without one is written without it.
    return !mapName.isEmpty() && mapRecordPath(mapName).bytes() != '.' + mapName.bytes() + recordSuffix;
}

} // namespace

FilePath mapRecordPath(const FilePath& mapPath)
{
    // clip.png gets .clip.png.record in the same folder, unless the name has to be cut.
    return mapPath.besideNamed(".", recordSuffix);
}

std::optional<FilePath> mapPathOfRecord(const FilePath& recordPath, const MapRecord& record)
{
    const QByteArray& path = recordPath.bytes();
    const int slash = path.lastIndexOf('/');
    const QByteArray name = path.mid(slash + 1);
    // sizeof counts the closing zero of the suffix, 8 for its 7 characters, which here stands for
    // the leading dot. A name must be longer than that to have a map's name between dot and
    // suffix.
    if (!name.startsWith('.') || !name.endsWith(recordSuffix) || name.size() <= int(sizeof recordSuffix))
        return std::nullopt;
    // A name kept in the record goes first, because then the record's own file name is a cut one
    // that no longer gives the map's.
    if (!record.mapName.isEmpty())
        return FilePath(path.left(slash + 1) + record.mapName.bytes());
    // .clip.png.record has 16 characters; 16 - 8 = 8 from the second on give clip.png. Without a
    // slash the folder part is empty and the path stays relative.
    return FilePath(path.left(slash + 1) + name.mid(1, name.size() - int(sizeof recordSuffix)));
}

QByteArray videoFingerprint(const FilePath& videoPath, qint64 size)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // Only the two ends and the size are hashed, so a long video costs at most 2 MiB of reading.
    // An empty result means that a part could not be read.
    const std::optional<QByteArray> head = readFileBytes(videoPath.bytes(), 0, std::min(size, fingerprintPart));
    if (!head)
        return QByteArray();
    hash.addData(*head);
    if (size > fingerprintPart) {
        // The tail never overlaps the head: at 5 MiB it starts at 4 MiB, at 1.5 MiB it starts at 1
        // MiB and is only half a MiB long.
        const qint64 tailStart = std::max(fingerprintPart, size - fingerprintPart);
        const std::optional<QByteArray> tail = readFileBytes(videoPath.bytes(), tailStart, size - tailStart);
        if (!tail)
            return QByteArray();
        hash.addData(*tail);
    }
    // The size goes in as decimal text, so files of different length with the same ends differ.
    hash.addData(QByteArray::number(size));
    return hash.result().toHex();
}

QByteArray fileSha256(const FilePath& path)
{
    PathFacts facts;
    const std::shared_ptr<ReadOnlyFile> file = ReadOnlyFile::open(path.bytes(), &facts);
    if (!file)
        return QByteArray();
    QCryptographicHash hash(QCryptographicHash::Sha256);
    QByteArray part(int(fingerprintPart), Qt::Uninitialized);
    // Reads on until a read gives nothing, the end of the file, so the size need not be known and
    // short reads do no harm. A failed read gives an empty result, not the hash of a part.
    for (int64_t offset = 0;;) {
        const int64_t got = file->read(offset, reinterpret_cast<uint8_t*>(part.data()), part.size());
        if (got < 0)
            return QByteArray();
        if (got == 0)
            return hash.result().toHex();
        // fromRawData does not copy; the hash takes the bytes in before the next read overwrites
        // the buffer.
        hash.addData(QByteArray::fromRawData(part.constData(), int(got)));
        offset += got;
    }
}

QByteArray encodeMapRecord(const MapRecord& record, const Timeline& timeline)
{
    // Sizes go as doubles, exact up to 2^53 bytes, while times in nanoseconds are beyond that and
    // go as text.
    QJsonObject video{{"path", record.video.display()},
                      {"absolute_path", record.videoPath.display()},
                      {"size", double(record.videoSize)},
                      {"modified_ns", nanoseconds(record.videoModifiedNs)},
                      {"fingerprint", QString::fromLatin1(record.videoFingerprint)}};
    // Only for a name that is not valid text, so that other records stay as
    // they were.
    if (FilePath::fromText(record.videoPath.display()) != record.videoPath)
        video.insert("absolute_path_base64", QString::fromLatin1(record.videoPath.bytes().toBase64()));
    QJsonObject map{{"format", record.format},
                    {"analysis", record.analysis},
                    {"size", double(record.mapSize)},
                    {"sha256", QString::fromLatin1(record.mapSha256)},
                    {"modified_ns", record.mapModifiedNs ? nanoseconds(*record.mapModifiedNs) : QJsonValue()}};
    // Only where the record's name cannot give it.
    if (recordNameCut(record.mapName)) {
        // Written only for a cut name, and mapPathOfRecord() relies on it there; the base64 is
        // added where the display form would not lead back to the same bytes.
        map.insert("name", record.mapName.display());
        if (FilePath::fromText(record.mapName.display()) != record.mapName)
            map.insert("name_base64", QString::fromLatin1(record.mapName.bytes().toBase64()));
    }
    // A record always has its activity, if only that of no pairs.
    VideoFigures figures = record.figures;
    // The figures are a copy, so that an activity can be added here without touching the caller's
    // record.
    const TimelineSummary& activity = figures.activity ? *figures.activity : figures.activity.emplace();
    QJsonArray peaks;
    for (const double peak : activity.peaks)
        peaks.append(peak);
    QJsonArray runs;
    for (const int edge : activity.motionRuns.value_or(QVector<int>()))
        runs.append(edge);
    QJsonObject facts{{"record", record.version},
                      {"program", record.program},
                      {"video", video},
                      {"map", map},
                      {"result", record.result},
                      {"reason", record.reason.isEmpty() ? QJsonValue() : QJsonValue(record.reason)},
                      {"peaks", peaks},
                      {"seconds", activity.seconds},
                      {"motion_runs", activity.motionRuns ? QJsonValue(runs) : QJsonValue()}};
    // Settings that are not empty mark a shaped map: they bring in the area's figures here and its
    // facts below.
    const bool shaped = !record.settings.isEmpty();
    for (const Figure& figure : videoFigureTable()) {
        const FigureValue value = figure.ofVideo ? figure.ofVideo(figures) : FigureValue();
        const bool known = !std::holds_alternative<std::monostate>(value);
        if (keeps(figure, shaped) || ((figure.places & InRecordWhereKnown) && known))
            facts.insert(figure.name, recordValue(value));
    }
    QJsonArray shares;
    QJsonArray events;
    QJsonArray lightChanges;
    QVector<QJsonArray> zoneShares(timeline.zoneNames.size());
    QVector<QJsonArray> zoneEvents(timeline.zoneNames.size());
    for (const TimelineSecond& second : timeline.seconds) {
        shares.append(second.movingShare);
        events.append(second.newEvents);
        lightChanges.append(second.lightChanges);
        for (int zone = 0; zone < timeline.zoneNames.size(); ++zone) {
            // A second without a value for a zone gets a default one, so that each zone's lists
            // stay as long as the list of seconds, which the reader insists on.
            const ZoneSecond figures = zone < second.zones.size() ? second.zones[zone] : ZoneSecond();
            zoneShares[zone].append(figures.movingShare);
            zoneEvents[zone].append(figures.newEvents);
        }
    }
    QJsonObject seconds{{"duration", timeline.duration}, {"moving_share", shares}, {"new_events", events}};
    // Only what a run with the defaults lacks, so that its records stay as
    // they were.
    if (timeline.lightChangesTold)
        seconds.insert("light_changes", lightChanges);
    if (!timeline.zoneNames.isEmpty()) {
        QJsonArray zones;
        for (int zone = 0; zone < timeline.zoneNames.size(); ++zone)
            zones.append(QJsonObject{{"name", timeline.zoneNames[zone]},
                                     {"moving_share", zoneShares[zone]},
                                     {"new_events", zoneEvents[zone]}});
        seconds.insert("zones", zones);
    }
    if (shaped)
        insertAreaFacts(facts, record);
    if (!record.camera.isEmpty())
        facts.insert("camera", record.camera);
    if (!record.eventKeys.isEmpty())
        facts.insert("event_settings", eventKeysJson(record.eventKeys));
    // Compact JSON has no raw newline, even in a name that holds one, since strings escape it. So
    // the first newline always ends the facts.
    return QJsonDocument(facts).toJson(QJsonDocument::Compact) + '\n'
        + QJsonDocument(seconds).toJson(QJsonDocument::Compact) + '\n';
}

MapRecordRead decodeMapRecord(const QByteArray& bytes, bool withSeconds)
{
    const int endOfFacts = bytes.indexOf('\n');
    QJsonParseError error;
    const QJsonDocument factsDocument = QJsonDocument::fromJson(bytes.left(endOfFacts), &error);
    if (error.error != QJsonParseError::NoError || !factsDocument.isObject())
        return unreadable(QStringLiteral("its first line is no JSON object"));
    const QJsonObject facts = factsDocument.object();
    MapRecordRead read;
    MapRecord& record = read.record;
    record.version = facts.value("record").toInt(-1);
    // Checked before anything else is read, as the keys of another version may mean something
    // else. Such a record gets a status of its own, apart from unreadable.
    if (record.version != mapRecordVersion) {
        read.status = MapRecordRead::Status::OtherVersion;
        read.why = QStringLiteral("a record of version %1, not %2").arg(record.version).arg(mapRecordVersion);
        return read;
    }
    const QJsonObject video = facts.value("video").toObject();
    const QJsonObject map = facts.value("map").toObject();
    record.program = facts.value("program").toString();
    record.video = FilePath::fromText(video.value("path").toString());
    record.videoPath = recordedPath(video);
    // A missing size becomes -1, which the check for missing facts below refuses.
    record.videoSize = qint64(video.value("size").toDouble(-1));
    record.videoFingerprint = video.value("fingerprint").toString().toLatin1();
    record.format = map.value("format").toString();
    record.analysis = map.value("analysis").toInt(-1);
    record.mapSize = qint64(map.value("size").toDouble(-1));
    record.mapSha256 = map.value("sha256").toString().toLatin1();
    record.mapName = recordedName(map.value("name").toString(), map.value("name_base64"));
    qint64 mapModified = 0;
    if (readNanoseconds(map.value("modified_ns"), &mapModified))
        record.mapModifiedNs = mapModified;
    record.result = facts.value("result").toString();
    record.reason = facts.value("reason").toString();
    VideoFigures& figures = record.figures;
    TimelineSummary& activity = figures.activity.emplace();
    for (const Figure& figure : videoFigureTable()) {
        // Whether settings shaped the map is not asked here: the area's figures are read wherever
        // they are given, and stay unknown elsewhere.
        if (!figure.set || !(keeps(figure, true) || (figure.places & InRecordWhereKnown)))
            continue;
        // A value given must be of its kind, and read back as given: a whole
        // number beyond what its field holds is not.
        const QJsonValue given = facts.value(figure.name);
        const FigureValue value = figureFrom(figure.kind, given);
        if (!given.isUndefined() && !given.isNull() && std::holds_alternative<std::monostate>(value))
            return unreadable(QStringLiteral("its %1 is not of its kind").arg(QLatin1String(figure.name)));
        figure.set(figures, value);
        if (!std::holds_alternative<std::monostate>(value) && figure.ofVideo(figures) != value)
            return unreadable(QStringLiteral("its %1 is out of range").arg(QLatin1String(figure.name)));
    }
    // A start outside the years of a start is none.
    if (!figures.start.isEmpty() && !wallClockSeconds(figures.start))
        figures.start.clear();
    for (const QJsonValue& peak : facts.value("peaks").toArray())
        activity.peaks << (peak.isDouble() ? peak.toDouble() : -1);
    const QJsonValue seconds = facts.value("seconds");
    // Without the key the seconds follow from the duration: 12.3 gives 13. A value that is out of
    // range or not whole becomes -1 and fails in factsProblem().
    activity.seconds = seconds.isUndefined() ? int(std::ceil(activity.duration - 1e-6))
        : within(seconds.toDouble(), 0, longestTimeline + 1) ? seconds.toInt(-1) : -1;
    if (!readAreaFacts(facts, record))
        return unreadable(QStringLiteral("its zones are out of range"));
    // A name of no more than a line: a record's key that is not text names
    // no camera.
    record.camera = facts.value("camera").toString().left(maxCameraNameLength);
    record.camera.replace(QLatin1Char('\n'), QLatin1Char(' '));
    const QJsonValue eventSettings = facts.value("event_settings");
    // No key at all means default event keys, but a key that is no object, or whose values are
    // refused, makes the record unreadable.
    const std::optional<EventKeys> eventKeys =
        eventSettings.isUndefined() ? EventKeys() : eventSettings.isObject() ? eventKeysFromJson(eventSettings.toObject())
                                                                              : std::nullopt;
    if (!eventKeys)
        return unreadable(QStringLiteral("its event_settings is out of range"));
    record.eventKeys = *eventKeys;
    // Null or a missing key leaves the runs unset, that is unknown; an empty list says that there
    // were none.
    if (facts.value("motion_runs").isArray()) {
        QVector<int> runs;
        for (const QJsonValue& edge : facts.value("motion_runs").toArray())
            runs << (within(edge.toDouble(), 0, longestTimeline + 1) ? edge.toInt(-1) : -1);
        if (runs.size() % 2 != 0)
            return unreadable(QStringLiteral("its motion_runs is out of range"));
        activity.motionRuns = runs;
    }
    // A failed video's record has no map.
    const bool failed = record.result == QLatin1String("failed");
    // The last condition also stores the video's modification time, so it must stay even if the
    // test is rearranged. A failed video may lack the map's hash, but its map size must still be
    // given.
    if (record.video.isEmpty() || record.videoSize < 0 || record.mapSize < 0 || (record.mapSha256.isEmpty() && !failed)
        || (record.result != QLatin1String("done") && record.result != QLatin1String("partial") && !failed)
        || !readNanoseconds(video.value("modified_ns"), &record.videoModifiedNs))
        return unreadable(QStringLiteral("facts are missing from it"));
    // After all facts are read, as it compares them with each other: zones with the picture, runs
    // with the motion seconds.
    if (const QString problem = factsProblem(record); !problem.isEmpty())
        return unreadable(problem);

    if (withSeconds) {
        const QJsonDocument secondsDocument = QJsonDocument::fromJson(bytes.mid(endOfFacts + 1), &error);
        const QJsonObject seconds = secondsDocument.object();
        const QJsonArray shares = seconds.value("moving_share").toArray();
        const QJsonArray events = seconds.value("new_events").toArray();
        // The second line must agree with the first in the number of seconds and, to the last bit,
        // in the duration. Otherwise the figures and the seconds would not be of one run.
        if (endOfFacts < 0 || error.error != QJsonParseError::NoError || shares.size() != events.size()
            || shares.size() != activity.seconds || seconds.value("duration").toDouble() != activity.duration)
            return unreadable(QStringLiteral("its seconds cannot be read"));
        Timeline timeline;
        timeline.duration = activity.duration;
        timeline.seconds.resize(shares.size());
        const QJsonArray lightChanges = seconds.value("light_changes").toArray();
        // The key's presence alone tells that light changes were looked for, so a list of zeros
        // differs from no list.
        timeline.lightChangesTold = seconds.contains("light_changes");
        const QJsonArray zones = seconds.value("zones").toArray();
        for (const QJsonValue& zone : zones)
            timeline.zoneNames << zone.toObject().value("name").toString();
        QVector<QJsonArray> zoneShares;
        QVector<QJsonArray> zoneEvents;
        for (const QJsonValue& zone : zones) {
            zoneShares << zone.toObject().value("moving_share").toArray();
            zoneEvents << zone.toObject().value("new_events").toArray();
            // Equal lengths are needed here, because the loop below indexes each zone's lists by
            // second without asking again.
            if (zoneShares.last().size() != shares.size() || zoneEvents.last().size() != shares.size())
                return unreadable(QStringLiteral("its seconds cannot be read"));
        }
        // The default of -1 makes a value that is missing or no number fail, instead of counting
        // as 0. The same goes for counts, where a fraction fails too.
        const auto share = [](const QJsonValue& value) { return within(value.toDouble(-1), 0, 1); };
        const auto count = [](const QJsonValue& value) { return value.toInt(-1) >= 0; };
        for (int i = 0; i < shares.size(); ++i) {
            if (!share(shares[i]) || !count(events[i]) || (timeline.lightChangesTold && !count(lightChanges.at(i))))
                return unreadable(QStringLiteral("its seconds are out of range"));
            TimelineSecond& second = timeline.seconds[i];
            // Without light changes the list is empty, and at() then gives an undefined value that
            // reads as 0.
            second = TimelineSecond(i, shares[i].toDouble(), events[i].toInt(), lightChanges.at(i).toInt());
            for (int zone = 0; zone < zones.size(); ++zone) {
                if (!share(zoneShares[zone][i]) || !count(zoneEvents[zone][i]))
                    return unreadable(QStringLiteral("its seconds are out of range"));
                second.zones << ZoneSecond{zoneShares[zone][i].toDouble(), zoneEvents[zone][i].toInt()};
            }
        }
        record.timeline = timeline;
    }
    read.status = MapRecordRead::Status::Read;
    return read;
}

MapRecordRead readMapRecord(const FilePath& recordPath, bool withSeconds)
{
    // A link, a folder or nothing at all gives the default result, not an unreadable record with a
    // reason.
    if (inspectPath(recordPath.bytes(), FollowLinks::No).kind != PathKind::Regular)
        return MapRecordRead();
    QString why;
    if (withSeconds) {
        const std::optional<QByteArray> bytes = readWholeFile(recordPath.bytes(), largestMapRecord, &why);
        return bytes ? decodeMapRecord(*bytes, true) : unreadable(why);
    }
    std::optional<QByteArray> bytes = readFileBytes(recordPath.bytes(), 0, firstLineGuess);
    // A full guess without a newline means that the first line goes on, so it is read again from
    // the start. A shorter result without one is the whole file and needs no second read.
    if (bytes && !bytes->contains('\n') && bytes->size() == firstLineGuess)
        bytes = readFileBytes(recordPath.bytes(), 0, largestRecordFacts + 1);
    // The one byte beyond the limit in the second read is what tells a line that is too long from
    // one that just fits.
    if (!bytes)
        return unreadable(QStringLiteral("it cannot be read"));
    if (!bytes->contains('\n') && bytes->size() > largestRecordFacts)
        return unreadable(QStringLiteral("its first line is longer than %1").arg(byteSizeText(largestRecordFacts)));
    // The bytes may end in the middle of the second line, which does no harm as only the first is
    // parsed here.
    return decodeMapRecord(*bytes, false);
}
