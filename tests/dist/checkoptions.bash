#!/bin/bash
# Every long option that `stirgram-batch --help` prints is documented in the
# man page's OPTIONS section, in the same order, and offered by the
# completion; neither has options that the program no longer knows.
#   checkoptions.bash PROGRAM MAN_PAGE BASH_COMPLETION_MAIN COMPLETION
set -u
program=$1
page=$2
BASH_COMPLETION_MAIN=$3
COMPLETION=$4
source "$(dirname "$0")/completiondriver.bash"

# "  -o, --output <DIR>  Folder ..." and "  --version  Show ..."
helpOptions=$("$program" --help | sed -n 's/^  \(-[a-zA-Z], \)\{0,1\}\(--[a-z][a-z-]*\).*/\2/p' | tr '\n' ' ' | sed 's/ $//')
if [[ -z $helpOptions ]]; then
    echo "FAIL: no options found in the output of $program --help"
    exit 1
fi

# The long options of each item of OPTIONS, in the order of the page (roff
# writes a dash as \-).
manOptions=$(awk '
    /^\.SH / { inOptions = ($0 == ".SH OPTIONS") ; next }
    inOptions && /^\.TP/ { tag = 1; next }
    inOptions && tag { tag = 0; gsub(/\\-/, "-"); if (match($0, /--[a-z][a-z-]*/)) print substr($0, RSTART, RLENGTH) }
' "$page" | tr '\n' ' ' | sed 's/ $//')

failures=0
if [[ $manOptions != "$helpOptions" ]]; then
    echo "FAIL: the man page documents '$manOptions'"
    echo "      --help prints         '$helpOptions'"
    failures=1
fi
offered=$(completeLine "stirgram-batch --")
sortedHelp=$(tr ' ' '\n' <<<"$helpOptions" | sort | tr '\n' ' ' | sed 's/ $//')
if [[ $offered != "$sortedHelp" ]]; then
    echo "FAIL: the completion offers '$offered'"
    echo "      --help prints         '$sortedHelp'"
    failures=1
fi
[[ $failures -eq 0 ]] && echo "man page and completion know every option: $helpOptions"
exit $failures
