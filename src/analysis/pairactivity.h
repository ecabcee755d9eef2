#pragma once

#include <QtGlobal>

#include <vector>

// What one pair showed inside one zone of the counting area.
struct ZoneActivity
{
    qint64 movingPixels = 0; // counted pixels of the zone that moved
    int newEvents = 0;       // motion events that started in the zone
};

// What one pair of consecutive pictures showed.
struct PairActivity
{
    PairActivity() = default;
    PairActivity(double time, qint64 movingPixels, int newEvents)
        : time(time)
        , movingPixels(movingPixels)
        , newEvents(newEvents)
    {
    }

    double time = -1;        // seconds of the later picture from the video's start; negative when unknown
    qint64 movingPixels = 0; // pixels whose smoothed difference was above the threshold
    int newEvents = 0;       // motion events that started with this pair
    // Taken as a change of light (AnalysisSettings::lightChangeShare): it
    // counted nothing, movingPixels and newEvents are 0.
    bool lightChange = false;
    // One per zone of the counting area, in its order; empty without zones.
    std::vector<ZoneActivity> zones;
};
