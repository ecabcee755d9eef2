#include "background/stripedmodel.h"

#include "background/backgroundparameters.h"
#include "kernels/parallelloop.h"
#include "video/videoreader.h"

#include <algorithm>

StripedBackgroundModel::StripedBackgroundModel(int history, int stripRows, int groupSize)
    : history(history)
    , stripRows(std::max(1, stripRows))
    , groupSize(std::max(1, groupSize))
{
}

namespace {

// Pixels of padding after a picture's rows, for the conversion's scratch.
constexpr int paddingPixels = (VideoFrame::rgbScratchBytes + 2) / 3;

} // namespace

void StripedBackgroundModel::setUp(int rows, int cols)
{
    for (Buffered& slot : group)
        slot.frame.reset();
    heldBytes = 0;
    buffered = 0;
    added = 0;
    this->rows = std::max(0, rows);
    this->cols = std::max(0, cols);
    if (this->rows == 0 || this->cols == 0)
        this->rows = this->cols = 0;
    model.setUp(int64_t(this->rows) * this->cols);
}

void StripedBackgroundModel::addPicture(const std::function<void(cv::Mat& picture)>& fill)
{
    Buffered& slot = nextSlot();
    // Rows padded for the conversion's scratch space: pictures are
    // converted straight into them, without a picture-sized buffer between.
    slot.picture.create(rows, cols + paddingPixels, CV_8UC3);
    cv::Mat picture = slot.picture.colRange(0, cols);
    fill(picture);
    slotFilled();
}

void StripedBackgroundModel::addFrame(std::shared_ptr<const VideoFrame> frame, int firstRow)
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

StripedBackgroundModel::Buffered& StripedBackgroundModel::nextSlot()
{
    if (group.size() < static_cast<size_t>(groupSize))
        group.resize(static_cast<size_t>(groupSize));
    return group[static_cast<size_t>(buffered)];
}

void StripedBackgroundModel::slotFilled()
{
    ++added;
    if (++buffered == groupSize || heldBytes >= BackgroundParameters::groupBytes)
        learnBuffered();
}

void StripedBackgroundModel::learnBuffered()
{
    const int strips = stripCount();
    if (buffered > 0 && strips > 0)
        runParallel(strips, [&](int index) { learnStrip(index); });
    // The frames go back to their decoder; the pictures' memory stays for
    // the next group.
    for (Buffered& slot : group)
        slot.frame.reset();
    heldBytes = 0;
    buffered = 0;
}

cv::Mat StripedBackgroundModel::stripOf(int k, int top, int bottom)
{
    const Buffered& slot = group[static_cast<size_t>(k)];
    if (!slot.frame)
        return slot.picture(cv::Range(top, bottom), cv::Range(0, cols));
    // The strip's rows alone, into a buffer of the thread's, while they are
    // learned: the same bytes as the whole picture's conversion.
    thread_local cv::Mat converted;
    converted.create(bottom - top, cols + paddingPixels, CV_8UC3);
    slot.frame->convertRowsToRgb24(converted.data, static_cast<int>(converted.step), slot.firstRow + top,
                                   slot.firstRow + bottom);
    return converted.colRange(0, cols);
}

void StripedBackgroundModel::learnStrip(int index)
{
    const int top = index * stripRows;
    const int bottom = std::min(rows, top + stripRows);
    const int pixels = (bottom - top) * cols;
    // The strip's pixels of each picture as three planes, the way the model
    // reads them, in a buffer that each thread keeps: freshly allocated, its
    // pages would be mapped and cleared group after group.
    thread_local std::vector<uint8_t> planes;
    planes.resize(std::max(planes.size(), static_cast<size_t>(pixels) * 3 * buffered));
    std::vector<MixtureModel::Picture> pictures(static_cast<size_t>(buffered));
    const int firstPicture = added - buffered + 1;
    for (int k = 0; k < buffered; ++k) {
        uint8_t* const own = planes.data() + static_cast<size_t>(pixels) * 3 * k;
        const cv::Mat strip = stripOf(k, top, bottom);
        for (int y = 0; y < bottom - top; ++y) {
            const size_t offset = static_cast<size_t>(y) * cols;
            uint8_t* const rowPlanes[3] = {own + offset, own + pixels + offset, own + 2 * pixels + offset};
            MixtureModel::splitChannels(strip.ptr<uint8_t>(y), cols, rowPlanes);
        }
        pictures[static_cast<size_t>(k)] = MixtureModel::Picture{{own, own + pixels, own + 2 * pixels},
                                                                 MixtureModel::ratesFor(firstPicture + k, history)};
    }
    model.learn(int64_t(top) * cols, pixels, pictures.data(), buffered);
}

void StripedBackgroundModel::getBackgroundImage(cv::Mat& background)
{
    learnBuffered();
    if (added == 0 || rows == 0)
        return;
    background.create(rows, cols, CV_8UC3);
    runParallel(stripCount(), [&](int index) {
        const int top = index * stripRows;
        const int bottom = std::min(rows, top + stripRows);
        for (int y = top; y < bottom; ++y)
            model.background(int64_t(y) * cols, cols, background.ptr<uint8_t>(y));
    });
}

void StripedBackgroundModel::release()
{
    model.release();
    group.clear();
    buffered = 0;
    added = 0;
}

std::unique_ptr<StripedBackgroundModel> StripedBackgroundModel::forPicture(int height, int width)
{
    using P = BackgroundParameters;
    auto model = std::make_unique<StripedBackgroundModel>(P::history, P::stripRows, P::groupPicturesFor(height, width));
    model->setUp(height, width);
    return model;
}

void convertForLearning(const VideoFrame& frame, cv::Mat& picture)
{
    const int step = static_cast<int>(picture.step);
    constexpr int fewestRowsPerPart = 64;
    // Parts start at multiples of 16 rows: the conversion's slices start
    // at even rows.
    constexpr int rowAlignment = 16;
    const int parts = std::clamp(picture.rows / fewestRowsPerPart, 1, parallelThreads());
    const auto partTop = [&](int part) {
        return part == parts ? picture.rows : rowSplit(picture.rows, part, parts) / rowAlignment * rowAlignment;
    };
    runParallel(parts, [&](int part) {
        const int top = partTop(part);
        frame.convertRowsToRgb24(picture.ptr<uint8_t>(top), step, top, partTop(part + 1));
    });
}
