/*
 * Learns a few weighted colour Gaussians per pixel and gives the background as the mean of the
 * strongest. Pixel p lives in block p / lanes at lane p % lanes, and modes holds how many of its
 * Gaussians are in use. learnPixel() moves a strengthened or new Gaussian up past weaker ones, so
 * that background() meets the heaviest first and can stop early. setUp() has to come before both
 * learn() and background(), which index the storage unchecked.
 */
#include "analysis/mixturemodel.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <utility>

namespace {

using Block = MixtureModel::Block;

// Swaps Gaussians i and j of a lane.
void swapGaussians(Block& block, int lane, int i, int j)
{
    std::swap(block.weight[i][lane], block.weight[j][lane]);
    std::swap(block.variance[i][lane], block.variance[j][lane]);
    for (int c = 0; c < 3; ++c)
        std::swap(block.mean[i][c][lane], block.mean[j][c][lane]);
}

} // namespace

MixtureModel::Rates MixtureModel::ratesFor(int picture, int history)
{
    // Early pictures count for more: with a history of 500, picture 1 has rate 1/2, picture 100
    // has 1/200, and from picture 250 on it stays 1/500. Picture 0 gives rate 1 instead of a
    // division by zero.
    const double rate = 1.0 / std::max(1, std::min(2 * picture, history));
    // The product in double with the float constant, as the library takes it.
    return Rates{static_cast<float>(rate), static_cast<float>(-rate * double(mixture::complexityReduction))};
}

void MixtureModel::setUp(int64_t pixels)
{
    release();
    pixelCount = std::max<int64_t>(0, pixels);
    blocks.assign(static_cast<size_t>((pixelCount + lanes - 1) / lanes), Block{});
    modes.assign(static_cast<size_t>(pixelCount), 0);
}

void MixtureModel::release()
{
    // Swapping with an empty temporary gives the memory back, which clear() need not do.
    std::vector<Block>().swap(blocks);
    std::vector<uint8_t>().swap(modes);
    pixelCount = 0;
}

void MixtureModel::learn(int64_t first, int count, const uint8_t* const planes[3], Rates rates)
{
    int done = 0;
    auto learnOne = [&](int k) {
        const float data[3] = {float(planes[0][k]), float(planes[1][k]), float(planes[2][k])};
        learnPixel(first + k, data, rates);
    };
#if STIRGRAM_AVX2
    if (wideVectors()) {
        // Up to the first whole block one by one, then whole blocks at once.
        for (; done < count && (first + done) % lanes != 0; ++done)
            learnOne(done);
        // Were there 8 lanes, first 5 and count 20 would take 3 pixels singly up to pixel 8, then
        // 2 whole blocks, and leave 1 pixel to the loop at the end.
        const int64_t whole = (count - done) / lanes;
        if (whole > 0) {
            const uint8_t* const at[3] = {planes[0] + done, planes[1] + done, planes[2] + done};
            const int64_t pixel = first + done;
            learnBlocksAvx2(&blocks[static_cast<size_t>(pixel / lanes)], &modes[static_cast<size_t>(pixel)], whole,
                            at, rates);
            done += static_cast<int>(whole * lanes);
        }
    }
#endif
    for (; done < count; ++done)
        learnOne(done);
}

void MixtureModel::learnPixel(int64_t pixel, const float data[3], Rates rates)
{
    using namespace mixture;
    Block& block = blocks[static_cast<size_t>(pixel / lanes)];
    const int lane = static_cast<int>(pixel % lanes);
    const float alpha = rates.alpha;
    const float prune = rates.prune;
    const float keep = 1.f - alpha;

    bool fits = false;
    int used = modes[static_cast<size_t>(pixel)];
    float totalWeight = 0.f;
    float difference[3];
    for (int mode = 0; mode < used; ++mode) {
        float weight = keep * block.weight[mode][lane] + prune;
        int swaps = 0;
        // Only the first Gaussian that fits takes the pixel; the ones after it just fade by the
        // rates.
        if (!fits) {
            const float variance = block.variance[mode][lane];
            difference[0] = block.mean[mode][0][lane] - data[0];
            difference[1] = block.mean[mode][1][lane] - data[1];
            difference[2] = block.mean[mode][2][lane] - data[2];
            const float distance2 =
                difference[0] * difference[0] + difference[1] * difference[1] + difference[2] * difference[2];
            if (distance2 < generationThreshold * variance) {
                fits = true;
                weight += alpha;
                // The heavier the Gaussian, the less one pixel moves it: alpha 0.01 and weight 0.5
                // give k 0.02, so a mean of 100 moves to 100.2 for a value of 110.
                const float k = alpha / weight;
                for (int c = 0; c < 3; ++c)
                    block.mean[mode][c][lane] -= k * difference[c];
                float updated = variance + k * (distance2 - variance);
                // Without the lower bound, an unchanging pixel would narrow its Gaussian until
                // slight noise no longer fitted.
                updated = std::max(updated, smallestVariance);
                updated = std::min(updated, largestVariance);
                block.variance[mode][lane] = updated;
                // Only this Gaussian's weight grew: it moves up past the
                // weaker ones.
                for (int i = mode; i > 0; --i) {
                    if (weight < block.weight[i - 1][lane])
                        break;
                    ++swaps;
                    swapGaussians(block, lane, i, i - 1);
                }
            }
        }
        // As in the library, a Gaussian that fades out shortens the loop by
        // the last one, whichever it is.
        if (weight < -prune) {
            weight = 0.f;
            --used;
        }
        // The swaps carried the old weight along, so the new one is written where the Gaussian
        // ended up: from mode 2 after two swaps, at 0. Those pushed down had their turn earlier in
        // this loop, so none is faded twice.
        block.weight[mode - swaps][lane] = weight;
        totalWeight += weight;
    }
    const float inverse = std::abs(totalWeight) > FLT_EPSILON ? 1.f / totalWeight : 0.f;
    for (int mode = 0; mode < used; ++mode)
        block.weight[mode][lane] *= inverse;

    if (!fits && alpha > 0.f) {
        // A new Gaussian in place of the weakest, or after the others.
        const int mode = used == mixtures ? mixtures - 1 : used++;
        if (used == 1) {
            block.weight[mode][lane] = 1.f;
        } else {
            block.weight[mode][lane] = alpha;
            // Makes room for alpha, so that weights summing to 1 still do. Where the weakest was
            // replaced, the sum falls short by its scaled share until the next picture normalises
            // it.
            for (int i = 0; i < used - 1; ++i)
                block.weight[i][lane] *= keep;
        }
        for (int c = 0; c < 3; ++c)
            block.mean[mode][c][lane] = data[c];
        block.variance[mode][lane] = initialVariance;
        for (int i = used - 1; i > 0; --i) {
            if (alpha < block.weight[i - 1][lane])
                break;
            swapGaussians(block, lane, i, i - 1);
        }
    }
    modes[static_cast<size_t>(pixel)] = static_cast<uint8_t>(used);
}

void MixtureModel::background(int64_t first, int count, uint8_t* pixels) const
{
    for (int k = 0; k < count; ++k) {
        const int64_t pixel = first + k;
        const Block& block = blocks[static_cast<size_t>(pixel / lanes)];
        const int lane = static_cast<int>(pixel % lanes);
        // The weighted mean of the strongest Gaussians that together pass
        // the background ratio.
        float mean[3] = {0.f, 0.f, 0.f};
        float totalWeight = 0.f;
        const int used = modes[static_cast<size_t>(pixel)];
        for (int mode = 0; mode < used; ++mode) {
            const float weight = block.weight[mode][lane];
            for (int c = 0; c < 3; ++c)
                mean[c] += weight * block.mean[mode][c][lane];
            totalWeight += weight;
            // Were the ratio 0.9, weights of 0.6, 0.35 and 0.05 would stop after the second, at
            // 0.95. If the ratio is never passed, all Gaussians in use are averaged.
            if (totalWeight > mixture::backgroundRatio)
                break;
        }
        // The weights summed may be less than 1, so the mean is divided by their sum. A pixel
        // without Gaussians gets 0 here and comes out black.
        const float inverse = std::abs(totalWeight) > FLT_EPSILON ? 1.f / totalWeight : 0.f;
        for (int c = 0; c < 3; ++c) {
            // Rounded to the nearest, halves to even, as the library converts.
            const long value = std::lrint(mean[c] * inverse);
            pixels[3 * k + c] = static_cast<uint8_t>(std::clamp<long>(value, 0, 255));
        }
    }
}
