#pragma once

#include <QtGlobal>

// What one pair of consecutive pictures showed.
struct PairActivity
{
    double time = -1;        // seconds of the later picture from the video's start; negative when unknown
    qint64 movingPixels = 0; // pixels whose smoothed difference was above the threshold
    int newEvents = 0;       // motion events that started with this pair
};
