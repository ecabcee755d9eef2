# Completes command lines for stirgram-batch the way bash does on Tab.
# Sourced by the tests, given BASH_COMPLETION_MAIN (bash-completion's main
# script) and COMPLETION (the file under test).

# shellcheck source=/dev/null
source "$BASH_COMPLETION_MAIN" || exit 1
# shellcheck source=/dev/null
source "$COMPLETION" || exit 1

# completeLine LINE: sets COMPREPLY for the cursor at the end of LINE and
# prints the candidates sorted, one line, separated by blanks.
completeLine()
{
    local line=$1
    # bash breaks words at '=' as well (COMP_WORDBREAKS).
    read -ra COMP_WORDS <<<"${line//=/ = }"
    [[ $line == *' ' ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE=$line
    COMP_POINT=${#line}
    COMPREPLY=()
    _stirgram_batch stirgram-batch "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ' | sed 's/ $//'
}
