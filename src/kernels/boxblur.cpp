#include "kernels/boxblur.h"

#include <opencv2/core/utility.hpp>

#include <algorithm>

namespace {

constexpr int radius = boxBlurSize / 2;
static_assert(boxBlurSize == 7, "the pass's rows work out the rounding of a 7 x 7 mean");
// Pictures smaller than this either way take cv::blur itself.
constexpr int minimumSize = 2 * boxBlurSize;
constexpr int minimumBandRows = 32;

int reflectedIndex(int i, int size)
{
    return i < 0 ? -i : (i >= size ? 2 * size - 2 - i : i);
}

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

void BoxRows::write(uint8_t* out)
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

const uint8_t* BoxRows::sourceRow(int v) const
{
    return source.ptr<uint8_t>(reflectedIndex(v, source.rows));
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
