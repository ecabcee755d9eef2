/*
 * Decides whether the AVX2 loops run, from the build's target, the processor and a process-wide
 * switch.
 */
#include "analysis/widevectors.h"

#include <opencv2/core/utility.hpp>

#include <atomic>

namespace {

std::atomic<bool> wideWanted{true};

} // namespace

bool hasWideVectors()
{
#if STIRGRAM_AVX2
    // OpenCV also asks whether the system saves the wide registers.
    static const bool avx2 = cv::checkHardwareSupport(CV_CPU_AVX2);
    return avx2;
#else
    return false;
#endif
}

bool wideVectors()
{
    // Relaxed order is enough, as the flag publishes no other data.
    return wideWanted.load(std::memory_order_relaxed) && hasWideVectors();
}

void useWideVectors(bool wide)
{
    wideWanted.store(wide, std::memory_order_relaxed);
}

const char* wideVectorsName()
{
    return STIRGRAM_AVX2 ? "AVX2" : "none";
}
