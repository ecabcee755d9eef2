#pragma once

// Clips of a video by stream copy: the packets of a time range written into
// a new file as they are, never decoded or encoded again.

#include "video/videofailure.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>

class ReadOnlyFile;

// Where a clip's bytes go. The muxer writes forward and goes back to fill
// in what it knows only at the end (sizes, durations, an index), so each
// write names its offset; the clip is whole once cut() has returned true.
class ClipOutput
{
public:
    virtual ~ClipOutput() = default;
    // Writes size bytes at offset, at most the end written so far; false
    // when it cannot (the cut then fails).
    virtual bool writeAt(int64_t offset, const uint8_t* data, int size) = 0;
};

// A clip held in memory, for a caller that writes it safely as a whole.
class ClipBuffer : public ClipOutput
{
public:
    bool writeAt(int64_t offset, const uint8_t* data, int size) override;
    const QByteArray& bytes() const { return data; }

private:
    QByteArray data;
};

// The range of a clip, in the video's seconds (counted from its first
// picture, as VideoReader counts them).
struct ClipRange
{
    double start = 0;
    double end = 0;
    // Seconds added before the start and after the end.
    double margin = 0;
};

// What a cut wrote.
struct ClipFacts
{
    // The clip's first picture, a key picture, and its last, in the video's
    // seconds; the clip's own times start at 0 at its first packet.
    double firstPicture = -1;
    double lastPicture = -1;
    int videoPackets = 0;
    // The streams copied, the video's first.
    int streams = 0;
};

// Cuts clips of one video: its first video stream, and the audio and
// subtitle streams that the clip's container can hold as they are. The
// clips are in the video's own container where the library can write it
// with these streams, else in Matroska. Not copyable; one thread at a time.
class ClipCutter
{
public:
    ClipCutter();
    ~ClipCutter();
    ClipCutter(const ClipCutter&) = delete;
    ClipCutter& operator=(const ClipCutter&) = delete;

    // Opens the video at path (the file system's bytes) and chooses the
    // clips' container and streams; false with failureText() on failure.
    bool open(const QByteArray& path);
    // The muxer's name ("mp4", "matroska", ...) and the suffix of its
    // files ("mp4", "mkv", ...), once open.
    QString container() const;
    QByteArray suffix() const;
    // The streams that a clip will hold, the video's first, once open.
    int clipStreams() const;

    // Writes the clip of range to output: from the key picture at or
    // before start - margin to the last picture at or before end + margin,
    // every timestamp moved so that the clip starts at 0. False with
    // failureText() when the video is damaged or the range holds no
    // picture; output may then hold part of a clip.
    bool cut(const ClipRange& range, ClipOutput& output, ClipFacts* facts = nullptr);

    VideoFailure failure() const;
    // Why the last call failed, in the words of a report.
    QString failureText() const;

private:
    struct State;
    std::unique_ptr<State> state;
};
