// The pass's row work (kernels/passrows.h), written once in OpenCV's
// universal intrinsics and compiled for each instruction set: by
// passrows.cpp into the generic form, by passrows_avx2.cpp into the AVX2
// one. Included after kernels/simdform.h; everything here stays inside the
// file that includes it.

#include "kernels/passrows.h"

#include <cstdint>

namespace {

using Bytes = cv::v_uint8;
using Words = cv::v_uint16;
constexpr int byteLanes = Bytes::nlanes;
constexpr int wordLanes = Words::nlanes;

constexpr int radius = boxBlurSize / 2;
constexpr int area = boxBlurSize * boxBlurSize;
static_assert(area == 49, "the multiply-high below is worked out for 49");

void moveDown(uint16_t* sums, const uint8_t* entering, const uint8_t* leaving, int columns)
{
    int x = 0;
    // The adds saturate, but never reach the limit: the window's sum with
    // the entering row is at most 8 x 255, and the leaving row is part of it.
    for (; x + byteLanes <= columns; x += byteLanes) {
        Words enteringLow, enteringHigh, leavingLow, leavingHigh;
        cv::v_expand(cv::vx_load(entering + x), enteringLow, enteringHigh);
        cv::v_expand(cv::vx_load(leaving + x), leavingLow, leavingHigh);
        cv::v_store(sums + x, cv::vx_load(sums + x) + enteringLow - leavingLow);
        cv::v_store(sums + x + wordLanes, cv::vx_load(sums + x + wordLanes) + enteringHigh - leavingHigh);
    }
    for (; x < columns; ++x)
        sums[x] = static_cast<uint16_t>(sums[x] + entering[x] - leaving[x]);
}

// The rounded means of the sums' first wordLanes columns.
inline Words meansOf(const uint16_t* s)
{
    const Words sum = ((cv::vx_load(s - 3) + cv::vx_load(s - 2)) + (cv::vx_load(s - 1) + cv::vx_load(s)))
        + ((cv::vx_load(s + 1) + cv::vx_load(s + 2)) + cv::vx_load(s + 3));
    // (sum + 24) / 49 as a multiply-high: exact for every sum of 49 bytes.
    return cv::v_shr<1>(cv::v_mul_hi(sum + cv::vx_setall_u16(area / 2), cv::vx_setall_u16(2675)));
}

inline void meansBlock(const uint16_t* sums, uint8_t* out)
{
    // The means fit a byte: packed as they are, without saturating first.
    cv::v_store(out, cv::v_pack_u(cv::v_reinterpret_as_s16(meansOf(sums)),
                                  cv::v_reinterpret_as_s16(meansOf(sums + wordLanes))));
}

void means(const uint16_t* sums, uint8_t* out, int columns)
{
    int x = 0;
    for (; x + byteLanes <= columns; x += byteLanes)
        meansBlock(sums + x, out + x);
    // The last columns as one more block that overlaps the one before.
    if (x < columns && columns >= byteLanes) {
        meansBlock(sums + columns - byteLanes, out + columns - byteLanes);
        x = columns;
    }
    for (; x < columns; ++x) {
        int sum = 0;
        for (int i = -radius; i <= radius; ++i)
            sum += sums[x + i];
        out[x] = static_cast<uint8_t>((sum + area / 2) / area);
    }
}

// What every block of a row's counting shares.
struct CountLanes
{
    CountLanes(uint8_t gap, uint8_t threshold, uint8_t longGap)
        : threshold(cv::vx_setall_u8(threshold))
        , longGap(cv::vx_setall_u8(longGap))
        , step(cv::vx_setall_u8(gap))
    {
    }
    const Bytes threshold;
    const Bytes longGap;
    const Bytes step;
    const Bytes one = cv::vx_setall_u8(1);
    const Bytes zero = cv::vx_setzero_u8();
};

// All ones where a <= b: the unsigned difference saturates at 0.
inline Bytes notAbove(const Bytes& a, const Bytes& b, const Bytes& zero)
{
    return (a - b) == zero;
}

// Counts the block's pixels from column on; moved and started get 1 in the
// lanes of the pixels that moved and that started an event.
inline void countBlock(const CountLanes& lanes, const uint8_t* before, const uint8_t* after, uint8_t* still,
                       uint8_t* counts, int column, Bytes& moved, Bytes& started)
{
    const Bytes difference = cv::v_absdiff(cv::vx_load(before + column), cv::vx_load(after + column));
    const Bytes stays = notAbove(difference, lanes.threshold, lanes.zero);
    // Unsigned 8-bit sums saturate: ages stop at 255, counts too.
    const Bytes stillBefore = cv::vx_load(still + column);
    const Bytes age = stillBefore + lanes.step;
    const Bytes startsNone = stays | notAbove(age, lanes.longGap, lanes.zero);
    started = ~startsNone & lanes.one;
    // Most blocks start no event, and most pixels of a still scene stay
    // at 255 pairs: what does not change is not written back, which
    // spares the memory traffic the decoder needs.
    if (!cv::v_check_all(startsNone))
        cv::v_store(counts + column, cv::vx_load(counts + column) + started);
    const Bytes ages = stays & age;
    if (!cv::v_check_all(ages == stillBefore))
        cv::v_store(still + column, ages);
    moved = ~stays & lanes.one;
}

// Counts the pixel at column, adding it to *moving and *started.
inline void countPixel(const uint8_t* before, const uint8_t* after, uint8_t* still, uint8_t* counts, int column,
                       uint8_t gap, uint8_t threshold, uint8_t longGap, int64_t* moving, int64_t* started)
{
    const int aged = still[column] + gap;
    const int age = aged < 255 ? aged : 255;
    const int difference = before[column] - after[column];
    if ((difference < 0 ? -difference : difference) > threshold) {
        ++*moving;
        if (age > longGap) {
            ++*started;
            if (counts[column] < 255)
                ++counts[column];
        }
        still[column] = 0;
    } else {
        still[column] = static_cast<uint8_t>(age);
    }
}

void count(const uint8_t* before, const uint8_t* after, uint8_t* still, uint8_t* counts, int columns, uint8_t gap,
           uint8_t threshold, uint8_t longGap, int64_t* moving, int64_t* started)
{
    const CountLanes lanes(gap, threshold, longGap);
    // Per lane, at most one per block: summed across the lanes before 255
    // blocks can fill a byte.
    Bytes movedLanes = lanes.zero;
    Bytes startedLanes = lanes.zero;
    int blocks = 0;
    int column = 0;
    for (; column + byteLanes <= columns; column += byteLanes) {
        Bytes moved, startedHere;
        countBlock(lanes, before, after, still, counts, column, moved, startedHere);
        movedLanes += moved;
        startedLanes += startedHere;
        if (++blocks == 255) {
            *moving += cv::v_reduce_sum(movedLanes);
            *started += cv::v_reduce_sum(startedLanes);
            movedLanes = startedLanes = lanes.zero;
            blocks = 0;
        }
    }
    *moving += cv::v_reduce_sum(movedLanes);
    *started += cv::v_reduce_sum(startedLanes);
    for (; column < columns; ++column)
        countPixel(before, after, still, counts, column, gap, threshold, longGap, moving, started);
}

// The lanes before lane n: a block's bytes from firstLanes.bytes + byteLanes - n.
struct LaneMask
{
    uint8_t bytes[2 * byteLanes];
};
constexpr LaneMask firstLanesMask()
{
    LaneMask mask{};
    for (int lane = 0; lane < byteLanes; ++lane)
        mask.bytes[lane] = 255;
    return mask;
}
constexpr LaneMask firstLanes = firstLanesMask();

void countSegments(const uint8_t* before, const uint8_t* after, uint8_t* still, uint8_t* counts, int columns,
                   uint8_t gap, uint8_t threshold, uint8_t longGap, const int* ends, int64_t* moving,
                   int64_t* started)
{
    const CountLanes lanes(gap, threshold, longGap);
    Bytes movedLanes = lanes.zero;
    Bytes startedLanes = lanes.zero;
    int blocks = 0;
    int segment = 0;
    const auto flush = [&] {
        moving[segment] += cv::v_reduce_sum(movedLanes);
        started[segment] += cv::v_reduce_sum(startedLanes);
        movedLanes = startedLanes = lanes.zero;
        blocks = 0;
    };
    int column = 0;
    while (column + byteLanes <= columns) {
        // The blocks inside the segment, as count() takes them.
        const int end = ends[segment];
        for (; column + byteLanes <= end; column += byteLanes) {
            Bytes moved, startedHere;
            countBlock(lanes, before, after, still, counts, column, moved, startedHere);
            movedLanes += moved;
            startedLanes += startedHere;
            if (++blocks == 255)
                flush();
        }
        if (column + byteLanes > columns)
            break;
        // A block across the ends of one segment or more.
        Bytes moved, startedHere;
        countBlock(lanes, before, after, still, counts, column, moved, startedHere);
        while (ends[segment] < column + byteLanes) {
            const Bytes inSegment = cv::vx_load(firstLanes.bytes + byteLanes - (ends[segment] - column));
            movedLanes += moved & inSegment;
            startedLanes += startedHere & inSegment;
            moved = moved & ~inSegment;
            startedHere = startedHere & ~inSegment;
            // Most segments of most rows have nothing that moved (and what
            // started an event moved) to add.
            if (cv::v_check_any(movedLanes != lanes.zero))
                flush();
            ++segment;
        }
        // What is left of the block is the segment's first.
        movedLanes += moved;
        startedLanes += startedHere;
        blocks = 1;
        column += byteLanes;
    }
    flush();
    for (; column < columns; ++column) {
        while (ends[segment] <= column)
            ++segment;
        countPixel(before, after, still, counts, column, gap, threshold, longGap, moving + segment,
                   started + segment);
    }
}

int64_t moving(const uint8_t* before, const uint8_t* after, int columns, uint8_t threshold)
{
    const Bytes limit = cv::vx_setall_u8(threshold);
    const Bytes one = cv::vx_setall_u8(1);
    const Bytes zero = cv::vx_setzero_u8();
    Bytes movedLanes = zero;
    int64_t moved = 0;
    int blocks = 0;
    int column = 0;
    for (; column + byteLanes <= columns; column += byteLanes) {
        const Bytes difference = cv::v_absdiff(cv::vx_load(before + column), cv::vx_load(after + column));
        movedLanes += ~notAbove(difference, limit, zero) & one;
        if (++blocks == 255) {
            moved += cv::v_reduce_sum(movedLanes);
            movedLanes = zero;
            blocks = 0;
        }
    }
    moved += cv::v_reduce_sum(movedLanes);
    for (; column < columns; ++column) {
        const int difference = before[column] - after[column];
        moved += (difference < 0 ? -difference : difference) > threshold ? 1 : 0;
    }
    return moved;
}

void keep(uint8_t* row, const uint8_t* keep, int columns)
{
    int column = 0;
    for (; column + byteLanes <= columns; column += byteLanes)
        cv::v_store(row + column, cv::vx_load(row + column) & cv::vx_load(keep + column));
    for (; column < columns; ++column)
        row[column] &= keep[column];
}

// The form's PassRows.
constexpr PassRows passRowsNamed(const char* name)
{
    return PassRows{moveDown, means, count, countSegments, moving, keep, name};
}

} // namespace
