#pragma once

// Writes small synthetic media files for the tests, the benchmarks and the
// demo tool, so that no fixture has to be stored in the repository.
//
// Everything here is plain Qt/std; the FFmpeg side lives in the .cpp only.
//
// Timing: a video stream's frame i has pts i in time base 1/fps (or
// VideoStream::framePts(i), for a variable frame rate); an audio
// stream's frame pts counts samples in time base 1/sampleRate. Packets of all
// streams are written in time order through the muxer's interleaving, and
// every encoder is drained at the end, so all frames end up in the file.
//
// Lossless fixtures: ffv1 and rawvideo give back exactly the samples drawn.
// rawvideo is safest in nut, which stores any pixel format; avi and matroska
// only have tags for some (yuv420p and gray work; matroska refuses e.g.
// yuv444p and rgb24, and avi writes rgb24 as bgr24 and yuv444p unreadably,
// with no more than a warning from FFmpeg).
//
// Resolution changes (VideoStream::frameSize): the encoder is drained and
// re-created at each change, and the stream is encoded with in-band headers,
// so the new size is carried by the bitstream (containers that want global
// headers still get the first encoder's). Decoded with the new sizes:
// mpeg4 (avi, matroska, nut, mp4, mov, mpegts), libx264 (the same six) and
// png (nut, matroska, avi, mov). ffv1, rawvideo and cinepak frames do not
// carry a size the decoder follows; writing such a change fails. For a
// variable-size stream B-frames are off by default ("bf" = 0), because a new
// encoder's first timestamps would overlap the old one's.
//
// libx265 (Debian 12's 3.5) corrupts memory when one process encodes some
// small sizes after others (seen with 40 and 48 pixel wide pictures after
// larger ones, even in separate files), and leaks a little per encoder, which
// ASan reports. Prefer ffv1 for 10-bit fixtures and libx264 or mpeg4 for size
// changes.
//
// FFmpeg's log level is left alone, so encoders print what they print
// (libx264 its statistics) to stderr.

#include <QImage>
#include <QMap>
#include <QSize>
#include <QString>
#include <QVector>

#include <cstdint>
#include <functional>

namespace testvideo {

// One picture handed to a draw function: the planes of the stream's pixel
// format, as FFmpeg lays them out (data[i] + y * lineSize[i]).
//
// A picture starts mid-grey (frame 0, and after each size change); later it
// still holds what the previous draw left, so draw functions that repaint
// everything need not clear it. For "pal8", data[1] is the palette (256
// native-endian 0xAARRGGBB values), preset to a grey ramp (index i = grey i).
// The pointers are only valid during the draw call.
struct Picture
{
    int width = 0, height = 0;
    QString pixelFormat;        // FFmpeg name, e.g. "yuv420p"
    uint8_t* data[4] = {};
    int lineSize[4] = {};

    // For planar YUV and gray formats (and pal8, through the grey palette):
    // fills luma with fn(x, y) and sets chroma to neutral (alpha, if any, to
    // opaque). With more than 8 bits per sample the value is shifted up, e.g.
    // 200 becomes 800 in "yuv420p10le". Returns false, leaving the picture
    // untouched, for other formats.
    bool fillLuma(const std::function<uint8_t(int x, int y)>& fn);

    // For any format swscale can write: converts the image to the picture's
    // format and size (bilinear; swscale's defaults, so YUV comes out
    // limited range, BT.601). For "pal8" the palette becomes RGB 3-3-2 and
    // each pixel its nearest entry. Returns false for a null image or a
    // format that cannot be converted to.
    bool fillRgb(const QImage& image);
};

struct VideoStream
{
    QString codec = "ffv1";         // encoder name: "ffv1", "rawvideo", "mpeg4", "libx264", "libx265", "png", "cinepak", ...
    QString pixelFormat = "yuv420p";
    int width = 64, height = 48;    // size of every frame, unless frameSize is set
    int fps = 25;
    int frames = 10;
    // Optional: size of frame i. See the top of this file for what a change needs.
    std::function<QSize(int frame)> frameSize;
    // Optional: pts of frame i in time base 1/fps, rising with i.
    std::function<int64_t(int frame)> framePts;
    // Draws frame i. If empty, every frame is mid-grey.
    std::function<void(int frame, Picture& picture)> draw;
    // Options for avcodec_open2: generic ones ("b", "g", "bf", "threads")
    // and the encoder's private ones ({"preset","ultrafast"}, {"crf","18"}).
    // An option the encoder does not know makes writing fail.
    QMap<QString, QString> options;
    // Marks the stream as an attached picture (the cover art of music
    // files): one frame of an image codec such as "png" or "mjpeg".
    bool attachedPicture = false;
};

struct AudioStream
{
    QString codec = "pcm_s16le";    // also "aac", "mp2", "flac", ...
    int sampleRate = 8000;          // must be one the encoder accepts (mp2: 16000 and up)
    int channels = 1;               // default layout for the count
    double seconds = 1.0;           // length of the tone
    QMap<QString, QString> options; // as for VideoStream
};
// The audio content is a quiet 440 Hz sine tone (amplitude 0.1 of full
// scale) on every channel. Encoders with a fixed frame length that cannot
// take a short last frame get it padded with silence (mp2: 1.3 s of tone
// becomes 1.332 s of audio).

// One stream of a file, video or audio.
struct Stream
{
    enum class Kind { Video, Audio };
    Kind kind = Kind::Video;
    VideoStream videoSettings;          // used when kind is Video
    AudioStream audioSettings;          // used when kind is Audio

    static Stream video(const VideoStream& streamSettings);
    static Stream audio(const AudioStream& streamSettings);
};

// Writes a file with the given streams, in index order (streams[0] becomes
// stream 0). container: an FFmpeg muxer name ("matroska", "avi", "mp4",
// "nut", "mov", "mpegts", ...), or empty to guess it from the suffix.
// Returns false and sets *error (if given) on any failure; a partly written
// file is removed then. *error is left alone on success.
// tags: the file's metadata, such as {"creation_time", "2024-05-01T08:00:00Z"}.
bool writeVideo(const QString& path, const QVector<Stream>& streams,
                const QString& container = QString(), QString* error = nullptr,
                const QMap<QString, QString>& tags = {});

// Shorthand for the common case of a single video stream.
bool writeVideo(const QString& path, const VideoStream& video,
                const QString& container = QString(), QString* error = nullptr);

// Whether this FFmpeg build has the named encoder / muxer, so that callers
// can skip what the machine cannot write (e.g. a build without libx264).
bool hasEncoder(const QString& codec);
bool hasMuxer(const QString& container);

} // namespace testvideo
