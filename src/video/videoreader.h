#pragma once

#include "video/keyspacing.h"
#include "video/videofailure.h"
#include "video/videoframe.h"

#include <QMutex>
#include <QString>
#include <QtGlobal>

#include <atomic>
#include <functional>
#include <memory>

class ReadOnlyFile;

// Held around every open and close of a video input, so that no two jobs
// open or close inputs and decoders at the same time.
extern QMutex codecLock;

// Sequential access to the decoded pictures of the first video stream of a
// file. Not copyable; used by one thread at a time.
class VideoReader
{
public:
    enum class LibraryLog { Quiet, Errors };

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
    // openFile() for another reading of the file that a reader has open
    // (its openedFile()): reads that file, whatever path names by now, so
    // that both read the same file and a named pipe put at the path cannot
    // hold this one up. path is the name that the library is told, for the
    // format's guess from the suffix and for its log.
    bool openFile(std::shared_ptr<ReadOnlyFile> file, const char* path);
    // The file that an open reader reads, for another reading of it; null
    // when no file is open.
    std::shared_ptr<ReadOnlyFile> openedFile() const;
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
    // The stream's length in seconds from its first picture (the file's
    // when the stream has none); negative when unknown.
    double duration() const;
    // The container's own note of when it was recorded (the format's
    // "creation_time" tag, or the video stream's), as the file writes it;
    // empty when it has none.
    QString creationTime() const;
    void close();

    // Index of the selected video stream; -1 when none was selected.
    int videoStreamIndex() const;

    // Called from inside the library while it waits for data; returning true
    // makes the pending open or read give up. Set before open().
    void setInterruptCallback(std::function<bool()> check);
    // True when an open or read was cut short by the interrupt callback.
    bool wasInterrupted() const;

    // Decoder threads for the next open(): 1 (the library's default) or
    // more, or 0 to let the library choose a number for the processor.
    // However many, the pictures that the decoder holds back at the end of
    // the input (reordering, frame threads) are handed out too.
    void setDecoderThreads(int threads);

    // Hand out only the key pictures, for the next open(): the other
    // packets are demuxed and dropped, never decoded. A key picture decodes
    // on its own, so the decoder threads (setDecoderThreads(); 0: one per
    // core) are that many decoders, each decoding the next key picture
    // queued; the pictures, their times and their pixels are those of the
    // full reading, whatever the number of decoders.
    void setKeyPicturesOnly(bool only);
    bool readsKeyPicturesOnly() const { return keyPicturesOnly; }
    // In the key-picture mode: a key picture is decoded only when it comes
    // at least seconds after the last one decoded, by its packet's time, so
    // that a video of key pictures only (an intra-only codec) is read a
    // picture every so often. 0, the default, decodes every key picture.
    // Set before the first read (or survey).
    void setKeyPictureSpacing(double seconds);
    // Whether the stream's codec makes every picture on its own (Motion
    // JPEG, for one), as the library knows it; false before openFile().
    bool isIntraOnly() const;

    // Where the key pictures fall in the packets demuxed so far.
    KeySpacing keySpacing() const;
    // In the key-picture mode, once open: demuxes ahead until the packets
    // looked at cover seconds of the stream, keyPictures key pictures are
    // held, or the input ends, and returns keySpacing(). The key pictures
    // found are held for reading, so none is lost; what the other packets
    // cost is their demuxing. Without the key-picture mode, keySpacing().
    KeySpacing surveyKeySpacing(double seconds, int keyPictures);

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
    // The start of both openFile()s; false when it failed.
    bool startOpen(const char* path);
    // The rest of both openFile()s once the file is open.
    bool openInputOn(std::shared_ptr<ReadOnlyFile> file, const char* path);
    void noteReadError(int result);
    // Notes a packet of the video stream in the key spacing; its time in
    // seconds, negative without one.
    double noteVideoPacket(const AVPacket* packet);
    // Demuxes one packet in the key-picture mode, holding it if it is a key
    // picture of the video stream; false once the input has ended.
    bool demuxForKeyPictures();
    std::unique_ptr<VideoFrame> readKeyPicture();
    // Seconds from the start for a decoded picture's timestamp; negative
    // without one.
    double pictureTime(int64_t pts);

    std::unique_ptr<State> state;
    std::function<bool()> interruptCheck;
    std::atomic<bool> interrupted{false};
    int decoderThreads = 1;
    bool keyPicturesOnly = false;
    double keyPictureSpacing = 0;
    bool refuseStillPictures = false;
    VideoFailure lastFailure = VideoFailure::None;
    qint64 lastFailureOffset = -1;
};
