#pragma once

// Whether the kernels use AVX2 on x86-64 processors that have it, chosen at
// run time, so that one build runs on every x86-64 processor. Each kernel
// has a 128-bit form too, which gives the same bytes.
#if defined(__x86_64__) || defined(_M_X64)
#define STIRGRAM_AVX2 1
#else
#define STIRGRAM_AVX2 0
#endif

// Marks a function compiled for AVX2 (and nothing beyond, so no fused
// multiply-adds change a rounding), in files that include only this
// header, the intrinsics and the standard library: their inline code is
// then compiled for the baseline processor like everywhere else. MSVC needs
// no mark for the intrinsics.
#if defined(__GNUC__) || defined(__clang__)
#define STIRGRAM_AVX2_TARGET __attribute__((target("avx2")))
#else
#define STIRGRAM_AVX2_TARGET
#endif

// The processor and the system have AVX2.
bool hasAvx2();
// The kernels use it: hasAvx2(), unless useAvx2(false).
bool usesAvx2();
// For comparing the forms. Not while an analysis runs.
void useAvx2(bool on);
