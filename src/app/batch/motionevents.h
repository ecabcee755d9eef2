#pragma once

#include "app/batch/timeline.h"
#include "platform/filepath.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QVector>

#include <optional>

// Motion events: the moments of a video that a user would watch, found in
// its activity per second. Always derived from the seconds that a map's
// record keeps, never kept themselves, so that other rules need no
// decoding and every run, re-run and --report-only gives the same events.

// Seconds without motion that still join the runs on either side into one
// event: a person who stops for a moment stays one event.
constexpr int defaultEventGap = 2;
// Seconds that an event lasts at least, its joined gaps included: every
// run by default, the share already keeping the camera's noise out.
constexpr int defaultEventMinimum = 1;
constexpr int maxEventSeconds = 86400;
// Seconds of video that an event's clip (--clips, eventclips.h) holds
// before its start and after its end, so that it shows what led to the
// motion and how it ended.
constexpr int defaultClipMargin = 2;
constexpr int maxClipMargin = 3600;

struct EventRules
{
    double motionShare = timelineMotionShare; // a second has motion from this share of the pixels
    int gap = defaultEventGap;
    int minimum = defaultEventMinimum;
};

// The event settings that the command line or a camera's settings file
// (settingsfiles.h) gives; a key left unset takes the one below it, the
// command line's or the default.
struct EventKeys
{
    std::optional<int> gap;      // --event-gap
    std::optional<int> minimum;  // --event-min
    std::optional<double> share; // --event-share, as a share

    EventRules over(const EventRules& below) const;
    bool isEmpty() const { return !gap && !minimum && !share; }
    bool operator==(const EventKeys& other) const
    {
        return gap == other.gap && minimum == other.minimum && share == other.share;
    }
    bool operator!=(const EventKeys& other) const { return !(*this == other); }
};

// "event-gap", "event-min" and "event-share": the options and the keys of
// a settings file.
QStringList eventKeyNames();
// The value of one of them, read into its key of keys; false and *error,
// naming the option, for a value out of its range.
bool readEventKey(const QString& name, const QString& value, EventKeys* keys, QString* error);
// The value of one of them in rules as a settings file gives it ("2",
// "0.1%").
QString eventKeyText(const QString& name, const EventRules& rules);
// The keys as a record keeps them, those given ({"event-gap": 4}); back,
// none where a value is not of its kind or out of its range.
QJsonObject eventKeysJson(const EventKeys& keys);
std::optional<EventKeys> eventKeysFromJson(const QJsonObject& object);

struct MotionEvent
{
    int number = 0;          // 1, 2, ... in the video's order
    int start = 0;           // its first second
    int end = 0;             // the second after its last
    int peakSecond = 0;      // the one with the largest share, the earliest of equals
    double peakShare = 0;
    QStringList zones;       // those with motion in any of its seconds, in the zones' order
    // With --clips (eventclips.h): its clip, cut now or kept, or why it
    // could not be made.
    FilePath clip;
    QString clipProblem;
};

// The events of a timeline by the rules.
QVector<MotionEvent> motionEvents(const Timeline& timeline, const EventRules& rules);
