#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>

// Turns of the videos of a run to learn their background: a video takes a
// turn before it starts and gives it back once its learning pictures are
// analysed, so that no more than so many models (100 bytes a pixel each)
// are held at once while the other videos only count. Videos that start
// together would otherwise all learn together.
class LearningTurns
{
public:
    explicit LearningTurns(int turns);

    // A turn, given back when it is destroyed or reset.
    class Turn
    {
    public:
        Turn() = default;
        explicit operator bool() const { return bool(turns); }
        void reset() { turns.reset(); }

    private:
        friend class LearningTurns;
        struct GiveBack
        {
            void operator()(LearningTurns* turns) const { turns->giveBack(); }
        };
        std::unique_ptr<LearningTurns, GiveBack> turns;
    };

    // Waits for a turn; an empty one once stop() was called.
    Turn take();
    // Wakes every waiting take(), and no turn is given any more.
    void stop();

private:
    void giveBack();

    std::mutex mutex;
    std::condition_variable changed;
    int free;
    bool stopped = false;
};
