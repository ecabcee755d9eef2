// The mixture model, and its generic form: mixturemodel.simd.h compiled
// for the processor the build is for.
#include "kernels/simdform.h"

#include "background/mixturemodel.simd.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

const MixtureModel::Form genericMixtureForm = mixtureForm();

namespace {

const MixtureModel::Form& formInUse()
{
#if STIRGRAM_AVX2
    if (usesAvx2())
        return avx2MixtureForm;
#endif
    return genericMixtureForm;
}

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
    const Form& form = formInUse();
    const int64_t end = first + count;
    int64_t pixel = first;
    // A block shared with pixels before the range, then whole blocks at
    // once, then a block shared with pixels after it.
    if (pixel < end && pixel % lanes != 0) {
        const int64_t partEnd = std::min(end, (pixel / lanes + 1) * lanes);
        learnPart(form, pixel, partEnd, pictures, pictureCount, 0);
        pixel = partEnd;
    }
    const int64_t whole = (end - pixel) / lanes;
    if (whole > 0) {
        const int offset = static_cast<int>(pixel - first);
        std::vector<Picture> from(pictures, pictures + pictureCount);
        for (Picture& picture : from) {
            for (const uint8_t*& plane : picture.planes)
                plane += offset;
        }
        form.learnBlocks(&blocks[static_cast<size_t>(pixel / lanes)], &modes[static_cast<size_t>(pixel)], whole,
                         from.data(), pictureCount);
        pixel += whole * lanes;
    }
    if (pixel < end)
        learnPart(form, pixel, end, pictures, pictureCount, static_cast<int>(pixel - first));
}

void MixtureModel::learnPart(const Form& form, int64_t first, int64_t end, const Picture* pictures,
                             int pictureCount, int offset)
{
    // The block's other pixels may be learning on another thread: the part
    // learns in a block of its own, whose other lanes hold no Gaussians, and
    // only its lanes are read and written back.
    Block& block = blocks[static_cast<size_t>(first / lanes)];
    uint8_t* const blockModes = &modes[static_cast<size_t>(first / lanes * lanes)];
    const int from = static_cast<int>(first % lanes);
    const int to = from + static_cast<int>(end - first);
    const auto copyLanes = [&](const Block& source, const uint8_t* sourceModes, Block& target, uint8_t* targetModes) {
        for (int lane = from; lane < to; ++lane) {
            for (int mode = 0; mode < mixtures; ++mode) {
                const Gaussians& read = source.gaussian[mode];
                Gaussians& written = target.gaussian[mode];
                written.weight[lane] = read.weight[lane];
                written.variance[lane] = read.variance[lane];
                for (int c = 0; c < 3; ++c)
                    written.mean[c][lane] = read.mean[c][lane];
            }
            targetModes[lane] = sourceModes[lane];
        }
    };
    Block part{};
    uint8_t partModes[lanes] = {};
    copyLanes(block, blockModes, part, partModes);
    std::vector<uint8_t> bytes(static_cast<size_t>(pictureCount) * 3 * lanes);
    std::vector<Picture> partPictures(pictures, pictures + pictureCount);
    for (int p = 0; p < pictureCount; ++p) {
        for (int c = 0; c < 3; ++c) {
            uint8_t* const plane = &bytes[(static_cast<size_t>(p) * 3 + c) * lanes];
            for (int lane = from; lane < to; ++lane)
                plane[lane] = pictures[p].planes[c][offset + lane - from];
            partPictures[static_cast<size_t>(p)].planes[c] = plane;
        }
    }
    form.learnBlocks(&part, partModes, 1, partPictures.data(), pictureCount);
    copyLanes(part, partModes, block, blockModes);
}

void MixtureModel::splitChannels(const uint8_t* pixels, int count, uint8_t* const planes[3])
{
    int done = formInUse().splitChannels(pixels, count, planes);
    for (; done < count; ++done) {
        planes[0][done] = pixels[3 * done];
        planes[1][done] = pixels[3 * done + 1];
        planes[2][done] = pixels[3 * done + 2];
    }
}

void MixtureModel::background(int64_t first, int count, uint8_t* pixels) const
{
    const int64_t end = first + count;
    int64_t pixel = first;
    // As learn() takes them: a part of a block, whole blocks, a part.
    if (pixel < end && pixel % lanes != 0) {
        const int64_t partEnd = std::min(end, (pixel / lanes + 1) * lanes);
        backgroundOfPart(pixel, partEnd, pixels);
        pixel = partEnd;
    }
    const int64_t whole = (end - pixel) / lanes;
    if (whole > 0) {
        formInUse().background(&blocks[static_cast<size_t>(pixel / lanes)], &modes[static_cast<size_t>(pixel)], whole,
                               pixels + 3 * (pixel - first));
        pixel += whole * lanes;
    }
    if (pixel < end)
        backgroundOfPart(pixel, end, pixels + 3 * (pixel - first));
}

void MixtureModel::backgroundOfPart(int64_t first, int64_t end, uint8_t* pixels) const
{
    const Block& block = blocks[static_cast<size_t>(first / lanes)];
    for (int64_t pixel = first; pixel < end; ++pixel, pixels += 3) {
        const int lane = static_cast<int>(pixel % lanes);
        // The weighted mean of the strongest Gaussians that together pass
        // the background ratio, as the forms' background() takes it.
        float mean[3] = {0.f, 0.f, 0.f};
        float totalWeight = 0.f;
        const int used = modes[static_cast<size_t>(pixel)];
        for (int mode = 0; mode < used; ++mode) {
            const Gaussians& gaussian = block.gaussian[mode];
            const float weight = gaussian.weight[lane];
            for (int c = 0; c < 3; ++c)
                mean[c] += weight * gaussian.mean[c][lane];
            totalWeight += weight;
            if (totalWeight > mixture::backgroundRatio)
                break;
        }
        const float inverse = std::abs(totalWeight) > FLT_EPSILON ? 1.f / totalWeight : 0.f;
        for (int c = 0; c < 3; ++c) {
            // Rounded to the nearest, halves to even, as the library converts.
            const long value = std::lrint(mean[c] * inverse);
            pixels[c] = static_cast<uint8_t>(std::clamp<long>(value, 0, 255));
        }
    }
}
