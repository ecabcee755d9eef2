#include "kernels/cpudispatch.h"

#include <opencv2/core/utility.hpp>

#include <atomic>

namespace {

std::atomic<bool> avx2Wanted{true};

} // namespace

bool hasAvx2()
{
#if STIRGRAM_AVX2
    // OpenCV also asks whether the system saves the wide registers.
    static const bool avx2 = cv::checkHardwareSupport(CV_CPU_AVX2);
    return avx2;
#else
    return false;
#endif
}

bool usesAvx2()
{
    return avx2Wanted.load(std::memory_order_relaxed) && hasAvx2();
}

void useAvx2(bool on)
{
    avx2Wanted.store(on, std::memory_order_relaxed);
}
