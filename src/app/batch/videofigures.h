#pragma once

#include "app/batch/countingareaoptions.h"
#include "app/batch/motionevents.h"
#include "app/batch/timeline.h"

#include <QString>

#include <optional>

// What was found in one video: held by its item while a run reports it and
// by its map's record between runs (maprecord.h), so that a video skipped
// with its record reports what the run that mapped it found. Every report
// and the record give them through one table (figuretable.h).
struct VideoFigures
{
    int width = 0;              // frame size; 0 when unknown
    int height = 0;
    int pairs = -1;             // pairs analysed; -1 when never analysed
    double motionShare = -1;    // share of the counted pixels with motion; -1 when unknown
    std::optional<TimelineSummary> activity; // from its timeline; none when never analysed
    QString start;              // when the recording began, wall-clock (starttime.h); empty when unknown
    AreaFigures area;           // over the counted pixels and per zone, once analysed
    // A quick map's (--quick): the seconds between the key pictures it was
    // made from, the resolution of its timeline; 0 for a map of every picture.
    double quick = 0;
    // Derived for the reports from the seconds of the map's record by the
    // run's rules (deriveRecordedFigures()); none when unknown.
    std::optional<QVector<MotionEvent>> events;
};
