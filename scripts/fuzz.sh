#!/bin/sh
# Builds the fuzz target with clang (libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer) and fuzzes the video input for a while.
#   scripts/fuzz.sh [SECONDS]      (default: 60)
# The corpus grows in build-fuzz/fuzz-corpus across runs; findings land in
# build-fuzz/fuzz-artifacts and make the script fail. To keep one:
#   build-fuzz/fuzz/fuzz_videojob -minimize_crash=1 -runs=20000 -exact_artifact_path=tests/fuzz-regressions/NAME FILE
# then fix it; tst_fuzzregressions replays every file of that folder.
# FUZZ_SEED fixes the fuzzer's random seed (default 1, so a CI run repeats).
set -eu

seconds=${1:-60}
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-fuzz"
jobs=${JOBS:-$(nproc)}

CC=clang-14 CXX=clang++-14 cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g" -DSTIRGRAM_FUZZ=ON -DSTIRGRAM_BUILD_TESTS=OFF -DSTIRGRAM_WERROR=ON \
    >/dev/null
cmake --build "$build" -j"$jobs" --target fuzz_videojob fuzz_makeseeds

seeds="$build/fuzz-seeds"
corpus="$build/fuzz-corpus"
artifacts="$build/fuzz-artifacts"
rm -rf "$seeds"
mkdir -p "$corpus" "$artifacts"
if ! "$build/fuzz/fuzz_makeseeds" "$seeds" >"$build/fuzz-seeds.log" 2>&1; then
    cat "$build/fuzz-seeds.log" >&2
    exit 1
fi

# Inputs go to a file in a folder of their own; the committed regression
# inputs join the seeds, so the fuzzer starts from each of them too.
regressions=""
[ -d "$root/tests/fuzz-regressions" ] && regressions="$root/tests/fuzz-regressions"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM
echo "== fuzzing for $seconds s"
STIRGRAM_FUZZ_DIR="$work" "$build/fuzz/fuzz_videojob" -max_total_time="$seconds" -seed="${FUZZ_SEED:-1}" \
    -timeout=30 -rss_limit_mb=3072 -max_len=16384 -use_value_profile=1 -print_final_stats=1 \
    -artifact_prefix="$artifacts/" "$corpus" "$seeds" $regressions
