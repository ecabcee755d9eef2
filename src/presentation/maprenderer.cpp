#include "presentation/maprenderer.h"

#include <QPainter>
#include <QRectF>

#include <opencv2/core/utility.hpp>

#include <algorithm>
#include <mutex>

namespace {

// Entry i of a plane is floor(255 * clamp(1.5 - |4i/255 - k|, 0, 1)). Scaled
// by 255 that is floor(clamp(382.5 - |4i - 255k|, 0, 255)); the distance is an
// integer, so the value never lands on a whole number and integer arithmetic
// gives the truncated result exactly, free of floating-point rounding.
constexpr uint8_t paletteEntry(int index, int k)
{
    const int distance = 4 * index - 255 * k;
    const int value = 382 - (distance < 0 ? -distance : distance);
    return static_cast<uint8_t>(value < 0 ? 0 : (value > 255 ? 255 : value));
}

constexpr MotionPalette buildPalette()
{
    MotionPalette palette{};
    for (int i = 0; i < 256; ++i) {
        palette[PaletteBlue][i] = paletteEntry(i, 1);
        palette[PaletteGreen][i] = paletteEntry(i, 2);
        palette[PaletteRed][i] = paletteEntry(i, 3);
    }
    return palette;
}

// Counts whose scale index count x 30 still lies on the scale.
constexpr int lastScaledCount = 255 / 30;
constexpr uint8_t saturatedRed = 127;

struct TintTable
{
    // Per count, what it adds to each channel, so the pixel pass needs no
    // branch on the count.
    uint8_t red[256];
    uint8_t green[256];
    uint8_t blue[256];
};

TintTable buildTintTable()
{
    TintTable table{};
    for (int count = 0; count < 256; ++count) {
        const CountTint tint = countTint(count);
        table.red[count] = tint.red;
        table.green[count] = tint.green;
        table.blue[count] = tint.blue;
    }
    return table;
}

inline uint8_t saturatedSum(int grey, int add)
{
    return static_cast<uint8_t>(std::min(grey + add, 255));
}

} // namespace

const MotionPalette motionPalette = buildPalette();

CountTint countTint(int count)
{
    if (count <= 0)
        return {0, 0, 0};
    if (count <= lastScaledCount) {
        const int index = count * 30;
        return {motionPalette[PaletteRed][index], motionPalette[PaletteGreen][index], motionPalette[PaletteBlue][index]};
    }
    return {saturatedRed, 0, 0};
}

QImage renderMotionMap(const cv::Mat& motionCounts, const cv::Mat& backgroundFrame)
{
    if (motionCounts.empty() || backgroundFrame.empty() || motionCounts.type() != CV_8UC1
        || backgroundFrame.type() != CV_8UC3 || motionCounts.size != backgroundFrame.size)
        return QImage();
    const int rows = backgroundFrame.rows;
    const int cols = backgroundFrame.cols;
    QImage map(cols, rows, QImage::Format_RGB888);
    if (map.isNull())
        return map; // could not be allocated: nothing may be written into it

    static const TintTable tints = buildTintTable();
    // Rows of a 3-byte image are padded to 4 bytes, so each row starts at its
    // own offset. The pointer is taken once: scanLine() would detach (and
    // count) on every call, from every thread.
    uint8_t* const bits = map.bits();
    const qsizetype bytesPerLine = map.bytesPerLine();
    // Rows are independent and the image is not shared until it is
    // returned, so they are filled in bands at once.
    cv::parallel_for_(cv::Range(0, rows), [&](const cv::Range& band) {
        for (int y = band.start; y < band.end; ++y) {
            const uint8_t* background = backgroundFrame.ptr<uint8_t>(y);
            const uint8_t* counts = motionCounts.ptr<uint8_t>(y);
            uint8_t* out = bits + y * bytesPerLine;
            for (int x = 0; x < cols; ++x) {
                const int grey = (background[0] + background[1] + background[2]) / 6;
                const uint8_t count = counts[x];
                out[0] = saturatedSum(grey, tints.red[count]);
                out[1] = saturatedSum(grey, tints.green[count]);
                out[2] = saturatedSum(grey, tints.blue[count]);
                background += 3;
                out += 3;
            }
        }
    }, std::max(1.0, static_cast<double>(rows) * cols / (1 << 16)));
    return map;
}

QImage blackThumbnail(QSize size)
{
    // One size is in use at a time (the window's); another one replaces it.
    // A standard mutex, which ThreadSanitizer sees, unlike Qt's own.
    static std::mutex mutex;
    static QImage shared;
    std::lock_guard<std::mutex> locker(mutex);
    if (shared.size() != size || shared.isNull()) {
        QImage black(size, QImage::Format_RGB888);
        if (black.isNull())
            return black;
        black.fill(0);
        shared = std::move(black);
    }
    return shared;
}

void drawFitted(const QImage& source, QImage& target)
{
    if (source.isNull() || target.isNull())
        return;
    const double sourceWidth = source.width();
    const double sourceHeight = source.height();
    const double targetWidth = target.width();
    const double targetHeight = target.height();
    const double divisor = std::max(sourceWidth / targetWidth, sourceHeight / targetHeight);
    const double drawnWidth = sourceWidth / divisor;
    const double drawnHeight = sourceHeight / divisor;
    const QRectF drawn((targetWidth - drawnWidth) / 2, (targetHeight - drawnHeight) / 2, drawnWidth, drawnHeight);

    QPainter painter(&target);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter.drawImage(drawn, source, QRectF(0, 0, sourceWidth, sourceHeight));
}

QImage mapThumbnail(const QImage& map, QSize size)
{
    QImage thumbnail(size, QImage::Format_RGB888);
    if (thumbnail.isNull())
        return thumbnail;
    thumbnail.fill(0);
    drawFitted(map, thumbnail);
    return thumbnail;
}
