#pragma once

#include "analysis/countingarea.h"
#include "analysis/threadplan.h"

#include <QSize>
#include <QString>
#include <QtGlobal>

#include <functional>
#include <memory>
#include <optional>

class SpareModels;

// How a job runs, fixed when it is made. Each program has its preset
// (windowSettings(), batchSettings()); tests, benchmarks and the fuzz target
// take one and change what they look at. However the pictures are read and
// the background learned, a video gives the same map.
struct AnalysisSettings
{
    QSize thumbnailSize;      // empty: no thumbnail is drawn
    int refreshInterval = 1;  // pairs between two periodic refreshes; 1 or more
    // Decoder threads of the reader: 1 or more, or 0 to let the library
    // choose a number for the processor.
    int decoderThreads = 1;
    // Pictures decoded ahead on a thread of their own while a pair is
    // analysed; 1 or more.
    int readAheadPictures = defaultReadAheadPictures;
    // Map from the video's key pictures alone, many times faster, where
    // they suit it (analysis/quickreading.h): a quick map, which misses
    // motion that begins and ends between two key pictures. Other videos
    // are read in full, with why in AnalysisJob::quickFallback().
    bool quick = false;
    // Fail a file that is a still picture rather than a video.
    bool refuseStillPictures = false;
    // Releases the counts and the background once the final map is made,
    // for a front end that needs only the map afterwards.
    bool releaseResultsAtEnd = false;
    // Learn the background from a second reading of the file, on a thread
    // of its own, instead of in between the pairs (see BackgroundLearner):
    // the background is then known only at the end, and the refreshes
    // before it show none. For a front end that shows only the final map.
    bool learnFromSecondReading = false;
    // With learnFromSecondReading, a video whose whole background model
    // takes no more than this many bytes learns in between all the same:
    // for a machine without cores to spare for the second reading. 0: none
    // does.
    qint64 learnInBetweenUpTo = 0;
    // Where the background models are taken from and left, for the next
    // jobs, whether learned from a second reading or in between; none: each
    // job makes its own.
    std::shared_ptr<SpareModels> spareModels = nullptr;
    // The smoothed brightness difference a pixel of a pair must exceed to
    // count as moving, 1 to 255.
    int motionThreshold = defaultMotionThreshold;
    // Above 0: a pair in which at least this share of the counted pixels
    // moved is taken as a change of light, not motion. It counts nothing
    // and leaves every pixel's still pairs growing, as a still pair does.
    double lightChangeShare = 0;
    // Called once, in the run's thread, when the pictures' size is known.
    // None from it, with *why, where the pictures cannot take the area asked
    // for (a rectangle outside them): the run fails with that reason. No
    // function: every pixel counts, no zones.
    std::function<std::optional<CountingArea>(int rows, int cols, QString* why)> countingArea = nullptr;
};

// Videos that the window analyses at once.
constexpr int windowJobsAtOnce = 2;

// How the window analyses a video: a 1280 x 720 thumbnail refreshed every
// 300 pairs, the counts shown as they grow and the background learned in
// between the pairs, one decoder thread.
AnalysisSettings windowSettings();

// How the batch tool analyses one video of a run: the decoder threads,
// read-ahead and way of learning of the run's plan (threads), and the
// background models that its videos pass on to each other.
AnalysisSettings batchSettings(const ThreadPlan& threads, std::shared_ptr<SpareModels> spareModels);
