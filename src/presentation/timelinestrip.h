#pragma once

#include <QImage>
#include <QVector>
#include <QtGlobal>

#include <optional>

// The strip drawn beside a map: as wide as the map (at most
// timelineMaxWidth) and timelineHeight high, the moving share over time
// with ticks at whole seconds, minutes or hours: of the video's time, or,
// with the recording's start, of the time of day, the date where it
// crosses midnight. Seconds with motion are marked under the bars,
// seconds with changes of light along the top.
constexpr int timelineMaxWidth = 1920;
constexpr int timelineHeight = 96;

// A plot of moving shares is scaled to its largest share, but never to
// less than this, so that a still video's noise does not fill the plot.
constexpr double timelineMinFullScale = 0.02;

struct StripSecond
{
    double movingShare = 0; // 0..1
    bool motion = false;    // a second that counts as one with motion
    bool lightChange = false;
};

struct TimelineStrip
{
    double duration = 0;          // seconds of video time, as the video states it
    QVector<StripSecond> seconds; // the i-th is [i, i + 1) of video time
    // The recording's start on the camera's clock, seconds from
    // 1970-01-01T00:00:00 of the same clock (no zone); none when unknown.
    std::optional<qint64> clockStart;
};

// Whatever the figures (a duration far shorter than the seconds, or none),
// the picture has the strip's size; without a positive duration or any
// seconds it is the background alone.
QImage renderTimelineStrip(const TimelineStrip& strip, int mapWidth);
