#pragma once

// Decoding of key pictures only, for VideoReader's key-picture mode. Only
// forward declarations here, as in ffmpegptr.h.

#include "video/ffmpegptr.h"
#include "video/videofailure.h"

#include <QtGlobal>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

struct AVCodecParameters;
struct AVRational;

// A key picture decodes on its own, so a video's key pictures can be
// decoded on several decoders at once: each packet goes to the next free
// decoder, which decodes it from a clean state (drained and flushed after
// it), and the pictures come out in the packets' order. The pixels are
// therefore the same whatever the number of decoders. With one decoder, or
// when no thread can be started, the caller's thread decodes.
//
// Used by one thread at a time (the reader's); the decoders' threads are
// this object's own.
class KeyPictureDecoders
{
public:
    // A picture as the reader hands it out (a brightness first plane) with
    // its timestamp in the stream's time base.
    struct Picture
    {
        ffmpeg::FramePtr frame;
        int64_t timestamp;
    };

    // Opens count decoders (1 or more) for the stream; null with *failure
    // set when one cannot be opened. pixelLimit: see VideoReader's
    // setMaximumPixels(); 0 keeps the library's own. Call under codecLock.
    static std::unique_ptr<KeyPictureDecoders> open(const AVCodecParameters* parameters, AVRational timeBase,
                                                    qint64 pixelLimit, int count, VideoFailure* failure);
    ~KeyPictureDecoders();
    KeyPictureDecoders(const KeyPictureDecoders&) = delete;
    KeyPictureDecoders& operator=(const KeyPictureDecoders&) = delete;

    // Whether another packet may be queued: a few per decoder are decoded
    // or waiting at a time, which bounds the pictures held.
    bool wantsPacket() const;
    // Queues a key picture's packet, the caller's no more.
    void push(ffmpeg::PacketPtr packet);
    // The pictures of the oldest packet queued, once decoded (none for a
    // packet that the decoder rejects); false when none is queued.
    // *outOfMemory is set when decoding it ran out of memory.
    bool takeOldest(std::vector<Picture>* pictures, bool* outOfMemory);

    // The first decoder's picture size, as the stream names it.
    int width() const;
    int height() const;

    // Packets queued per decoder at most.
    static constexpr int queuedPerDecoder = 2;

private:
    struct Job
    {
        ffmpeg::PacketPtr packet;
        std::vector<Picture> pictures;
        bool taken = false; // by a decoder
        bool done = false;
        bool outOfMemory = false;
    };

    KeyPictureDecoders() = default;
    void decoderLoop(size_t decoder);
    // Decodes job's packet alone on the decoder, leaving it clean.
    static void decode(struct AVCodecContext* context, Job& job);

    std::vector<ffmpeg::CodecContextPtr> contexts;
    std::vector<std::thread> threads;
    mutable std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::unique_ptr<Job>> jobs; // in the packets' order
    bool stopping = false;
};
