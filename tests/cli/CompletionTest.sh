#!/bin/bash
# Loads the bash completion of trimeld-convert the way bash-completion does
# and asks it to complete command lines in a folder of sample files.
#   tests/cli/CompletionTest.sh cli/trimeld-convert.bash-completion [PROGRAM]
# With PROGRAM (trimeld-convert), every long option of its --help must be
# offered too. Exits with 77 (skipped) where bash-completion is not
# installed.
set -u
completion=$(realpath "$1")
program=${2:+$(realpath "$2")}
framework=/usr/share/bash-completion/bash_completion
if [ ! -r "$framework" ]; then
    echo "skipped: $framework is missing (Debian package bash-completion)"
    exit 77
fi
# shellcheck source=/dev/null
. "$framework"
# shellcheck source=/dev/null
. "$completion"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
mkdir out scans
touch part.stl Other.STL notes.txt part.raw

# Outside of a real completion, compopt cannot change readline's handling;
# what the function asks of it is recorded instead.
compopt() { options="$options $*"; }

# Completes LINE as if the cursor stood at its end: bash splits the words
# at blanks and makes "=" a word of its own.
complete_line() {
    local line=$1
    COMP_LINE=$line
    COMP_POINT=${#line}
    COMP_WORDS=()
    local word words
    read -r -a words <<<"$line"
    for word in "${words[@]}"; do
        while [[ $word == *=* ]]; do
            COMP_WORDS+=("${word%%=*}" "=")
            word=${word#*=}
        done
        [ -n "$word" ] && COMP_WORDS+=("$word")
    done
    [[ $line == *" " || $line == *= ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    options=""
    _trimeld_convert trimeld-convert "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | tr '\n' ' ' | sed 's/ $//'
}

failed=0
check() {
    local line=$1 expected=$2 got
    got=$(complete_line "$line")
    if [ "$got" != "$expected" ]; then
        echo "FAIL: '$line' completes to '$got', expected '$expected'"
        failed=1
    fi
}

check "trimeld-convert --wi" "--winding="
check "trimeld-convert --no-" "--no-progress --no-sync"
check "trimeld-convert --ver" "--version"
check "trimeld-convert --winding=" "file normal opposite"
check "trimeld-convert --winding=op" "opposite"
check "trimeld-convert --winding o" "opposite"
check "trimeld-convert --kind=" "auto binary text"
check "trimeld-convert --kind b" "binary"
# Operands: STL files in either case, and folders to reach more.
check "trimeld-convert " "Other.STL out part.stl scans"
check "trimeld-convert -q p" "part.stl"
check "trimeld-convert part.stl " "Other.STL out part.stl scans"
check "trimeld-convert -- --" ""
# -t takes a folder.
check "trimeld-convert -t " "out scans"
check "trimeld-convert --target-directory=s" "scans"
check "trimeld-convert -j " ""
check "trimeld-convert --quiet=" ""

# An option that takes a value is offered with its "=", and no blank
# after it.
complete_line "trimeld-convert --kin" >/dev/null
[[ $options == *nospace* ]] || {
    echo "FAIL: --kind= is followed by a blank"
    failed=1
}

# An option added to the program and forgotten here.
if [ -n "$program" ]; then
    offered=" $(complete_line "trimeld-convert --" | sed 's/=//g') "
    for option in $("$program" --help | grep -o -- '--[a-z][a-z0-9-]*' | sort -u); do
        case "$offered" in
        *" $option "*) ;;
        *)
            echo "FAIL: $option of --help is not offered"
            failed=1
            ;;
        esac
    done
fi

[ "$failed" -eq 0 ] && echo "every completion is as expected"
exit "$failed"
