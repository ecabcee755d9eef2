// The AVX2 form of the pass's rows: passrows.simd.h compiled with -mavx2.
// Only passRows() hands it out, where usesAvx2() found the processor able.
#include "kernels/simdform.h"

#include "kernels/passrows.simd.h"

const PassRows avx2PassRows = passRowsNamed("AVX2");
