#pragma once

#include <opencv2/core.hpp>

#include <cstdint>
#include <vector>

struct ZoneActivity;

// What one row of a pair showed inside one zone; a row of an analysed
// picture has far fewer than 2^31 pixels.
struct ZoneRowTally
{
    int32_t moving = 0;
    int32_t started = 0;
};

// The zones of a counting area, laid out for counting them in the same pass
// as the whole picture: the rows cut into bands that cross the same zones,
// and each band's rows cut at those zones' left and right edges into
// segments. A row is counted segment by segment in one go
// (PassRows::countSegments); each zone it crosses is a run of its segments,
// so that overlapping zones cost no second look at a pixel.
class ZoneLayout
{
public:
    ZoneLayout() = default;
    // areaZones lie inside the rows x cols picture and are not empty.
    ZoneLayout(const std::vector<cv::Rect>& areaZones, int rows, int cols);

    int zones() const { return static_cast<int>(rects.size()); }
    bool empty() const { return rects.empty(); }

    // Counts row y as PassRows::count does, adding its moved pixels and
    // events to *moving and *started, and writes the row's tally of each zone
    // it crosses to rowTallies[y * zones() + zone]; the entries of the zones
    // it does not cross are left as they are.
    void countRow(int y, const uint8_t* before, const uint8_t* after, uint8_t* still, uint8_t* counts, uint8_t gap,
                  uint8_t threshold, uint8_t longGap, int64_t* moving, int64_t* started,
                  ZoneRowTally* rowTallies) const;

    // Each zone's figures from the rows' tallies of a pair counted with
    // countRow(), in the zones' order; zones is resized to zones().
    void sum(const ZoneRowTally* rowTallies, std::vector<ZoneActivity>& zones) const;

private:
    // A zone that a band's rows cross, as the run of the band's segments it
    // covers.
    struct Crossing
    {
        int zone = 0;
        int firstSegment = 0; // of the band's
        int endSegment = 0;
    };
    struct Band
    {
        int firstSegment = 0; // in segmentEnds
        int segments = 0;
        int firstCrossing = 0; // in crossings
        int endCrossing = 0;
    };

    std::vector<cv::Rect> rects;
    int columns = 0;
    std::vector<int> bandOfRow;
    std::vector<Band> bands;
    // Each segment's right edge, as PassRows::countSegments takes them.
    std::vector<int> segmentEnds;
    std::vector<Crossing> crossings;
};
