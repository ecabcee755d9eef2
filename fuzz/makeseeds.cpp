// fuzz_makeseeds FOLDER: writes the fuzzer's seed corpus, tiny videos in the
// containers and codecs that users have (each a few kilobytes at most):
// lossless and lossy codecs, raw pictures of several pixel formats, audio
// beside the video, two video streams, and a stream that changes its size.
// Encoders this FFmpeg build lacks are skipped.

#include "testsupport/testvideowriter.h"

#include <QColor>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QSize>
#include <QString>

#include <cstdio>

namespace {

using testvideo::AudioStream;
using testvideo::Stream;
using testvideo::VideoStream;

// A bright square that walks over a dark, slightly textured ground.
QImage scene(int frame, QSize size)
{
    // The ground varies in red (20, 28, 36) and in blue (40 to 56 in steps of 4), so even the
    // smallest pictures are rarely of one flat colour.
    QImage image(size, QImage::Format_RGB888);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            image.setPixel(x, y, qRgb(20 + 8 * ((x + y) % 3), 30, 40 + 4 * (x % 5)));
    QPainter painter(&image);
    // A third of the height, but at least 2 pixels. At 16x12 the side is 4 and the square stands
    // at x = 0, 3, 6, 9 and then 0 again.
    const int side = qMax(2, size.height() / 3);
    // The lower bound of 1 avoids a remainder by zero or by a negative number where the square is
    // as wide as the picture or wider; at 1x1 it stays at x = 0 and the painter clips it.
    painter.fillRect((frame * 3) % qMax(1, size.width() - side), size.height() / 3, side, side, QColor(230, 200, 60));
    return image;
}

VideoStream video(const QString& codec, const QString& pixelFormat, int width = 16, int height = 12, int frames = 6)
{
    VideoStream streamSettings;
    streamSettings.codec = codec;
    streamSettings.pixelFormat = pixelFormat;
    streamSettings.width = width;
    streamSettings.height = height;
    streamSettings.frames = frames;
    // The size comes from the picture being filled and not from the settings, so streams whose
    // frameSize changes get a scene that fits each picture.
    streamSettings.draw = [](int frame, testvideo::Picture& picture) {
        picture.fillRgb(scene(frame, QSize(picture.width, picture.height)));
    };
    return streamSettings;
}

AudioStream audio(const QString& codec, int sampleRate, double seconds = 0.25)
{
    AudioStream streamSettings;
    streamSettings.codec = codec;
    streamSettings.sampleRate = sampleRate;
    streamSettings.seconds = seconds;
    return streamSettings;
}

// One file of the corpus: its name in the folder, its streams in the order they are passed to the
// writer, and the muxer's FFmpeg name, which can differ from the extension ("matroska" for .mkv).
struct Seed
{
    const char* name;
    QVector<Stream> streams;
    const char* container;
};

} // namespace

int main(int argc, char** argv)
{
    // Exit code 2 stands for wrong usage, 1 for a folder or seed that could not be written.
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_makeseeds FOLDER\n");
        return 2;
    }
    const QDir dir(QString::fromLocal8Bit(argv[1]));
    // Creates the folder itself with any missing parents, and succeeds if it is already there.
    if (!dir.mkpath(QStringLiteral(".")))
        return 1;

    VideoStream x264 = video("libx264", "yuv420p", 16, 16);
    x264.options = {{"preset", "ultrafast"}, {"crf", "30"}};
    VideoStream resized = video("mpeg4", "yuv420p");
    // Of the six pictures, 0 to 2 are 16x12 and 3 to 5 are 24x16, so the size changes in the
    // middle of the stream.
    resized.frameSize = [](int frame) { return frame < 3 ? QSize(16, 12) : QSize(24, 16); };
    VideoStream resizedPng = video("png", "rgb24");
    // Here the sides are swapped: both sizes have 96 pixels, so the change shows in the shape and
    // not in the pixel count.
    resizedPng.frameSize = [](int frame) { return frame < 3 ? QSize(12, 8) : QSize(8, 12); };
    VideoStream mpeg4 = video("mpeg4", "yuv420p");
    // A key picture at least every third picture, so six pictures hold more than one and the rest
    // depend on earlier ones.
    mpeg4.options = {{"g", "3"}};

    // The shared streams above are copied into each entry that uses them. Some entries put the
    // audio first, so that the video is not the file's first stream. Sizes and frame counts are
    // kept small because they set the size of each seed.
    const Seed seeds[] = {
        {"ffv1.mkv", {Stream::video(video("ffv1", "yuv420p"))}, "matroska"},
        {"ffv1-gray16.mkv", {Stream::video(video("ffv1", "gray16le"))}, "matroska"},
        {"ffv1-bgr0.mkv", {Stream::video(video("ffv1", "bgr0"))}, "matroska"},
        {"mpeg4.avi", {Stream::video(mpeg4)}, "avi"},
        {"mpeg4-pcm.avi", {Stream::video(mpeg4), Stream::audio(audio("pcm_s16le", 8000))}, "avi"},
        {"x264.mp4", {Stream::video(x264)}, "mp4"},
        {"aac-x264.mp4", {Stream::audio(audio("aac", 8000)), Stream::video(x264)}, "mp4"},
        {"x264.mkv", {Stream::video(x264)}, "matroska"},
        {"rawvideo-gray.nut", {Stream::video(video("rawvideo", "gray", 8, 6))}, "nut"},
        {"rawvideo-pal8.nut", {Stream::video(video("rawvideo", "pal8", 8, 6))}, "nut"},
        {"rawvideo-nv12.nut", {Stream::video(video("rawvideo", "nv12", 8, 6))}, "nut"},
        {"rawvideo-yuyv.nut", {Stream::video(video("rawvideo", "yuyv422", 8, 6))}, "nut"},
        {"png.nut", {Stream::video(video("png", "rgb24", 12, 8))}, "nut"},
        {"png-resized.nut", {Stream::video(resizedPng)}, "nut"},
        {"cinepak.avi", {Stream::video(video("cinepak", "rgb24", 16, 12))}, "avi"},
        {"mjpeg.avi", {Stream::video(video("mjpeg", "yuvj420p"))}, "avi"},
        {"two-videos.mkv", {Stream::video(video("ffv1", "yuv420p", 8, 6)), Stream::video(video("mpeg4", "yuv420p"))},
         "matroska"},
        {"flac-ffv1.mkv", {Stream::audio(audio("flac", 8000)), Stream::video(video("ffv1", "yuv444p", 8, 6))},
         "matroska"},
        {"mpeg4-resized.avi", {Stream::video(resized)}, "avi"},
        {"mpeg4-single-frame.mp4", {Stream::video(video("mpeg4", "yuv420p", 16, 12, 1))}, "mp4"},
        // Pixel formats whose first plane is not 8-bit brightness, and odd
        // sizes: the reader converts those pictures.
        {"rawvideo-yuv420p10.nut", {Stream::video(video("rawvideo", "yuv420p10le", 8, 6, 3))}, "nut"},
        {"rawvideo-rgb48.nut", {Stream::video(video("rawvideo", "rgb48le", 4, 4, 3))}, "nut"},
        {"rawvideo-ya8.nut", {Stream::video(video("rawvideo", "ya8", 7, 5, 3))}, "nut"},
        {"rawvideo-yuva420p.nut", {Stream::video(video("rawvideo", "yuva420p", 6, 4, 3))}, "nut"},
        {"rawvideo-gbrp.nut", {Stream::video(video("rawvideo", "gbrp", 5, 3, 3))}, "nut"},
        {"rawvideo-1x1.nut", {Stream::video(video("rawvideo", "gray", 1, 1, 4))}, "nut"},
        {"rawvideo-tall.nut", {Stream::video(video("rawvideo", "gray", 1, 40, 3))}, "nut"},
        {"png-monob.nut", {Stream::video(video("png", "monob", 17, 9, 3))}, "nut"},
        {"png-pal8.nut", {Stream::video(video("png", "pal8", 9, 7, 3))}, "nut"},
        {"ffv1-odd.mkv", {Stream::video(video("ffv1", "yuv420p", 17, 9, 4))}, "matroska"},
        {"gif.gif", {Stream::video(video("gif", "pal8", 10, 8, 3))}, "gif"},
    };

    int written = 0;
    for (const Seed& seed : seeds) {
        // A seed needs its muxer and the encoder of every one of its streams; a single missing one
        // drops the whole file, as a file with fewer streams would no longer be the case its name
        // promises.
        bool available = testvideo::hasMuxer(QString::fromLatin1(seed.container));
        for (const Stream& stream : seed.streams) {
            // Only the settings that belong to the stream's kind are read.
            const QString codec = stream.kind == Stream::Kind::Video ? stream.videoSettings.codec : stream.audioSettings.codec;
            available = available && testvideo::hasEncoder(codec);
        }
        if (!available) {
            std::fprintf(stderr, "skipped %s: encoder or muxer missing\n", seed.name);
            // A skipped seed is not an error, so the corpus may be smaller with another FFmpeg
            // build and the exit code is still 0.
            continue;
        }
        QString error;
        const QString path = dir.filePath(QString::fromLatin1(seed.name));
        // With muxer and encoders present, a failure here is a real one and ends the program.
        // Seeds written before it stay in the folder.
        if (!testvideo::writeVideo(path, seed.streams, QString::fromLatin1(seed.container), &error)) {
            std::fprintf(stderr, "cannot write %s: %s\n", seed.name, qPrintable(error));
            return 1;
        }
        ++written;
    }
    // Counts only the files written in this run, not skipped seeds or files that were in the
    // folder before.
    std::printf("%d seeds in %s\n", written, qPrintable(dir.absolutePath()));
    return 0;
}
