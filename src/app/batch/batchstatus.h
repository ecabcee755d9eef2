#pragma once

#include "app/batch/batchitem.h"

#include <vector>

// Exit statuses of the batch program. A run stopped by a signal ends with
// 128 + the signal's number: 130 for Ctrl-C, 143 for SIGTERM, 129 for SIGHUP.
enum BatchExitStatus {
    BatchAllMaps = 0,     // every video has its map, made now or before
    BatchSomeFailed = 1,  // a video failed, or the report, a clip or a folder could not be written
    BatchUsageError = 2,  // wrong usage, or a report that cannot be written where it was asked for
};

// The status of a run that got as far as its videos: stopSignal is the
// signal that stopped it, or 0.
int batchExitStatus(const std::vector<BatchItem>& items, bool reportWritten, int stopSignal);
