#pragma once

#include <QImage>

#include <opencv2/core.hpp>

#include <array>
#include <cstdint>

// The blue-to-red colour scale of the map: three planes of 256 entries, in
// the order blue, green, red (index with the constants below).
using MotionPalette = std::array<std::array<uint8_t, 256>, 3>;
enum MotionPalettePlane { PaletteBlue = 0, PaletteGreen = 1, PaletteRed = 2 };
extern const MotionPalette motionPalette;

// The colour (R, G, B) that a motion count adds to the grey level of its
// pixel: nothing for 0, the scale's entry count x 30 for 1 to 8, and a fixed
// red of 127 from 9 on.
struct CountTint
{
    uint8_t red;
    uint8_t green;
    uint8_t blue;
};
CountTint countTint(int count);

// The full-size colour motion map of counts over the dimmed background, as a
// new RGB888 image; null when either matrix is empty, when they differ in
// size or type, or when the image cannot be allocated.
QImage renderMotionMap(const cv::Mat& motionCounts, const cv::Mat& backgroundFrame);

// A black picture of the given size. Every call for the same size returns a
// copy of one image, so pictures without a map share their pixels (and their
// cacheKey()). Safe from any thread.
QImage blackThumbnail(QSize size);

// Draws the whole source into the target, scaled uniformly to fit and
// centred; target pixels outside the drawn rectangle are left as they are.
void drawFitted(const QImage& source, QImage& target);

// The map's thumbnail: a new black RGB888 picture of the size with the map
// drawn fitted into it; null when it cannot be allocated.
QImage mapThumbnail(const QImage& map, QSize size);
