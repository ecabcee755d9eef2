// The mixture model's learning, 8 pixels at once in 256-bit vectors: every
// lane does the float operations that MixtureModel::learnPixel() does for
// its pixel, in the same order; where pixels take different branches, each
// lane keeps the result of its own. Only what is marked for AVX2 uses it.
#include "background/mixturemodel.h"

#if STIRGRAM_AVX2

#include <immintrin.h>

#include <cfloat>

#define AVX2_TARGET STIRGRAM_AVX2_TARGET

namespace {

using Block = MixtureModel::Block;
constexpr int mixtures = MixtureModel::mixtures;

AVX2_TARGET inline __m256 select(__m256 mask, __m256 ifSet, __m256 otherwise)
{
    return _mm256_blendv_ps(otherwise, ifSet, mask);
}

AVX2_TARGET inline bool any(__m256 mask)
{
    return _mm256_movemask_ps(mask) != 0;
}

AVX2_TARGET inline __m256 asMask(__m256i integers)
{
    return _mm256_castsi256_ps(integers);
}

AVX2_TARGET inline void swapField(float* a, float* b, __m256 mask)
{
    const __m256 x = _mm256_loadu_ps(a);
    const __m256 y = _mm256_loadu_ps(b);
    _mm256_storeu_ps(a, select(mask, y, x));
    _mm256_storeu_ps(b, select(mask, x, y));
}

// Where mask is set, swaps Gaussians i and j.
AVX2_TARGET inline void swapGaussians(Block& block, int i, int j, __m256 mask)
{
    swapField(block.weight[i], block.weight[j], mask);
    swapField(block.variance[i], block.variance[j], mask);
    for (int c = 0; c < 3; ++c)
        swapField(block.mean[i][c], block.mean[j][c], mask);
}

AVX2_TARGET inline __m256 loadBytes(const uint8_t* at)
{
    return _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(at))));
}

// One picture into one block; used holds the lanes' counts of Gaussians.
AVX2_TARGET inline void learnBlock(Block& block, __m256i& used, const uint8_t* const planes[3], int64_t offset,
                                   MixtureModel::Rates rates)
{
    const __m256 alpha = _mm256_set1_ps(rates.alpha);
    const __m256 prune = _mm256_set1_ps(rates.prune);
    const __m256 fadeLimit = _mm256_set1_ps(-rates.prune);
    const __m256 keep = _mm256_set1_ps(1.f - rates.alpha);
    const __m256 zero = _mm256_setzero_ps();
    const __m256 generation = _mm256_set1_ps(mixture::generationThreshold);
    const __m256 smallest = _mm256_set1_ps(mixture::smallestVariance);
    const __m256 largest = _mm256_set1_ps(mixture::largestVariance);
    const __m256i one = _mm256_set1_epi32(1);

    const __m256 data[3] = {loadBytes(planes[0] + offset), loadBytes(planes[1] + offset), loadBytes(planes[2] + offset)};
    __m256 fits = zero;
    __m256 totalWeight = zero;

    for (int mode = 0; mode < mixtures; ++mode) {
        // Lanes still in the loop: their count of Gaussians, which fading
        // ones shorten as the loop goes, passes this one.
        const __m256 active = asMask(_mm256_cmpgt_epi32(used, _mm256_set1_epi32(mode)));
        if (!any(active))
            break;
        __m256 weight = _mm256_add_ps(_mm256_mul_ps(keep, _mm256_loadu_ps(block.weight[mode])), prune);
        // Per lane, how far the Gaussian moved up.
        __m256i swaps = _mm256_setzero_si256();
        const __m256 checked = _mm256_andnot_ps(fits, active);
        if (any(checked)) {
            const __m256 variance = _mm256_loadu_ps(block.variance[mode]);
            __m256 difference[3];
            for (int c = 0; c < 3; ++c)
                difference[c] = _mm256_sub_ps(_mm256_loadu_ps(block.mean[mode][c]), data[c]);
            const __m256 distance2 = _mm256_add_ps(
                _mm256_add_ps(_mm256_mul_ps(difference[0], difference[0]), _mm256_mul_ps(difference[1], difference[1])),
                _mm256_mul_ps(difference[2], difference[2]));
            const __m256 matched =
                _mm256_and_ps(checked, _mm256_cmp_ps(distance2, _mm256_mul_ps(generation, variance), _CMP_LT_OQ));
            if (any(matched)) {
                fits = _mm256_or_ps(fits, matched);
                const __m256 grown = _mm256_add_ps(weight, alpha);
                const __m256 k = _mm256_div_ps(alpha, grown);
                weight = select(matched, grown, weight);
                for (int c = 0; c < 3; ++c) {
                    const __m256 mean = _mm256_loadu_ps(block.mean[mode][c]);
                    _mm256_storeu_ps(block.mean[mode][c],
                                     select(matched, _mm256_sub_ps(mean, _mm256_mul_ps(k, difference[c])), mean));
                }
                __m256 updated = _mm256_add_ps(variance, _mm256_mul_ps(k, _mm256_sub_ps(distance2, variance)));
                updated = _mm256_min_ps(_mm256_max_ps(updated, smallest), largest);
                _mm256_storeu_ps(block.variance[mode], select(matched, updated, variance));
                // The matched Gaussian moves up past the weaker ones.
                __m256 rising = matched;
                for (int i = mode; i > 0 && any(rising); --i) {
                    rising = _mm256_and_ps(rising,
                                           _mm256_cmp_ps(weight, _mm256_loadu_ps(block.weight[i - 1]), _CMP_NLT_UQ));
                    swapGaussians(block, i, i - 1, rising);
                    swaps = _mm256_sub_epi32(swaps, _mm256_castps_si256(rising));
                }
            }
        }
        const __m256 fading = _mm256_and_ps(active, _mm256_cmp_ps(weight, fadeLimit, _CMP_LT_OQ));
        weight = select(fading, zero, weight);
        used = _mm256_add_epi32(used, _mm256_castps_si256(fading));
        // The weight goes where the Gaussian now is: mostly where it was.
        if (_mm256_testz_si256(swaps, swaps)) {
            _mm256_storeu_ps(block.weight[mode], select(active, weight, _mm256_loadu_ps(block.weight[mode])));
        } else {
            const __m256i position = _mm256_sub_epi32(_mm256_set1_epi32(mode), swaps);
            for (int j = 0; j <= mode; ++j) {
                const __m256 here =
                    _mm256_and_ps(active, asMask(_mm256_cmpeq_epi32(position, _mm256_set1_epi32(j))));
                _mm256_storeu_ps(block.weight[j], select(here, weight, _mm256_loadu_ps(block.weight[j])));
            }
        }
        totalWeight = _mm256_add_ps(totalWeight, _mm256_and_ps(active, weight));
    }

    const __m256 absolute = _mm256_andnot_ps(_mm256_set1_ps(-0.f), totalWeight);
    const __m256 inverse = _mm256_and_ps(_mm256_cmp_ps(absolute, _mm256_set1_ps(FLT_EPSILON), _CMP_GT_OQ),
                                         _mm256_div_ps(_mm256_set1_ps(1.f), totalWeight));
    for (int mode = 0; mode < mixtures; ++mode) {
        const __m256 inUse = asMask(_mm256_cmpgt_epi32(used, _mm256_set1_epi32(mode)));
        const __m256 weight = _mm256_loadu_ps(block.weight[mode]);
        _mm256_storeu_ps(block.weight[mode], select(inUse, _mm256_mul_ps(weight, inverse), weight));
    }

    // The library adds a Gaussian only while it learns (alpha above 0).
    const __m256 unfit = _mm256_andnot_ps(fits, _mm256_cmp_ps(alpha, zero, _CMP_GT_OQ));
    if (any(unfit)) {
        const __m256i full = _mm256_cmpeq_epi32(used, _mm256_set1_epi32(mixtures));
        // In place of the weakest, or after the others.
        const __m256i slot = _mm256_sub_epi32(used, _mm256_and_si256(full, one));
        const __m256i unfitInt = _mm256_castps_si256(unfit);
        used = _mm256_add_epi32(used, _mm256_andnot_si256(full, _mm256_and_si256(unfitInt, one)));
        const __m256 alone = _mm256_and_ps(unfit, asMask(_mm256_cmpeq_epi32(used, one)));
        for (int j = 0; j < mixtures; ++j) {
            const __m256i index = _mm256_set1_epi32(j);
            const __m256 here = _mm256_and_ps(unfit, asMask(_mm256_cmpeq_epi32(slot, index)));
            // The others (those before the slot) keep 1 - alpha of their weight.
            const __m256 before = _mm256_and_ps(unfit, asMask(_mm256_cmpgt_epi32(slot, index)));
            const __m256 weight = _mm256_loadu_ps(block.weight[j]);
            __m256 updated = select(before, _mm256_mul_ps(weight, keep), weight);
            updated = select(here, select(alone, _mm256_set1_ps(1.f), alpha), updated);
            _mm256_storeu_ps(block.weight[j], updated);
            for (int c = 0; c < 3; ++c)
                _mm256_storeu_ps(block.mean[j][c], select(here, data[c], _mm256_loadu_ps(block.mean[j][c])));
            _mm256_storeu_ps(block.variance[j],
                             select(here, _mm256_set1_ps(mixture::initialVariance), _mm256_loadu_ps(block.variance[j])));
        }
        // The new Gaussian moves up past those no stronger than alpha.
        __m256 stopped = zero;
        for (int i = mixtures - 1; i > 0; --i) {
            const __m256 reached = _mm256_and_ps(unfit, asMask(_mm256_cmpgt_epi32(slot, _mm256_set1_epi32(i - 1))));
            const __m256 rising = _mm256_andnot_ps(stopped, reached);
            if (!any(rising))
                continue;
            const __m256 blocked = _mm256_cmp_ps(alpha, _mm256_loadu_ps(block.weight[i - 1]), _CMP_LT_OQ);
            stopped = _mm256_or_ps(stopped, _mm256_and_ps(rising, blocked));
            swapGaussians(block, i, i - 1, _mm256_andnot_ps(blocked, rising));
        }
    }

}

AVX2_TARGET void learnBlocks(Block* blocks, uint8_t* modes, int64_t count, const MixtureModel::Picture* pictures,
                             int pictureCount)
{
    for (int64_t b = 0; b < count; ++b) {
        uint8_t* blockModes = modes + b * MixtureModel::lanes;
        __m256i used = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(blockModes)));
        for (int p = 0; p < pictureCount; ++p)
            learnBlock(blocks[b], used, pictures[p].planes, b * MixtureModel::lanes, pictures[p].rates);
        // The counts, at most 5, back to bytes.
        const __m128i words = _mm_packus_epi32(_mm256_castsi256_si128(used), _mm256_extracti128_si256(used, 1));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(blockModes), _mm_packus_epi16(words, words));
    }
}

// Each channel's bytes of 16 pixels (48 bytes in three vectors) gathered
// from the three vectors by shuffles; -1 leaves a byte zero.
AVX2_TARGET int splitChannels(const uint8_t* pixels, int count, uint8_t* const planes[3])
{
    const __m128i first[3] = {_mm_setr_epi8(0, 3, 6, 9, 12, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1),
                              _mm_setr_epi8(1, 4, 7, 10, 13, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1),
                              _mm_setr_epi8(2, 5, 8, 11, 14, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1)};
    const __m128i second[3] = {_mm_setr_epi8(-1, -1, -1, -1, -1, -1, 2, 5, 8, 11, 14, -1, -1, -1, -1, -1),
                               _mm_setr_epi8(-1, -1, -1, -1, -1, 0, 3, 6, 9, 12, 15, -1, -1, -1, -1, -1),
                               _mm_setr_epi8(-1, -1, -1, -1, -1, 1, 4, 7, 10, 13, -1, -1, -1, -1, -1, -1)};
    const __m128i third[3] = {_mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 1, 4, 7, 10, 13),
                              _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 2, 5, 8, 11, 14),
                              _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 3, 6, 9, 12, 15)};
    int done = 0;
    for (; done + 16 <= count; done += 16) {
        const uint8_t* at = pixels + 3 * done;
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 16));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 32));
        for (int channel = 0; channel < 3; ++channel) {
            const __m128i bytes = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(a, first[channel]),
                                                            _mm_shuffle_epi8(b, second[channel])),
                                               _mm_shuffle_epi8(c, third[channel]));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(planes[channel] + done), bytes);
        }
    }
    return done;
}

} // namespace

const MixtureModel::LearnBlocks learnBlocksAvx2 = learnBlocks;
int (*const splitChannelsAvx2)(const uint8_t*, int, uint8_t* const[3]) = splitChannels;

#endif
