// The mixture model's learning (background/mixturemodel.h), written once
// in OpenCV's universal intrinsics and compiled for each instruction set:
// by mixturemodel.cpp into the generic form, by mixturemodel_avx2.cpp into
// the AVX2 one. Each lane does the float operations that OpenCV's MOG2
// does for its pixel, in the same order; where pixels take different
// branches, each lane keeps the result of its own. Included after
// kernels/simdform.h; everything here stays inside the file that includes
// it.

#include "background/mixturemodel.h"

#include <cfloat>
#include <cstdint>
#include <cstring>

namespace {

using Block = MixtureModel::Block;
using Floats = cv::v_float32;
using Ints = cv::v_int32;
constexpr int mixtures = MixtureModel::mixtures;
// A block's 8 lanes are learned a vector at a time: all at once with AVX2,
// in two halves with 128-bit vectors.
constexpr int vectorLanes = Floats::nlanes;
static_assert(MixtureModel::lanes % vectorLanes == 0, "a block is whole vectors");

inline Floats asMask(const Ints& integers)
{
    return cv::v_reinterpret_as_f32(integers);
}

inline Ints asInts(const Floats& mask)
{
    return cv::v_reinterpret_as_s32(mask);
}

// Where mask is set, swaps the fields at a and b.
inline void swapField(float* a, float* b, const Floats& mask)
{
    const Floats x = cv::vx_load(a);
    const Floats y = cv::vx_load(b);
    cv::v_store(a, cv::v_select(mask, y, x));
    cv::v_store(b, cv::v_select(mask, x, y));
}

// The fields of the lanes of a block from one lane on.
struct Lanes
{
    Block& block;
    int first;
    float* weight(int mode) { return block.gaussian[mode].weight + first; }
    float* variance(int mode) { return block.gaussian[mode].variance + first; }
    float* mean(int mode, int channel) { return block.gaussian[mode].mean[channel] + first; }
};

// Where mask is set, swaps Gaussians i and j.
inline void swapGaussians(Lanes& lanes, int i, int j, const Floats& mask)
{
    swapField(lanes.weight(i), lanes.weight(j), mask);
    swapField(lanes.variance(i), lanes.variance(j), mask);
    for (int c = 0; c < 3; ++c)
        swapField(lanes.mean(i, c), lanes.mean(j, c), mask);
}

// A vector's bytes from at on, each widened to a lane. Through an aligned
// copy: the 128-bit load reads its 4 bytes as one int.
inline Ints loadBytes(const uint8_t* at)
{
    alignas(4) uint8_t bytes[vectorLanes];
    std::memcpy(bytes, at, sizeof bytes);
    return cv::v_reinterpret_as_s32(cv::vx_load_expand_q(bytes));
}

// One picture into a vector of a block's lanes; used holds the lanes'
// counts of Gaussians, data the lanes' bytes of the picture's planes.
inline void learnLanes(Lanes& lanes, Ints& used, const uint8_t* const data[3], MixtureModel::Rates rates)
{
    const Floats alpha = cv::vx_setall_f32(rates.alpha);
    const Floats prune = cv::vx_setall_f32(rates.prune);
    const Floats fadeLimit = cv::vx_setall_f32(-rates.prune);
    const Floats keep = cv::vx_setall_f32(1.f - rates.alpha);
    const Floats zero = cv::vx_setzero_f32();
    const Floats generation = cv::vx_setall_f32(mixture::generationThreshold);
    const Floats smallest = cv::vx_setall_f32(mixture::smallestVariance);
    const Floats largest = cv::vx_setall_f32(mixture::largestVariance);
    const Ints one = cv::vx_setall_s32(1);
    const Ints noInts = cv::vx_setzero_s32();

    const Floats pixel[3] = {cv::v_cvt_f32(loadBytes(data[0])), cv::v_cvt_f32(loadBytes(data[1])),
                             cv::v_cvt_f32(loadBytes(data[2]))};
    Floats fits = zero;
    Floats totalWeight = zero;

    for (int mode = 0; mode < mixtures; ++mode) {
        // Lanes still in the loop: their count of Gaussians, which fading
        // ones shorten as the loop goes, passes this one.
        const Floats active = asMask(used > cv::vx_setall_s32(mode));
        if (!cv::v_check_any(active))
            break;
        Floats weight = keep * cv::vx_load(lanes.weight(mode)) + prune;
        // Per lane, how far the Gaussian moved up.
        Ints swaps = noInts;
        const Floats checked = ~fits & active;
        if (cv::v_check_any(checked)) {
            const Floats variance = cv::vx_load(lanes.variance(mode));
            Floats difference[3];
            for (int c = 0; c < 3; ++c)
                difference[c] = cv::vx_load(lanes.mean(mode, c)) - pixel[c];
            const Floats distance2 =
                (difference[0] * difference[0] + difference[1] * difference[1]) + difference[2] * difference[2];
            const Floats matched = checked & (distance2 < generation * variance);
            if (cv::v_check_any(matched)) {
                fits = fits | matched;
                const Floats grown = weight + alpha;
                const Floats k = alpha / grown;
                weight = cv::v_select(matched, grown, weight);
                for (int c = 0; c < 3; ++c) {
                    const Floats mean = cv::vx_load(lanes.mean(mode, c));
                    cv::v_store(lanes.mean(mode, c), cv::v_select(matched, mean - k * difference[c], mean));
                }
                Floats updated = variance + k * (distance2 - variance);
                updated = cv::v_min(cv::v_max(updated, smallest), largest);
                cv::v_store(lanes.variance(mode), cv::v_select(matched, updated, variance));
                // The matched Gaussian moves up past the weaker ones.
                Floats rising = matched;
                for (int i = mode; i > 0 && cv::v_check_any(rising); --i) {
                    rising = rising & ~(weight < cv::vx_load(lanes.weight(i - 1)));
                    swapGaussians(lanes, i, i - 1, rising);
                    swaps -= asInts(rising);
                }
            }
        }
        const Floats fading = active & (weight < fadeLimit);
        weight = cv::v_select(fading, zero, weight);
        used += asInts(fading);
        // The weight goes where the Gaussian now is: mostly where it was.
        if (!cv::v_check_any(swaps != noInts)) {
            cv::v_store(lanes.weight(mode), cv::v_select(active, weight, cv::vx_load(lanes.weight(mode))));
        } else {
            const Ints position = cv::vx_setall_s32(mode) - swaps;
            for (int j = 0; j <= mode; ++j) {
                const Floats here = active & asMask(position == cv::vx_setall_s32(j));
                cv::v_store(lanes.weight(j), cv::v_select(here, weight, cv::vx_load(lanes.weight(j))));
            }
        }
        totalWeight = totalWeight + (active & weight);
    }

    const Floats inverse = (cv::v_abs(totalWeight) > cv::vx_setall_f32(FLT_EPSILON))
        & (cv::vx_setall_f32(1.f) / totalWeight);
    // Only the Gaussians in use: those after them are not even read.
    for (int mode = 0; mode < mixtures; ++mode) {
        const Floats inUse = asMask(used > cv::vx_setall_s32(mode));
        if (!cv::v_check_any(inUse))
            break;
        const Floats weight = cv::vx_load(lanes.weight(mode));
        cv::v_store(lanes.weight(mode), cv::v_select(inUse, weight * inverse, weight));
    }

    // The library adds a Gaussian only while it learns (alpha above 0).
    const Floats unfit = ~fits & (alpha > zero);
    if (!cv::v_check_any(unfit))
        return;
    const Ints full = used == cv::vx_setall_s32(mixtures);
    // In place of the weakest, or after the others.
    const Ints slot = used - (full & one);
    used += ~full & asInts(unfit) & one;
    const Floats alone = unfit & asMask(used == one);
    // The Gaussians after the last new one keep what they hold.
    const int lastSlot = cv::v_reduce_max(slot & asInts(unfit));
    for (int j = 0; j <= lastSlot; ++j) {
        const Ints index = cv::vx_setall_s32(j);
        const Floats here = unfit & asMask(slot == index);
        // The others (those before the slot) keep 1 - alpha of their weight.
        const Floats before = unfit & asMask(slot > index);
        const Floats weight = cv::vx_load(lanes.weight(j));
        Floats updated = cv::v_select(before, weight * keep, weight);
        updated = cv::v_select(here, cv::v_select(alone, cv::vx_setall_f32(1.f), alpha), updated);
        cv::v_store(lanes.weight(j), updated);
        for (int c = 0; c < 3; ++c)
            cv::v_store(lanes.mean(j, c), cv::v_select(here, pixel[c], cv::vx_load(lanes.mean(j, c))));
        cv::v_store(lanes.variance(j), cv::v_select(here, cv::vx_setall_f32(mixture::initialVariance),
                                                    cv::vx_load(lanes.variance(j))));
    }
    // The new Gaussian moves up past those no stronger than alpha.
    Floats stopped = zero;
    for (int i = lastSlot; i > 0; --i) {
        const Floats reached = unfit & asMask(slot > cv::vx_setall_s32(i - 1));
        const Floats rising = ~stopped & reached;
        if (!cv::v_check_any(rising))
            continue;
        const Floats blocked = alpha < cv::vx_load(lanes.weight(i - 1));
        stopped = stopped | (rising & blocked);
        swapGaussians(lanes, i, i - 1, ~blocked & rising);
    }
}

// The pictures learned into a vector of lanes whose counts of Gaussians,
// used, are 1 to gaussians, for as long as every lane matches its strongest
// Gaussian and none of their weights fades: the learnLanes() of such a
// picture, float operation for float operation and lane by lane, with the
// weights and the strongest Gaussian held in registers from picture to
// picture instead of loaded and stored each time (the weaker ones' means and
// variances do not change). Most pixels of a still scene hold a Gaussian or
// two and match the strongest in picture after picture. Returns the first
// picture that is not so (pictureCount where all were), with the Gaussians
// as they were before it written back.
template <int gaussians>
inline int learnWhileStrongestMatches(Lanes& lanes, const Ints& used, const MixtureModel::Picture* pictures,
                                      int pictureCount, int64_t offset)
{
    Floats active[gaussians];
    for (int mode = 0; mode < gaussians; ++mode)
        active[mode] = asMask(used > cv::vx_setall_s32(mode));
    const Floats zero = cv::vx_setzero_f32();
    const Floats generation = cv::vx_setall_f32(mixture::generationThreshold);
    const Floats smallest = cv::vx_setall_f32(mixture::smallestVariance);
    const Floats largest = cv::vx_setall_f32(mixture::largestVariance);
    const Floats epsilon = cv::vx_setall_f32(FLT_EPSILON);
    const Floats unit = cv::vx_setall_f32(1.f);
    Floats weight[gaussians];
    for (int mode = 0; mode < gaussians; ++mode)
        weight[mode] = cv::vx_load(lanes.weight(mode));
    Floats variance = cv::vx_load(lanes.variance(0));
    Floats mean[3] = {cv::vx_load(lanes.mean(0, 0)), cv::vx_load(lanes.mean(0, 1)), cv::vx_load(lanes.mean(0, 2))};
    int p = 0;
    for (; p < pictureCount; ++p) {
        const MixtureModel::Rates rates = pictures[p].rates;
        const Floats alpha = cv::vx_setall_f32(rates.alpha);
        const Floats keep = cv::vx_setall_f32(1.f - rates.alpha);
        const Floats prune = cv::vx_setall_f32(rates.prune);
        const Floats fadeLimit = cv::vx_setall_f32(-rates.prune);
        const uint8_t* const* planes = pictures[p].planes;
        const Floats pixel[3] = {cv::v_cvt_f32(loadBytes(planes[0] + offset)),
                                 cv::v_cvt_f32(loadBytes(planes[1] + offset)),
                                 cv::v_cvt_f32(loadBytes(planes[2] + offset))};
        Floats faded[gaussians];
        for (int mode = 0; mode < gaussians; ++mode)
            faded[mode] = keep * weight[mode] + prune;
        Floats difference[3];
        for (int c = 0; c < 3; ++c)
            difference[c] = mean[c] - pixel[c];
        const Floats distance2 =
            (difference[0] * difference[0] + difference[1] * difference[1]) + difference[2] * difference[2];
        faded[0] = faded[0] + alpha;
        // Every lane matched its strongest Gaussian, and no weight fades.
        Floats stays = distance2 < generation * variance;
        for (int mode = 0; mode < gaussians; ++mode)
            stays = stays & ~(active[mode] & (faded[mode] < fadeLimit));
        if (!cv::v_check_all(stays))
            break;
        const Floats k = alpha / faded[0];
        for (int c = 0; c < 3; ++c)
            mean[c] = mean[c] - k * difference[c];
        variance = cv::v_min(cv::v_max(variance + k * (distance2 - variance), smallest), largest);
        Floats totalWeight = zero;
        for (int mode = 0; mode < gaussians; ++mode)
            totalWeight = totalWeight + (active[mode] & faded[mode]);
        const Floats inverse = (cv::v_abs(totalWeight) > epsilon) & (unit / totalWeight);
        for (int mode = 0; mode < gaussians; ++mode)
            weight[mode] = cv::v_select(active[mode], faded[mode] * inverse, weight[mode]);
    }
    for (int mode = 0; mode < gaussians; ++mode)
        cv::v_store(lanes.weight(mode), weight[mode]);
    cv::v_store(lanes.variance(0), variance);
    for (int c = 0; c < 3; ++c)
        cv::v_store(lanes.mean(0, c), mean[c]);
    return p;
}

// learnWhileStrongestMatches() for lanes that each hold a Gaussian at least;
// 0 elsewhere.
inline int learnWhileStrongestMatches(Lanes& lanes, const Ints& used, const MixtureModel::Picture* pictures,
                                      int pictureCount, int64_t offset)
{
    if (cv::v_reduce_min(used) < 1)
        return 0;
    switch (cv::v_reduce_max(used)) {
    case 1:
        return learnWhileStrongestMatches<1>(lanes, used, pictures, pictureCount, offset);
    case 2:
        return learnWhileStrongestMatches<2>(lanes, used, pictures, pictureCount, offset);
    case 3:
        return learnWhileStrongestMatches<3>(lanes, used, pictures, pictureCount, offset);
    case 4:
        return learnWhileStrongestMatches<4>(lanes, used, pictures, pictureCount, offset);
    default:
        return learnWhileStrongestMatches<5>(lanes, used, pictures, pictureCount, offset);
    }
}

// The blocks stream through memory, a few cache lines of each: the
// processor's own prefetching does not follow them, and a block that waits
// for memory costs about as much as learning it. So each asks for one
// further on: as many blocks ahead as it takes memory to bring it in.
constexpr int64_t learnedBlocksAhead = 2;
constexpr int64_t readBlocksAhead = 16;

// The Gaussians of a block's lanes in use, and one more for a pixel that
// fits none where gaining is set.
inline int gaussiansTouched(const uint8_t* modes, bool gaining)
{
    int used = 0;
    for (int lane = 0; lane < MixtureModel::lanes; ++lane)
        used = modes[lane] > used ? modes[lane] : used;
    return gaining && used < mixtures ? used + 1 : used;
}

// Asks for the cache lines of a block's first gaussians Gaussians.
inline void prefetchBlock(const Block& block, int gaussians, bool forWriting)
{
#if defined(__GNUC__) || defined(__clang__)
    const char* const first = reinterpret_cast<const char*>(&block);
    const size_t bytes = static_cast<size_t>(gaussians) * sizeof(MixtureModel::Gaussians);
    for (size_t at = 0; at < bytes; at += 64) {
        if (forWriting)
            __builtin_prefetch(first + at, 1);
        else
            __builtin_prefetch(first + at, 0);
    }
#else
    (void)block;
    (void)gaussians;
    (void)forWriting;
#endif
}

void learnBlocks(Block* blocks, uint8_t* modes, int64_t count, const MixtureModel::Picture* pictures,
                 int pictureCount)
{
    for (int64_t b = 0; b < count; ++b) {
        if (b + learnedBlocksAhead < count) {
            const int64_t ahead = b + learnedBlocksAhead;
            prefetchBlock(blocks[ahead], gaussiansTouched(modes + ahead * MixtureModel::lanes, true), true);
        }
        for (int first = 0; first < MixtureModel::lanes; first += vectorLanes) {
            const int64_t offset = b * MixtureModel::lanes + first;
            Lanes lanes{blocks[b], first};
            Ints used = loadBytes(modes + offset);
            int p = learnWhileStrongestMatches(lanes, used, pictures, pictureCount, offset);
            for (; p < pictureCount; ++p) {
                const uint8_t* const* planes = pictures[p].planes;
                const uint8_t* const data[3] = {planes[0] + offset, planes[1] + offset, planes[2] + offset};
                learnLanes(lanes, used, data, pictures[p].rates);
            }
            // The counts, at most 5, back to bytes.
            int counts[vectorLanes];
            cv::v_store(counts, used);
            for (int lane = 0; lane < vectorLanes; ++lane)
                modes[offset + lane] = static_cast<uint8_t>(counts[lane]);
        }
    }
}

int splitChannels(const uint8_t* pixels, int count, uint8_t* const planes[3])
{
    constexpr int step = cv::v_uint8::nlanes;
    int done = 0;
    for (; done + step <= count; done += step) {
        cv::v_uint8 first, second, third;
        cv::v_load_deinterleave(pixels + 3 * done, first, second, third);
        cv::v_store(planes[0] + done, first);
        cv::v_store(planes[1] + done, second);
        cv::v_store(planes[2] + done, third);
    }
    return done;
}

// The background of count whole blocks, as MixtureModel::backgroundOfPart()
// takes each pixel's: the weighted mean of the strongest Gaussians that
// together pass the background ratio, rounded to the nearest, halves to
// even (the conversion's rounding, as the library's).
void background(const Block* blocks, const uint8_t* modes, int64_t count, uint8_t* pixels)
{
    const Floats zero = cv::vx_setzero_f32();
    const Floats ratio = cv::vx_setall_f32(mixture::backgroundRatio);
    const Ints noValue = cv::vx_setzero_s32();
    const Ints fullValue = cv::vx_setall_s32(255);
    for (int64_t b = 0; b < count; ++b) {
        if (b + readBlocksAhead < count) {
            const int64_t ahead = b + readBlocksAhead;
            prefetchBlock(blocks[ahead], gaussiansTouched(modes + ahead * MixtureModel::lanes, false), false);
        }
        const Block& block = blocks[b];
        int values[3][MixtureModel::lanes];
        for (int first = 0; first < MixtureModel::lanes; first += vectorLanes) {
            const Ints used = loadBytes(modes + b * MixtureModel::lanes + first);
            Floats mean[3] = {zero, zero, zero};
            Floats totalWeight = zero;
            // Lanes that still add their next Gaussian.
            Floats adding = asMask(used > cv::vx_setzero_s32());
            for (int mode = 0; mode < mixtures && cv::v_check_any(adding); ++mode) {
                const MixtureModel::Gaussians& gaussian = block.gaussian[mode];
                const Floats weight = cv::vx_load(gaussian.weight + first);
                for (int c = 0; c < 3; ++c)
                    mean[c] = cv::v_select(adding, mean[c] + weight * cv::vx_load(gaussian.mean[c] + first), mean[c]);
                totalWeight = cv::v_select(adding, totalWeight + weight, totalWeight);
                adding = adding & ~(totalWeight > ratio) & asMask(used > cv::vx_setall_s32(mode + 1));
            }
            const Floats inverse = (cv::v_abs(totalWeight) > cv::vx_setall_f32(FLT_EPSILON))
                & (cv::vx_setall_f32(1.f) / totalWeight);
            for (int c = 0; c < 3; ++c)
                cv::v_store(values[c] + first, cv::v_min(cv::v_max(cv::v_round(mean[c] * inverse), noValue), fullValue));
        }
        uint8_t* const out = pixels + 3 * MixtureModel::lanes * b;
        for (int lane = 0; lane < MixtureModel::lanes; ++lane) {
            for (int c = 0; c < 3; ++c)
                out[3 * lane + c] = static_cast<uint8_t>(values[c][lane]);
        }
    }
}

// The form's kernels.
constexpr MixtureModel::Form mixtureForm()
{
    return MixtureModel::Form{learnBlocks, splitChannels, background};
}

} // namespace
