#pragma once

#include <QtGlobal>

class QThreadPool;

// The window under an address-space limit (RLIMIT_AS, as `ulimit -v` and
// schedulers set it): its work is sized to the space there is, as the batch
// program's is, so that a video that does not fit fails with "out of
// memory" instead of taking the window with it. Without a limit nothing
// changes.
struct WindowBudget
{
    bool limited = false;
    int jobsAtOnce = 2;      // videos analysed at once
    int parallelThreads = 0; // threads of the analysis's loops; 0: as they are
};

// What the window keeps for itself beyond its jobs' share: its backing
// store, the icons' scaled copies and the threads that scale and convert
// them.
constexpr qint64 windowOwnAddressSpace = 96ll << 20;

// The budget for jobsAtOnce videos at once with left bytes of address space
// still to be had (negative: no limit), on cores processors whose threads
// each reserve threadStack bytes.
WindowBudget planWindowBudget(int jobsAtOnce, qint64 left, int cores, qint64 threadStack);

// The process's budget, planned once from the address space left when it is
// first asked for. Under a limit this also shrinks the analysis's loops and
// readies the threads that Qt scales and converts images on (see
// keepPoolThreads()) to a few of small stacks.
const WindowBudget& processWindowBudget();

// Starts count threads of pool (no more than its maximum) and keeps them
// for its life. A Qt pool starts a thread when a task needs one and ends it
// when it has been idle a while; a thread that cannot be started then, for
// want of address space, leaves its task waiting for ever, and Qt's image
// scaling and conversion wait on the GUI thread for theirs. Threads made
// while the space is there stay. Returns how many came up in time.
int keepPoolThreads(QThreadPool& pool, int count);
