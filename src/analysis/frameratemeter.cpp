/*
 * Any thread adds to an atomic count; a reading swaps it for zero and restarts the clock, so each
 * pair enters one reading.
 */
#include "analysis/frameratemeter.h"

FrameRateMeter frameRateMeter;

FrameRateMeter::FrameRateMeter()
{
    clock.start();
}

void FrameRateMeter::addPair()
{
    pairCount.fetch_add(1);
}

float FrameRateMeter::takeFramesPerSecond()
{
    const int elapsed = static_cast<int>(clock.restart());
    const int count = pairCount.exchange(0);
    return framesPerSecond(count, elapsed);
}

float FrameRateMeter::framesPerSecond(int count, int elapsedMilliseconds)
{
    // Avoids a division by zero. 30 pairs in 500 ms give 60.
    if (elapsedMilliseconds <= 0)
        return 0.0f;
    return static_cast<float>(count) / static_cast<float>(elapsedMilliseconds) * 1000.0f;
}
