#include "analysis/analysissettings.h"

#include <limits>
#include <utility>

AnalysisSettings windowSettings()
{
    AnalysisSettings settings;
    settings.thumbnailSize = QSize(1280, 720);
    settings.refreshInterval = 300;
    // The library's own default; the window's budget plans its jobs with it.
    settings.decoderThreads = 1;
    // A few megabytes each, so that decoding goes on while a pair is analysed.
    settings.readAheadPictures = defaultReadAheadPictures;
    return settings;
}

AnalysisSettings batchSettings(const ThreadPlan& threads, std::shared_ptr<SpareModels> spareModels)
{
    AnalysisSettings settings;
    // Only the final map is saved, so the periodic refreshes (a full map
    // render each) are left out; the background snapshots, which decide the
    // map, do not depend on the interval.
    settings.refreshInterval = std::numeric_limits<int>::max();
    // The run's plan for the memory it may take.
    settings.decoderThreads = threads.decoderThreads;
    settings.readAheadPictures = threads.readAheadPictures;
    settings.refuseStillPictures = true;
    // Decoding goes on while the background is learned, where there are
    // cores for it; only the final map is made.
    settings.learnFromSecondReading = true;
    settings.learnInBetweenUpTo = threads.secondReadingForSmallModels ? 0 : largestModelLearnedInBetween;
    settings.spareModels = std::move(spareModels);
    return settings;
}
