#pragma once

// State of an analysis job. Done, Failed and Canceled are final; a job is
// active while its state is Processing or less.
enum JobState : int {
    Waiting = 0,
    Processing = 1,
    Done = 2,
    Failed = 3,
    Canceled = 4,
};

inline bool isFinalState(int state)
{
    return state > Processing;
}
