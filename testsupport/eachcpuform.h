#pragma once

#include "kernels/cpudispatch.h"

#include <QtTest>

#include <functional>
#include <vector>

// Runs check once in each form of the kernels that this processor has
// (AVX2 first, then the generic one), saying which in a failure.
inline void inEachCpuForm(const std::function<void()>& check)
{
    for (const bool avx2 : hasAvx2() ? std::vector<bool>{true, false} : std::vector<bool>{false}) {
        useAvx2(avx2);
        check();
        useAvx2(true);
        if (QTest::currentTestFailed()) {
            qWarning("in the %s form", avx2 ? "AVX2" : "generic");
            return;
        }
    }
}
