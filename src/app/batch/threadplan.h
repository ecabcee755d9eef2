#pragma once

#include <QtGlobal>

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
    // learning's and the final map's, in bursts; a short video waits for
    // its learning, which on 4 threads took 1.17 of its time on 15. Videos
    // side by side keep the cores busy without spreading: 6 short 720p clips
    // at once on 11 busy cores spent 0.89 of the processor time with loops
    // of 2 threads than of 11, in the same wall time (0.99); loops of 1 took
    // 1.22 of the time.
    int parallelThreads = 1;
    // Pictures decoded ahead while a pair is analysed: enough to keep the
    // decoder busy (8 were no faster than 4 at 1080p), a few megabytes each.
    int readAheadPictures = 4;
    // Learn the background from a second reading beside the run, rather
    // than in between the pairs as the window does (the same map). The
    // second reading decodes the learning pictures once more per slab of
    // the model, which only cores to spare pay for: where videos analysed
    // at once have two cores or fewer each, learning in between took 0.82
    // (2 cores) and 0.91 (4 cores) of the time for six 300-picture 1080p
    // clips, at the same peak; with 13 cores a long clip took 1.32 of it.
    // False: videos whose whole model is within largestModelLearnedInBetween
    // learn in between. One video alone keeps the second reading: learning
    // in between holds the whole model, 70 MB more at 1080p, and on two
    // cores saved nothing on a long clip. Under an address-space limit the
    // second reading stays too: its slab of the model is what a job's share
    // was measured with.
    bool learnAlongside = true;
};

// The largest background model that is learned in between the pairs for
// want of cores: 1080p's (207 MB), not 4K's (830 MB, which a second reading
// holds a quarter at a time).
constexpr qint64 largestModelLearnedInBetween = 256ll << 20;

// Address space that a 1080p video's job takes with one decoder thread, its
// read-ahead and its matrices, rounded up from measurements.
constexpr qint64 addressSpacePer1080pJob = 384ll << 20;

// Decoder threads per video when none are asked for: a frame thread per
// core shared by the jobs, up to this many. A run waits for its decoder, and
// the analysis's threads mostly wait for pictures, so fewer threads than
// cores left cores idle (a 1080p H.264 run on 2, 4 and 8 cores took 0.84,
// 0.75 and 0.82 of its time on half as many). Each frame thread holds
// pictures of its own, 7 MB at 1080p and twice that while the background is
// learned from a second reading, and 16 on 15 cores were slower than 10 to
// 12, the frame threads then losing their cores to the analysis's.
constexpr int largestAutomaticDecoderThreads = 10;

// Videos analysed at once when none are asked for: one per two cores, at
// least as many as the window's and at most the videos there are. Each
// video learning in between holds its whole model, 100 bytes a pixel
// (207 MB at 1080p), beside its pictures: a 720p clip's video took about
// 150 MB, so one per core is more than a small machine has. On 11 cores, on a host busy with other work, 300 10 s
// 720p clips took 0.91 (0.82-1.02) of the time of 2 at once with 6, at
// 0.90 GB, and 0.70 of the time of 6 with 11, at 1.6 GB (a short clip's
// video keeps 1.2 to 1.3 cores busy). A long video among them gets the
// cores that the others leave once fewer are left (planVideoThreads).
int automaticJobs(int videos, int cores);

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
