#pragma once

// Picture conversion inside the video input: which decoded pictures can be
// handed out as they are, copies of the others with a brightness first
// plane, and packed RGB, of a whole picture or of its conversion slices.
// Only forward declarations here, as in ffmpegptr.h.

#include "video/ffmpegptr.h"

#include <cstdint>

struct AVFrame;

namespace frameconversion {

// True when the first plane of a picture of this format (an AVPixelFormat)
// already holds one byte of brightness per pixel, so the picture can be
// handed out as it is.
bool hasDirectLuma(int format);

// A picture with buffers of its own, shared with nothing, of the given size
// and with a brightness first plane; the pixels are copied (or converted).
// Null on failure, *noMemory set when that was for want of memory.
ffmpeg::FramePtr ownedPicture(const AVFrame* source, int width, int height, bool* noMemory);

// VideoFrame::convertToRgb24() and VideoFrame::convertRowsToRgb24() of
// picture.
void toRgb24(const AVFrame* picture, uint8_t* dst, int dstStride, int dstWidth, int dstHeight);
void rowsToRgb24(const AVFrame* picture, uint8_t* dst, int dstStride, int top, int bottom);

} // namespace frameconversion
