#!/bin/sh
# Converts 100 corpus-sized STL files, and 2,000 small ones, several ways and
# prints the wall time of each: one call with -j 1, one call with a job for
# every processor, and a shell loop of one call per file; each with RAW files
# written out to disk before they take their place (the default) and with
# --no-sync. Checks that every way wrote the same bytes.
#
# The cases run alternately, round after round, so that a slow spell of the
# machine weighs on all of them alike; the cost of the sync is printed as the
# median of the per-round ratios default / --no-sync. Each round writes into
# a fresh folder, so every RAW file is new.
# Usage: bench/batch_bench.sh [ROUNDS]   (default 5; medians are printed)
set -eu
cd "$(dirname "$0")/.."
rounds=${1:-5}
corpus=${TRIMELD_CORPUS_DIR:-../shared/corpus}
[ -d "$corpus" ] || { echo "no STL corpus at $corpus" >&2; exit 1; }

build=build-bench
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DTRIMELD_BUILD_GUI=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target trimeld_cli >/dev/null
cli="$PWD/$build/trimeld-convert"

work=$(mktemp -d "$PWD/$build/batch.XXXXXX") # on the disk the RAW files normally go to
trap 'rm -rf "$work"' EXIT
mkdir "$work/big" "$work/small"
# 100 files taken in turn from the corpus, each under a name of its own.
i=0
while [ "$i" -lt 100 ]; do
    for f in "$corpus"/*.stl "$corpus"/*.STL; do
        [ -f "$f" ] && [ "$i" -lt 100 ] || continue
        cp "$f" "$work/big/$(printf %03d "$i").stl"
        i=$((i + 1))
    done
done
# 2,000 copies of a 12-facet binary STL (684 bytes).
small="$corpus/prusa_A250_bed.stl"
[ -f "$small" ] || { echo "no $small in the corpus" >&2; exit 1; }
i=0
while [ "$i" -lt 2000 ]; do
    cp "$small" "$work/small/$(printf %04d "$i").stl"
    i=$((i + 1))
done
big_bytes=$(du -cb "$work"/big/*.stl | tail -1 | cut -f1)

now() { date +%s.%N; }
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

loop() { # set, sync option
    for f in "$work/$1"/*.stl; do
        "$cli" -q $2 "$f" "$work/out/$(basename "$f" .stl).raw"
    done
}

cases="one one-nosync all all-nosync loop loop-nosync"
command_of() { # case, set
    case $1 in
        one) echo "$cli -q -j 1 -t $work/out $work/$2/*.stl" ;;
        one-nosync) echo "$cli -q --no-sync -j 1 -t $work/out $work/$2/*.stl" ;;
        all) echo "$cli -q -t $work/out $work/$2/*.stl" ;;
        all-nosync) echo "$cli -q --no-sync -t $work/out $work/$2/*.stl" ;;
        loop) echo "loop $2 ''" ;;
        loop-nosync) echo "loop $2 --no-sync" ;;
    esac
}

for set in big small; do
    for r in $(seq "$rounds"); do
        for c in $cases; do
            rm -rf "$work/out" && mkdir "$work/out"
            start=$(now)
            eval "$(command_of "$c" "$set")" >/dev/null 2>&1 || true
            end=$(now)
            awk "BEGIN { print $end - $start }" >>"$work/$set.$c.times"
            (cd "$work/out" && cat ./*.raw | sha256sum | cut -d' ' -f1) >"$work/$set.$c.sum"
        done
    done
done

paired() { # set, case, base: the median of the per-round ratios
    paste "$work/$1.$2.times" "$work/$1.$3.times" | awk '{print $1 / $2}' | median
}

echo "$(nproc) processors; medians of $rounds alternating rounds (wall time); the machine"
echo "may be shared, so compare the paired ratios rather than the seconds"
for set in big small; do
    case $set in
        big) echo "100 corpus files, $((big_bytes / 1024)) KiB of STL:" ;;
        small) echo "2000 files of $(wc -c <"$small") bytes:" ;;
    esac
    for form in one all loop; do
        case $form in
            one) what="one call, -j 1" ;;
            all) what="one call, -j $(nproc) (default)" ;;
            loop) what="shell loop, one call per file" ;;
        esac
        printf '  %-32s %7.3f s, --no-sync %7.3f s, synced / not: %5.2fx\n' "$what" \
            "$(median <"$work/$set.$form.times")" "$(median <"$work/$set.$form-nosync.times")" \
            "$(paired "$set" "$form" "$form-nosync")"
    done
    if [ "$(cat "$work/$set".*.sum | sort -u | wc -l)" -eq 1 ]; then
        echo "  outputs identical across all six"
    else
        echo "  OUTPUTS DIFFER" >&2
        exit 1
    fi
done
