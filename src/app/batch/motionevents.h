#pragma once

#include "app/batch/timeline.h"
#include "platform/filepath.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>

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
