#pragma once

#include "background/mixturemodel.h"

#include <opencv2/core.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class VideoFrame;

// The Gaussian-mixture background model (MOG2) of a whole picture, learned
// in horizontal strips of rows side by side: the model is per pixel, so the
// strips together are exactly one whole-picture model. Pictures are buffered
// and learned a group at a time, strip by strip: each strip's model (100 bytes
// a pixel) stays in the cache while it sees every picture of the group,
// instead of the whole model streaming through memory once per picture.
// The model is MixtureModel, which learns the same as the library's
// subtractor, to the bit, several pixels at once.
class StripedBackgroundModel
{
public:
    StripedBackgroundModel(int history, int stripRows, int groupSize);

    // Forgets everything and expects pictures of rows x cols (CV_8UC3).
    // Keeps the memory of the model and of the buffered pictures for the
    // new ones where it is large enough: a slab of rows after another.
    void setUp(int rows, int cols);
    // Adds one picture: fill writes it into the rows x cols CV_8UC3 matrix
    // that it is given. It is learned with its group, at the latest when
    // the background is asked for.
    void addPicture(const std::function<void(cv::Mat& picture)>& fill);
    // Adds rows firstRow .. firstRow + rows - 1 of frame as one picture.
    // The model holds the frame until its group is learned, and converts
    // the rows of each strip on the strip's thread as it learns them: no
    // converted picture is buffered or written through memory.
    void addFrame(std::shared_ptr<const VideoFrame> frame, int firstRow);
    // Learns the buffered pictures now.
    void learnBuffered();
    // The background after every picture added so far, as one whole-picture
    // model's getBackgroundImage() gives it; unchanged when no picture has
    // been added.
    void getBackgroundImage(cv::Mat& background);
    // Pictures added since setUp(), and those of them not learned yet.
    int pictures() const { return added; }
    int bufferedPictures() const { return buffered; }
    // Pictures learned at a time.
    int groupPictures() const { return groupSize; }
    // Frees the model and the buffered pictures.
    void release();
    // Held as long as the model lives, by whoever counts the models in use
    // (SpareModels).
    std::shared_ptr<void> lease;

    // A model with BackgroundParameters, set up for pictures of
    // height x width.
    static std::unique_ptr<StripedBackgroundModel> forPicture(int height, int width);

private:
    int stripCount() const { return (rows + stripRows - 1) / stripRows; }
    void learnStrip(int index);

    const int history;
    const int stripRows;
    const int groupSize;
    int rows = 0;
    int cols = 0;
    int added = 0;
    MixtureModel model;
    // The pictures of the group not learned yet: converted ones, or
    // frames with the first of their rows that the model learns.
    struct Buffered
    {
        cv::Mat picture;
        std::shared_ptr<const VideoFrame> frame;
        int firstRow = 0;
    };
    // The slot of the next picture, and the count of pictures once it is
    // filled (the group is learned when it is full, or when its frames
    // take a group's bytes).
    Buffered& nextSlot();
    void slotFilled();
    // Rows top .. bottom - 1 of buffered picture k, as the model learns them.
    cv::Mat stripOf(int k, int top, int bottom);
    std::vector<Buffered> group;
    int64_t heldBytes = 0; // of the group's frames
    int buffered = 0;
};

// Writes frame into picture (CV_8UC3, of the frame's size) as the model
// learns it: packed RGB, converted in parts on the pool, while the caller
// waits. In place where the rows leave VideoFrame::rgbScratchBytes after
// the pixels.
void convertForLearning(const VideoFrame& frame, cv::Mat& picture);
