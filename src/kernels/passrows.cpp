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

void countNarrow(const uint8_t* before, const uint8_t* after, uint8_t* still, uint8_t* counts, int columns,
                 uint8_t gap, uint8_t threshold, uint8_t longGap, int64_t* moving, int64_t* started)
{
    int column = 0;
#if CV_SIMD128
    const cv::v_uint8x16 threshold16 = cv::v_setall_u8(threshold);
    const cv::v_uint8x16 longGap16 = cv::v_setall_u8(longGap);
    const cv::v_uint8x16 step = cv::v_setall_u8(gap);
    const cv::v_uint8x16 one = cv::v_setall_u8(1);
    const cv::v_uint8x16 zero = cv::v_setzero_u8();
    // Per lane, at most one per block: summed across the lanes before 255
    // blocks can fill a byte.
    cv::v_uint8x16 movedLanes = zero;
    cv::v_uint8x16 startedLanes = zero;
    int blocks = 0;
    for (; column + 16 <= columns; column += 16) {
        const cv::v_uint8x16 moved =
            cv::v_absdiff(cv::v_load(before + column), cv::v_load(after + column)) > threshold16;
        // Unsigned 8-bit sums saturate: ages stop at 255, counts too.
        const cv::v_uint8x16 age = cv::v_load(still + column) + step;
        const cv::v_uint8x16 counted = moved & (age > longGap16);
        const cv::v_uint8x16 started16 = counted & one;
        cv::v_store(counts + column, cv::v_load(counts + column) + started16);
        cv::v_store(still + column, cv::v_select(moved, zero, age));
        movedLanes += moved & one;
        startedLanes += started16;
        if (++blocks == 255) {
            *moving += cv::v_reduce_sum(movedLanes);
            *started += cv::v_reduce_sum(startedLanes);
            movedLanes = startedLanes = zero;
            blocks = 0;
        }
    }
    *moving += cv::v_reduce_sum(movedLanes);
    *started += cv::v_reduce_sum(startedLanes);
#endif
    for (; column < columns; ++column) {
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

const PassRows narrowPassRows{moveDownNarrow, meansNarrow, countNarrow, movingNarrow, keepNarrow, "128-bit"};

const PassRows& passRows()
{
#if STIRGRAM_AVX2
    if (usesAvx2())
        return avx2PassRows;
#endif
    return narrowPassRows;
}
