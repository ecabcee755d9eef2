/*
 * Moves VideoReader::readFrame() onto a worker thread: readLoop() appends pictures with their
 * positions to ready, and next() takes them from the front. Both wait on the one condition
 * variable under mutex. The null picture that marks the end goes through the queue too, so it
 * comes out after the pictures read before it.
 */
#include "video/framereadahead.h"

#include "video/videoreader.h"

#include <system_error>

FrameReadAhead::FrameReadAhead(VideoReader& reader, int depth)
    : reader(reader)
    , depth(depth > 0 ? depth : 0)
{
    if (this->depth == 0)
        return;
    try {
        thread = std::thread(&FrameReadAhead::readLoop, this);
    } catch (const std::system_error&) {
        // No thread to be had: read in the caller's thread instead.
        this->depth = 0;
    }
}

FrameReadAhead::~FrameReadAhead()
{
    stop();
}

void FrameReadAhead::readLoop()
{
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(mutex);
            changed.wait(lock, [this] { return stopping || static_cast<int>(ready.size()) < depth; });
            if (stopping)
                return;
        }
        // Read without the mutex, so next() can hand out pictures meanwhile. Only this thread adds
        // to ready, so the room found above is still there.
        std::unique_ptr<VideoFrame> frame = reader.readFrame();
        const qint64 position = reader.position();
        const bool end = !frame;
        {
            std::lock_guard<std::mutex> lock(mutex);
            ready.push_back(Read{std::move(frame), position});
            exhausted = end;
        }
        changed.notify_all();
        if (end)
            return;
    }
}

std::unique_ptr<VideoFrame> FrameReadAhead::next(qint64* position)
{
    if (depth == 0) {
        std::unique_ptr<VideoFrame> frame = reader.readFrame();
        *position = reader.position();
        return frame;
    }
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [this] { return !ready.empty() || exhausted || stopping; });
    // Past the end, or after stop(), each call repeats the position of the last entry taken.
    if (ready.empty()) {
        *position = lastPosition;
        return nullptr;
    }
    Read read = std::move(ready.front());
    ready.pop_front();
    lastPosition = read.position;
    lock.unlock();
    changed.notify_all();
    *position = read.position;
    return std::move(read.frame);
}

void FrameReadAhead::stop()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    changed.notify_all();
    if (thread.joinable())
        thread.join();
    // Cleared after the join, since a read in progress still adds its picture once stopping is
    // set.
    std::lock_guard<std::mutex> lock(mutex);
    ready.clear();
}
