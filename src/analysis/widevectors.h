#pragma once

// Whether the analysis's own loops use vectors wider than 128 bits: AVX2 on
// x86-64 processors that have it, chosen at run time, so that one build
// runs on every x86-64 processor. Each loop has a 128-bit form too, which
// gives the same bytes.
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

// The processor and the system have the wide vectors.
bool hasWideVectors();
// The loops use them: hasWideVectors(), unless useWideVectors(false).
bool wideVectors();
// For comparing the forms. Not while an analysis runs.
void useWideVectors(bool wide);
// "AVX2", or "none".
const char* wideVectorsName();
