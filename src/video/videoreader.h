#pragma once

#include "video/ffmpegptr.h"

#include <QMutex>
#include <QtGlobal>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

// Held around every open and close of a video input, so that no two jobs
// open or close inputs and decoders at the same time.
extern QMutex codecLock;

// One decoded picture that owns its pixel data. The first plane is always
// 8-bit brightness (pictures of other formats are converted when they are
// handed out), so data(), lineSize(), width() and height() describe a grey
// image that the holder may overwrite.
class VideoFrame
{
public:
    ~VideoFrame();
    VideoFrame(const VideoFrame&) = delete;
    VideoFrame& operator=(const VideoFrame&) = delete;

    uint8_t* data() const;
    int lineSize() const;
    int width() const;
    int height() const;

    // Fills dst with the picture as packed RGB (R, G, B byte order), scaled
    // bilinearly to dstWidth x dstHeight when that differs from the picture.
    void convertToRgb24(uint8_t* dst, int dstStride, int dstWidth, int dstHeight) const;

    // A copy of this picture scaled to width x height; null on failure.
    std::unique_ptr<VideoFrame> resized(int width, int height) const;

private:
    friend class VideoReader;
    explicit VideoFrame(ffmpeg::FramePtr picture);

    ffmpeg::FramePtr picture;
};

// Sequential access to the decoded pictures of the first video stream of a
// file. Not copyable; used by one thread at a time.
class VideoReader
{
public:
    enum class LibraryLog { Quiet, Errors, Info };

    VideoReader();
    ~VideoReader();
    VideoReader(const VideoReader&) = delete;
    VideoReader& operator=(const VideoReader&) = delete;

    // path: UTF-8 bytes of a local file path. Only regular files are opened.
    bool open(const char* path);
    // The next complete picture, or null once the input is exhausted.
    std::unique_ptr<VideoFrame> readFrame();
    // Byte offset up to which the input has been fetched; -1 when closed.
    qint64 position() const;
    int width() const;
    int height() const;
    void close();

    // Index of the selected video stream; -1 when none was selected.
    int videoStreamIndex() const;

    // Called from inside the library while it waits for data; returning true
    // makes the pending open or read give up. Set before open().
    void setInterruptCallback(std::function<bool()> check);
    // True when an open or read was cut short by the interrupt callback.
    bool wasInterrupted() const;

    // Decoder threads for the next open(): negative leaves the library's
    // default options untouched, 0 lets the library choose.
    void setDecoderThreads(int threads);

    // Where the library's own messages (input descriptions, diagnostics) go.
    static void setLibraryLog(LibraryLog level);

    // Largest picture, in pixels, that later opens accept and their decoders
    // produce, for every reader of the process; 0 (the start value) keeps the
    // library's own limit. Lets a fuzzer bound the work per input.
    static void setMaximumPixels(qint64 pixels);

private:
    struct State;
    static int interruptCallback(void* opaque);

    std::unique_ptr<State> state;
    std::function<bool()> interruptCheck;
    std::atomic<bool> interrupted{false};
    int decoderThreads = -1;
};
