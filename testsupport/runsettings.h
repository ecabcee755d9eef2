#pragma once

#include "analysis/threadplan.h"
#include "app/batch/batchjob.h"
#include "background/backgroundlearner.h"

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
