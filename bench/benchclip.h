#pragma once

#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

class VideoFrame;

namespace testvideo {
struct VideoStream;
}

// The benchmarks' clip: H.264, 1080p unless asked otherwise, a static
// textured scene with a handful of boxes moving at different speeds (cut to
// the picture where it is smaller than they are).
constexpr int clipWidth = 1920;
constexpr int clipHeight = 1080;

// keyInterval: a key picture exactly every that many pictures, as recorders
// write them; 0 leaves it to the encoder (a key picture at scene changes,
// and at most 250 pictures apart).
testvideo::VideoStream clipStream(int frames, const QString& preset, int width = clipWidth, int height = clipHeight,
                                  int keyInterval = 0);

// The benchmarks' command line: [--clip PATH] [--frames N] [--preset NAME]
// [--reps N] [--against PROGRAM] [--folder N] [--clips N] [--files N].
// Without --clip the default clip of these settings is used; --against
// names another build of the benchmarked program, measured in the same
// repetitions.
struct BenchArguments
{
    QString clip;
    int frames = 3000;
    QString preset = QStringLiteral("fast");
    int repetitions = 3;
    QString against; // absolute path; empty: none
    int folder = 0;  // bench_batch: also a folder of this many links to the clip
    int clips = 300;     // bench_card: short clips on the card; 0: no card
    int files = 20000;   // bench_card: files of the big folder; 0: none
};

// The arguments after the program's name; false, after printing the usage,
// for one that is not known or lacks its value.
bool parseBenchArguments(const QStringList& arguments, BenchArguments* result);

// Writes the clip to path unless a complete one is there already.
bool ensureClip(const QString& path, int frames, const QString& preset, int width = clipWidth,
                int height = clipHeight, int keyInterval = 0);

// The clip in folder for these settings, written there unless it is already;
// empty (after a message) when it cannot be made.
QString defaultClip(const QString& folder, int frames, const QString& preset, int width = clipWidth,
                    int height = clipHeight, int keyInterval = 0);

// The same in this build's benchmark folder.
QString benchFolderClip(int frames, const QString& preset, int width = clipWidth, int height = clipHeight,
                        int keyInterval = 0);

// The clip the arguments name (absolute), or else the default clip in this
// build's benchmark folder; empty (after a message) when it cannot be made.
QString benchmarkClip(const BenchArguments& arguments);

// The first count pictures of the clip at width x height, decoded into
// memory (written with preset ultrafast into a temporary folder); none,
// after a message, where FFmpeg has no libx264 encoder or the clip cannot be
// written.
std::vector<std::unique_ptr<VideoFrame>> decodedClipPictures(int count, int width = clipWidth,
                                                             int height = clipHeight);
