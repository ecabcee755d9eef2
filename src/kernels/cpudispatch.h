#pragma once

// Whether the kernels use AVX2 on x86-64 processors that have it, chosen at
// run time, so that one build runs on every x86-64 processor. Each kernel
// has a generic form too, which gives the same bytes. The build defines
// STIRGRAM_AVX2 where it compiles the AVX2 forms (src/kernels/CMakeLists.txt).
#ifndef STIRGRAM_AVX2
#define STIRGRAM_AVX2 0
#endif

// The processor and the system have AVX2.
bool hasAvx2();
// The kernels use it: hasAvx2(), unless useAvx2(false).
bool usesAvx2();
// For comparing the forms. Not while an analysis runs.
void useAvx2(bool on);
