/*
 * Builds the synthetic H.264 clip that the benchmarks measure on, and parses the command line they
 * share. clipStream describes the pictures and encoder settings without writing anything.
 * ensureClip has them encoded to a path, and defaultClip derives that path from the settings, so a
 * later run with the same settings finds the file and skips the encoding. decodedClipPictures goes
 * round this cache: it encodes into a temporary folder and hands back the decoded pictures.
 */
#include "benchclip.h"

#include "testsupport/testvideowriter.h"
#include "video/videoreader.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// Sizes, positions and speeds are in brightness pixels, speeds per frame; the colour planes use
// half of each.
struct MovingBox
{
    int width, height;
    int startX, startY;
    int speedX, speedY;
    uint8_t luma, u, v;
};

// Position along one axis of a box that bounces between the edges.
int bounce(int start, int speed, int frame, int room)
{
    // The room is the picture's size less the box's, so it is 0 when the box fills the picture;
    // the remainder below would then divide by zero.
    if (room <= 0)
        return 0;
    // One period is the way there and back. With start 100, speed 7 and room 1740, frame 300 gives
    // 2200 of 3480; that is past 1740, so the box is on its way back at 3480 - 2200 = 1280.
    const int period = 2 * room;
    int position = (start + speed * frame) % period;
    // The remainder keeps the sign of a negative speed: start 900, speed -5, frame 200 and room
    // 1830 give -100, which becomes 3560 and then 3660 - 3560 = 100, a bounce off the near edge.
    if (position < 0)
        position += period;
    return position <= room ? position : period - position;
}

} // namespace

// Options that are not given keep what the result already holds, so the defaults come from the
// struct. Options read before a bad one have already been stored when this returns false.
bool parseBenchArguments(const QStringList& arguments, BenchArguments* result)
{
    for (int i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        // An option that needs a value but comes last matches no branch below and ends in the
        // usage message.
        const bool hasValue = i + 1 < arguments.size();
        // The ++i takes the value out of the loop, whatever it looks like. toInt gives 0 for text
        // that is not a number, so the lower bounds also decide that case: "--frames x" means 2
        // frames and "--reps x" one repetition.
        if (argument == QLatin1String("--clip") && hasValue)
            result->clip = arguments[++i];
        else if (argument == QLatin1String("--frames") && hasValue)
            result->frames = std::max(2, arguments[++i].toInt());
        else if (argument == QLatin1String("--preset") && hasValue)
            result->preset = arguments[++i];
        else if (argument == QLatin1String("--reps") && hasValue)
            result->repetitions = std::max(1, arguments[++i].toInt());
        else if (argument == QLatin1String("--against") && hasValue)
            result->against = QFileInfo(arguments[++i]).absoluteFilePath();
        else if (argument == QLatin1String("--folder") && hasValue)
            result->folder = std::max(0, arguments[++i].toInt());
        else if (argument == QLatin1String("--clips") && hasValue)
            result->clips = std::max(0, arguments[++i].toInt());
        else if (argument == QLatin1String("--files") && hasValue)
            result->files = std::max(0, arguments[++i].toInt());
        else {
            std::fprintf(stderr,
                         "usage: %s [--clip PATH] [--frames N] [--preset NAME] [--reps N] [--against PROGRAM]"
                         " [--folder N] [--clips N] [--files N]\n",
                         qPrintable(arguments.value(0)));
            return false;
        }
    }
    return true;
}

// A static textured scene with a handful of boxes moving at different speeds.
testvideo::VideoStream clipStream(int frames, const QString& preset, int width, int height, int keyInterval)
{
    // Computed once and shared, so copies of the draw function use one background and it outlives
    // this call. The brightest possible value is 50 + 63 + 18 + 4 = 135, which fits a byte; x =
    // 24, y = 0 gives 50 + 18 + 18 + 3 = 89.
    auto luma = std::make_shared<std::vector<uint8_t>>(size_t(width) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            (*luma)[size_t(y) * width + x] =
                uint8_t(50 + (x * 3 + y * 2) % 256 / 4 + ((x / 24 + y / 24) % 2) * 18 + (x * 7 + y * 13) % 5);
    // Later boxes are painted over earlier ones. Start positions outside a smaller picture are
    // folded back into it by bounce.
    const std::vector<MovingBox> boxes = {
        {180, 120, 100, 200, 7, 3, 220, 90, 170},  {90, 90, 900, 500, -5, 4, 30, 160, 100},
        {240, 60, 400, 800, 11, -2, 200, 110, 110}, {60, 200, 1500, 100, -3, 6, 235, 140, 80},
        {120, 120, 1200, 700, 4, -5, 15, 128, 128}, {300, 180, 200, 300, 2, 1, 190, 100, 150},
    };

    testvideo::VideoStream streamSettings;
    streamSettings.codec = QStringLiteral("libx264");
    streamSettings.pixelFormat = QStringLiteral("yuv420p");
    streamSettings.width = width;
    streamSettings.height = height;
    streamSettings.fps = 25;
    streamSettings.frames = frames;
    streamSettings.options = {{QStringLiteral("preset"), preset}, {QStringLiteral("crf"), QStringLiteral("23")}};
    // Equal upper and lower limits with scene cut detection off put the key pictures at a fixed
    // distance: 50 means one every two seconds at 25 pictures per second.
    if (keyInterval > 0)
        streamSettings.options.insert(QStringLiteral("x264-params"),
                                      QStringLiteral("keyint=%1:min-keyint=%1:scenecut=0").arg(keyInterval));
    // Each picture is drawn whole from its frame number alone, so no state carries over from one
    // call to the next.
    streamSettings.draw = [luma, boxes, width](int frame, testvideo::Picture& picture) {
        // Copied row by row because a line of the picture may be longer in memory than its visible
        // width.
        for (int y = 0; y < picture.height; ++y)
            std::memcpy(picture.data[0] + ptrdiff_t(y) * picture.lineSize[0], luma->data() + size_t(y) * width,
                        size_t(picture.width));
        // In yuv420p both colour planes have half the width and height. At 1080 rows, U climbs
        // from 120 to 128 and V falls from 136 to 128 over their 540 rows.
        for (int plane = 1; plane <= 2; ++plane)
            for (int y = 0; y < picture.height / 2; ++y)
                std::memset(picture.data[plane] + ptrdiff_t(y) * picture.lineSize[plane],
                            plane == 1 ? 120 + y / 60 : 136 - y / 60, size_t(picture.width / 2));
        for (const MovingBox& box : boxes) {
            // Cutting the box to the picture keeps the room passed to bounce from going negative
            // and the writes below inside the planes.
            const int boxWidth = std::min(box.width, picture.width);
            const int boxHeight = std::min(box.height, picture.height);
            const int left = bounce(box.startX, box.speedX, frame, picture.width - boxWidth);
            const int top = bounce(box.startY, box.speedY, frame, picture.height - boxHeight);
            for (int y = top; y < top + boxHeight; ++y)
                std::memset(picture.data[0] + ptrdiff_t(y) * picture.lineSize[0] + left, box.luma, size_t(boxWidth));
            for (int y = top / 2; y < (top + boxHeight) / 2; ++y) {
                std::memset(picture.data[1] + ptrdiff_t(y) * picture.lineSize[1] + left / 2, box.u, size_t(boxWidth / 2));
                std::memset(picture.data[2] + ptrdiff_t(y) * picture.lineSize[2] + left / 2, box.v, size_t(boxWidth / 2));
            }
        }
    };
    return streamSettings;
}

// An existing file is accepted by its size alone, so the path has to tell clips of different
// settings apart, as defaultClip's names do.
bool ensureClip(const QString& path, int frames, const QString& preset, int width, int height, int keyInterval)
{
    if (QFileInfo(path).size() > 0)
        return true;
    std::printf("writing %d frames of %dx%d H.264 (preset %s) to %s ...\n", frames, width, height,
                qPrintable(preset), qPrintable(path));
    // Encoding can take long; without the flush a buffered output would show the message only
    // afterwards.
    std::fflush(stdout);
    QElapsedTimer timer;
    timer.start();
    // Written under another name first: an interrupted run leaves no clip
    // that a later run would take for complete.
    const QString partial = path + QStringLiteral(".part.mp4");
    QString error;
    if (!testvideo::writeVideo(partial, clipStream(frames, preset, width, height, keyInterval), QStringLiteral("mp4"),
                               &error)) {
        std::fprintf(stderr, "cannot write the clip: %s\n", qPrintable(error));
        return false;
    }
    // QFile::rename does not replace an existing file, and an empty one may still be at this path.
    QFile::remove(path);
    if (!QFile::rename(partial, path)) {
        std::fprintf(stderr, "cannot rename %s\n", qPrintable(partial));
        return false;
    }
    std::printf("  done in %.1f s\n", timer.elapsed() / 1000.0);
    return true;
}

QString defaultClip(const QString& folder, int frames, const QString& preset, int width, int height, int keyInterval)
{
    if (!testvideo::hasEncoder(QStringLiteral("libx264"))) {
        std::fprintf(stderr, "this FFmpeg has no libx264 encoder; pass --clip\n");
        return QString();
    }
    // 16:9 clips by their height, as the 1080p clip always was.
    const QString size = width * 9 == height * 16 ? QStringLiteral("%1p").arg(height)
                                                  : QStringLiteral("%1x%2").arg(width).arg(height);
    const QString keys = keyInterval > 0 ? QStringLiteral("-key%1").arg(keyInterval) : QString();
    // 3000 frames of 1920x1080 with preset fast become bench-1080p-fast-3000.mp4, and a key
    // interval of 50 adds -key50 before the extension. A new setting that changes the pictures has
    // to go into this name too, or old clips would be reused for it.
    const QString clip = QStringLiteral("%1/bench-%2-%3-%4%5.mp4").arg(folder, size, preset).arg(frames).arg(keys);
    return ensureClip(clip, frames, preset, width, height, keyInterval) ? clip : QString();
}

QString benchFolderClip(int frames, const QString& preset, int width, int height, int keyInterval)
{
    return defaultClip(QStringLiteral(STIRGRAM_BENCH_DATA_DIR), frames, preset, width, height, keyInterval);
}

QString benchmarkClip(const BenchArguments& arguments)
{
    if (!arguments.clip.isEmpty())
        return QFileInfo(arguments.clip).absoluteFilePath();
    return benchFolderClip(arguments.frames, arguments.preset);
}

std::vector<std::unique_ptr<VideoFrame>> decodedClipPictures(int count, int width, int height)
{
    std::vector<std::unique_ptr<VideoFrame>> pictures;
    if (!testvideo::hasEncoder(QStringLiteral("libx264"))) {
        std::fprintf(stderr, "this FFmpeg has no libx264 encoder: no pictures to measure on\n");
        return pictures;
    }
    // Declared before the reader and so destroyed after it; the folder and its file are removed on
    // return.
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("pictures.mp4"));
    QString error;
    // The validity test comes first so that nothing is written when the folder could not be made.
    if (!folder.isValid()
        || !testvideo::writeVideo(path, clipStream(count, QStringLiteral("ultrafast"), width, height),
                                  QStringLiteral("mp4"), &error)) {
        std::fprintf(stderr, "cannot write the pictures: %s\n", qPrintable(error));
        return pictures;
    }
    VideoReader reader;
    if (!reader.open(path.toUtf8().constData()))
        return pictures;
    // A null picture ends the loop. All pictures are held at once and belong to the caller, so
    // count decides the memory needed.
    while (auto picture = reader.readFrame())
        pictures.push_back(std::move(picture));
    return pictures;
}
