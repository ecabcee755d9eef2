// The AVX2 form of the mixture model: mixturemodel.simd.h compiled with
// -mavx2. Only MixtureModel uses it, where usesAvx2() found the processor
// able.
#include "kernels/simdform.h"

#include "background/mixturemodel.simd.h"

const MixtureModel::Form avx2MixtureForm = mixtureForm();
