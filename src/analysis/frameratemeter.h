#pragma once

#include <QElapsedTimer>

#include <atomic>

// Counts the frame pairs analysed by all jobs together and turns the count
// into a frames-per-second figure once per reading.
class FrameRateMeter
{
public:
    FrameRateMeter();

    // One analysed pair; any thread. A single atomic increment.
    void addPair();
    // Frames per second since the previous reading (or since start-up), and
    // the start of the next interval. GUI thread only.
    float takeFramesPerSecond();

    // count / elapsed * 1000 in single precision; 0 when elapsed <= 0.
    static float framesPerSecond(int count, int elapsedMilliseconds);

private:
    QElapsedTimer clock;
    std::atomic<int> pairCount{0};
};

// The one meter of the process, started during static initialisation.
extern FrameRateMeter frameRateMeter;
