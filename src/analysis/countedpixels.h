#pragma once

#include <opencv2/core.hpp>

#include <cstdint>
#include <vector>

// The pixels of a counting area that count, as the counting clears the
// others in each smoothed row: a row is kept as its runs of ignored pixels,
// so that a few ignored rectangles cost a fill of those runs and no look at
// a mask; a row of many short runs is cleared through its row of the mask.
class CountedPixels
{
public:
    CountedPixels() = default;
    // counted: CV_8UC1, non-zero where a pixel counts.
    explicit CountedPixels(const cv::Mat& counted);

    // Every pixel counts.
    bool empty() const { return rowRuns.empty(); }
    // The pixels that count, of rows x cols.
    int64_t count(int rows, int cols) const { return empty() ? int64_t(rows) * cols : countedPixels; }

    // Sets the ignored pixels of row y to 0.
    void clearIgnored(int y, uint8_t* row) const;

private:
    // More runs than this in a row: the row is cleared through the mask.
    static constexpr int manyRuns = 8;
    struct Run
    {
        int left = 0;
        int width = 0;
    };
    struct RowRuns
    {
        int first = 0; // in runs
        int end = 0;
        bool throughMask = false;
    };

    std::vector<RowRuns> rowRuns;
    std::vector<Run> runs;
    // 255 where a pixel counts, 0 elsewhere; only where a row needs it.
    cv::Mat keep;
    int64_t countedPixels = 0;
};
