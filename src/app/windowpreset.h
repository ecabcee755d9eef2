#pragma once

#include "analysis/analysisjob.h"

#include <QSize>

// How the window analyses its videos, in one place; no widgets here, so
// that the batch program and the tests can compare against it.

// A 1280 x 720 thumbnail, a refresh every 300 pairs, the decoder's own
// threading, and 4 pictures read ahead (a few megabytes each) so that
// decoding goes on while a pair is analysed.
inline const AnalysisSettings windowJobSettings{QSize(1280, 720), 300, -1, 4};
// Videos that the window analyses at once.
constexpr int windowJobsAtOnce = 2;

// The settings of a list entry's job, made with its thumbnail size and
// refresh interval: the entry keeps the map and its icon, so the counts
// behind them are released once the job is finished.
inline AnalysisSettings windowEntrySettings(QSize thumbnailSize, int refreshInterval)
{
    AnalysisSettings settings = windowJobSettings;
    settings.thumbnailSize = thumbnailSize;
    settings.refreshInterval = refreshInterval;
    settings.releaseResultsAtEnd = true;
    return settings;
}
