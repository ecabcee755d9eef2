/*
 * Decodes key pictures, each packet independently of the others, on one or more single-threaded
 * decoders. push() appends a job to the queue, the first idle decoderLoop() takes it and runs
 * decode(), and takeOldest() waits for the front job, which keeps the packets' order. Without
 * threads, takeOldest() runs decode() itself. One mutex guards the queue and the jobs' flags, and
 * one condition variable announces new jobs, finished jobs and the end.
 */
#include "video/keypicturedecoders.h"

#include "video/frameconversion.h"

#include <system_error>

extern "C" {
#include <libavcodec/avcodec.h>
}

// Decoders are all or nothing: if one cannot be opened, those opened before it are freed with the
// object. Threads are not, as fewer than count will do. A count below 1 is taken as 1.
std::unique_ptr<KeyPictureDecoders> KeyPictureDecoders::open(const AVCodecParameters* parameters, AVRational timeBase,
                                                             qint64 pixelLimit, int count, VideoFailure* failure)
{
    std::unique_ptr<KeyPictureDecoders> decoders(new KeyPictureDecoders);
    const AVCodec* decoder = avcodec_find_decoder(parameters->codec_id);
    if (!decoder) {
        *failure = VideoFailure::NoDecoder;
        return nullptr;
    }
    for (int i = 0; i < std::max(1, count); ++i) {
        ffmpeg::CodecContextPtr context(avcodec_alloc_context3(nullptr));
        if (!context) {
            *failure = VideoFailure::OutOfMemory;
            return nullptr;
        }
        if (const int copied = avcodec_parameters_to_context(context.get(), parameters); copied < 0) {
            *failure = videoFailureOfErrno(AVUNERROR(copied), VideoFailure::NotDecodable);
            return nullptr;
        }
        context->pkt_timebase = timeBase;
        if (pixelLimit > 0)
            context->max_pixels = pixelLimit;
        // One thread each: the decoders are the threads.
        context->thread_count = 1;
        if (const int result = avcodec_open2(context.get(), decoder, nullptr); result < 0) {
            *failure = result == AVERROR(ENOMEM) ? VideoFailure::OutOfMemory
                                                 : videoFailureOfErrno(AVUNERROR(result), VideoFailure::NotDecodable);
            return nullptr;
        }
        decoders->contexts.push_back(std::move(context));
    }
    // Threads start only when contexts is complete, since each loop reads its entry and adding
    // more could move the array under it. They keep a plain pointer to the object, which stays in
    // place when the unique_ptr is returned.
    if (decoders->contexts.size() > 1) {
        for (size_t i = 0; i < decoders->contexts.size(); ++i) {
            try {
                decoders->threads.emplace_back(&KeyPictureDecoders::decoderLoop, decoders.get(), i);
            } catch (const std::system_error&) {
                // Fewer threads than asked for: the ones started decode all.
                break;
            }
        }
        // None at all: the caller's thread decodes on the first decoder.
        if (decoders->threads.empty())
            decoders->contexts.resize(1);
    }
    return decoders;
}

// A decoder at work finishes its job before it sees stopping; jobs not yet taken are dropped
// undecoded. The joins must come before the members go, as the loops use the queue, the contexts
// and the mutex.
KeyPictureDecoders::~KeyPictureDecoders()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    changed.notify_all();
    for (std::thread& thread : threads)
        thread.join();
}

int KeyPictureDecoders::width() const
{
    return contexts.front()->width;
}

int KeyPictureDecoders::height() const
{
    return contexts.front()->height;
}

bool KeyPictureDecoders::wantsPacket() const
{
    // Counts the threads, not the contexts, since fewer may have started: 3 threads allow 6 jobs.
    // Finished jobs count until takeOldest() removes them, so a slow caller holds back further
    // packets.
    const size_t decoders = threads.empty() ? 1 : threads.size();
    std::lock_guard<std::mutex> lock(mutex);
    return jobs.size() < decoders * queuedPerDecoder;
}

void KeyPictureDecoders::push(ffmpeg::PacketPtr packet)
{
    auto job = std::make_unique<Job>();
    job->packet = std::move(packet);
    {
        std::lock_guard<std::mutex> lock(mutex);
        jobs.push_back(std::move(job));
    }
    changed.notify_all();
}

bool KeyPictureDecoders::takeOldest(std::vector<Picture>* pictures, bool* outOfMemory)
{
    std::unique_ptr<Job> job;
    {
        std::unique_lock<std::mutex> lock(mutex);
        if (jobs.empty())
            return false;
        if (threads.empty()) {
            job = std::move(jobs.front());
            jobs.pop_front();
        } else {
            // Later jobs may finish first and wait their turn in the queue. Only this method
            // removes jobs, so the front one stays the same while the wait releases the mutex.
            changed.wait(lock, [this] { return jobs.front()->done; });
            job = std::move(jobs.front());
            jobs.pop_front();
        }
    }
    if (threads.empty())
        decode(contexts.front().get(), *job);
    else
        changed.notify_all();
    *pictures = std::move(job->pictures);
    *outOfMemory = job->outOfMemory;
    return true;
}

// Each thread uses only the context of its own index, so decoding needs no lock. The mutex is held
// at all other times, except while waiting.
void KeyPictureDecoders::decoderLoop(size_t decoder)
{
    AVCodecContext* context = contexts[decoder].get();
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        Job* job = nullptr;
        // The search starts at the oldest job, so packets are taken in order. When stopping ends
        // the wait, job may still be null, which is why stopping is checked before job is used.
        changed.wait(lock, [&] {
            if (stopping)
                return true;
            for (const std::unique_ptr<Job>& waiting : jobs) {
                if (!waiting->taken) {
                    job = waiting.get();
                    return true;
                }
            }
            return false;
        });
        if (stopping)
            return;
        // The job stays in the queue, and so in place, until it is done
        // and taken by the reader.
        job->taken = true;
        lock.unlock();
        decode(context, *job);
        lock.lock();
        // The job's pictures were written without the mutex. Setting done under it makes them
        // visible to takeOldest(), which does not touch them before it sees done.
        job->done = true;
        // Wakes all, because idle decoders and takeOldest() wait on the same variable, and a
        // single wake could reach only a decoder.
        changed.notify_all();
    }
}

void KeyPictureDecoders::decode(AVCodecContext* context, Job& job)
{
    ffmpeg::FramePtr decoded = ffmpeg::makeFrame();
    if (!decoded) {
        job.outOfMemory = true;
        return;
    }
    // Whatever the decoder gives before it wants more input, and all that
    // it holds back once told that the input ends.
    const auto receiveAll = [&] {
        for (;;) {
            const int received = avcodec_receive_frame(context, decoded.get());
            if (received == AVERROR(ENOMEM))
                job.outOfMemory = true;
            // Wanting more input and having reached the end are negative results too, and the
            // normal ways out of this loop.
            if (received < 0)
                return;
            bool noMemory = false;
            // Read before the move below, which resets the decoded frame.
            const int64_t timestamp = decoded->best_effort_timestamp;
            ffmpeg::FramePtr picture;
            // A picture with a direct brightness plane changes hands without copying its pixels;
            // others are converted into buffers of their own.
            if (frameconversion::hasDirectLuma(decoded->format)) {
                picture = ffmpeg::makeFrame();
                if (picture)
                    av_frame_move_ref(picture.get(), decoded.get());
                else
                    noMemory = true;
            } else {
                picture = frameconversion::ownedPicture(decoded.get(), decoded->width, decoded->height, &noMemory);
            }
            av_frame_unref(decoded.get());
            if (picture)
                job.pictures.push_back(Picture{std::move(picture), timestamp});
            job.outOfMemory = job.outOfMemory || noMemory;
        }
    };
    // A packet that the decoder rejects yields no picture.
    if (avcodec_send_packet(context, job.packet.get()) == AVERROR(ENOMEM))
        job.outOfMemory = true;
    // The job can stay queued long after decoding, so its compressed data is let go now.
    job.packet.reset();
    receiveAll();
    // A null packet tells the decoder that the input ends, so it gives out pictures it held back
    // for reordering. After that it accepts no packet until it is flushed.
    if (avcodec_send_packet(context, nullptr) >= 0)
        receiveAll();
    // Ready for the next key picture, as after a seek.
    avcodec_flush_buffers(context);
}
