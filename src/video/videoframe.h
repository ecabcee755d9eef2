#pragma once

#include "video/ffmpegptr.h"

#include <cstdint>
#include <memory>

// One decoded picture, read only: it may be the decoder's own, which the
// decoder still predicts later pictures from, and stays valid as long as
// this object lives. The first plane is always 8-bit brightness (pictures
// of other formats are converted when they are handed out), so data(),
// lineSize(), width() and height() describe a grey image.
class VideoFrame
{
public:
    ~VideoFrame();
    VideoFrame(const VideoFrame&) = delete;
    VideoFrame& operator=(const VideoFrame&) = delete;

    const uint8_t* data() const;
    int lineSize() const;
    int width() const;
    int height() const;
    // The memory that holding this picture keeps from its decoder.
    int64_t bufferBytes() const;
    // Seconds from the video's first picture to this one, from its
    // timestamp; negative when it has none.
    double time() const { return seconds; }

    // Fills dst with the picture as packed RGB (R, G, B byte order), scaled
    // bilinearly to dstWidth x dstHeight when that differs from the picture.
    // Rows whose stride leaves rgbScratchBytes or more after the pixels are
    // written straight into dst, that padding used as scratch; other rows
    // are converted elsewhere and copied, their padding left alone.
    void convertToRgb24(uint8_t* dst, int dstStride, int dstWidth, int dstHeight) const;
    static constexpr int rgbScratchBytes = 64;

    // Rows top .. bottom - 1 of the picture at its own size as packed RGB,
    // row top at dst: the same bytes as convertToRgb24() at the picture's
    // size gives those rows, and only those are converted, so that
    // conversion slices of a picture can be converted on several threads at
    // once. Slices should start at even rows (the library's slices of 4:2:0
    // and 4:2:2 do); others take the whole picture's conversion. Rows
    // written in place need rgbScratchBytes of padding, as for
    // convertToRgb24().
    void convertRowsToRgb24(uint8_t* dst, int dstStride, int top, int bottom) const;

    // A copy of this picture scaled to width x height; null on failure.
    std::unique_ptr<VideoFrame> resized(int width, int height) const;

private:
    friend class VideoReader;
    VideoFrame(ffmpeg::FramePtr picture, double seconds);

    ffmpeg::FramePtr picture;
    double seconds;
};
