#include "app/batch/motionevents.h"

#include <algorithm>

QVector<MotionEvent> motionEvents(const Timeline& timeline, const EventRules& rules)
{
    const auto moved = [&rules](double share) { return share >= rules.motionShare; };
    // Runs of seconds with motion, joined across gaps of up to rules.gap.
    QVector<MotionEvent> events;
    for (const TimelineSecond& second : timeline.seconds) {
        if (!moved(second.movingShare))
            continue;
        if (events.isEmpty() || second.second - events.last().end > std::max(0, rules.gap)) {
            MotionEvent event;
            event.start = second.second;
            event.peakSecond = second.second;
            event.peakShare = second.movingShare;
            events << event;
        } else if (second.movingShare > events.last().peakShare) {
            events.last().peakSecond = second.second;
            events.last().peakShare = second.movingShare;
        }
        events.last().end = second.second + 1;
    }
    events.erase(std::remove_if(events.begin(), events.end(),
                                [&rules](const MotionEvent& event) { return event.end - event.start < rules.minimum; }),
                 events.end());
    for (int i = 0; i < events.size(); ++i) {
        MotionEvent& event = events[i];
        event.number = i + 1;
        for (int zone = 0; zone < timeline.zoneNames.size(); ++zone) {
            for (int second = event.start; second < event.end && second < timeline.seconds.size(); ++second) {
                const QVector<ZoneSecond>& zones = timeline.seconds[second].zones;
                if (zone < zones.size() && moved(zones[zone].movingShare)) {
                    event.zones << timeline.zoneNames[zone];
                    break;
                }
            }
        }
    }
    return events;
}
