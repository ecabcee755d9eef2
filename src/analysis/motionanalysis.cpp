#include "analysis/motionanalysis.h"

#include "analysis/frameratemeter.h"
#include "analysis/parallelloop.h"
#include "analysis/passrows.h"
#include "analysis/widevectors.h"
#include "video/videoreader.h"

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace {

// A grey view, without copying, over the first plane of a picture.
// Read only: the picture may be the decoder's own, still in use.
const cv::Mat brightnessView(const VideoFrame& frame)
{
    return cv::Mat(frame.height(), frame.width(), CV_8UC1, const_cast<uint8_t*>(frame.data()),
                   static_cast<size_t>(frame.lineSize()));
}

// The box blur, one output row at a time, so that bands of rows can be
// smoothed side by side. Each output is the rounded mean (sum + 24) / 49 of
// its 7 x 7 neighbourhood, borders reflected without repeating the edge
// pixel: exactly what cv::blur gives for 8-bit pictures.
constexpr int radius = MotionAnalysis::blurSize / 2;
constexpr int window = MotionAnalysis::blurSize;
static_assert(window == 7, "the pass's rows work out the rounding of a 7 x 7 mean");
// Pictures smaller than this either way take cv::blur itself.
constexpr int minimumSize = 2 * window;
constexpr int minimumBandRows = 32;

int reflectedIndex(int i, int size)
{
    return i < 0 ? -i : (i >= size ? 2 * size - 2 - i : i);
}

// Sums of the 7 source rows around the current output row, per column, from
// which each output row's 7-wide horizontal sums are taken. Moving down a
// row adds the row entering the window and takes away the one leaving it,
// straight from the 8-bit source. The row is worked in two passes (vertical,
// then horizontal) rather than one, so that no load waits on a store of the
// same row still under way.
class BoxRows
{
public:
    BoxRows(const cv::Mat& source, int top)
        : source(source)
        , cols(source.cols)
        , storage(static_cast<size_t>(cols) + 4 * radius + 16)
        , y(top)
    {
        // radius reflected columns on each side, the first real one aligned.
        sums = cv::alignPtr(storage.data() + radius, 16);
        for (int v = top - radius; v <= top + radius; ++v)
            addRow(v);
    }

    // Writes the current row (the band's first, then each following one).
    void write(uint8_t* out)
    {
        if (started)
            moveDown();
        started = true;
        reflectEdges();
        horizontalMeans(out);
        ++y;
    }

private:
    const uint8_t* sourceRow(int v) const { return source.ptr<uint8_t>(reflectedIndex(v, source.rows)); }

    void addRow(int v)
    {
        const uint8_t* row = sourceRow(v);
        for (int x = 0; x < cols; ++x)
            sums[x] = static_cast<uint16_t>(sums[x] + row[x]);
    }

    void moveDown()
    {
        rows.moveDown(sums, sourceRow(y + radius), sourceRow(y - radius - 1), cols);
    }

    void reflectEdges()
    {
        for (int i = 1; i <= radius; ++i) {
            sums[-i] = sums[i];
            sums[cols - 1 + i] = sums[cols - 1 - i];
        }
    }

    void horizontalMeans(uint8_t* out) const { rows.means(sums, out, cols); }

    const PassRows& rows = passRows();
    const cv::Mat source; // a header: the pictures are views
    const int cols;
    std::vector<uint16_t> storage;
    uint16_t* sums = nullptr;
    int y;
    bool started = false;
};

// Moved and newly started pixels of a band or a whole picture.
struct MotionTally
{
    int64_t moving = 0;
    int64_t started = 0;
};

// Whether smoothRows() works source in bands of rows, rather than through
// cv::blur.
bool smoothedInBands(const cv::Mat& source)
{
    return source.type() == CV_8UC1 && source.rows >= minimumSize && source.cols >= minimumSize;
}

// Bands of rows of at least minimumBandRows, about as many as asked for.
int bandsFor(int rows, int wanted)
{
    return std::max(1, std::min(wanted, rows / minimumBandRows));
}

int bandStart(int rows, int band, int bands)
{
    return static_cast<int>(static_cast<int64_t>(rows) * band / bands);
}

// Counts a row of a pair from its rows of the pair's pictures smoothed.
void countRow(const uint8_t* before, const uint8_t* after, uint8_t* stillPairs, uint8_t* motionCounts, int cols,
              uint8_t gap, MotionTally& tally)
{
    passRows().count(before, after, stillPairs, motionCounts, cols, gap, MotionAnalysis::motionThreshold,
                     MotionAnalysis::motionGap, &tally.moving, &tally.started);
}

// Smooths source into destination as MotionAnalysis::smooth() describes and
// hands each row to rowDone(row, tally) as soon as it is final, on its band's
// thread, while it is still in the cache. Returns the bands' tallies summed.
template <typename RowDone>
MotionTally smoothRows(const cv::Mat& source, cv::Mat& destination, int bands, const RowDone& rowDone)
{
    CV_Assert(source.data != destination.data || source.empty());
    MotionTally total;
    if (!smoothedInBands(source)) {
        cv::blur(source, destination, cv::Size(window, window), cv::Point(-1, -1), cv::BORDER_DEFAULT);
        for (int y = 0; y < source.rows; ++y)
            rowDone(y, total);
        return total;
    }
    destination.create(source.rows, source.cols, CV_8UC1);
    if (bands <= 0)
        bands = parallelThreads();
    bands = bandsFor(source.rows, bands);
    std::atomic<int64_t> moving{0};
    std::atomic<int64_t> started{0};
    runParallel(bands, [&](int band) {
        const int top = bandStart(source.rows, band, bands);
        const int bottom = bandStart(source.rows, band + 1, bands);
        BoxRows box(source, top);
        MotionTally tally;
        for (int y = top; y < bottom; ++y) {
            box.write(destination.ptr<uint8_t>(y));
            rowDone(y, tally);
        }
        moving.fetch_add(tally.moving, std::memory_order_relaxed);
        started.fetch_add(tally.started, std::memory_order_relaxed);
    });
    total.moving = moving.load(std::memory_order_relaxed);
    total.started = started.load(std::memory_order_relaxed);
    return total;
}

} // namespace

// The pairs counted ahead: a thread per band of rows, each taking the
// queued pairs in order. A band alone smooths, ages and counts its rows, so
// the bands need not wait for each other at every pair, and a band whose
// thread lost its processor for a while catches up on the pairs queued
// meanwhile. A pair's picture is released once every band has counted it.
class MotionAnalysis::CountingBands
{
public:
    // Starts the threads; throws std::system_error when one cannot be had.
    CountingBands(MotionAnalysis& analysis, int bands);
    // Stops the threads; the pairs not yet counted stay so.
    ~CountingBands();
    CountingBands(const CountingBands&) = delete;
    CountingBands& operator=(const CountingBands&) = delete;

    // Queues a pair, once fewer than pairsAhead are queued, reporting the
    // pairs counted by then.
    void push(std::shared_ptr<const VideoFrame> next, uint8_t gap);
    // Waits for every pair queued and reports them.
    void finish();
    // Pairs queued since the start; each of them counted once finish() is
    // done.
    int64_t pairs() const { return pushed; }

private:
    struct Pair
    {
        std::shared_ptr<const VideoFrame> next;
        uint8_t gap = 0;
        std::atomic<int64_t> moving{0};
        std::atomic<int64_t> started{0};
        std::atomic<int> bandsDone{0};
    };
    void stop();
    void countBand(int band);
    // Reports the counted pairs from the oldest on, first waiting for the
    // oldest when wait is set. Passes on a band's exception.
    void reportCounted(std::unique_lock<std::mutex>& lock, bool wait);

    MotionAnalysis& analysis;
    const int bands;
    Pair queue[pairsAhead];
    std::mutex mutex;
    std::condition_variable queued;  // for the bands
    std::condition_variable counted; // for the caller
    int64_t pushed = 0;
    int64_t reported = 0;
    bool stopping = false;
    std::exception_ptr failure;
    std::vector<std::thread> threads;
};

MotionAnalysis::CountingBands::CountingBands(MotionAnalysis& analysis, int bands)
    : analysis(analysis)
    , bands(bands)
{
    try {
        for (int band = 0; band < bands; ++band)
            threads.emplace_back(&CountingBands::countBand, this, band);
    } catch (...) {
        stop();
        throw;
    }
}

MotionAnalysis::CountingBands::~CountingBands()
{
    stop();
}

void MotionAnalysis::CountingBands::stop()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    queued.notify_all();
    for (std::thread& thread : threads) {
        if (thread.joinable())
            thread.join();
    }
}

void MotionAnalysis::CountingBands::countBand(int band)
{
    const int top = bandStart(analysis.rows, band, bands);
    const int bottom = bandStart(analysis.rows, band + 1, bands);
    const int cols = analysis.cols;
    // The smoothed pictures take turns: each pair reads the one the pair
    // before wrote.
    cv::Mat* const smoothed[2] = {&analysis.smoothedCurrent, &analysis.smoothedNext};
    // A band that is behind takes all the pairs queued at once, row by row:
    // each row of the ages, the counts and the smoothed pictures then passes
    // through memory once for them all, and the pairs in between are
    // smoothed into rows of their own that stay in the cache.
    std::vector<uint8_t> between[2] = {std::vector<uint8_t>(static_cast<size_t>(cols)),
                                       std::vector<uint8_t>(static_cast<size_t>(cols))};
    std::vector<BoxRows> boxes;
    boxes.reserve(pairsAhead);
    try {
        for (int64_t place = 0;;) {
            Pair* pairs[pairsAhead];
            int taken;
            {
                std::unique_lock<std::mutex> lock(mutex);
                queued.wait(lock, [&] { return stopping || place < pushed; });
                if (stopping)
                    return;
                taken = static_cast<int>(std::min<int64_t>(pushed - place, pairsAhead));
                for (int k = 0; k < taken; ++k)
                    pairs[k] = &queue[(place + k) % pairsAhead];
            }
            const cv::Mat& before = *smoothed[place % 2];
            cv::Mat& after = *smoothed[(place + taken) % 2];
            boxes.clear();
            for (int k = 0; k < taken; ++k)
                boxes.emplace_back(brightnessView(*pairs[k]->next), top);
            MotionTally tallies[pairsAhead];
            for (int y = top; y < bottom; ++y) {
                uint8_t* const still = analysis.stillPairs.ptr<uint8_t>(y);
                uint8_t* const counts = analysis.motionCounts.ptr<uint8_t>(y);
                // The last pair may write over the row the first one read.
                const uint8_t* previous = before.ptr<uint8_t>(y);
                for (int k = 0; k < taken; ++k) {
                    uint8_t* const smoothedRow = k + 1 == taken ? after.ptr<uint8_t>(y) : between[k % 2].data();
                    boxes[size_t(k)].write(smoothedRow);
                    countRow(previous, smoothedRow, still, counts, cols, pairs[k]->gap, tallies[k]);
                    previous = smoothedRow;
                }
            }
            for (int k = 0; k < taken; ++k) {
                Pair* const pair = pairs[k];
                pair->moving.fetch_add(tallies[k].moving, std::memory_order_relaxed);
                pair->started.fetch_add(tallies[k].started, std::memory_order_relaxed);
                // The pair's last access: once all bands are done, it is reused.
                if (pair->bandsDone.fetch_add(1, std::memory_order_acq_rel) + 1 == bands) {
                    std::lock_guard<std::mutex> lock(mutex);
                    counted.notify_all();
                }
            }
            place += taken;
        }
    } catch (...) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (!failure)
                failure = std::current_exception();
            stopping = true;
        }
        queued.notify_all();
        counted.notify_all();
    }
}

void MotionAnalysis::CountingBands::reportCounted(std::unique_lock<std::mutex>& lock, bool wait)
{
    while (reported < pushed) {
        Pair& pair = queue[reported % pairsAhead];
        const auto done = [&] { return pair.bandsDone.load(std::memory_order_acquire) == bands; };
        if (wait)
            counted.wait(lock, [&] { return failure || done(); });
        if (failure)
            std::rethrow_exception(failure);
        if (!done())
            return;
        const PairActivity activity{pair.next->time(), pair.moving.load(std::memory_order_relaxed),
                                    static_cast<int>(pair.started.load(std::memory_order_relaxed))};
        std::shared_ptr<const VideoFrame> picture = std::move(pair.next);
        ++reported;
        wait = false;
        lock.unlock();
        picture.reset();
        frameRateMeter.addFrame();
        analysis.reportPair(activity);
        lock.lock();
    }
}

void MotionAnalysis::CountingBands::push(std::shared_ptr<const VideoFrame> next, uint8_t gap)
{
    std::unique_lock<std::mutex> lock(mutex);
    reportCounted(lock, false);
    if (pushed - reported >= pairsAhead)
        reportCounted(lock, true);
    Pair& pair = queue[pushed % pairsAhead];
    pair.next = std::move(next);
    pair.gap = gap;
    pair.moving.store(0, std::memory_order_relaxed);
    pair.started.store(0, std::memory_order_relaxed);
    pair.bandsDone.store(0, std::memory_order_relaxed);
    ++pushed;
    lock.unlock();
    queued.notify_all();
}

void MotionAnalysis::CountingBands::finish()
{
    std::unique_lock<std::mutex> lock(mutex);
    while (reported < pushed)
        reportCounted(lock, true);
}

BandedBackgroundModel::BandedBackgroundModel(int history, double varianceThreshold, bool detectShadows, int bandRows,
                                             int groupSize)
    : history(history)
    , varianceThreshold(varianceThreshold)
    , detectShadows(detectShadows)
    , bandRows(std::max(1, bandRows))
    , groupSize(std::max(1, groupSize))
{
}

namespace {

// Pixels of padding after a picture's rows, for the conversion's scratch.
constexpr int paddingPixels = (VideoFrame::rgbScratchBytes + 2) / 3;

} // namespace

void BandedBackgroundModel::setUp(int rows, int cols)
{
    libraryBands.clear();
    for (Buffered& slot : group)
        slot.frame.reset();
    heldBytes = 0;
    buffered = 0;
    added = 0;
    this->rows = std::max(0, rows);
    this->cols = std::max(0, cols);
    if (this->rows == 0 || this->cols == 0)
        this->rows = this->cols = 0;
    wide = wideVectors();
    if (wide) {
        model.setUp(int64_t(this->rows) * this->cols);
        return;
    }
    model.release();
    libraryBands.resize(static_cast<size_t>(bandCount()));
    for (LibraryBand& band : libraryBands)
        band.model = cv::createBackgroundSubtractorMOG2(history, varianceThreshold, detectShadows);
}

void BandedBackgroundModel::addPicture(const std::function<void(cv::Mat& picture)>& fill)
{
    Buffered& slot = nextSlot();
    // Rows padded for the conversion's scratch space: pictures are
    // converted straight into them, without a picture-sized buffer between.
    slot.picture.create(rows, cols + paddingPixels, CV_8UC3);
    cv::Mat picture = slot.picture.colRange(0, cols);
    fill(picture);
    slotFilled();
}

void BandedBackgroundModel::addFrame(std::shared_ptr<const VideoFrame> frame, int firstRow)
{
    Buffered& slot = nextSlot();
    slot.frame = std::move(frame);
    slot.firstRow = firstRow;
    // A frame holds its whole picture as decoded, which can take more than
    // its rows converted would (a 4:4:4 or 10-bit picture, or a slab of
    // a quarter of one): the group is learned early rather than hold more
    // than the pictures of a group may take.
    heldBytes += slot.frame->bufferBytes();
    slotFilled();
}

BandedBackgroundModel::Buffered& BandedBackgroundModel::nextSlot()
{
    if (group.size() < static_cast<size_t>(groupSize))
        group.resize(static_cast<size_t>(groupSize));
    return group[static_cast<size_t>(buffered)];
}

void BandedBackgroundModel::slotFilled()
{
    ++added;
    if (++buffered == groupSize || heldBytes >= MotionAnalysis::learningGroupBytes)
        learnBuffered();
}

void BandedBackgroundModel::learnBuffered()
{
    const int bands = bandCount();
    if (buffered > 0 && bands > 0)
        runParallel(bands, [&](int index) { learnBand(index); });
    // The frames go back to their decoder; the pictures' memory stays for
    // the next group.
    for (Buffered& slot : group)
        slot.frame.reset();
    heldBytes = 0;
    buffered = 0;
}

cv::Mat BandedBackgroundModel::bandOf(int k, int top, int bottom)
{
    const Buffered& slot = group[static_cast<size_t>(k)];
    if (!slot.frame)
        return slot.picture(cv::Range(top, bottom), cv::Range(0, cols));
    // The band's rows alone, into a buffer of the thread's, while they are
    // learned: the same bytes as the whole picture's conversion.
    thread_local cv::Mat converted;
    converted.create(bottom - top, cols + paddingPixels, CV_8UC3);
    slot.frame->convertRowsToRgb24(converted.data, static_cast<int>(converted.step), slot.firstRow + top,
                                   slot.firstRow + bottom);
    return converted.colRange(0, cols);
}

void BandedBackgroundModel::learnBand(int index)
{
    const int top = index * bandRows;
    const int bottom = std::min(rows, top + bandRows);
    if (!wide) {
        // A band's apply() runs on the band's thread alone: a parallel loop
        // inside another one runs serially.
        LibraryBand& band = libraryBands[static_cast<size_t>(index)];
        for (int k = 0; k < buffered; ++k)
            band.model->apply(bandOf(k, top, bottom), band.foreground, -1);
        return;
    }
    const int pixels = (bottom - top) * cols;
    // The band's pixels of each picture as three planes, the way the model
    // reads them, in a buffer that each thread keeps: freshly allocated, its
    // pages would be mapped and cleared group after group.
    thread_local std::vector<uint8_t> planes;
    planes.resize(std::max(planes.size(), static_cast<size_t>(pixels) * 3 * buffered));
    std::vector<MixtureModel::Picture> pictures(static_cast<size_t>(buffered));
    const int firstPicture = added - buffered + 1;
    for (int k = 0; k < buffered; ++k) {
        uint8_t* const own = planes.data() + static_cast<size_t>(pixels) * 3 * k;
        const cv::Mat band = bandOf(k, top, bottom);
        for (int y = 0; y < bottom - top; ++y) {
            const size_t offset = static_cast<size_t>(y) * cols;
            uint8_t* const rowPlanes[3] = {own + offset, own + pixels + offset, own + 2 * pixels + offset};
            MixtureModel::splitChannels(band.ptr<uint8_t>(y), cols, rowPlanes);
        }
        pictures[static_cast<size_t>(k)] = MixtureModel::Picture{{own, own + pixels, own + 2 * pixels},
                                                                 MixtureModel::ratesFor(firstPicture + k, history)};
    }
    model.learn(int64_t(top) * cols, pixels, pictures.data(), buffered);
}

void BandedBackgroundModel::getBackgroundImage(cv::Mat& background)
{
    learnBuffered();
    if (added == 0 || rows == 0)
        return;
    background.create(rows, cols, CV_8UC3);
    runParallel(bandCount(), [&](int index) {
        const int top = index * bandRows;
        const int bottom = std::min(rows, top + bandRows);
        if (wide) {
            for (int y = top; y < bottom; ++y)
                model.background(int64_t(y) * cols, cols, background.ptr<uint8_t>(y));
            return;
        }
        cv::Mat rowsOfBand = background.rowRange(top, bottom);
        cv::Mat image;
        libraryBands[static_cast<size_t>(index)].model->getBackgroundImage(image);
        image.copyTo(rowsOfBand);
    });
}

void BandedBackgroundModel::release()
{
    model.release();
    libraryBands.clear();
    group.clear();
    buffered = 0;
    added = 0;
}

MotionAnalysis::MotionAnalysis(cv::Mat& motionCounts, cv::Mat& backgroundFrame)
    : motionCounts(motionCounts)
    , backgroundFrame(backgroundFrame)
{
}

// The counting threads go first: they write the job's counts.
MotionAnalysis::~MotionAnalysis()
{
    countingBands.reset();
}

std::unique_ptr<BandedBackgroundModel> MotionAnalysis::newBackgroundModel(int height, int width)
{
    auto model = std::make_unique<BandedBackgroundModel>(modelHistory, modelVarianceThreshold, modelDetectsShadows,
                                                         modelBandRows, learningGroupFor(height, width));
    model->setUp(height, width);
    return model;
}

void MotionAnalysis::setUp(int height, int width, bool learnsBackground)
{
    countingBands.reset();
    rows = height > 0 && width > 0 ? height : 0;
    cols = height > 0 && width > 0 ? width : 0;
    backgroundModel.reset();
    if (learnsBackground)
        backgroundModel = newBackgroundModel(rows, cols);
    learnedBackground.release();
    motionCounts.create(rows, cols, CV_8UC1);
    motionCounts.setTo(cv::Scalar::all(0));
    backgroundFrame.create(rows, cols, CV_8UC3);
    backgroundFrame.setTo(cv::Scalar::all(0));
    // Every pixel's first motion counts: it last moved "long ago".
    stillPairs.create(rows, cols, CV_8UC1);
    stillPairs.setTo(cv::Scalar::all(255));
    smoothedCurrent.create(rows, cols, CV_8UC1);
    smoothedNext.create(rows, cols, CV_8UC1);
    previousFrameIndex = -1;
}

int MotionAnalysis::learningGroupFor(int height, int width)
{
    const int64_t pictureBytes = std::max<int64_t>(1, int64_t(height) * width * 3);
    return static_cast<int>(std::clamp<int64_t>(learningGroupBytes / pictureBytes, 1, learningGroup));
}

void MotionAnalysis::analysePair(const VideoFrame& current, const VideoFrame& next, int frameIndex)
{
    finishPairs();
    if (rows == 0 || current.width() != cols || current.height() != rows || next.width() != cols
        || next.height() != rows) {
        reportPair(PairActivity{next.time(), 0, 0});
        return;
    }

    if (frameIndex < learningPairs) {
        // From the pictures as decoded, not smoothed.
        if (backgroundModel)
            learn(next);
    } else if (backgroundModel) {
        finishLearning(learnedBackground);
    }

    // The next pair's first picture is this pair's second, smoothed already.
    if (frameIndex == 0)
        smooth(brightnessView(current), smoothedCurrent);
    const uint8_t gap = gapBefore(frameIndex);
    // Each row is counted as soon as it is smoothed.
    const MotionTally tally = smoothRows(brightnessView(next), smoothedNext, 0, [&](int r, MotionTally& band) {
        countRow(smoothedCurrent.ptr<uint8_t>(r), smoothedNext.ptr<uint8_t>(r), stillPairs.ptr<uint8_t>(r),
                 motionCounts.ptr<uint8_t>(r), cols, gap, band);
    });
    std::swap(smoothedCurrent, smoothedNext);
    frameRateMeter.addFrame();
    reportPair(PairActivity{next.time(), tally.moving, static_cast<int>(tally.started)});
}

void MotionAnalysis::analysePair(std::shared_ptr<const VideoFrame> current, std::shared_ptr<const VideoFrame> next,
                                 int frameIndex)
{
    // The first pair smooths its first picture whole, and a learning run's
    // pairs learn in between.
    if (!countsAhead || noCountingThreads || frameIndex == 0 || backgroundModel || rows == 0
        || next->width() != cols || next->height() != rows || !smoothedInBands(brightnessView(*next))) {
        analysePair(*current, *next, frameIndex);
        return;
    }
    if (!countingBands) {
        try {
            countingBands = std::make_unique<CountingBands>(*this, bandsFor(rows, std::min(parallelThreads(),
                                                                                           analysisThreadsPerJob)));
        } catch (const std::system_error&) {
            noCountingThreads = true;
            analysePair(*current, *next, frameIndex);
            return;
        }
    }
    countingBands->push(std::move(next), gapBefore(frameIndex));
}

void MotionAnalysis::finishPairs()
{
    if (!countingBands)
        return;
    countingBands->finish();
    if (countingBands->pairs() % 2 != 0)
        std::swap(smoothedCurrent, smoothedNext);
    countingBands.reset();
}

uint8_t MotionAnalysis::gapBefore(int frameIndex)
{
    // Ages beyond 255 pairs all count alike, so the gap is capped there.
    const int64_t sincePrevious = static_cast<int64_t>(frameIndex) - previousFrameIndex;
    previousFrameIndex = frameIndex;
    return static_cast<uint8_t>(std::clamp<int64_t>(sincePrevious, 0, 255));
}

void MotionAnalysis::reportPair(const PairActivity& pair)
{
    activity = pair;
    if (pairCounted)
        pairCounted(activity);
}

void MotionAnalysis::smooth(const cv::Mat& source, cv::Mat& destination, int bands)
{
    smoothRows(source, destination, bands, [](int, MotionTally&) {});
}

void MotionAnalysis::learn(const VideoFrame& next)
{
    backgroundModel->addPicture([&](cv::Mat& picture) { convertForLearning(next, picture); });
}

void MotionAnalysis::convertForLearning(const VideoFrame& frame, cv::Mat& picture)
{
    const int step = static_cast<int>(picture.step);
    constexpr int fewestRowsPerBand = 64;
    // Bands start at multiples of 16 rows: the conversion's slices start
    // at even rows.
    constexpr int rowAlignment = 16;
    const int bands = std::clamp(picture.rows / fewestRowsPerBand, 1, parallelThreads());
    const auto bandTop = [&](int band) {
        return band == bands ? picture.rows : bandStart(picture.rows, band, bands) / rowAlignment * rowAlignment;
    };
    runParallel(bands, [&](int band) {
        const int top = bandTop(band);
        frame.convertRowsToRgb24(picture.ptr<uint8_t>(top), step, top, bandTop(band + 1));
    });
}

void MotionAnalysis::finishLearning(cv::Mat& background)
{
    // The model learns nothing more, so its background is final. Keeping
    // only that picture frees the model, about 100 bytes per pixel, for the
    // rest of the run.
    backgroundModel->getBackgroundImage(background);
    backgroundModel.reset();
    if (&background != &learnedBackground)
        learnedBackground = background.clone();
}

void MotionAnalysis::takeBackgroundSnapshot()
{
    if (backgroundModel && backgroundModel->pictures() >= learningPairs) {
        finishLearning(backgroundFrame);
        return;
    }
    if (backgroundModel) {
        // A model that has seen no picture has no background yet: the
        // background stays black.
        backgroundModel->getBackgroundImage(backgroundFrame);
    } else if (!learnedBackground.empty()) {
        learnedBackground.copyTo(backgroundFrame);
    }
}
