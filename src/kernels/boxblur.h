#pragma once

#include "kernels/parallelloop.h"
#include "kernels/passrows.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdint>
#include <vector>

// The 7 x 7 box blur of 8-bit grey pictures, worked one output row at a
// time, so that bands of rows can be smoothed side by side and each row can
// be used while it is still in the cache. Each output is the rounded mean
// (sum + 24) / 49 of its 7 x 7 neighbourhood, borders reflected without
// repeating the edge pixel: exactly what cv::blur (BORDER_DEFAULT) gives.

// Whether blurRows() works source in bands of rows, rather than through
// cv::blur: one-channel 8-bit pictures of at least twice the window either
// way.
bool blursInBands(const cv::Mat& source);
// Bands of at least 32 rows, about as many as wanted.
int blurBandsFor(int rows, int wanted);

// Sums of the 7 source rows around the current output row, per column, from
// which each output row's 7-wide horizontal sums are taken. Moving down a
// row adds the row entering the window and takes away the one leaving it,
// straight from the 8-bit source. The row is worked in two passes (vertical,
// then horizontal) rather than one, so that no load waits on a store of the
// same row still under way.
class BoxRows
{
public:
    // Starts at output row top of source, which must blur in bands.
    BoxRows(const cv::Mat& source, int top);
    // Writes the current row (the first, then each following one). Inline:
    // it runs for every row of every picture.
    void write(uint8_t* out)
    {
        if (started)
            rows.moveDown(sums, sourceRow(y + radius), sourceRow(y - radius - 1), cols);
        started = true;
        for (int i = 1; i <= radius; ++i) {
            sums[-i] = sums[i];
            sums[cols - 1 + i] = sums[cols - 1 - i];
        }
        rows.means(sums, out, cols);
        ++y;
    }

private:
    static constexpr int radius = boxBlurSize / 2;
    const uint8_t* sourceRow(int v) const
    {
        return source.ptr<uint8_t>(v < 0 ? -v : (v >= source.rows ? 2 * source.rows - 2 - v : v));
    }
    void addRow(int v);

    const PassRows& rows = passRows();
    const cv::Mat source; // a header: the pictures are views
    const int cols;
    std::vector<uint16_t> storage;
    uint16_t* sums = nullptr;
    int y;
    bool started = false;
};

// Blurs source into destination in about bands bands of rows at once (0: as
// many as the pool has threads), handing each row to rowDone(row, tally) as
// soon as it is final, on its band's thread. Each band has a Tally of its
// own; returns them summed (Tally needs += ).
template <typename Tally, typename RowDone>
Tally blurRows(const cv::Mat& source, cv::Mat& destination, int bands, const RowDone& rowDone)
{
    CV_Assert(source.data != destination.data || source.empty());
    Tally total{};
    if (!blursInBands(source)) {
        cv::blur(source, destination, cv::Size(boxBlurSize, boxBlurSize), cv::Point(-1, -1), cv::BORDER_DEFAULT);
        for (int y = 0; y < source.rows; ++y)
            rowDone(y, total);
        return total;
    }
    destination.create(source.rows, source.cols, CV_8UC1);
    bands = blurBandsFor(source.rows, bands > 0 ? bands : parallelThreads());
    std::vector<Tally> tallies(static_cast<size_t>(bands));
    runParallel(bands, [&](int band) {
        const int top = rowSplit(source.rows, band, bands);
        const int bottom = rowSplit(source.rows, band + 1, bands);
        BoxRows box(source, top);
        // The band's own until it is done: the bands' tallies share cache
        // lines.
        Tally tally{};
        for (int y = top; y < bottom; ++y) {
            box.write(destination.ptr<uint8_t>(y));
            rowDone(y, tally);
        }
        tallies[static_cast<size_t>(band)] = tally;
    });
    for (const Tally& tally : tallies)
        total += tally;
    return total;
}

// The blur alone, into another matrix.
void boxBlur(const cv::Mat& source, cv::Mat& destination, int bands = 0);
