/*
 * Free turns are counted under one mutex; take() sleeps until one is free or stop() was called,
 * and a Turn's deleter calls giveBack(), which wakes one waiter.
 */
#include "app/batch/learningturns.h"

#include <algorithm>

// With no turns at all, take() would wait until stop().
LearningTurns::LearningTurns(int turns)
    : free(std::max(1, turns))
{
}

LearningTurns::Turn LearningTurns::take()
{
    Turn turn;
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [this] { return stopped || free > 0; });
    if (stopped)
        return turn;
    --free;
    turn.turns.reset(this);
    return turn;
}

void LearningTurns::stop()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopped = true;
    }
    changed.notify_all();
}

void LearningTurns::giveBack()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        ++free;
    }
    changed.notify_one();
}
