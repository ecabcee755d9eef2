#pragma once

#include <QtGlobal>

// State of an analysis job, stored as a 32-bit integer. Done, Failed and
// Canceled are final; a job is active while its state is Processing or less.
// A value outside the named ones shows as "unknown".
enum class JobState : qint32 {
    Waiting = 0,
    Processing = 1,
    Done = 2,
    Failed = 3,
    Canceled = 4,
};

inline bool isFinalState(JobState state)
{
    return state > JobState::Processing;
}
