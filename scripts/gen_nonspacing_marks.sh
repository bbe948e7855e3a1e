#!/bin/sh
# Regenerates stl/NonSpacingMarks.inc from the ICU of this machine (Debian's
# libicu-dev); NonSpacingMarks.TableEqualsIcu fails when the two differ.
set -eu
cd "$(dirname "$0")/.."
tool=$(mktemp)
trap 'rm -f "$tool"' EXIT
g++ -std=c++20 -O1 scripts/gen_nonspacing_marks.cpp -licuuc -o "$tool"
"$tool" > stl/NonSpacingMarks.inc
echo "stl/NonSpacingMarks.inc: $(grep -c '^{' stl/NonSpacingMarks.inc) ranges"
