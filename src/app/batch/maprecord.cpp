#include "app/batch/maprecord.h"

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

constexpr qint64 fingerprintPart = 1 << 20;
// Enough for the first line of nearly every record: the rest is read only
// when it is longer.
constexpr qint64 firstLineGuess = 64 * 1024;

QJsonValue optionalSecond(const std::optional<int>& second)
{
    return second ? QJsonValue(*second) : QJsonValue();
}

std::optional<int> secondFrom(const QJsonValue& value)
{
    return value.isDouble() ? std::optional<int>(value.toInt()) : std::nullopt;
}

// Times in nanoseconds do not fit a JSON number exactly: they travel as
// decimal text.
QJsonValue nanoseconds(qint64 value)
{
    return QString::number(value);
}

bool readNanoseconds(const QJsonValue& value, qint64* result)
{
    bool ok = false;
    *result = value.toString().toLongLong(&ok);
    return ok;
}

void insertAreaFacts(QJsonObject& facts, const MapRecord& record)
{
    const AreaFigures& area = record.figures.area;
    facts.insert("settings", record.settings);
    facts.insert("mask", area.mask.isEmpty() ? QJsonValue() : QJsonValue(area.mask));
    facts.insert("ignored_share", area.ignoredShare);
    facts.insert("light_changes", area.lightChanges);
    if (!area.ignoredPicture.isEmpty())
        facts.insert("ignored_picture", QString::fromLatin1(area.ignoredPicture.toBase64()));
    QJsonArray zones;
    for (const ZoneFigures& zone : area.zones)
        zones.append(QJsonObject{{"name", zone.name},
                                 {"rect", QJsonArray{zone.rect.x, zone.rect.y, zone.rect.width, zone.rect.height}},
                                 {"motion_share", zone.motionShare},
                                 {"first_motion", optionalSecond(zone.firstMotion)},
                                 {"last_motion", optionalSecond(zone.lastMotion)},
                                 {"busiest_second", optionalSecond(zone.busiestSecond)},
                                 {"bursts", double(zone.bursts)}});
    if (!zones.isEmpty())
        facts.insert("zones", zones);
}

void readAreaFacts(const QJsonObject& facts, MapRecord& record)
{
    record.settings = facts.value("settings").toObject();
    AreaFigures& area = record.figures.area;
    area.mask = facts.value("mask").toString();
    area.ignoredShare = facts.value("ignored_share").toDouble();
    area.lightChanges = facts.value("light_changes").toInt();
    area.ignoredPicture = QByteArray::fromBase64(facts.value("ignored_picture").toString().toLatin1());
    for (const QJsonValue& value : facts.value("zones").toArray()) {
        const QJsonObject zone = value.toObject();
        const QJsonArray rect = zone.value("rect").toArray();
        ZoneFigures figures;
        figures.name = zone.value("name").toString();
        figures.rect = cv::Rect(rect.at(0).toInt(), rect.at(1).toInt(), rect.at(2).toInt(), rect.at(3).toInt());
        figures.motionShare = zone.value("motion_share").toDouble();
        figures.firstMotion = secondFrom(zone.value("first_motion"));
        figures.lastMotion = secondFrom(zone.value("last_motion"));
        figures.busiestSecond = secondFrom(zone.value("busiest_second"));
        figures.bursts = qint64(zone.value("bursts").toDouble());
        area.zones << figures;
    }
}

// The video's absolute path: its bytes where the record keeps them and they
// are those of its display form, else what that form names.
FilePath recordedPath(const QJsonObject& video)
{
    const QString shown = video.value("absolute_path").toString();
    const QByteArray::FromBase64Result kept = QByteArray::fromBase64Encoding(
        video.value("absolute_path_base64").toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (kept && !kept.decoded.isEmpty() && FilePath(kept.decoded).display() == shown)
        return FilePath(kept.decoded);
    return FilePath::fromText(shown);
}

MapRecordRead unreadable(const QString& why)
{
    MapRecordRead read;
    read.status = MapRecordRead::Status::Unreadable;
    read.why = why;
    return read;
}

} // namespace

FilePath mapRecordPath(const FilePath& mapPath)
{
    const QByteArray& map = mapPath.bytes();
    const int slash = map.lastIndexOf('/');
    return FilePath(map.left(slash + 1) + '.' + map.mid(slash + 1) + ".record");
}

QByteArray videoFingerprint(const FilePath& videoPath, qint64 size)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    const std::optional<QByteArray> head = readFileBytes(videoPath.bytes(), 0, std::min(size, fingerprintPart));
    if (!head)
        return QByteArray();
    hash.addData(*head);
    if (size > fingerprintPart) {
        const qint64 tailStart = std::max(fingerprintPart, size - fingerprintPart);
        const std::optional<QByteArray> tail = readFileBytes(videoPath.bytes(), tailStart, size - tailStart);
        if (!tail)
            return QByteArray();
        hash.addData(*tail);
    }
    hash.addData(QByteArray::number(size));
    return hash.result().toHex();
}

QByteArray encodeMapRecord(const MapRecord& record, const Timeline& timeline)
{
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
    const TimelineSummary activity = record.figures.activity.value_or(TimelineSummary());
    QJsonArray peaks;
    for (const double peak : activity.peaks)
        peaks.append(peak);
    QJsonArray runs;
    for (const int edge : activity.motionRuns.value_or(QVector<int>()))
        runs.append(edge);
    const QJsonObject facts{{"record", record.version},
                            {"program", record.program},
                            {"video", video},
                            {"map", map},
                            {"start", record.figures.start.isEmpty() ? QJsonValue() : QJsonValue(record.figures.start)},
                            {"result", record.result},
                            {"reason", record.reason.isEmpty() ? QJsonValue() : QJsonValue(record.reason)},
                            {"width", record.figures.width},
                            {"height", record.figures.height},
                            {"pairs", record.figures.pairs},
                            {"motion_share", record.figures.motionShare},
                            {"duration", activity.duration},
                            {"first_motion", optionalSecond(activity.firstMotion)},
                            {"last_motion", optionalSecond(activity.lastMotion)},
                            {"busiest_second", optionalSecond(activity.busiestSecond)},
                            {"motion_seconds", activity.motionSeconds},
                            {"mean_share", activity.meanShare},
                            {"peaks", peaks},
                            {"seconds", activity.seconds},
                            {"motion_runs", activity.motionRuns ? QJsonValue(runs) : QJsonValue()}};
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
    QJsonObject allFacts = facts;
    if (!record.settings.isEmpty())
        insertAreaFacts(allFacts, record);
    return QJsonDocument(allFacts).toJson(QJsonDocument::Compact) + '\n'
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
    record.videoSize = qint64(video.value("size").toDouble(-1));
    record.videoFingerprint = video.value("fingerprint").toString().toLatin1();
    record.format = map.value("format").toString();
    record.analysis = map.value("analysis").toInt(-1);
    record.mapSize = qint64(map.value("size").toDouble(-1));
    record.mapSha256 = map.value("sha256").toString().toLatin1();
    qint64 mapModified = 0;
    if (readNanoseconds(map.value("modified_ns"), &mapModified))
        record.mapModifiedNs = mapModified;
    VideoFigures& figures = record.figures;
    figures.start = facts.value("start").toString();
    record.result = facts.value("result").toString();
    record.reason = facts.value("reason").toString();
    figures.width = facts.value("width").toInt();
    figures.height = facts.value("height").toInt();
    figures.pairs = facts.value("pairs").toInt();
    figures.motionShare = facts.value("motion_share").toDouble();
    TimelineSummary& activity = figures.activity.emplace();
    activity.duration = facts.value("duration").toDouble();
    activity.firstMotion = secondFrom(facts.value("first_motion"));
    activity.lastMotion = secondFrom(facts.value("last_motion"));
    activity.busiestSecond = secondFrom(facts.value("busiest_second"));
    activity.motionSeconds = facts.value("motion_seconds").toInt();
    activity.meanShare = facts.value("mean_share").toDouble();
    for (const QJsonValue& peak : facts.value("peaks").toArray())
        activity.peaks << peak.toDouble();
    activity.seconds = facts.value("seconds").toInt(int(std::ceil(activity.duration)));
    readAreaFacts(facts, record);
    if (facts.value("motion_runs").isArray()) {
        QVector<int> runs;
        for (const QJsonValue& edge : facts.value("motion_runs").toArray())
            runs << edge.toInt();
        if (runs.size() % 2 == 0)
            activity.motionRuns = runs;
    }
    if (record.video.isEmpty() || record.videoSize < 0 || record.mapSize < 0 || record.mapSha256.isEmpty()
        || (record.result != QLatin1String("done") && record.result != QLatin1String("partial"))
        || !readNanoseconds(video.value("modified_ns"), &record.videoModifiedNs))
        return unreadable(QStringLiteral("facts are missing from it"));

    if (withSeconds) {
        const QJsonDocument secondsDocument = QJsonDocument::fromJson(bytes.mid(endOfFacts + 1), &error);
        const QJsonObject seconds = secondsDocument.object();
        const QJsonArray shares = seconds.value("moving_share").toArray();
        const QJsonArray events = seconds.value("new_events").toArray();
        if (endOfFacts < 0 || error.error != QJsonParseError::NoError || shares.size() != events.size())
            return unreadable(QStringLiteral("its seconds cannot be read"));
        Timeline timeline;
        timeline.duration = seconds.value("duration").toDouble();
        timeline.seconds.resize(shares.size());
        const QJsonArray lightChanges = seconds.value("light_changes").toArray();
        timeline.lightChangesTold = seconds.contains("light_changes");
        const QJsonArray zones = seconds.value("zones").toArray();
        for (const QJsonValue& zone : zones)
            timeline.zoneNames << zone.toObject().value("name").toString();
        for (int i = 0; i < shares.size(); ++i) {
            TimelineSecond& second = timeline.seconds[i];
            second = TimelineSecond(i, shares[i].toDouble(), events[i].toInt(), lightChanges.at(i).toInt());
            for (const QJsonValue& zone : zones) {
                const QJsonObject figures = zone.toObject();
                second.zones << ZoneSecond{figures.value("moving_share").toArray().at(i).toDouble(),
                                           figures.value("new_events").toArray().at(i).toInt()};
            }
        }
        record.timeline = timeline;
    }
    read.status = MapRecordRead::Status::Read;
    return read;
}

MapRecordRead readMapRecord(const FilePath& recordPath, bool withSeconds)
{
    if (inspectPath(recordPath.bytes(), FollowLinks::No).kind != PathKind::Regular)
        return MapRecordRead();
    std::optional<QByteArray> bytes = readFileBytes(recordPath.bytes(), 0, withSeconds ? -1 : firstLineGuess);
    if (bytes && !withSeconds && !bytes->contains('\n') && bytes->size() == firstLineGuess)
        bytes = readFileBytes(recordPath.bytes());
    if (!bytes)
        return unreadable(QStringLiteral("it cannot be read"));
    return decodeMapRecord(*bytes, withSeconds);
}
