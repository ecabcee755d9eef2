#!/bin/sh
# Installs what is missing, builds with warnings as errors and runs every
# test: the suite, the suite built with Qt 6, the portable form of the
# platform code built, the suite under
# AddressSanitizer with UndefinedBehaviorSanitizer, the threaded tests under
# ThreadSanitizer, a short fuzzing run of the video input, the benchmarks
# built and the kernels' one run (both forms of the kernels against
# OpenCV), and the Debian package (lintian, and as root an install, a map
# and the removal). Usage:
# scripts/test.sh
# FUZZ_SECONDS sets the length of the fuzzing run (default 180; 0 skips it).
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-test"
jobs=$(nproc)
export JOBS="$jobs"

"$root/scripts/setup.sh" test "$build" -DSTIRGRAM_WERROR=ON -DSTIRGRAM_BUILD_TESTS=ON -DSTIRGRAM_BUILD_BENCH=ON
echo "== tests"
(cd "$build" && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j"$jobs")
# One repetition, a few seconds: it fails where either form of the kernels,
# AVX2 or generic, gives other bytes than OpenCV's blur and learner and a
# count pixel by pixel. Its figures mean nothing on a shared runner.
echo "== benchmarks: a short run of bench_smoothing"
"$build/bench/bench_smoothing" --reps 1 >/dev/null

# Qt 5 stays the default; the same suite must pass on Qt 6.
build6="$root/build-test-qt6"
echo "== Qt 6: building"
"$root/scripts/setup.sh" test "$build6" -DSTIRGRAM_QT=6 -DSTIRGRAM_WERROR=ON -DSTIRGRAM_BUILD_TESTS=ON \
    -DSTIRGRAM_BUILD_BENCH=OFF -DSTIRGRAM_FUZZ=OFF
echo "== Qt 6: tests"
(cd "$build6" && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j"$jobs")

# The portable form of the platform code (Qt and standard C++ alone, for
# systems without a form of their own) is never what this machine runs:
# its library is built so that it cannot rot. Its tests are not run, as the
# platform tests check guarantees of the POSIX form (loops of links, writes
# relative to an opened folder) that the portable form does not give.
buildPortable="$root/build-test-portable"
echo "== portable platform code: building"
cmake -S "$root" -B "$buildPortable" -DSTIRGRAM_PLATFORM=portable -DSTIRGRAM_WERROR=ON -DSTIRGRAM_BUILD_TESTS=OFF \
    >/dev/null
cmake --build "$buildPortable" -j"$jobs" --target stirgram_platform

"$root/scripts/sanitizers.sh" address
"$root/scripts/sanitizers.sh" thread

seconds=${FUZZ_SECONDS:-180}
if [ "$seconds" -gt 0 ]; then
    "$root/scripts/fuzz.sh" "$seconds"
fi
"$root/scripts/package.sh"
echo "== all tests passed"
