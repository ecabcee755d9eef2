#!/bin/bash
# The completion of stirgram-batch: option names, the values of --format,
# folders where a folder is asked for and files elsewhere.
#   checkcompletion.bash BASH_COMPLETION_MAIN COMPLETION
set -u
BASH_COMPLETION_MAIN=$1
COMPLETION=$2
source "$(dirname "$0")/completiondriver.bash"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/maps"
touch "$work/movie.mp4" "$work/notes.txt"
cd "$work" || exit 1

# line | expected candidates
cases=(
    "stirgram-batch --fo|--format"
    "stirgram-batch --ver|--verbose --version"
    "stirgram-batch --format |bmp jpg png"
    "stirgram-batch --format p|png"
    "stirgram-batch -f j|jpg"
    "stirgram-batch --format=b|bmp"
    "stirgram-batch --format x|"
    "stirgram-batch --output m|maps"
    "stirgram-batch --output=m|maps"
    "stirgram-batch --report m|maps movie.mp4"
    "stirgram-batch -r n|notes.txt"
    "stirgram-batch m|maps movie.mp4"
    "stirgram-batch --quiet maps movie.mp4 n|notes.txt"
    "stirgram-batch --jobs |"
    "stirgram-batch --decoder-threads |"
)
failures=0
for entry in "${cases[@]}"; do
    line=${entry%%|*}
    expected=${entry#*|}
    actual=$(completeLine "$line")
    if [[ $actual != "$expected" ]]; then
        echo "FAIL: '$line' completes to '$actual', expected '$expected'"
        failures=$((failures + 1))
    fi
done
[[ $failures -eq 0 ]] && echo "all ${#cases[@]} command lines complete as expected"
exit $((failures > 0))
