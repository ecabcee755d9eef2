#pragma once

#include "video/videoreader.h"

#include <QByteArray>
#include <QtGlobal>

#include <opencv2/core.hpp>

#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class StripedBackgroundModel;

// The background models of a run of many videos: each learner takes its
// model from here and gives it back once it is done with it, for the next
// learner, since the memory of a freshly mapped model takes page faults to
// clear, which a short clip would wait for (figures in
// docs/architecture.md). No more models are made than are in use at once,
// and at most the largest count of them live at a time: a video may open
// and start decoding while the one before it finishes learning, but waits
// for its model.
class SpareModels
{
public:
    // largest: at most so many models at once; 0 for any number.
    explicit SpareModels(int largest = 0);
    ~SpareModels();
    SpareModels(const SpareModels&) = delete;
    SpareModels& operator=(const SpareModels&) = delete;

    void setLargest(int largest);
    // A model set up for pictures of rows x cols: a spare one that learns
    // as many pictures at a time, else a new one (freeing a spare one that
    // does not fit if it must). While the largest count of models live and
    // none is spare, waits until one is given back or freed.
    std::unique_ptr<StripedBackgroundModel> take(int rows, int cols);
    void give(std::unique_ptr<StripedBackgroundModel> model);
    // Models alive, in use or spare.
    int living() const;

private:
    struct Count;
    const std::shared_ptr<Count> count;
    std::vector<std::unique_ptr<StripedBackgroundModel>> spare; // under count's mutex
};

// Learns a run's background model from a second reading of the same file,
// on a thread of its own, while the run counts motion. The model needs
// only the second picture of each of the first learning pairs, and learning
// a picture costs many times what decoding it does: read once, the decoder
// would wait for the model, or the pictures would pile up in memory. The
// second reader decodes just those pictures again, at the model's pace.
//
// Picture i is learned only once the run has analysed pair i - 1, whose
// second picture it is, so that the model sees exactly the pictures that a
// model learning inside the run would have seen.
//
// The model is per pixel, so it can also learn a slab of rows at a time,
// each slab from a reading of its own: a large picture's model (100 bytes a
// pixel, 207 MB at 1080p) is then held a slab at a time, for the cost of
// decoding the learning pictures once more per slab.
class BackgroundLearner
{
public:
    // Model bytes held at once, beyond which the rows are learned in slabs;
    // at most this many slabs (readings).
    static constexpr qint64 defaultModelBudget = qint64(128) << 20;
    static constexpr int largestSlabCount = 4;
    static int slabsFor(int height, int width, qint64 modelBudget);

    struct Source
    {
        QByteArray path;  // the file system's bytes, as the run opened them
        // The run's open file (VideoReader::openedFile()), which every
        // reading reads, whatever path names by now; null: opened at path.
        std::shared_ptr<ReadOnlyFile> file;
        int width = 0;    // every picture is learned at the run's size
        int height = 0;
        // The run's reader's: a damaged stream decodes to other pictures
        // with another thread count (with frame threads, not even always
        // to the same ones).
        int decoderThreads = 1;
        std::function<bool()> interrupted; // the run's cancellation
        qint64 modelBudget = defaultModelBudget;
        std::shared_ptr<SpareModels> spareModels = nullptr; // none: each learner makes its own
    };


    explicit BackgroundLearner(Source source);
    ~BackgroundLearner();
    BackgroundLearner(const BackgroundLearner&) = delete;
    BackgroundLearner& operator=(const BackgroundLearner&) = delete;

    // The run has analysed this many pairs; called as each of the first
    // learning pairs is done.
    void pairsAnalysed(int pairs);

    // The input ended after pairs pairs: learns what is left of them and
    // ends the thread. Puts the background into background (left as it is
    // when no picture was learned) and returns true; false when the second
    // reading could not give the pictures that the run analysed. An
    // exception of the learning thread is passed on. A canceled run does
    // not call this: destroying the learner stops it where it is.
    bool finish(int pairs, cv::Mat& background);
    // Why the second reading fell short, as its reader saw it; None when
    // the file just gave fewer pictures the second time.
    VideoFailure readFailure() const { return readerFailure; }

private:
    // A reader closed under codecLock, however its reading ends.
    struct CloseReading
    {
        void operator()(VideoReader* reader) const;
    };
    using Reading = std::unique_ptr<VideoReader, CloseReading>;

    void run();
    // A reading with the source's file opened (VideoReader::openFile), or
    // failed to.
    Reading openFile();
    // Learns the rows from top on from a reading of its own, opened by
    // openFile() and with its decoder opened when opened is set, into the
    // model that slabModel() gives, asked for once the reading's first
    // picture is read, so that what must not hold up that start waits until
    // then. Closes the reading. False when it fell short or the run ended
    // the learning.
    bool learnSlab(Reading reader, bool opened, int top, const std::function<StripedBackgroundModel&()>& slabModel);
    // Puts what the model learned into rows [top, bottom) of the background.
    void takeBackground(StripedBackgroundModel& model, int top, int bottom);
    // Waits until picture may be learned; false when it must not be.
    bool mayLearn(int picture);

    const Source source;
    cv::Mat learned;       // the background, slab by slab
    int fewestPictures = -1; // pictures learned by the slab that learned fewest
    std::mutex mutex;
    std::condition_variable changed;
    int allowed = 0;         // pairs analysed so far
    int finalPairs = -1;     // set by finish()
    bool stopping = false;   // canceled, or destroyed unfinished
    bool shortOfPictures = false;
    VideoFailure readerFailure = VideoFailure::None;
    std::exception_ptr failure;
    std::thread thread;
};
