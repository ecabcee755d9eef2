/*
 * Wraps one decoded picture: the accessors read its first plane in place, while the conversions
 * pass the whole frame to frameconversion.
 */
#include "video/videoframe.h"

#include "video/frameconversion.h"

extern "C" {
#include <libavutil/frame.h>
}

// Takes over the frame reference, which must not be null: the accessors dereference it unchecked.
VideoFrame::VideoFrame(ffmpeg::FramePtr picture, double seconds)
    : picture(std::move(picture))
    , seconds(seconds)
{
}

VideoFrame::~VideoFrame() = default;

const uint8_t* VideoFrame::data() const
{
    return picture->data[0];
}

// Step from row to row by this, not by width(), since rows may carry padding.
int VideoFrame::lineSize() const
{
    return picture->linesize[0];
}

int VideoFrame::width() const
{
    return picture->width;
}

int VideoFrame::height() const
{
    return picture->height;
}

// Sums whole buffers, not just visible pixels; unused slots of buf are null and count 0.
int64_t VideoFrame::bufferBytes() const
{
    int64_t bytes = 0;
    for (const AVBufferRef* buffer : picture->buf)
        bytes += buffer ? int64_t(buffer->size) : 0;
    for (int i = 0; i < picture->nb_extended_buf; ++i)
        bytes += int64_t(picture->extended_buf[i]->size);
    return bytes;
}

void VideoFrame::convertToRgb24(uint8_t* dst, int dstStride, int dstWidth, int dstHeight) const
{
    frameconversion::toRgb24(picture.get(), dst, dstStride, dstWidth, dstHeight);
}

void VideoFrame::convertRowsToRgb24(uint8_t* dst, int dstStride, int top, int bottom) const
{
    frameconversion::rowsToRgb24(picture.get(), dst, dstStride, top, bottom);
}

// The copy keeps this picture's time.
std::unique_ptr<VideoFrame> VideoFrame::resized(int width, int height) const
{
    bool noMemory = false;
    ffmpeg::FramePtr copy = frameconversion::ownedPicture(picture.get(), width, height, &noMemory);
    if (!copy)
        return nullptr;
    // The constructor is private, so std::make_unique could not call it.
    return std::unique_ptr<VideoFrame>(new VideoFrame(std::move(copy), seconds));
}
