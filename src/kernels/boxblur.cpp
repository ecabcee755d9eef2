#include "kernels/boxblur.h"

#include <opencv2/core/utility.hpp>

#include <algorithm>

namespace {

static_assert(boxBlurSize == 7, "the pass's rows work out the rounding of a 7 x 7 mean");
// Pictures smaller than this either way take cv::blur itself.
constexpr int minimumSize = 2 * boxBlurSize;
constexpr int minimumBandRows = 32;

// A tally that counts nothing, for the blur alone.
struct NoTally
{
    NoTally& operator+=(const NoTally&) { return *this; }
};

} // namespace

bool blursInBands(const cv::Mat& source)
{
    return source.type() == CV_8UC1 && source.rows >= minimumSize && source.cols >= minimumSize;
}

int blurBandsFor(int rows, int wanted)
{
    return std::max(1, std::min(wanted, rows / minimumBandRows));
}

BoxRows::BoxRows(const cv::Mat& source, int top)
    : source(source)
    , cols(source.cols)
    , storage(static_cast<size_t>(cols) + 4 * radius + 16)
    , y(top)
{
    // radius reflected columns on each side, the first real one aligned.
    sums = cv::alignPtr(storage.data() + radius, 16);
    for (int v = top - radius; v <= top + radius; ++v)
        addRow(v);
}

void BoxRows::addRow(int v)
{
    const uint8_t* row = sourceRow(v);
    for (int x = 0; x < cols; ++x)
        sums[x] = static_cast<uint16_t>(sums[x] + row[x]);
}

void boxBlur(const cv::Mat& source, cv::Mat& destination, int bands)
{
    blurRows<NoTally>(source, destination, bands, [](int, NoTally&) {});
}
