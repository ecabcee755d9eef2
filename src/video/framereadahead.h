#pragma once

#include <QtGlobal>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

class VideoFrame;
class VideoReader;

// Hands out a reader's pictures in order. With a depth of 1 or more, a
// thread of its own keeps up to that many pictures decoded ahead, so that
// decoding goes on while the caller works on the pictures it has; with 0,
// each picture is read when it is asked for, in the caller's thread. While
// the thread runs, the reader is its alone.
class FrameReadAhead
{
public:
    FrameReadAhead(VideoReader& reader, int depth);
    ~FrameReadAhead();
    FrameReadAhead(const FrameReadAhead&) = delete;
    FrameReadAhead& operator=(const FrameReadAhead&) = delete;

    // The next picture, or null once the input is exhausted (or after
    // stop()); *position becomes the reader's position right after that
    // picture was read.
    std::unique_ptr<VideoFrame> next(qint64* position);

    // Ends the thread and drops the pictures read ahead; the reader is the
    // caller's again, to be closed. A read in progress is waited for; the
    // reader's interrupt callback keeps that short when a job is canceled.
    void stop();

private:
    struct Read
    {
        std::unique_ptr<VideoFrame> frame;
        qint64 position;
    };
    void readLoop();

    VideoReader& reader;
    int depth;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Read> ready;   // the last one is null once the input is exhausted
    bool exhausted = false;
    bool stopping = false;
    qint64 lastPosition = 0;
    std::thread thread;
};
