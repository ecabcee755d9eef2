#pragma once

// Included first by each file that compiles a kernel's one source (a
// .simd.h) for one instruction set: it sets OpenCV's universal intrinsics
// up for the instructions this file is compiled with, so that cv::v_uint8,
// cv::v_float32 and the rest are as wide as they allow. OpenCV's headers
// take AVX2 only inside OpenCV's own build, from its configuration; here
// the compiler's own macros say it (the CMake file gives -mavx2 to the
// AVX2 files alone).
//
// The intrinsics of the AVX2 files live in a namespace of their own
// (cv::hal_AVX2, the others in cv::hal_baseline), and a .simd.h keeps its
// code in an unnamed namespace and calls no inline function of the
// standard library: the linker can then never take an AVX2 copy of an
// inline function for code that runs on every processor.

#if defined(__AVX2__)
#define CV_CPU_DISPATCH_MODE AVX2
#define CV_SSE3 1
#define CV_SSSE3 1
#define CV_SSE4_1 1
#define CV_SSE4_2 1
#define CV_AVX 1
#define CV_AVX2 1
#include <immintrin.h>
#endif

#include <opencv2/core/hal/intrin.hpp>
