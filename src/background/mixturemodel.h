#pragma once

#include "kernels/cpudispatch.h"

#include <cstdint>
#include <vector>

// A background model of up to 5 Gaussians a pixel over its 3 channels,
// learned picture by picture exactly as OpenCV's BackgroundSubtractorMOG2
// with its default parameters learns it, float operation for float
// operation, and read as its getBackgroundImage() reads it. Of our own so
// that several pixels are learned at once, in vectors: the library learns
// one pixel at a time. Only the model is kept: the foreground masks, which
// the analysis never reads, are not made.
class MixtureModel
{
public:
    static constexpr int mixtures = 5;
    static constexpr int lanes = 8;
    // Eight pixels' Gaussians, strongest first, each field lane by lane.
    // A Gaussian's fields lie together: most pixels hold one or two
    // Gaussians, and learning them then touches the first few cache lines
    // of their block rather than every line.
    struct Gaussians
    {
        float weight[lanes];
        float variance[lanes];
        float mean[3][lanes];
    };
    struct Block
    {
        Gaussians gaussian[mixtures];
    };
    // What a picture teaches: its learning rate and the weight every
    // Gaussian loses to it.
    struct Rates
    {
        float alpha;
        float prune;
    };
    // The rates of the picture-th picture learned (from 1), as the library
    // sets them when asked for its automatic learning rate.
    static Rates ratesFor(int picture, int history);

    // Forgets everything and holds pixels pixels, without Gaussians. The
    // memory of the model before is kept where it is large enough (also
    // through setUp(0)): freshly mapped memory takes page faults to clear.
    void setUp(int64_t pixels);
    void release();
    int64_t pixels() const { return pixelCount; }

    // A picture to learn: three planes of the pixels' channels, and its rates.
    struct Picture
    {
        const uint8_t* planes[3];
        Rates rates;
    };
    // Learns pictures[0], then pictures[1] and so on, into pixels first ..
    // first + count - 1; the planes hold count bytes each. Each pixel sees
    // all the pictures in turn while its Gaussians are in the cache. Ranges
    // that share no pixel may be learned on different threads at once.
    void learn(int64_t first, int count, const Picture* pictures, int pictureCount);
    // The background of pixels first .. first + count - 1, 3 bytes each.
    void background(int64_t first, int count, uint8_t* pixels) const;

    // Splits count pixels of 3 bytes each into three planes, as learn()
    // takes them.
    static void splitChannels(const uint8_t* pixels, int count, uint8_t* const planes[3]);

    // The kernels of a form (mixturemodel.simd.h compiled for an
    // instruction set).
    struct Form
    {
        // Learns count whole blocks and their pixels' modes, from the first
        // lanes x count bytes of each plane.
        void (*learnBlocks)(Block* blocks, uint8_t* modes, int64_t count, const Picture* pictures, int pictureCount);
        // Splits the first pixels, a vector's worth at a time; returns how
        // many it split.
        int (*splitChannels)(const uint8_t* pixels, int count, uint8_t* const planes[3]);
        // The background of count whole blocks, 3 bytes a pixel.
        void (*background)(const Block* blocks, const uint8_t* modes, int64_t count, uint8_t* pixels);
    };

private:
    // The background of pixels first .. end - 1, which lie in one block,
    // one at a time.
    void backgroundOfPart(int64_t first, int64_t end, uint8_t* pixels) const;
    // Learns the pictures into pixels first .. end - 1, which lie in one
    // block that holds other pixels too; their bytes start at offset in
    // the planes.
    void learnPart(const Form& form, int64_t first, int64_t end, const Picture* pictures, int pictureCount,
                   int offset);

    std::vector<Block> blocks;
    std::vector<uint8_t> modes; // Gaussians in use, per pixel
    int64_t pixelCount = 0;
};

// The forms: the generic one, which every processor runs, and the AVX2 one,
// which the model uses where usesAvx2() says so. Both learn the same bits.
extern const MixtureModel::Form genericMixtureForm;
#if STIRGRAM_AVX2
extern const MixtureModel::Form avx2MixtureForm;
#endif

// The library's fixed parameters, which the model takes as they are.
namespace mixture {
constexpr float generationThreshold = 9.0f; // 3 x 3: a pixel fits a Gaussian within 3 deviations
constexpr float initialVariance = 15.0f;
constexpr float smallestVariance = 4.0f;
constexpr float largestVariance = 75.0f;
constexpr float complexityReduction = 0.05f;
constexpr float backgroundRatio = 0.9f;
} // namespace mixture
