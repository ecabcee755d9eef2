#!/bin/sh
# Builds the sanitizer variants and runs the tests under them, stopping at
# the first report.
#   scripts/sanitizers.sh [address|thread|all]     (default: all)
# address: AddressSanitizer with UndefinedBehaviorSanitizer and leak
#          detection, the whole test suite (build-asan).
# thread:  ThreadSanitizer, the tests that run jobs on threads (build-tsan).
# JOBS sets the build and test parallelism (default: the number of cores).
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
jobs=${JOBS:-$(nproc)}
what=${1:-all}

# -O1 keeps the stacks readable and the build quick; the tests are small.
configure() {
    cmake -S "$root" -B "$1" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g" \
        -DSTIRGRAM_WERROR=ON -DSTIRGRAM_BUILD_TESTS=ON -DSTIRGRAM_BUILD_BENCH=OFF -DSTIRGRAM_SANITIZE="$2" >/dev/null
}

address() {
    build="$root/build-asan"
    echo "== AddressSanitizer + UndefinedBehaviorSanitizer: building"
    configure "$build" address
    cmake --build "$build" -j"$jobs"
    echo "== AddressSanitizer + UndefinedBehaviorSanitizer: all tests"
    (cd "$build" &&
        ASAN_OPTIONS=halt_on_error=1:detect_leaks=1 \
        LSAN_OPTIONS="suppressions=$root/tests/lsan.supp:print_suppressions=0" \
        UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
        ctest --output-on-failure -j"$jobs")
}

# Every test that runs jobs on the pool or on threads of its own: refresh
# delivery, cancel, remove, shutdown, the meter, the window's commands, the
# batch jobs' read-ahead, the corrupt inputs and the stress test. (tst_batch
# runs the batch program as a child process, without the test support that
# tests/tsan.supp relies on.)
threadTests="tst_frameratemeter tst_analysisjob tst_stirgram tst_mainwindowcore tst_jobcommands tst_exportcommands \
tst_framereadahead tst_corruptinputs tst_stress"

thread() {
    build="$root/build-tsan"
    echo "== ThreadSanitizer: building $threadTests"
    configure "$build" thread
    # shellcheck disable=SC2086
    cmake --build "$build" -j"$jobs" --target $threadTests
    pattern="^($(echo $threadTests | tr ' ' '|'))\$"
    echo "== ThreadSanitizer: $threadTests"
    (cd "$build" &&
        TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:ignore_interceptors_accesses=1:suppressions=$root/tests/tsan.supp" \
        ctest --output-on-failure -j"$jobs" -R "$pattern")
}

case "$what" in
    address) address ;;
    thread) thread ;;
    all) address && thread ;;
    *) echo "usage: $0 [address|thread|all]" >&2; exit 2 ;;
esac
