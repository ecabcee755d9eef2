#pragma once

#include "analysis/analysissettings.h"
#include "background/backgroundlearner.h"

#include <QSize>

#include <memory>

// A job run the way the batch tool runs one, for the checks of damaged input
// to go through its paths as well as the window's: the batch tool's
// settings for one video with one decoder thread, so that a damaged stream
// decodes the same way every time, and models shared between the jobs that
// use them.
inline AnalysisSettings batchRunSettings()
{
    static const std::shared_ptr<SpareModels> spareModels = std::make_shared<SpareModels>();
    return batchSettings(ThreadPlan(), spareModels);
}

// The window's settings with no thumbnail, for the checks of a run's
// results: nothing is drawn while it runs, and with a second reading its
// pairs are counted ahead, as the batch tool counts them.
inline AnalysisSettings resultsOnlySettings()
{
    AnalysisSettings settings = windowSettings();
    settings.thumbnailSize = QSize();
    return settings;
}
