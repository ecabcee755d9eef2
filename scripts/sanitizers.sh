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

# The tests labelled "threads" (see tests/CMakeLists.txt): those that run
# jobs on the pool or on threads of their own. (tst_batch runs the batch
# program as a child process, without the test support that tests/tsan.supp
# relies on, and carries no label.)
thread() {
    build="$root/build-tsan"
    configure "$build" thread
    # Only what the labelled tests need: each test is a target of its name.
    threadTests=$(cd "$build" && ctest -N -L threads | sed -n 's/^ *Test *#[0-9]*: *//p')
    echo "== ThreadSanitizer: building" $threadTests
    # shellcheck disable=SC2086
    cmake --build "$build" -j"$jobs" --target $threadTests
    echo "== ThreadSanitizer: the tests labelled threads"
    (cd "$build" &&
        TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:ignore_interceptors_accesses=1:suppressions=$root/tests/tsan.supp" \
        ctest --output-on-failure -j"$jobs" -L threads)
}

case "$what" in
    address) address ;;
    thread) thread ;;
    all) address && thread ;;
    *) echo "usage: $0 [address|thread|all]" >&2; exit 2 ;;
esac
