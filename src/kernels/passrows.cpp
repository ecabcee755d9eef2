#include "kernels/passrows.h"

#include <opencv2/core/hal/intrin.hpp>

#include <algorithm>
#include <cstdlib>

namespace {

constexpr int radius = boxBlurSize / 2;
constexpr int area = boxBlurSize * boxBlurSize;
static_assert(area == 49, "the multiply-high below is worked out for 49");

void moveDownNarrow(uint16_t* sums, const uint8_t* entering, const uint8_t* leaving, int columns)
{
    int x = 0;
#if CV_SIMD128
    // The adds saturate, but never reach the limit: the window's sum with
    // the entering row is at most 8 x 255, and the leaving row is part of it.
    for (; x + 16 <= columns; x += 16) {
        cv::v_uint16x8 enteringLow, enteringHigh, leavingLow, leavingHigh;
        cv::v_expand(cv::v_load(entering + x), enteringLow, enteringHigh);
        cv::v_expand(cv::v_load(leaving + x), leavingLow, leavingHigh);
        cv::v_store(sums + x, cv::v_load(sums + x) + enteringLow - leavingLow);
        cv::v_store(sums + x + 8, cv::v_load(sums + x + 8) + enteringHigh - leavingHigh);
    }
#endif
    for (; x < columns; ++x)
        sums[x] = static_cast<uint16_t>(sums[x] + entering[x] - leaving[x]);
}

void meansNarrow(const uint16_t* sums, uint8_t* out, int columns)
{
    int x = 0;
#if CV_SIMD128
    // (sum + 24) / 49 as a multiply-high: exact for every sum of 49 bytes.
    const cv::v_uint16x8 half = cv::v_setall_u16(area / 2);
    const cv::v_uint16x8 factor = cv::v_setall_u16(2675);
    auto means = [&](const uint16_t* s) {
        const cv::v_uint16x8 sum = ((cv::v_load(s - 3) + cv::v_load(s - 2)) + (cv::v_load(s - 1) + cv::v_load(s)))
            + ((cv::v_load(s + 1) + cv::v_load(s + 2)) + cv::v_load(s + 3));
        return cv::v_shr<1>(cv::v_mul_hi(sum + half, factor));
    };
    auto block = [&](int at) { cv::v_store(out + at, cv::v_pack(means(sums + at), means(sums + at + 8))); };
    for (; x + 16 <= columns; x += 16)
        block(x);
    // The last columns as one more block that overlaps the one before.
    if (x < columns && columns >= 16) {
        block(columns - 16);
        x = columns;
    }
#endif
    for (; x < columns; ++x) {
        int sum = 0;
        for (int i = -radius; i <= radius; ++i)
            sum += sums[x + i];
        out[x] = static_cast<uint8_t>((sum + area / 2) / area);
    }
}

#if CV_SIMD128
// What every block of a row's counting shares, in 16 lanes.
struct CountLanes
{
    CountLanes(uint8_t gap, uint8_t threshold, uint8_t longGap)
        : threshold(cv::v_setall_u8(threshold))
        , longGap(cv::v_setall_u8(longGap))
        , step(cv::v_setall_u8(gap))
    {
    }
    const cv::v_uint8x16 threshold;
    const cv::v_uint8x16 longGap;
    const cv::v_uint8x16 step;
    const cv::v_uint8x16 one = cv::v_setall_u8(1);
    const cv::v_uint8x16 zero = cv::v_setzero_u8();
};

// Counts the 16 pixels from column on; moved and started get 1 in the lanes
// of the pixels that moved and that started an event.
inline void countBlock(const CountLanes& lanes, const uint8_t* before, const uint8_t* after, uint8_t* still,
                       uint8_t* counts, int column, cv::v_uint8x16& moved, cv::v_uint8x16& started)
{
    const cv::v_uint8x16 movedAll =
        cv::v_absdiff(cv::v_load(before + column), cv::v_load(after + column)) > lanes.threshold;
    // Unsigned 8-bit sums saturate: ages stop at 255, counts too.
    const cv::v_uint8x16 age = cv::v_load(still + column) + lanes.step;
    started = movedAll & (age > lanes.longGap) & lanes.one;
    cv::v_store(counts + column, cv::v_load(counts + column) + started);
    cv::v_store(still + column, cv::v_select(movedAll, lanes.zero, age));
    moved = movedAll & lanes.one;
}
#endif

// Counts the pixel at column, adding it to *moving and *started.
inline void countPixel(const uint8_t* before, const uint8_t* after, uint8_t* still, uint8_t* counts, int column,
                       uint8_t gap, uint8_t threshold, uint8_t longGap, int64_t* moving, int64_t* started)
{
    const int age = std::min(still[column] + gap, 255);
    if (std::abs(before[column] - after[column]) > threshold) {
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

void countNarrow(const uint8_t* before, const uint8_t* after, uint8_t* still, uint8_t* counts, int columns,
                 uint8_t gap, uint8_t threshold, uint8_t longGap, int64_t* moving, int64_t* started)
{
    int column = 0;
#if CV_SIMD128
    const CountLanes lanes(gap, threshold, longGap);
    // Per lane, at most one per block: summed across the lanes before 255
    // blocks can fill a byte.
    cv::v_uint8x16 movedLanes = lanes.zero;
    cv::v_uint8x16 startedLanes = lanes.zero;
    int blocks = 0;
    for (; column + 16 <= columns; column += 16) {
        cv::v_uint8x16 moved, started16;
        countBlock(lanes, before, after, still, counts, column, moved, started16);
        movedLanes += moved;
        startedLanes += started16;
        if (++blocks == 255) {
            *moving += cv::v_reduce_sum(movedLanes);
            *started += cv::v_reduce_sum(startedLanes);
            movedLanes = startedLanes = lanes.zero;
            blocks = 0;
        }
    }
    *moving += cv::v_reduce_sum(movedLanes);
    *started += cv::v_reduce_sum(startedLanes);
#endif
    for (; column < columns; ++column)
        countPixel(before, after, still, counts, column, gap, threshold, longGap, moving, started);
}

void countSegmentsNarrow(const uint8_t* before, const uint8_t* after, uint8_t* still, uint8_t* counts, int columns,
                         uint8_t gap, uint8_t threshold, uint8_t longGap, const int* ends, int64_t* moving,
                         int64_t* started)
{
    int column = 0;
    int segment = 0;
#if CV_SIMD128
    const CountLanes lanes(gap, threshold, longGap);
    // The lanes before lane n: 16 bytes from firstLanes + 16 - n.
    static const uint8_t firstLanes[32] = {255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
                                           255};
    cv::v_uint8x16 movedLanes = lanes.zero;
    cv::v_uint8x16 startedLanes = lanes.zero;
    int blocks = 0;
    const auto flush = [&] {
        moving[segment] += cv::v_reduce_sum(movedLanes);
        started[segment] += cv::v_reduce_sum(startedLanes);
        movedLanes = startedLanes = lanes.zero;
        blocks = 0;
    };
    for (; column + 16 <= columns; column += 16) {
        cv::v_uint8x16 moved, started16;
        countBlock(lanes, before, after, still, counts, column, moved, started16);
        // Mostly the block lies inside one segment.
        while (ends[segment] < column + 16) {
            const cv::v_uint8x16 inSegment = cv::v_load(firstLanes + 16 - (ends[segment] - column));
            movedLanes += moved & inSegment;
            startedLanes += started16 & inSegment;
            moved = moved & ~inSegment;
            started16 = started16 & ~inSegment;
            // Most segments of most rows have nothing that moved (and what
            // started an event moved) to add.
            if (cv::v_check_any(movedLanes != lanes.zero))
                flush();
            ++segment;
        }
        movedLanes += moved;
        startedLanes += started16;
        if (++blocks == 255)
            flush();
    }
    flush();
#endif
    for (; column < columns; ++column) {
        while (ends[segment] <= column)
            ++segment;
        countPixel(before, after, still, counts, column, gap, threshold, longGap, moving + segment,
                   started + segment);
    }
}

int64_t movingNarrow(const uint8_t* before, const uint8_t* after, int columns, uint8_t threshold)
{
    int64_t moving = 0;
    int column = 0;
#if CV_SIMD128
    const cv::v_uint8x16 threshold16 = cv::v_setall_u8(threshold);
    const cv::v_uint8x16 one = cv::v_setall_u8(1);
    cv::v_uint8x16 movedLanes = cv::v_setzero_u8();
    int blocks = 0;
    for (; column + 16 <= columns; column += 16) {
        movedLanes += (cv::v_absdiff(cv::v_load(before + column), cv::v_load(after + column)) > threshold16) & one;
        if (++blocks == 255) {
            moving += cv::v_reduce_sum(movedLanes);
            movedLanes = cv::v_setzero_u8();
            blocks = 0;
        }
    }
    moving += cv::v_reduce_sum(movedLanes);
#endif
    for (; column < columns; ++column)
        moving += std::abs(before[column] - after[column]) > threshold ? 1 : 0;
    return moving;
}

void keepNarrow(uint8_t* row, const uint8_t* keep, int columns)
{
    int column = 0;
#if CV_SIMD128
    for (; column + 16 <= columns; column += 16)
        cv::v_store(row + column, cv::v_load(row + column) & cv::v_load(keep + column));
#endif
    for (; column < columns; ++column)
        row[column] &= keep[column];
}

} // namespace

const PassRows narrowPassRows{moveDownNarrow, meansNarrow, countNarrow, countSegmentsNarrow, movingNarrow, keepNarrow,
                               "128-bit"};

const PassRows& passRows()
{
#if STIRGRAM_AVX2
    if (usesAvx2())
        return avx2PassRows;
#endif
    return narrowPassRows;
}
