/*
 * Adds analysed pairs up into totals per second of video time, then derives a timeline and its
 * summary, CSV table and picture strip. TimelineBuilder holds the running state: its settings come
 * first, then the pairs through add(), and build() turns the totals into shares without changing
 * them. The free functions read a finished timeline, and one shared threshold test decides which
 * seconds have motion. At the end of the path both files are rendered in memory and handed to the
 * caller's writer.
 */
#include "app/batch/timeline.h"

#include "app/batch/reporttext.h"
#include "app/batch/starttime.h"

#include <QBuffer>

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

// Only for pairs that carry no time in a video that names no rate.
constexpr double assumedFrameRate = 25;

// A stated duration this far beyond the pictures, and more than twice
// their time, is the container's mistake.
constexpr double farBeyondPictures = 3600;

// Times this close below a whole second belong to it: 250 pairs of 1/25 s
// add up to a hair under 10 s, which is still the end of second 9.
constexpr double timeEpsilon = 1e-6;

int secondOf(double time)
{
    return std::max(0, int(std::floor(time + timeEpsilon)));
}

// The bound is inclusive: 1 moving pixel in 1000 is enough.
bool hasMotion(const TimelineSecond& second)
{
    return second.movingShare >= timelineMotionShare;
}

} // namespace

// A zero, negative or NaN rate gives way to the assumed one, so rate is positive wherever it
// divides. A negative pixel count becomes 0, for which build() leaves the shares at 0.
TimelineBuilder::TimelineBuilder(qint64 pixelsPerPicture, double frameRate)
    : pixelsPerPicture(std::max<qint64>(0, pixelsPerPicture))
    , rate(frameRate > 0 ? frameRate : assumedFrameRate)
{
}

// Called before the first pair, since add() sizes its tallies by these counts. Both lists run in
// parallel, one entry per zone.
void TimelineBuilder::setZones(const QStringList& names, const QVector<qint64>& countedPixels)
{
    zoneNames = names;
    zonePixels = countedPixels;
}

void TimelineBuilder::add(const PairActivity& pair)
{
    // A negative or NaN time, or one of longestTimeline and more, is replaced by the pair's place
    // in the count: at 25 pictures a second the third pair gets 3 / 25 = 0.12 s.
    const double time = pair.time >= 0 && pair.time < longestTimeline ? pair.time
                                                                       : std::min(double(pairs + 1) / rate, longestTimeline);
    // A quick map's pair covers the seconds since the pair before (the
    // first one, since the start): [previous, time), its own second at
    // least. Otherwise the pair is its later picture's second's.
    const double previous = pairs > 0 ? lastTime : 0;
    int first = secondOf(time);
    int last = first;
    // From 2.0 to 5.0 s, first is 2 and last is ceil(5.0) - 1 = 4, so second 5, which the pair
    // only touches, stays out. From 2.2 to 2.6 s both are 2.
    if (spread && previous < time) {
        first = secondOf(previous);
        last = std::max(first, int(std::ceil(time - timeEpsilon)) - 1);
    }
    ++pairs;
    // Kept from moving back, so that a picture out of order does not shorten the timeline or widen
    // the next pair's spread.
    lastTime = std::max(lastTime, time);
    if (last >= seconds.size())
        seconds.resize(last + 1);
    for (int second = first; second <= last; ++second) {
        // Summed as whole pixels and divided once, so that equal pairs give
        // exactly their own share. The events and light changes count once,
        // in the first second.
        const bool once = second == first;
        Totals& totals = seconds[second];
        totals.movingPixels += std::clamp<qint64>(pair.movingPixels, 0, pixelsPerPicture);
        totals.newEvents += once ? std::max(0, pair.newEvents) : 0;
        totals.lightChanges += once && pair.lightChange ? 1 : 0;
        // A spread pair counts in each second it covers, so the divisor there matches the pixels
        // added.
        ++totals.pairs;
        if (zonePixels.isEmpty())
            continue;
        totals.zoneMoving.resize(zonePixels.size());
        totals.zoneEvents.resize(zonePixels.size());
        for (int zone = 0; zone < zonePixels.size() && zone < int(pair.zones.size()); ++zone) {
            totals.zoneMoving[zone] += std::clamp<qint64>(pair.zones[zone].movingPixels, 0, zonePixels[zone]);
            totals.zoneEvents[zone] += once ? std::max(0, pair.zones[zone].newEvents) : 0;
        }
    }
}

Timeline TimelineBuilder::build(double videoDuration) const
{
    Timeline timeline;
    const double picturesEnd = lastTime + 1.0 / rate;
    // A partial video's duration is rightly longer than what was read, up
    // to a point.
    const bool fits = videoDuration > 0 && videoDuration <= longestTimeline
        && (pairs == 0
            || (videoDuration + timeEpsilon >= lastTime
                && (videoDuration <= 2 * picturesEnd || videoDuration <= picturesEnd + farBeyondPictures)));
    // With pictures ending at 10 s, a stated 3000 s is kept, being under 10 + 3600, while 4000 s
    // is beyond both limits and gives way to 10 s. Without pairs, nothing contradicts a stated
    // duration within longestTimeline.
    if (fits)
        timeline.duration = videoDuration;
    else if (pairs > 0)
        timeline.duration = std::min(picturesEnd, longestTimeline);
    // A duration of 10.04 s needs 11 entries; the epsilon keeps a hair over 10 s at 10. A last
    // pair at exactly 10 s falls in second 10, so the count then rises to 11.
    int count = std::max(0, int(std::ceil(timeline.duration - timeEpsilon)));
    if (pairs > 0)
        count = std::max(count, secondOf(lastTime) + 1);

    timeline.lightChangesTold = lightChangesTold;
    timeline.zoneNames = zoneNames;
    timeline.seconds.resize(count);
    for (int second = 0; second < count; ++second) {
        TimelineSecond& entry = timeline.seconds[second];
        entry.second = second;
        // Sized before the early continue, so that a second without pairs has its zones too, at
        // zero.
        entry.zones.resize(zonePixels.size());
        if (second >= seconds.size())
            continue;
        const Totals& totals = seconds[second];
        entry.newEvents = totals.newEvents;
        entry.lightChanges = totals.lightChanges;
        // Two pairs with 10 and 30 of 1000 pixels moving give 40 / (2 * 1000) = 0.02. The product
        // is taken in floating point, out of reach of integer overflow.
        if (totals.pairs > 0 && pixelsPerPicture > 0)
            entry.movingShare = double(totals.movingPixels) / (double(totals.pairs) * double(pixelsPerPicture));
        for (int zone = 0; zone < totals.zoneMoving.size(); ++zone) {
            entry.zones[zone].newEvents = totals.zoneEvents[zone];
            if (totals.pairs > 0 && zonePixels[zone] > 0)
                entry.zones[zone].movingShare =
                    double(totals.zoneMoving[zone]) / (double(totals.pairs) * double(zonePixels[zone]));
        }
    }
    return timeline;
}

std::optional<int> firstMotion(const Timeline& timeline)
{
    const auto found = std::find_if(timeline.seconds.begin(), timeline.seconds.end(), hasMotion);
    return found == timeline.seconds.end() ? std::nullopt : std::optional<int>(found->second);
}

std::optional<int> lastMotion(const Timeline& timeline)
{
    const auto found = std::find_if(timeline.seconds.rbegin(), timeline.seconds.rend(), hasMotion);
    return found == timeline.seconds.rend() ? std::nullopt : std::optional<int>(found->second);
}

std::optional<int> busiestSecond(const Timeline& timeline)
{
    std::optional<int> busiest;
    double largest = 0;
    for (const TimelineSecond& second : timeline.seconds) {
        // Strictly larger, so the earliest of equal seconds stays.
        if (hasMotion(second) && second.movingShare > largest) {
            largest = second.movingShare;
            busiest = second.second;
        }
    }
    return busiest;
}

// Zones and light changes are not carried over; a zone index past a second's list gives zeros, so
// no second is dropped.
Timeline zoneTimeline(const Timeline& timeline, int zone)
{
    Timeline part;
    part.duration = timeline.duration;
    part.seconds.reserve(timeline.seconds.size());
    for (const TimelineSecond& second : timeline.seconds) {
        const ZoneSecond figures = zone < second.zones.size() ? second.zones[zone] : ZoneSecond();
        part.seconds << TimelineSecond(second.second, figures.movingShare, figures.newEvents);
    }
    return part;
}

QVector<double> timelinePeaks(const Timeline& timeline, int maxPoints)
{
    const int count = timeline.seconds.size();
    const int points = std::min(count, std::max(0, maxPoints));
    QVector<double> peaks(points, 0.0);
    for (int second = 0; second < count; ++second) {
        // Five seconds on two points: seconds 0 to 2 give point 0, 3 and 4 give point 1. The
        // product is 64-bit because a long timeline times many points can pass the int range.
        const int point = int(qint64(second) * points / count);
        peaks[point] = std::max(peaks[point], timeline.seconds[second].movingShare);
    }
    return peaks;
}

TimelineSummary summariseTimeline(const Timeline& timeline)
{
    TimelineSummary summary;
    summary.duration = timeline.duration;
    summary.firstMotion = firstMotion(timeline);
    summary.lastMotion = lastMotion(timeline);
    summary.busiestSecond = busiestSecond(timeline);
    double total = 0;
    QVector<int> runs;
    for (const TimelineSecond& second : timeline.seconds) {
        total += second.movingShare;
        if (!hasMotion(second))
            continue;
        ++summary.motionSeconds;
        // The last value is the latest run's exclusive end: motion in seconds 3, 4, 5 and 9 gives
        // 3, 6, 9, 10.
        if (!runs.isEmpty() && runs.last() == second.second)
            runs.last() = second.second + 1;
        else
            runs << second.second << second.second + 1;
    }
    summary.seconds = timeline.seconds.size();
    // Set even when empty, which tells a video without motion from a record without runs.
    summary.motionRuns = runs;
    summary.meanShare = timeline.seconds.isEmpty() ? 0 : total / timeline.seconds.size();
    summary.peaks = timelinePeaks(timeline, timelineSummaryPoints);
    return summary;
}

QByteArray timelineCsv(const Timeline& timeline)
{
    QByteArray text = "second,moving_share,new_events";
    if (timeline.lightChangesTold)
        text += ",light_changes";
    // A record's zone names reach the header as they were written.
    for (const QString& name : timeline.zoneNames)
        text += ',' + csvField(QStringLiteral("zone:%1:moving_share").arg(name)).toUtf8() + ','
            + csvField(QStringLiteral("zone:%1:new_events").arg(name)).toUtf8();
    text += '\n';
    for (const TimelineSecond& second : timeline.seconds) {
        text += QByteArray::number(second.second) + ',' + QByteArray::number(second.movingShare, 'f', 6) + ','
            + QByteArray::number(second.newEvents);
        if (timeline.lightChangesTold)
            text += ',' + QByteArray::number(second.lightChanges);
        // Counted by the names, as the header is, so that each row has as many fields as the
        // header.
        for (int zone = 0; zone < timeline.zoneNames.size(); ++zone) {
            const ZoneSecond figures = zone < second.zones.size() ? second.zones[zone] : ZoneSecond();
            text += ',' + QByteArray::number(figures.movingShare, 'f', 6) + ',' + QByteArray::number(figures.newEvents);
        }
        text += '\n';
    }
    return text;
}

TimelineStrip timelineStrip(const Timeline& timeline, const QString& start)
{
    TimelineStrip strip;
    strip.duration = timeline.duration;
    strip.clockStart = wallClockSeconds(start);
    strip.seconds.reserve(timeline.seconds.size());
    for (const TimelineSecond& second : timeline.seconds)
        strip.seconds << StripSecond{second.movingShare, hasMotion(second), second.lightChanges > 0};
    return strip;
}

FilePath timelineCsvPath(const FilePath& mapPath)
{
    return mapPath.besideNamed(QByteArray(), timelineCsvSuffix);
}

FilePath timelinePngPath(const FilePath& mapPath)
{
    return mapPath.besideNamed(QByteArray(), timelinePngSuffix);
}

bool writeTimelineFiles(const FilePath& mapPath, const Timeline& timeline, int mapWidth, const QString& start,
                        const OutputWriter& write, QString* error)
{
    auto fail = [error](const FilePath& path, const QString& cause) {
        if (error)
            *error = QStringLiteral("%1: %2").arg(path.fileName().display(), cause);
        return false;
    };
    // Encoded before anything is written, so that a failure here leaves neither file written.
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!renderTimelineStrip(timelineStrip(timeline, start), mapWidth).save(&buffer, "PNG"))
        return fail(timelinePngPath(mapPath), QStringLiteral("cannot encode the picture"));
    QString cause;
    // The CSV goes first and the loop stops at the first failure, so a picture that cannot be
    // written fails after the CSV was handed over.
    for (const auto& [path, bytes] : {std::pair(timelineCsvPath(mapPath), timelineCsv(timeline)),
                                      std::pair(timelinePngPath(mapPath), png)}) {
        if (!write(path, bytes, &cause))
            return fail(path, cause);
    }
    return true;
}
