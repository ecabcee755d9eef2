#pragma once

#include "video/ffmpegptr.h"

#include <QMutex>
#include <QString>
#include <QtGlobal>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

// Held around every open and close of a video input, so that no two jobs
// open or close inputs and decoders at the same time.
extern QMutex codecLock;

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
    // Seconds from the start of the video to this picture, from its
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
    // size gives those rows, and only those are converted, so that bands of
    // a picture can be converted on several threads at once. Bands should
    // start at even rows (the library's slices of 4:2:0 and 4:2:2 do);
    // others take the whole picture's conversion. Rows written in place
    // need rgbScratchBytes of padding, as for convertToRgb24().
    void convertRowsToRgb24(uint8_t* dst, int dstStride, int top, int bottom) const;

    // A copy of this picture scaled to width x height; null on failure.
    std::unique_ptr<VideoFrame> resized(int width, int height) const;

private:
    friend class VideoReader;
    VideoFrame(ffmpeg::FramePtr picture, double seconds);

    ffmpeg::FramePtr picture;
    double seconds;
};

// Why an open or a read of a video failed, as the reader saw it happen.
enum class VideoFailure {
    None,
    NotFound,
    PermissionDenied,
    NotRegularFile,
    EmptyFile,
    NotDecodable,     // no format, or data that the library rejects
    StillPicture,     // only when refused, see VideoReader::setRefuseStillPictures
    NoVideoStream,
    NoDecoder,
    PictureTooLarge,
    OutOfMemory,
    TooManyOpenFiles,
    ReadError,        // an input/output error in the middle of the file
};

// The reason as a report gives it, e.g. "no video stream"; offset is the
// byte at which a read error happened.
QString videoFailureText(VideoFailure failure, qint64 offset = -1);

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

    // path: the file system's own bytes of a local file path (UTF-8 on most
    // systems, but any bytes that name a file). Only regular files are opened.
    bool open(const char* path);
    // open() in two steps, each under codecLock: the file, probed and its
    // video stream found (most of an open's time, and little memory); then
    // the stream's decoder and its threads. A reading to come can so have
    // its file open while another reading decodes.
    bool openFile(const char* path);
    bool openDecoder();
    // The next complete picture, or null once the input is exhausted. A read
    // error ends the input too; failure() then says ReadError.
    std::unique_ptr<VideoFrame> readFrame();
    // Why the last open() failed, or ReadError after a read error in the
    // middle of the input, or OutOfMemory after a read that ran out of
    // memory (which ends the input rather than leave pictures out); None
    // otherwise.
    VideoFailure failure() const;
    // The byte offset at which the read error happened; -1 without one.
    qint64 failureOffset() const;
    // Byte offset up to which the input has been fetched; -1 when closed.
    qint64 position() const;
    int width() const;
    int height() const;
    // The stream's average frame rate, or 0 when it names none.
    double frameRate() const;
    // The stream's length in seconds (the file's when the stream has none);
    // negative when unknown.
    double duration() const;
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

    // At the end of the input, take the pictures that the decoder still
    // holds back (reordering, frame threads) too. Off by default: the
    // window's jobs end with the last picture handed out before the end.
    void setDrainAtEnd(bool drain);

    // Makes open() fail with StillPicture for a file that the library reads
    // as a single image rather than a video.
    void setRefuseStillPictures(bool refuse);

    // True when the file at path is a still picture (an image format, or a
    // single picture of an image codec). Reads only the file's header.
    static bool isStillPicture(const char* path);

    // Where the library's own messages (input descriptions, diagnostics) go.
    static void setLibraryLog(LibraryLog level);

    // Largest picture, in pixels, that later opens accept and their decoders
    // produce, for every reader of the process; 0 (the start value) keeps the
    // library's own limit. Lets a fuzzer bound the work per input.
    static void setMaximumPixels(qint64 pixels);

private:
    struct State;
    static int interruptCallback(void* opaque);
    // Notes why an open failed; false.
    bool failWith(VideoFailure failure);
    void noteReadError(int result);
    // Seconds from the start for a decoded picture's timestamp; negative
    // without one.
    double pictureTime(int64_t pts);

    std::unique_ptr<State> state;
    std::function<bool()> interruptCheck;
    std::atomic<bool> interrupted{false};
    int decoderThreads = -1;
    bool drainAtEnd = false;
    bool refuseStillPictures = false;
    VideoFailure lastFailure = VideoFailure::None;
    qint64 lastFailureOffset = -1;
};
