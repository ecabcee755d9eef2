#pragma once

#include "kernels/cpudispatch.h"

#include <cstdint>

// The side of the box blur's square window; the rows' rounding is worked
// out for it.
constexpr int boxBlurSize = 7;

// The row work of the per-pair pass (the 7 x 7 box blur and the counting),
// in a form for each instruction set, all from one source
// (passrows.simd.h): the generic form, which every processor runs, and
// the AVX2 one where the processor has it. All forms give the same bytes.
struct PassRows
{
    // Adds the row entering the blur's window to each column's sum of 7
    // rows and takes away the one leaving it.
    void (*moveDown)(uint16_t* sums, const uint8_t* entering, const uint8_t* leaving, int columns);
    // Writes each column's rounded 7 x 7 mean, (sum + 24) / 49, from the
    // column sums, which have 3 reflected columns beyond each edge.
    void (*means)(const uint16_t* sums, uint8_t* out, int columns);
    // Finds the row's moved pixels (smoothed brightness changed by more than
    // threshold) and counts them. still: before the pair, pairs since the
    // pixel last moved (up to the previous pair, 0 if it moved then), up to
    // 255; gap: pairs since that previous pair. Keeping how many pairs ago
    // rather than the pair itself is all that the gap rule needs, in a
    // quarter of the memory. A moved pixel whose age passes longGap starts
    // an event: its count goes up, stopping at 255 instead of wrapping, so
    // that a pixel with 256 events does not look as if it never moved.
    // Adds the row's moved pixels to *moving and its events to *started.
    void (*count)(const uint8_t* before, const uint8_t* after, uint8_t* still, uint8_t* counts, int columns,
                  uint8_t gap, uint8_t threshold, uint8_t longGap, int64_t* moving, int64_t* started);
    // count, for a row cut into segments that end at ends[0] < ends[1] <
    // ... < columns, the last at columns: each segment's moved pixels and
    // events are added to its own moving[s] and started[s]. For tallies of
    // parts of the row in the same pass.
    void (*countSegments)(const uint8_t* before, const uint8_t* after, uint8_t* still, uint8_t* counts, int columns,
                          uint8_t gap, uint8_t threshold, uint8_t longGap, const int* ends, int64_t* moving,
                          int64_t* started);
    // The row's pixels whose smoothed brightness changed by more than
    // threshold, without counting them: the share of a pair that moved is
    // needed before its counting when a change of light counts nothing.
    int64_t (*moving)(const uint8_t* before, const uint8_t* after, int columns, uint8_t threshold);
    // Sets the row's pixels to 0 where keep is 0; keep holds 0 or 255 per
    // pixel. Pixels made 0 in both pictures of every pair never move.
    void (*keep)(uint8_t* row, const uint8_t* keep, int columns);
    const char* name;
};

// The form the pass uses: the AVX2 one where usesAvx2() says so.
const PassRows& passRows();

// The forms themselves.
extern const PassRows genericPassRows;
#if STIRGRAM_AVX2
extern const PassRows avx2PassRows;
#endif
