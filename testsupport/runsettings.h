#pragma once

#include "analysis/analysisjob.h"
#include "background/backgroundlearner.h"

#include <limits>
#include <memory>

// A job run the way the batch tool runs one, for the checks of damaged input
// to go through its paths as well as the window's: the background learned
// from a second reading of the file (whatever the video's size), the pairs
// counted ahead on counting threads (there is no thumbnail), the pictures
// that the decoder holds back taken at the end, still pictures refused, each
// pair's activity handed on, and the models shared between the jobs that use
// these settings.
inline AnalysisSettings batchRunSettings()
{
    static const std::shared_ptr<SpareModels> spareModels = std::make_shared<SpareModels>();
    AnalysisSettings settings;
    settings.refreshInterval = std::numeric_limits<int>::max();
    settings.readAheadFrames = 4;
    settings.drainAtEnd = true;
    settings.refuseStillPictures = true;
    settings.recordActivity = true;
    settings.learnAlongside = true;
    settings.learnInBetweenUpTo = 0;
    settings.spareModels = spareModels;
    return settings;
}
