// The generic form of the pass's rows, compiled for the processor the build
// is for (128-bit vectors on x86-64 and ARM), and the choice of form.
#include "kernels/simdform.h"

#include "kernels/passrows.simd.h"

const PassRows genericPassRows = passRowsNamed("generic");

const PassRows& passRows()
{
#if STIRGRAM_AVX2
    if (usesAvx2())
        return avx2PassRows;
#endif
    return genericPassRows;
}
