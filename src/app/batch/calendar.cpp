/*
 * Sums, per camera and clock hour, the seconds of video and of motion in a set of videos.
 * clockSpan() turns a video's start and timeline into a half-open range of seconds; eachHour()
 * cuts such a range at the edges of the hours, and eachRun() does so for each run of motion.
 * archiveCalendar() hands both a lambda that adds the pieces to the hour's cell, which is created
 * on first use.
 */
#include "app/batch/calendar.h"

#include "app/batch/starttime.h"

#include <QDateTime>

#include <algorithm>

namespace {

constexpr qint64 hourSeconds = 3600;

// Rounds towards minus infinity, where plain division rounds towards zero: second -1 lies in hour
// -1, as -((1 + 3599) / 3600), and not in hour 0.
qint64 floorDiv(qint64 value, qint64 by)
{
    return value >= 0 ? value / by : -((-value + by - 1) / by);
}

// The seconds [begin, end) of the clock, spread over the hours they lie in.
template<typename Add>
void eachHour(qint64 begin, qint64 end, Add add)
{
    // The range from 3500 to 7300 adds 100 s to hour 0, 3600 s to hour 1 and 100 s to hour 2.
    while (begin < end) {
        const qint64 index = floorDiv(begin, hourSeconds);
        const qint64 upTo = std::min(end, (index + 1) * hourSeconds);
        add(index, int(upTo - begin));
        begin = upTo;
    }
}

// The runs of seconds with motion of a video whose seconds on the clock are
// [begin, end), spread over the hours they lie in.
template<typename Add>
void eachRun(const QVector<int>& runs, qint64 begin, qint64 end, Add add)
{
    for (int i = 0; i + 1 < runs.size(); i += 2) {
        const qint64 from = begin + runs[i];
        const qint64 to = std::min(end, begin + runs[i + 1]);
        eachHour(from, to, add);
    }
}

// The video's seconds on the clock: from its start for as many seconds as
// its timeline has.
bool clockSpan(const BatchItem& item, qint64* begin, qint64* end)
{
    if (!item.figures.activity || item.figures.start.isEmpty())
        return false;
    const std::optional<qint64> start = wallClockSeconds(item.figures.start);
    if (!start)
        return false;
    *begin = *start;
    *end = *start + std::max(1, item.figures.activity->seconds);
    // A timeline of 0 seconds was taken as one, so the range holds a second and the video counts
    // in an hour.
    return true;
}

} // namespace

QString cameraOf(const BatchItem& item)
{
    if (!item.camera.isEmpty())
        return item.camera;
    const QByteArray& relative = item.relativePath.bytes();
    const int slash = relative.indexOf('/');
    // A path without a folder gives -1 and falls under the name "".
    return slash > 0 ? FilePath(relative.left(slash)).display() : QString();
}

HourSpan hoursOf(const BatchItem& item)
{
    qint64 begin = 0;
    qint64 end = 0;
    if (!clockSpan(item, &begin, &end))
        return HourSpan();
    // end is exclusive: a video that ends at second 7200 has hour 1 as its last, not 2.
    return HourSpan{floorDiv(begin, hourSeconds), floorDiv(end - 1, hourSeconds)};
}

QVector<CameraCalendar> archiveCalendar(const QVector<BatchItem>& items)
{
    QMap<QString, CameraCalendar> cameras;
    for (const BatchItem& item : items) {
        qint64 begin = 0;
        qint64 end = 0;
        if (!clockSpan(item, &begin, &end))
            continue;
        const QString name = cameraOf(item);
        CameraCalendar& camera = cameras[name];
        camera.name = name;
        const std::optional<QVector<int>>& runs = item.figures.activity->motionRuns;
        eachHour(begin, end, [&](qint64 index, int seconds) {
            CalendarHour& cell = camera.hours[index];
            ++cell.videos;
            // A record without runs says nothing of its hours' motion.
            if (runs)
                cell.seconds += seconds;
        });
        if (!runs)
            continue;
        eachRun(*runs, begin, end, [&](qint64 index, int seconds) { camera.hours[index].motionSeconds += seconds; });
        for (const ZoneFigures& zone : item.figures.area.zones) {
            if (!zone.motionRuns)
                continue;
            if (!camera.zones.contains(zone.name))
                camera.zones << zone.name;
            eachHour(begin, end, [&](qint64 index, int seconds) { camera.hours[index].zones[zone.name].seconds += seconds; });
            eachRun(*zone.motionRuns, begin, end, [&](qint64 index, int seconds) {
                camera.hours[index].zones[zone.name].motionSeconds += seconds;
            });
        }
    }
    return cameras.values().toVector();
}

QString calendarHourText(qint64 hour)
{
    return QDateTime::fromSecsSinceEpoch(hour * hourSeconds, Qt::UTC).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
}
