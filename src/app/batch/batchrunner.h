#pragma once

struct BatchOptions;

// Exit statuses of the batch program. A run stopped by a signal ends with
// 128 + the signal's number: 130 for Ctrl-C, 143 for SIGTERM, 129 for SIGHUP.
enum BatchExitStatus {
    BatchAllMaps = 0,     // every video has its map, made now or before
    BatchSomeFailed = 1,  // a video failed, or the report or folder could not be written
    BatchUsageError = 2,
};

// Makes the maps that the options ask for, with progress and a summary on
// standard error, and returns the exit status. Catches SIGINT, SIGTERM and
// SIGHUP for its whole length (see stopsignals.h).
int runBatch(const BatchOptions& options);
