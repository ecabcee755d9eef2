#pragma once

#include "app/batch/batchstatus.h"

struct BatchOptions;

// Makes the maps that the options ask for, with progress and a summary on
// standard error, and returns the exit status (batchstatus.h). Catches
// SIGINT, SIGTERM and SIGHUP for its whole length (see stopsignals.h).
// --report-only is the other front end, reportonly.h.
int runBatch(const BatchOptions& options);
