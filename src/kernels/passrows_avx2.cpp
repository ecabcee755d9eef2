// The pass's rows in 256-bit vectors. Only what is marked for AVX2 uses it:
// the rest of the program is free of it, and this runs only where
// usesAvx2() found the processor able to.
#include "kernels/passrows.h"

#if STIRGRAM_AVX2

#include <immintrin.h>

#define AVX2_TARGET STIRGRAM_AVX2_TARGET

namespace {

AVX2_TARGET inline __m256i load(const void* at)
{
    return _mm256_loadu_si256(static_cast<const __m256i*>(at));
}

AVX2_TARGET inline void store(void* at, __m256i value)
{
    _mm256_storeu_si256(static_cast<__m256i*>(at), value);
}

AVX2_TARGET inline __m256i widen(const uint8_t* at)
{
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)));
}

// All ones where a <= b, unsigned per byte.
AVX2_TARGET inline __m256i notAbove(__m256i a, __m256i b)
{
    return _mm256_cmpeq_epi8(_mm256_subs_epu8(a, b), _mm256_setzero_si256());
}

AVX2_TARGET void moveDownAvx2(uint16_t* sums, const uint8_t* entering, const uint8_t* leaving, int columns)
{
    int x = 0;
    // 16-bit sums of at most 8 x 255: no carry is lost.
    for (; x + 16 <= columns; x += 16)
        store(sums + x, _mm256_sub_epi16(_mm256_add_epi16(load(sums + x), widen(entering + x)), widen(leaving + x)));
    narrowPassRows.moveDown(sums + x, entering + x, leaving + x, columns - x);
}

AVX2_TARGET inline __m256i means16(const uint16_t* s, __m256i half, __m256i factor)
{
    const __m256i sum = _mm256_add_epi16(
        _mm256_add_epi16(_mm256_add_epi16(load(s - 3), load(s - 2)), _mm256_add_epi16(load(s - 1), load(s))),
        _mm256_add_epi16(_mm256_add_epi16(load(s + 1), load(s + 2)), load(s + 3)));
    // (sum + 24) / 49 as a multiply-high, as in the 128-bit form.
    return _mm256_srli_epi16(_mm256_mulhi_epu16(_mm256_add_epi16(sum, half), factor), 1);
}

AVX2_TARGET inline void means32(const uint16_t* sums, uint8_t* out)
{
    const __m256i half = _mm256_set1_epi16(24);
    const __m256i factor = _mm256_set1_epi16(2675);
    // The pack works within each 128-bit half: put the halves in order.
    const __m256i packed = _mm256_packus_epi16(means16(sums, half, factor), means16(sums + 16, half, factor));
    store(out, _mm256_permute4x64_epi64(packed, 0xD8));
}

AVX2_TARGET void meansAvx2(const uint16_t* sums, uint8_t* out, int columns)
{
    if (columns < 32) {
        narrowPassRows.means(sums, out, columns);
        return;
    }
    int x = 0;
    for (; x + 32 <= columns; x += 32)
        means32(sums + x, out + x);
    // The last columns as one more block that overlaps the one before.
    if (x < columns)
        means32(sums + columns - 32, out + columns - 32);
}

AVX2_TARGET inline int64_t laneSum(__m256i bytes)
{
    const __m256i sums = _mm256_sad_epu8(bytes, _mm256_setzero_si256());
    const __m128i pairs = _mm_add_epi64(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
    return _mm_cvtsi128_si64(pairs) + _mm_extract_epi64(pairs, 1);
}

// What every block of a row's counting shares, in 32 lanes.
struct CountLanes
{
    AVX2_TARGET CountLanes(uint8_t gap, uint8_t threshold, uint8_t longGap)
        : threshold(_mm256_set1_epi8(static_cast<char>(threshold)))
        , longGap(_mm256_set1_epi8(static_cast<char>(longGap)))
        , step(_mm256_set1_epi8(static_cast<char>(gap)))
        , one(_mm256_set1_epi8(1))
    {
    }
    const __m256i threshold;
    const __m256i longGap;
    const __m256i step;
    const __m256i one;
};

// Counts the 32 pixels from x on; moved and started get 1 in the lanes of
// the pixels that moved and that started an event.
AVX2_TARGET inline void countBlock(const CountLanes& lanes, const uint8_t* before, const uint8_t* after,
                                   uint8_t* still, uint8_t* counts, int x, __m256i& moved, __m256i& started)
{
    const __m256i a = load(before + x);
    const __m256i b = load(after + x);
    const __m256i difference = _mm256_or_si256(_mm256_subs_epu8(a, b), _mm256_subs_epu8(b, a));
    const __m256i still32 = notAbove(difference, lanes.threshold);
    // Saturating: ages stop at 255, counts too.
    const __m256i stillBefore = load(still + x);
    const __m256i age = _mm256_adds_epu8(stillBefore, lanes.step);
    started = _mm256_andnot_si256(_mm256_or_si256(still32, notAbove(age, lanes.longGap)), lanes.one);
    // Most blocks start no event, and most pixels of a still scene stay
    // at 255 pairs: what does not change is not written back, which
    // spares the memory traffic the decoder needs.
    if (!_mm256_testz_si256(started, started))
        store(counts + x, _mm256_adds_epu8(load(counts + x), started));
    const __m256i ages = _mm256_and_si256(still32, age);
    if (_mm256_movemask_epi8(_mm256_cmpeq_epi8(ages, stillBefore)) != -1)
        store(still + x, ages);
    moved = _mm256_andnot_si256(still32, lanes.one);
}

AVX2_TARGET void countAvx2(const uint8_t* before, const uint8_t* after, uint8_t* still, uint8_t* counts, int columns,
                           uint8_t gap, uint8_t threshold, uint8_t longGap, int64_t* moving, int64_t* started)
{
    const CountLanes lanes(gap, threshold, longGap);
    const __m256i zero = _mm256_setzero_si256();
    // Per lane, at most one per block: summed across the lanes before 255
    // blocks can fill a byte.
    __m256i movedLanes = zero;
    __m256i startedLanes = zero;
    int blocks = 0;
    int x = 0;
    for (; x + 32 <= columns; x += 32) {
        __m256i moved, startedHere;
        countBlock(lanes, before, after, still, counts, x, moved, startedHere);
        movedLanes = _mm256_add_epi8(movedLanes, moved);
        startedLanes = _mm256_add_epi8(startedLanes, startedHere);
        if (++blocks == 255) {
            *moving += laneSum(movedLanes);
            *started += laneSum(startedLanes);
            movedLanes = startedLanes = zero;
            blocks = 0;
        }
    }
    *moving += laneSum(movedLanes);
    *started += laneSum(startedLanes);
    narrowPassRows.count(before + x, after + x, still + x, counts + x, columns - x, gap, threshold, longGap, moving,
                         started);
}

// Adds the lanes' sums to *moving and *started and clears them.
AVX2_TARGET inline void flushLanes(__m256i& movedLanes, __m256i& startedLanes, int64_t* moving, int64_t* started)
{
    *moving += laneSum(movedLanes);
    *started += laneSum(startedLanes);
    movedLanes = startedLanes = _mm256_setzero_si256();
}

AVX2_TARGET void countSegmentsAvx2(const uint8_t* before, const uint8_t* after, uint8_t* still, uint8_t* counts,
                                   int columns, uint8_t gap, uint8_t threshold, uint8_t longGap, const int* ends,
                                   int64_t* moving, int64_t* started)
{
    const CountLanes lanes(gap, threshold, longGap);
    const __m256i zero = _mm256_setzero_si256();
    // The lanes before lane n: 32 bytes from firstLanes + 32 - n.
    static const uint8_t firstLanes[64] = {255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
                                           255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
                                           255, 255, 255, 255, 255, 255, 255, 255, 255, 255};
    __m256i movedLanes = zero;
    __m256i startedLanes = zero;
    int blocks = 0;
    int segment = 0;
    int x = 0;
    while (x + 32 <= columns) {
        // The blocks inside the segment, as count() takes them.
        const int end = ends[segment];
        for (; x + 32 <= end; x += 32) {
            __m256i moved, startedHere;
            countBlock(lanes, before, after, still, counts, x, moved, startedHere);
            movedLanes = _mm256_add_epi8(movedLanes, moved);
            startedLanes = _mm256_add_epi8(startedLanes, startedHere);
            if (++blocks == 255) {
                flushLanes(movedLanes, startedLanes, moving + segment, started + segment);
                blocks = 0;
            }
        }
        if (x + 32 > columns)
            break;
        // A block across the ends of one segment or more.
        __m256i moved, startedHere;
        countBlock(lanes, before, after, still, counts, x, moved, startedHere);
        while (ends[segment] < x + 32) {
            const __m256i inSegment = load(firstLanes + 32 - (ends[segment] - x));
            movedLanes = _mm256_add_epi8(movedLanes, _mm256_and_si256(moved, inSegment));
            startedLanes = _mm256_add_epi8(startedLanes, _mm256_and_si256(startedHere, inSegment));
            moved = _mm256_andnot_si256(inSegment, moved);
            startedHere = _mm256_andnot_si256(inSegment, startedHere);
            // Most segments of most rows have nothing that moved (and what
            // started an event moved) to add.
            if (!_mm256_testz_si256(movedLanes, movedLanes))
                flushLanes(movedLanes, startedLanes, moving + segment, started + segment);
            ++segment;
        }
        movedLanes = _mm256_add_epi8(movedLanes, moved);
        startedLanes = _mm256_add_epi8(startedLanes, startedHere);
        blocks = 1;
        x += 32;
    }
    flushLanes(movedLanes, startedLanes, moving + segment, started + segment);
    if (x == columns)
        return;
    // The last columns, fewer than 32, in the 128-bit form, with the ends
    // of the segments they hold counted from there.
    while (ends[segment] <= x)
        ++segment;
    int tailEnds[32];
    int tailSegments = 0;
    do
        tailEnds[tailSegments] = ends[segment + tailSegments] - x;
    while (tailEnds[tailSegments++] < columns - x);
    narrowPassRows.countSegments(before + x, after + x, still + x, counts + x, columns - x, gap, threshold, longGap,
                                 tailEnds, moving + segment, started + segment);
}

AVX2_TARGET int64_t movingAvx2(const uint8_t* before, const uint8_t* after, int columns, uint8_t threshold)
{
    const __m256i threshold32 = _mm256_set1_epi8(static_cast<char>(threshold));
    const __m256i one = _mm256_set1_epi8(1);
    __m256i movedLanes = _mm256_setzero_si256();
    int64_t moving = 0;
    int blocks = 0;
    int x = 0;
    for (; x + 32 <= columns; x += 32) {
        const __m256i a = load(before + x);
        const __m256i b = load(after + x);
        const __m256i difference = _mm256_or_si256(_mm256_subs_epu8(a, b), _mm256_subs_epu8(b, a));
        movedLanes = _mm256_add_epi8(movedLanes, _mm256_andnot_si256(notAbove(difference, threshold32), one));
        if (++blocks == 255) {
            moving += laneSum(movedLanes);
            movedLanes = _mm256_setzero_si256();
            blocks = 0;
        }
    }
    return moving + laneSum(movedLanes) + narrowPassRows.moving(before + x, after + x, columns - x, threshold);
}

AVX2_TARGET void keepAvx2(uint8_t* row, const uint8_t* keep, int columns)
{
    int x = 0;
    for (; x + 32 <= columns; x += 32)
        store(row + x, _mm256_and_si256(load(row + x), load(keep + x)));
    narrowPassRows.keep(row + x, keep + x, columns - x);
}

} // namespace

const PassRows avx2PassRows{moveDownAvx2, meansAvx2, countAvx2, countSegmentsAvx2, movingAvx2, keepAvx2, "AVX2"};

#endif
