/*
 * Turns a timeline's seconds into numbered motion events, and carries the settings that steer this
 * between text, JSON and rules. Settings are read by readEventKey() or eventKeysFromJson() into
 * EventKeys, whose unset keys fall through to the rules below when over() merges them.
 * motionEvents() then applies the resulting EventRules. Shares are fractions throughout, and
 * become percentages only in text.
 */
#include "app/batch/motionevents.h"

#include "app/batch/reporttext.h"

#include <QJsonValue>

#include <algorithm>
#include <cmath>

QVector<MotionEvent> motionEvents(const Timeline& timeline, const EventRules& rules)
{
    const auto moved = [&rules](double share) { return share >= rules.motionShare; };
    // Runs of seconds with motion, joined across gaps of up to rules.gap.
    QVector<MotionEvent> events;
    for (const TimelineSecond& second : timeline.seconds) {
        if (!moved(second.movingShare))
            continue;
        // The end is exclusive, so the difference is the number of still seconds between. With a
        // gap of 2, motion in second 5 ends at 6: motion in second 8 joins it, in second 9 it
        // starts a new event.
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
    // Short events go before the numbering, so that numbers run without holes. The length includes
    // joined gaps: motion in seconds 5 and 8 alone lasts 4.
    events.erase(std::remove_if(events.begin(), events.end(),
                                [&rules](const MotionEvent& event) { return event.end - event.start < rules.minimum; }),
                 events.end());
    for (int i = 0; i < events.size(); ++i) {
        MotionEvent& event = events[i];
        event.number = i + 1;
        for (int zone = 0; zone < timeline.zoneNames.size(); ++zone) {
            // The event's seconds serve as indices here, so the timeline must hold each second at
            // its own index.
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

EventRules EventKeys::over(const EventRules& below) const
{
    // An optional tells unset from zero: a gap given as 0 replaces the one below.
    EventRules rules = below;
    rules.gap = gap.value_or(below.gap);
    rules.minimum = minimum.value_or(below.minimum);
    rules.motionShare = share.value_or(below.motionShare);
    return rules;
}

QStringList eventKeyNames()
{
    return {QStringLiteral("event-gap"), QStringLiteral("event-min"), QStringLiteral("event-share")};
}

bool readEventKey(const QString& name, const QString& value, EventKeys* keys, QString* error)
{
    int whole = 0;
    double share = 0;
    if (name == QLatin1String("event-gap")) {
        if (!readWholeNumber(name, value, 0, maxEventSeconds, &whole, error))
            return false;
        keys->gap = whole;
    } else if (name == QLatin1String("event-min")) {
        if (!readWholeNumber(name, value, 1, maxEventSeconds, &whole, error))
            return false;
        keys->minimum = whole;
    } else {
        // Any name but the two above is read as the share, so callers pass only names from
        // eventKeyNames(). A refused value leaves keys untouched.
        if (!readPercentage(name, value, &share, error))
            return false;
        keys->share = share;
    }
    return true;
}

QString eventKeyText(const QString& name, const EventRules& rules)
{
    if (name == QLatin1String("event-gap"))
        return QString::number(rules.gap);
    if (name == QLatin1String("event-min"))
        return QString::number(rules.minimum);
    // Fifteen digits hide the rounding of the product: 0.07 * 100 is slightly above 7 in binary,
    // yet gives "7%".
    return QString::number(rules.motionShare * 100, 'g', 15) + QLatin1Char('%');
}

QJsonObject eventKeysJson(const EventKeys& keys)
{
    QJsonObject object;
    if (keys.gap)
        object.insert(QStringLiteral("event-gap"), *keys.gap);
    if (keys.minimum)
        object.insert(QStringLiteral("event-min"), *keys.minimum);
    if (keys.share)
        object.insert(QStringLiteral("event-share"), *keys.share);
    return object;
}

std::optional<EventKeys> eventKeysFromJson(const QJsonObject& object)
{
    EventKeys keys;
    for (auto at = object.begin(); at != object.end(); ++at) {
        const double value = at.value().toDouble(-1);
        if (!at.value().isDouble())
            return std::nullopt;
        if (at.key() == QLatin1String("event-gap") || at.key() == QLatin1String("event-min")) {
            const int low = at.key() == QLatin1String("event-gap") ? 0 : 1;
            // JSON numbers arrive as doubles, so 4.5 has to be refused here, and the range is
            // checked before the cast to int. A gap may be 0, a minimum starts at 1.
            if (!(value >= low && value <= maxEventSeconds) || value != std::floor(value))
                return std::nullopt;
            (at.key() == QLatin1String("event-gap") ? keys.gap : keys.minimum) = int(value);
        } else if (at.key() == QLatin1String("event-share")) {
            // A share of 0 would make every second count as motion. The value is a fraction, so 1
            // is the whole picture.
            if (!(value > 0) || value > 1)
                return std::nullopt;
            keys.share = value;
        }
    }
    return keys;
}
