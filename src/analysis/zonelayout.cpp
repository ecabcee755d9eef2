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
{
    if (rects.empty())
        return;
    std::vector<int> rowEdges{0, rows};
    for (const cv::Rect& zone : rects) {
        rowEdges.push_back(zone.y);
        rowEdges.push_back(zone.y + zone.height);
    }
    rowEdges = edges(std::move(rowEdges));
    bandOfRow.resize(static_cast<size_t>(rows));
    for (size_t b = 0; b + 1 < rowEdges.size(); ++b) {
        const int top = rowEdges[b];
        const int bottom = rowEdges[b + 1];
        Band band;
        band.firstCrossed = static_cast<int>(crossedZones.size());
        std::vector<int> columnEdges{0, cols};
        for (int z = 0; z < zones(); ++z) {
            const cv::Rect& zone = rects[size_t(z)];
            if (zone.y <= top && top < zone.y + zone.height) {
                crossedZones.push_back(z);
                columnEdges.push_back(zone.x);
                columnEdges.push_back(zone.x + zone.width);
            }
        }
        band.endCrossed = static_cast<int>(crossedZones.size());
        columnEdges = edges(std::move(columnEdges));
        band.firstSegment = static_cast<int>(segments.size());
        for (size_t s = 0; s + 1 < columnEdges.size(); ++s) {
            Segment segment;
            segment.left = columnEdges[s];
            segment.right = columnEdges[s + 1];
            segment.firstZone = static_cast<int>(segmentZones.size());
            for (int c = band.firstCrossed; c < band.endCrossed; ++c) {
                const cv::Rect& zone = rects[size_t(crossedZones[size_t(c)])];
                if (zone.x <= segment.left && segment.left < zone.x + zone.width)
                    segmentZones.push_back(crossedZones[size_t(c)]);
            }
            segment.endZone = static_cast<int>(segmentZones.size());
            segments.push_back(segment);
        }
        band.endSegment = static_cast<int>(segments.size());
        std::fill(bandOfRow.begin() + top, bandOfRow.begin() + bottom, static_cast<int>(bands.size()));
        bands.push_back(band);
    }
}

void ZoneLayout::countRow(int y, const uint8_t* before, const uint8_t* after, uint8_t* still, uint8_t* counts,
                          uint8_t gap, uint8_t threshold, uint8_t longGap, int64_t* moving, int64_t* started,
                          ZoneRowTally* rowTallies) const
{
    const PassRows& rows = passRows();
    const Band& band = bands[size_t(bandOfRow[size_t(y)])];
    ZoneRowTally* const tallies = rowTallies + static_cast<size_t>(y) * rects.size();
    for (int c = band.firstCrossed; c < band.endCrossed; ++c)
        tallies[crossedZones[size_t(c)]] = ZoneRowTally{};
    for (int s = band.firstSegment; s < band.endSegment; ++s) {
        const Segment& segment = segments[size_t(s)];
        const int left = segment.left;
        int64_t segmentMoving = 0;
        int64_t segmentStarted = 0;
        rows.count(before + left, after + left, still + left, counts + left, segment.right - left, gap, threshold,
                   longGap, &segmentMoving, &segmentStarted);
        *moving += segmentMoving;
        *started += segmentStarted;
        for (int z = segment.firstZone; z < segment.endZone; ++z) {
            ZoneRowTally& tally = tallies[segmentZones[size_t(z)]];
            tally.moving += static_cast<int32_t>(segmentMoving);
            tally.started += static_cast<int32_t>(segmentStarted);
        }
    }
}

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
