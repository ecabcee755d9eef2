#pragma once

#include <QtGlobal>

// Pictures decoded ahead while a pair is analysed: enough to keep the
// decoder busy (8 were no faster than 4 at 1080p), a few megabytes each.
constexpr int defaultReadAheadPictures = 4;
// Pictures read ahead of a picture size when the plan asks for planned
// (fewer than defaultReadAheadPictures are kept as asked): as many as
// planned 720p pictures' bytes hold, at most mostReadAheadPictures, so that
// the decoder of small pictures, each decoded in a fraction of a pair's
// time, rarely waits for the run, for the memory a 720p video's read-ahead
// takes.
constexpr int mostReadAheadPictures = 16;
int readAheadPicturesFor(int planned, int width, int height);

// How many threads a run starts, sized to the address space that the
// process may take (RLIMIT_AS, as schedulers set it per job): each thread
// costs its stack and each video its pictures and matrices, and a thread or
// buffer that cannot be had fails a video instead of the run.
struct ThreadPlan
{
    int jobs = 1;            // videos analysed at once
    int decoderThreads = 1;  // per video
    // For the analysis's parallel loops, the caller included: every core
    // for one video, its share of them (two at least) for several. The
    // pairs are counted on threads of their own, so the loops are the
    // learning's and the final map's, in bursts; videos side by side keep
    // the cores busy without spreading each over all of them.
    int parallelThreads = 1;
    // Pictures decoded ahead while a pair is analysed; fewer when memory is
    // scarce.
    int readAheadPictures = defaultReadAheadPictures;
    // Whether a video whose whole model is within
    // largestModelLearnedInBetween learns its background from a second
    // reading beside the run too, rather than in between the pairs as the
    // window does (the same map); larger models always do. The second
    // reading decodes the learning pictures once more per slab of the
    // model, which only cores to spare pay for (two or more per video). One
    // video alone keeps the second reading: learning in between holds the
    // whole model, and saves nothing on a long clip. Under an address-space
    // limit the second reading stays too: its slab of the model is what a
    // job's share was measured with.
    bool secondReadingForSmallModels = true;
    // Videos that learn their background at once, the others of the jobs
    // counting only (each learning video holds its model, 100 bytes a
    // pixel): at most jobs.
    int learningAtOnce = 1;
};

// Videos learning at once when more videos run at once than this: one per
// two cores. A short video's learning takes most of its processor time, so
// the videos learning keep the cores busy with those counting beside them,
// and the models held are those of half as many videos.
int automaticLearningAtOnce(int cores);

// The largest background model that is learned in between the pairs for
// want of cores: 1080p's (207 MB), not 4K's (830 MB, which a second reading
// holds a quarter at a time).
constexpr qint64 largestModelLearnedInBetween = 256ll << 20;

// Address space that a 1080p video's job takes with one decoder thread, its
// read-ahead and its matrices, rounded up from measurements.
constexpr qint64 addressSpacePer1080pJob = 384ll << 20;

// Decoder threads per video when none are asked for. One video alone takes
// what libavcodec takes for itself when left to choose: a frame thread per
// core and one more, up to this many, so that a core whose thread waits for
// its reference rows still has one to run. A video beside others takes a
// thread per core of its share. A run waits for its decoder: fewer threads
// than that leave cores idle.
constexpr int largestAutomaticDecoderThreads = 16;
int automaticDecoderThreads(int jobs, int cores);

// The plan for what was asked (jobs, the videos analysed at once; decoder
// threads, 0 for an automatic number) on cores processors, with left bytes
// of address space still to be had (negative: no limit). Without a limit
// the jobs and decoder threads asked for are kept. Under one, jobs shrink to
// what fits (at least one), an automatic decoder count to a number that
// fits, and read-ahead is shortened when memory is scarce.
ThreadPlan planThreads(int jobs, int decoderThreads, int cores, qint64 left, qint64 threadStack);

// The plan for one video of a run planned as run, which starts while
// videosLeft videos of the run (it and those running included) have not
// ended: planThreads() for as many videos as can still run beside it, so
// that the last videos of a run take the decoder threads, the second
// reading and the parallel threads that the cores left idle allow. The
// jobs stay the run's, and under an address-space limit the parallel
// threads too. Each video running at a time has at most its share of the
// address space: those that started before it saw at least as many videos
// left.
ThreadPlan planVideoThreads(const ThreadPlan& run, int videosLeft, int decoderThreads, int cores, qint64 left,
                            qint64 threadStack);
