#include "background/mixturemodel.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <utility>

namespace {

using Block = MixtureModel::Block;

} // namespace

MixtureModel::Rates MixtureModel::ratesFor(int picture, int history)
{
    const double rate = 1.0 / std::max(1, std::min(2 * picture, history));
    // The product in double with the float constant, as the library takes it.
    return Rates{static_cast<float>(rate), static_cast<float>(-rate * double(mixture::complexityReduction))};
}

void MixtureModel::setUp(int64_t pixels)
{
    pixelCount = std::max<int64_t>(0, pixels);
    // A pixel's Gaussians beyond its count are never read (a new one is
    // written whole), so only the counts start again from zero: the blocks
    // held from before are reused as they are, not cleared, and memory is
    // only added where they are too few.
    const size_t blockCount = static_cast<size_t>((pixelCount + lanes - 1) / lanes);
    if (blocks.size() < blockCount)
        blocks.assign(blockCount, Block{});
    modes.assign(static_cast<size_t>(pixelCount), 0);
}

void MixtureModel::release()
{
    std::vector<Block>().swap(blocks);
    std::vector<uint8_t>().swap(modes);
    pixelCount = 0;
}

void MixtureModel::learn(int64_t first, int count, const Picture* pictures, int pictureCount)
{
    int done = 0;
    auto learnOne = [&](int k) { learnPixel(first + k, pictures, pictureCount, k); };
#if STIRGRAM_AVX2
    if (usesAvx2()) {
        // Up to the first whole block one by one, then whole blocks at once.
        for (; done < count && (first + done) % lanes != 0; ++done)
            learnOne(done);
        const int64_t whole = (count - done) / lanes;
        if (whole > 0) {
            std::vector<Picture> from(pictures, pictures + pictureCount);
            for (Picture& picture : from) {
                for (const uint8_t*& plane : picture.planes)
                    plane += done;
            }
            const int64_t pixel = first + done;
            learnBlocksAvx2(&blocks[static_cast<size_t>(pixel / lanes)], &modes[static_cast<size_t>(pixel)], whole,
                            from.data(), pictureCount);
            done += static_cast<int>(whole * lanes);
        }
    }
#endif
    for (; done < count; ++done)
        learnOne(done);
}

void MixtureModel::learnPixel(int64_t pixel, const Picture* pictures, int pictureCount, int offset)
{
    using namespace mixture;
    Block& block = blocks[static_cast<size_t>(pixel / lanes)];
    const int lane = static_cast<int>(pixel % lanes);
    int used = modes[static_cast<size_t>(pixel)];
    // The lane's Gaussians in locals, which nothing else can reach: the
    // compiler keeps them at hand instead of reloading them after each store.
    struct Gaussian
    {
        float weight;
        float variance;
        float mean[3];
    };
    Gaussian gaussians[mixtures];
    for (int mode = 0; mode < used; ++mode) {
        gaussians[mode].weight = block.weight[mode][lane];
        gaussians[mode].variance = block.variance[mode][lane];
        for (int c = 0; c < 3; ++c)
            gaussians[mode].mean[c] = block.mean[mode][c][lane];
    }
    // Those to write back: the ones read, and new ones after them. Those
    // that fading took out of use keep what they held, as in the library.
    int last = used;
    for (int p = 0; p < pictureCount; ++p) {
        const uint8_t* const* planes = pictures[p].planes;
        const float data[3] = {float(planes[0][offset]), float(planes[1][offset]), float(planes[2][offset])};
        const float alpha = pictures[p].rates.alpha;
        const float prune = pictures[p].rates.prune;
        const float keep = 1.f - alpha;

        bool fits = false;
        float totalWeight = 0.f;
        float difference[3];
        for (int mode = 0; mode < used; ++mode) {
            float weight = keep * gaussians[mode].weight + prune;
            int swaps = 0;
            if (!fits) {
                const float variance = gaussians[mode].variance;
                difference[0] = gaussians[mode].mean[0] - data[0];
                difference[1] = gaussians[mode].mean[1] - data[1];
                difference[2] = gaussians[mode].mean[2] - data[2];
                const float distance2 =
                    difference[0] * difference[0] + difference[1] * difference[1] + difference[2] * difference[2];
                if (distance2 < generationThreshold * variance) {
                    fits = true;
                    weight += alpha;
                    const float k = alpha / weight;
                    for (int c = 0; c < 3; ++c)
                        gaussians[mode].mean[c] -= k * difference[c];
                    float updated = variance + k * (distance2 - variance);
                    updated = std::max(updated, smallestVariance);
                    updated = std::min(updated, largestVariance);
                    gaussians[mode].variance = updated;
                    // Only this Gaussian's weight grew: it moves up past the
                    // weaker ones.
                    for (int i = mode; i > 0; --i) {
                        if (weight < gaussians[i - 1].weight)
                            break;
                        ++swaps;
                        std::swap(gaussians[i], gaussians[i - 1]);
                    }
                }
            }
            // As in the library, a Gaussian that fades out shortens the loop by
            // the last one, whichever it is.
            if (weight < -prune) {
                weight = 0.f;
                --used;
            }
            gaussians[mode - swaps].weight = weight;
            totalWeight += weight;
        }
        const float inverse = std::abs(totalWeight) > FLT_EPSILON ? 1.f / totalWeight : 0.f;
        for (int mode = 0; mode < used; ++mode)
            gaussians[mode].weight *= inverse;

        if (!fits && alpha > 0.f) {
            // A new Gaussian in place of the weakest, or after the others.
            const int mode = used == mixtures ? mixtures - 1 : used++;
            // Every field of it is set here.
            last = std::max(last, mode + 1);
            if (used == 1) {
                gaussians[mode].weight = 1.f;
            } else {
                gaussians[mode].weight = alpha;
                for (int i = 0; i < used - 1; ++i)
                    gaussians[i].weight *= keep;
            }
            for (int c = 0; c < 3; ++c)
                gaussians[mode].mean[c] = data[c];
            gaussians[mode].variance = initialVariance;
            for (int i = used - 1; i > 0; --i) {
                if (alpha < gaussians[i - 1].weight)
                    break;
                std::swap(gaussians[i], gaussians[i - 1]);
            }
        }
    }
    for (int mode = 0; mode < last; ++mode) {
        block.weight[mode][lane] = gaussians[mode].weight;
        block.variance[mode][lane] = gaussians[mode].variance;
        for (int c = 0; c < 3; ++c)
            block.mean[mode][c][lane] = gaussians[mode].mean[c];
    }
    modes[static_cast<size_t>(pixel)] = static_cast<uint8_t>(used);
}

void MixtureModel::splitChannels(const uint8_t* pixels, int count, uint8_t* const planes[3])
{
    int done = 0;
#if STIRGRAM_AVX2
    if (usesAvx2())
        done = splitChannelsAvx2(pixels, count, planes);
#endif
    for (; done < count; ++done) {
        planes[0][done] = pixels[3 * done];
        planes[1][done] = pixels[3 * done + 1];
        planes[2][done] = pixels[3 * done + 2];
    }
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
            if (totalWeight > mixture::backgroundRatio)
                break;
        }
        const float inverse = std::abs(totalWeight) > FLT_EPSILON ? 1.f / totalWeight : 0.f;
        for (int c = 0; c < 3; ++c) {
            // Rounded to the nearest, halves to even, as the library converts.
            const long value = std::lrint(mean[c] * inverse);
            pixels[3 * k + c] = static_cast<uint8_t>(std::clamp<long>(value, 0, 255));
        }
    }
}
