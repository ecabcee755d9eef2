/*
 * Turns a mask into a list of ignored runs per row, all rows sharing one vector, and clears those
 * runs in rows handed in later. A row in too many pieces keeps no runs and is cleared through a
 * mask instead.
 */
#include "analysis/countedpixels.h"

#include "kernels/passrows.h"

#include <cstring>

CountedPixels::CountedPixels(const cv::Mat& counted)
{
    CV_Assert(counted.type() == CV_8UC1);
    countedPixels = cv::countNonZero(counted);
    // Nothing is ignored: rowRuns stays empty, which is what empty() reports. clearIgnored()
    // indexes rowRuns unchecked, so it must not be called then.
    if (countedPixels == int64_t(counted.rows) * counted.cols)
        return;
    rowRuns.resize(static_cast<size_t>(counted.rows));
    for (int y = 0; y < counted.rows; ++y) {
        const uint8_t* const row = counted.ptr<uint8_t>(y);
        RowRuns& rowRun = rowRuns[size_t(y)];
        rowRun.first = static_cast<int>(runs.size());
        for (int x = 0; x < counted.cols;) {
            if (row[x] != 0) {
                ++x;
                continue;
            }
            const int left = x;
            while (x < counted.cols && row[x] == 0)
                ++x;
            runs.push_back(Run{left, x - left});
        }
        rowRun.end = static_cast<int>(runs.size());
        // Ten separate ignored pixels make ten runs, over the limit of 8: they are taken off the
        // shared vector again and the row's range becomes empty.
        if (rowRun.end - rowRun.first > manyRuns) {
            runs.resize(size_t(rowRun.first));
            rowRun.end = rowRun.first;
            rowRun.throughMask = true;
            if (keep.empty())
                cv::compare(counted, 0, keep, cv::CMP_NE);
        }
    }
}

void CountedPixels::clearIgnored(int y, uint8_t* row) const
{
    const RowRuns& rowRun = rowRuns[size_t(y)];
    if (rowRun.throughMask) {
        passRows().keep(row, keep.ptr<uint8_t>(y), keep.cols);
        return;
    }
    for (int r = rowRun.first; r < rowRun.end; ++r)
        std::memset(row + runs[size_t(r)].left, 0, size_t(runs[size_t(r)].width));
}
