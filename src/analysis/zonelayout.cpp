/*
 * Cuts a picture into bands of rows and each band into segments of columns, so that one pass over
 * a row gives the counts of the picture and of its zones. The constructor builds the tables.
 * countRow() finds the row's band, has its segments counted and turns them into running sums, from
 * which a zone's tally is one subtraction. Once the rows are counted, sum() adds those tallies up
 * over each zone's height.
 */
#include "analysis/zonelayout.h"

#include "analysis/pairactivity.h"
#include "kernels/passrows.h"

#include <algorithm>

namespace {

// Sorted, without repeats.
std::vector<int> edges(std::vector<int> values)
{
    std::sort(values.begin(), values.end());
    values.erase(std::unique(values.begin(), values.end()), values.end());
    return values;
}

} // namespace

ZoneLayout::ZoneLayout(const std::vector<cv::Rect>& areaZones, int rows, int cols)
    : rects(areaZones)
    , columns(cols)
{
    // Without zones no band is built, so countRow() must not be called on an empty layout.
    if (rects.empty())
        return;
    std::vector<int> rowEdges{0, rows};
    for (const cv::Rect& zone : rects) {
        rowEdges.push_back(zone.y);
        rowEdges.push_back(zone.y + zone.height);
    }
    rowEdges = edges(std::move(rowEdges));
    bandOfRow.resize(static_cast<size_t>(rows));
    // A zone at y 20, 30 high, in a picture of 100 rows gives the edges 0, 20, 50, 100 and so the
    // bands 0-19, 20-49 and 50-99.
    for (size_t b = 0; b + 1 < rowEdges.size(); ++b) {
        const int top = rowEdges[b];
        std::vector<int> crossed;
        std::vector<int> columnEdges{0, cols};
        for (int z = 0; z < zones(); ++z) {
            const cv::Rect& zone = rects[size_t(z)];
            // Zone tops and bottoms are all band edges, so a zone covers a band wholly or not at
            // all, and testing the band's top row is enough.
            if (zone.y <= top && top < zone.y + zone.height) {
                crossed.push_back(z);
                columnEdges.push_back(zone.x);
                columnEdges.push_back(zone.x + zone.width);
            }
        }
        columnEdges = edges(std::move(columnEdges));
        Band band;
        band.firstSegment = static_cast<int>(segmentEnds.size());
        band.segments = static_cast<int>(columnEdges.size()) - 1;
        segmentEnds.insert(segmentEnds.end(), columnEdges.begin() + 1, columnEdges.end());
        band.firstCrossing = static_cast<int>(crossings.size());
        for (const int z : crossed) {
            const cv::Rect& zone = rects[size_t(z)];
            // Finds the exact edge, since the crossed zones' sides were all put in. With 200
            // columns and zones over 10-59 and 40-89 the edges are 0, 10, 40, 60, 90, 200: the
            // first zone runs from segment 1 to before 3, the second from 2 to before 4.
            const auto segmentAt = [&](int x) {
                return static_cast<int>(std::lower_bound(columnEdges.begin(), columnEdges.end(), x)
                                        - columnEdges.begin());
            };
            crossings.push_back(Crossing{z, segmentAt(zone.x), segmentAt(zone.x + zone.width)});
        }
        band.endCrossing = static_cast<int>(crossings.size());
        std::fill(bandOfRow.begin() + top, bandOfRow.begin() + rowEdges[b + 1], static_cast<int>(bands.size()));
        bands.push_back(band);
    }
}

void ZoneLayout::countRow(int y, const uint8_t* before, const uint8_t* after, uint8_t* still, uint8_t* counts,
                          uint8_t gap, uint8_t threshold, uint8_t longGap, int64_t* moving, int64_t* started,
                          ZoneRowTally* rowTallies) const
{
    const Band& band = bands[size_t(bandOfRow[size_t(y)])];
    const size_t segments = size_t(band.segments);
    // Each segment's tally, then the sums of the segments before each one:
    // on the stack for all but rows that cross many zones, which take a
    // buffer of the counting thread's own.
    constexpr size_t fewSegments = 32;
    int64_t fewTallies[2 * (fewSegments + 1)];
    thread_local std::vector<int64_t> manyTallies;
    if (segments > fewSegments && manyTallies.size() < 2 * (segments + 1))
        manyTallies.resize(2 * (segments + 1));
    int64_t* const movingBefore = segments > fewSegments ? manyTallies.data() : fewTallies;
    int64_t* const startedBefore = movingBefore + segments + 1;
    // Entry 0 of both halves has to stay zero, as the sum before the first segment; the counts go
    // in from entry 1.
    std::fill(movingBefore, movingBefore + 2 * (segments + 1), 0);
    passRows().countSegments(before, after, still, counts, columns, gap, threshold, longGap,
                             segmentEnds.data() + band.firstSegment, movingBefore + 1, startedBefore + 1);
    // Segments that moved 0, 3, 5, 2, 0 pixels become 0, 0, 3, 8, 10, 10, so a zone over segments
    // 1 and 2 gets 8 - 0 = 8.
    for (size_t s = 1; s <= segments; ++s) {
        movingBefore[s] += movingBefore[s - 1];
        startedBefore[s] += startedBefore[s - 1];
    }
    *moving += movingBefore[segments];
    *started += startedBefore[segments];

    ZoneRowTally* const tallies = rowTallies + static_cast<size_t>(y) * rects.size();
    // Zeros are written here too, because sum() reads the zone's entry for every row it covers,
    // whatever the array held before.
    if (movingBefore[segments] == 0) {
        // The row is still, as most are.
        for (int c = band.firstCrossing; c < band.endCrossing; ++c)
            tallies[crossings[size_t(c)].zone] = ZoneRowTally{};
        return;
    }
    for (int c = band.firstCrossing; c < band.endCrossing; ++c) {
        const Crossing& crossing = crossings[size_t(c)];
        tallies[crossing.zone] = ZoneRowTally{
            static_cast<int32_t>(movingBefore[crossing.endSegment] - movingBefore[crossing.firstSegment]),
            static_cast<int32_t>(startedBefore[crossing.endSegment] - startedBefore[crossing.firstSegment])};
    }
}

// Reads just the entries that countRow() writes, the rows from a zone's top to its bottom, so
// those rows must all have been counted first.
void ZoneLayout::sum(const ZoneRowTally* rowTallies, std::vector<ZoneActivity>& zones) const
{
    zones.resize(rects.size());
    const size_t stride = rects.size();
    for (size_t z = 0; z < rects.size(); ++z) {
        const cv::Rect& zone = rects[z];
        ZoneActivity total;
        for (int y = zone.y; y < zone.y + zone.height; ++y) {
            const ZoneRowTally& tally = rowTallies[static_cast<size_t>(y) * stride + z];
            total.movingPixels += tally.moving;
            total.newEvents += tally.started;
        }
        zones[z] = total;
    }
}
