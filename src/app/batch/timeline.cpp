#include "app/batch/timeline.h"

#include "app/batch/starttime.h"

#include <QBuffer>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

// Only for pairs that carry no time in a video that names no rate.
constexpr double assumedFrameRate = 25;

// Times this close below a whole second belong to it: 250 pairs of 1/25 s
// add up to a hair under 10 s, which is still the end of second 9.
constexpr double timeEpsilon = 1e-6;

int secondOf(double time)
{
    return std::max(0, int(std::floor(time + timeEpsilon)));
}

bool hasMotion(const TimelineSecond& second)
{
    return second.movingShare >= timelineMotionShare;
}

} // namespace

TimelineBuilder::TimelineBuilder(qint64 pixelsPerPicture, double frameRate)
    : pixelsPerPicture(std::max<qint64>(0, pixelsPerPicture))
    , rate(frameRate > 0 ? frameRate : assumedFrameRate)
{
}

void TimelineBuilder::setZones(const QStringList& names, const QVector<qint64>& countedPixels)
{
    zoneNames = names;
    zonePixels = countedPixels;
}

void TimelineBuilder::add(const PairActivity& pair)
{
    const double time = pair.time >= 0 ? pair.time : double(pairs + 1) / rate;
    ++pairs;
    lastTime = std::max(lastTime, time);
    const int second = secondOf(time);
    if (second >= seconds.size())
        seconds.resize(second + 1);
    // Summed as whole pixels and divided once, so that equal pairs give
    // exactly their own share.
    Totals& totals = seconds[second];
    totals.movingPixels += std::clamp<qint64>(pair.movingPixels, 0, pixelsPerPicture);
    totals.newEvents += std::max(0, pair.newEvents);
    totals.lightChanges += pair.lightChange ? 1 : 0;
    ++totals.pairs;
    if (zonePixels.isEmpty())
        return;
    totals.zoneMoving.resize(zonePixels.size());
    totals.zoneEvents.resize(zonePixels.size());
    for (int zone = 0; zone < zonePixels.size() && zone < int(pair.zones.size()); ++zone) {
        totals.zoneMoving[zone] += std::clamp<qint64>(pair.zones[zone].movingPixels, 0, zonePixels[zone]);
        totals.zoneEvents[zone] += std::max(0, pair.zones[zone].newEvents);
    }
}

Timeline TimelineBuilder::build(double videoDuration) const
{
    Timeline timeline;
    if (videoDuration > 0)
        timeline.duration = videoDuration;
    else if (pairs > 0)
        timeline.duration = lastTime + 1.0 / rate;
    int count = std::max(0, int(std::ceil(timeline.duration - timeEpsilon)));
    if (pairs > 0)
        count = std::max(count, secondOf(lastTime) + 1);

    timeline.lightChangesTold = lightChangesTold;
    timeline.zoneNames = zoneNames;
    timeline.seconds.resize(count);
    for (int second = 0; second < count; ++second) {
        TimelineSecond& entry = timeline.seconds[second];
        entry.second = second;
        entry.zones.resize(zonePixels.size());
        if (second >= seconds.size())
            continue;
        const Totals& totals = seconds[second];
        entry.newEvents = totals.newEvents;
        entry.lightChanges = totals.lightChanges;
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
        if (hasMotion(second) && second.movingShare > largest) {
            largest = second.movingShare;
            busiest = second.second;
        }
    }
    return busiest;
}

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
        if (!runs.isEmpty() && runs.last() == second.second)
            runs.last() = second.second + 1;
        else
            runs << second.second << second.second + 1;
    }
    summary.seconds = timeline.seconds.size();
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
    for (const QString& name : timeline.zoneNames)
        text += ",zone:" + name.toUtf8() + ":moving_share,zone:" + name.toUtf8() + ":new_events";
    text += '\n';
    for (const TimelineSecond& second : timeline.seconds) {
        text += QByteArray::number(second.second) + ',' + QByteArray::number(second.movingShare, 'f', 6) + ','
            + QByteArray::number(second.newEvents);
        if (timeline.lightChangesTold)
            text += ',' + QByteArray::number(second.lightChanges);
        for (int zone = 0; zone < timeline.zoneNames.size(); ++zone) {
            const ZoneSecond figures = zone < second.zones.size() ? second.zones[zone] : ZoneSecond();
            text += ',' + QByteArray::number(figures.movingShare, 'f', 6) + ',' + QByteArray::number(figures.newEvents);
        }
        text += '\n';
    }
    return text;
}

namespace {

// Digits and the unit letters of the tick labels, 3 x 5 dots per glyph
// (one row of three bits per entry, the top row first). A font of our own,
// because the batch program has no font database to draw text with.
struct Glyph
{
    char character;
    unsigned char rows[5];
};

constexpr Glyph glyphs[] = {
    {'0', {7, 5, 5, 5, 7}}, {'1', {2, 6, 2, 2, 7}}, {'2', {7, 1, 7, 4, 7}}, {'3', {7, 1, 3, 1, 7}},
    {'4', {5, 5, 7, 1, 1}}, {'5', {7, 4, 7, 1, 7}}, {'6', {7, 4, 7, 5, 7}}, {'7', {7, 1, 2, 2, 2}},
    {'8', {7, 5, 7, 5, 7}}, {'9', {7, 5, 7, 1, 7}}, {'h', {4, 4, 7, 5, 5}}, {'m', {0, 0, 7, 7, 5}},
    {'s', {0, 3, 6, 1, 6}}, {':', {0, 2, 0, 2, 0}}, {'-', {0, 0, 7, 0, 0}},
};

constexpr int dotSize = 2;
constexpr int glyphAdvance = 4 * dotSize;

int textWidth(const QString& text)
{
    return text.isEmpty() ? 0 : text.size() * glyphAdvance - dotSize;
}

void drawText(QPainter& painter, int x, int y, const QString& text, const QColor& color)
{
    for (const QChar c : text) {
        for (const Glyph& glyph : glyphs) {
            if (glyph.character != c.toLatin1())
                continue;
            for (int row = 0; row < 5; ++row)
                for (int column = 0; column < 3; ++column)
                    if (glyph.rows[row] & (4 >> column))
                        painter.fillRect(x + column * dotSize, y + row * dotSize, dotSize, dotSize, color);
        }
        x += glyphAdvance;
    }
}

// "30s", "5m", "1h", "1h30", "2m15".
QString tickLabel(qint64 time)
{
    const qint64 hours = time / 3600;
    const qint64 minutes = time / 60 % 60;
    const qint64 seconds = time % 60;
    if (time < 60)
        return QStringLiteral("%1s").arg(time);
    if (hours == 0)
        return seconds == 0 ? QStringLiteral("%1m").arg(minutes)
                            : QStringLiteral("%1m%2").arg(minutes).arg(seconds, 2, 10, QLatin1Char('0'));
    return minutes == 0 ? QStringLiteral("%1h").arg(hours)
                        : QStringLiteral("%1h%2").arg(hours).arg(minutes, 2, 10, QLatin1Char('0'));
}

// The time of day at a tick, "08:30" ("08:30:15" between minutes), and
// the date, "05-02", at midnight.
QString clockTickLabel(qint64 clockSeconds, qint64 step)
{
    const QString text = wallClockText(clockSeconds);
    if (clockSeconds % 86400 == 0)
        return text.mid(5, 5);
    return step % 60 == 0 ? text.mid(11, 5) : text.mid(11, 8);
}

// The shortest step between ticks that leaves room for labels of up to
// labelGlyphs characters.
qint64 tickStep(double duration, int width, int labelGlyphs)
{
    static const qint64 steps[] = {1,    2,    5,    10,   15,    30,    60,    120,   300,  600,
                                   900,  1800, 3600, 7200, 10800, 21600, 43200, 86400, 172800};
    const double minimumGap = std::max(56, labelGlyphs * glyphAdvance + 2 * glyphAdvance);
    for (const qint64 step : steps) {
        if (double(step) * width / duration >= minimumGap)
            return step;
    }
    return 0;
}

const QColor background(0x1d, 0x1f, 0x27);
const QColor gridColor(0x3b, 0x3e, 0x4c);
const QColor barColor(0xf2, 0xa5, 0x3a);
const QColor motionColor(0xff, 0x55, 0x44);
const QColor labelColor(0xc9, 0xcc, 0xd6);
const QColor lightChangeColor(0x6c, 0xb6, 0xff);

constexpr int plotHeight = 78;  // bars from the top down to this row
constexpr int bandTop = 80;     // a mark under every column with motion
constexpr int bandHeight = 3;
constexpr int labelTop = 85;
constexpr int lightMarkHeight = 3; // along the top, over the bars

} // namespace

QImage renderTimeline(const Timeline& timeline, int mapWidth, const QString& start)
{
    const int width = mapWidth > 0 ? std::min(mapWidth, timelineMaxWidth) : timelineMaxWidth;
    QImage strip(width, timelineHeight, QImage::Format_RGB32);
    strip.fill(background);
    if (timeline.duration <= 0 || timeline.seconds.isEmpty())
        return strip;

    // The largest share of the seconds under each column, so that a
    // second of motion in a day-long video keeps a column of its own.
    QVector<double> columnShare(width, 0.0);
    QVector<bool> columnLightChange(width, false);
    const double duration = timeline.duration;
    for (const TimelineSecond& second : timeline.seconds) {
        const int first = std::min(width - 1, int(std::floor(double(second.second) * width / duration)));
        const double end = std::min(double(second.second + 1), duration) * width / duration;
        const int last = std::clamp(int(std::ceil(end)) - 1, first, width - 1);
        for (int x = first; x <= last; ++x) {
            columnShare[x] = std::max(columnShare[x], second.movingShare);
            columnLightChange[x] = columnLightChange[x] || second.lightChanges > 0;
        }
    }
    // Against the video's own peak, but no less than 2 %, so that a still
    // video's noise stays flat rather than filling the strip.
    const double fullScale = std::max(timelineMinFullScale, *std::max_element(columnShare.begin(), columnShare.end()));

    QPainter painter(&strip);
    // With a start, the ticks fall on whole steps of the camera's clock and
    // say the time of day; otherwise the time into the video.
    const std::optional<qint64> clock = wallClockSeconds(start);
    const qint64 step = tickStep(timeline.duration, width, clock ? 8 : 5);
    const qint64 firstTick = !clock || step <= 0 ? step : step - ((*clock % step) + step) % step;
    // The first label sits at the left edge: ticks too near it go without.
    const QString firstLabel = clock ? wallClockText(*clock).mid(11, 8) : QStringLiteral("0s");
    for (qint64 tick = std::max<qint64>(firstTick, 1); step > 0 && tick < timeline.duration; tick += step) {
        const int x = int(std::lround(double(tick) * width / duration));
        painter.fillRect(x, 0, 1, bandTop + bandHeight + 2, gridColor);
        const QString label = clock ? clockTickLabel(*clock + tick, step) : tickLabel(tick);
        const int labelX = std::clamp(x - textWidth(label) / 2, 0, width - textWidth(label));
        if (labelX >= textWidth(firstLabel) + glyphAdvance)
            drawText(painter, labelX, labelTop, label, labelColor);
    }
    drawText(painter, 0, labelTop, firstLabel, labelColor);

    for (int x = 0; x < width; ++x) {
        // Noise below the share that counts as motion may round away; motion
        // keeps at least a line.
        const double share = columnShare[x];
        const bool motion = share >= timelineMotionShare;
        const int height = std::max(motion ? 1 : 0, int(std::lround(share / fullScale * plotHeight)));
        if (height > 0)
            painter.fillRect(x, plotHeight - height, 1, height, barColor);
        if (motion)
            painter.fillRect(x, bandTop, 1, bandHeight, motionColor);
        if (columnLightChange[x])
            painter.fillRect(x, 0, 1, lightMarkHeight, lightChangeColor);
    }
    return strip;
}

FilePath timelineCsvPath(const FilePath& mapPath)
{
    return mapPath.withSuffix(timelineCsvSuffix);
}

FilePath timelinePngPath(const FilePath& mapPath)
{
    return mapPath.withSuffix(timelinePngSuffix);
}

bool writeTimelineFiles(const FilePath& mapPath, const Timeline& timeline, int mapWidth, const QString& start,
                        const OutputWriter& write, QString* error)
{
    auto fail = [error](const FilePath& path, const QString& cause) {
        if (error)
            *error = QStringLiteral("%1: %2").arg(path.fileName().display(), cause);
        return false;
    };
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!renderTimeline(timeline, mapWidth, start).save(&buffer, "PNG"))
        return fail(timelinePngPath(mapPath), QStringLiteral("cannot encode the picture"));
    QString cause;
    for (const auto& [path, bytes] : {std::pair(timelineCsvPath(mapPath), timelineCsv(timeline)),
                                      std::pair(timelinePngPath(mapPath), png)}) {
        if (!write(path, bytes, &cause))
            return fail(path, cause);
    }
    return true;
}
