#pragma once

#include <algorithm>
#include <cstdint>

// What the background model is and how it learns: OpenCV's MOG2 with these
// parameters, learned from the second picture of each of the first pairs.
struct BackgroundParameters
{
    // Pairs whose second picture teaches the model; later pairs only read it.
    static constexpr int learningPairs = 100;
    // The variance threshold and the shadows shape only the subtractor's
    // foreground masks, which the analysis does not use: MixtureModel learns
    // the same without them.
    static constexpr int history = 500;
    static constexpr double varianceThreshold = 16.0;
    static constexpr bool detectShadows = true;

    // Bytes a pixel of the model takes: 5 Gaussians of a weight, 3 means
    // and a variance in floats, and the count of those in use.
    static constexpr int64_t bytesPerPixel = 5 * (1 + 3 + 1) * 4 + 1;
    // The whole model of a picture of this size.
    static constexpr int64_t modelBytes(int height, int width)
    {
        return int64_t(height > 0 ? height : 0) * (width > 0 ? width : 0) * bytesPerPixel;
    }

    // Rows of each strip of the model, and pictures learned at a time: a
    // strip's model and its rows of a group stay within the cache, and the
    // whole model passes through memory once a group. Large pictures are
    // learned in smaller groups, so that the buffered pictures take no more
    // than groupBytes: at 1080p 5 whole pictures, or 10 half-picture slabs.
    static constexpr int stripRows = 8;
    static constexpr int groupPictures = 10;
    static constexpr int64_t groupBytes = int64_t(32) << 20;
    static int groupPicturesFor(int height, int width)
    {
        const int64_t pictureBytes = std::max<int64_t>(1, int64_t(height) * width * 3);
        return static_cast<int>(std::clamp<int64_t>(groupBytes / pictureBytes, 1, groupPictures));
    }
};
