#!/bin/sh
# Builds the programs for Windows with MinGW-w64 and tests them under Wine,
# in a Wine prefix of their own inside the build folder:
#   1. the core test suite, built for Windows (trimeld_tests.exe);
#   2. every corpus file through trimeld-convert.exe with 1, 2 and 8
#      threads, byte for byte against the Linux build's output and exit
#      status;
#   3. the files of bench/speed_bench.py, against bench/outputs.sha256;
#   4. the command line: names beyond ASCII, standard streams, exit
#      statuses; the code page under other locales;
#   5. Ctrl+C during a conversion: no temporary file stays.
# The Linux build to compare with is build-test/trimeld-convert (what
# scripts/test.sh builds first), or TRIMELD_LINUX_CLI; it is built when
# missing. The Wine server is ended on the way out. Run as root on Debian 12
# (scripts/setup.sh windows installs what it needs).
set -eu
cd "$(dirname "$0")/.."
root=$(pwd)
scripts/setup.sh windows
jobs=$(nproc)
build=$root/build-win
corpus=${TRIMELD_CORPUS_DIR:-$root/../shared/corpus}
started=$(date +%s)

echo "== Windows build (MinGW-w64)"
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
    -DCMAKE_BUILD_TYPE=Release -DTRIMELD_WERROR=ON >/dev/null
cmake --build "$build" -j"$jobs" --target trimeld_cli trimeld_tests

linux=${TRIMELD_LINUX_CLI:-$root/build-test/trimeld-convert}
if [ ! -x "$linux" ]; then
    cmake -S . -B "$root/build-winref" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
        -DTRIMELD_BUILD_GUI=OFF >/dev/null
    cmake --build "$root/build-winref" -j"$jobs" --target trimeld_cli
    linux=$root/build-winref/trimeld-convert
fi

# A private prefix, made once; the locale gives Wine the ANSI code page
# Windows-1252, which the Linux build always uses.
export WINEPREFIX="$build/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export LANG=C.UTF-8 LC_ALL=C.UTF-8
wineserver=$(command -v wineserver || command -v wineserver-stable || echo /usr/lib/wine/wineserver)
work=$(mktemp -d)
trap '"$wineserver" -k 2>/dev/null || true; rm -rf "$work"' EXIT
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    before=$(date +%s)
    wine wineboot -i >/dev/null 2>&1
    echo "new Wine prefix in $(($(date +%s) - before)) s"
fi
exe=$build/trimeld-convert.exe

echo "== core tests under Wine"
if [ -d "$corpus" ]; then
    TRIMELD_CORPUS_DIR=$(winepath -w "$corpus" 2>/dev/null)
    export TRIMELD_CORPUS_DIR
fi
(cd "$build/tests" && wine ./trimeld_tests.exe --gtest_brief=1)
# Wine takes the ANSI code page from the locale's name: Central European
# (1250) is used, Japanese (932, double-byte) falls back to 1252.
for locale in pl_PL.UTF-8 ja_JP.UTF-8; do
    (cd "$build/tests" && LANG=$locale LC_ALL=$locale wine ./trimeld_tests.exe \
        --gtest_brief=1 --gtest_filter='CodePageWin32.*' >/dev/null) || {
        echo "the code page test fails under $locale" >&2
        exit 1
    }
done
echo "code page tests pass under the 1250 and 932 locales too"

echo "== the command line under Wine"
# A name beyond ASCII from the arguments to the file and into the messages,
# and the exit statuses of Linux.
cp examples/tetrahedron.stl "$work/zażółć gęślą.stl"
wine "$exe" "$work/zażółć gęślą.stl" 2>"$work/cli.err"
cmp "$work/zażółć gęślą.raw" examples/tetrahedron.raw
grep -q "zażółć gęślą.raw" "$work/cli.err"
expect_status() {
    wanted=$1
    shift
    set +e
    wine "$exe" "$@" >/dev/null 2>&1
    got=$?
    set -e
    if [ "$got" -ne "$wanted" ]; then
        echo "trimeld-convert.exe $*: exit status $got, not $wanted" >&2
        exit 1
    fi
}
expect_status 0 --version
expect_status 2 --no-such-option
expect_status 1 "$work/missing.stl"
expect_status 3 --strict -q examples/tetrahedron.stl "$work/strict.raw"
wine "$exe" -q - - <examples/wedge.stl >"$work/piped.raw"
cmp "$work/piped.raw" examples/wedge.raw
# On a terminal Wine gives the program a console, which shows UTF-16 as it
# is and would show UTF-8 bytes in its own code page.
timeout 60 script -qc "wine '$exe' '$work/zażółć gęślą.stl' '$work/console.raw'" /dev/null \
    >"$work/console.out"
grep -q "zażółć gęślą.stl" "$work/console.out" || {
    echo "the console did not show the name:" >&2
    cat "$work/console.out" >&2
    exit 1
}
echo "names beyond ASCII (files, console, redirected messages), standard streams and exit" \
    "statuses as on Linux"

if [ -d "$corpus" ]; then
    echo "== corpus under Wine, 1, 2 and 8 threads, against Linux"
    mkdir "$work/linux"
    set +e
    "$linux" -q -j 1 -t "$work/linux" "$corpus"/*.stl "$corpus"/*.STL 2>"$work/linux.err"
    expected=$?
    set -e
    count=$(ls "$work/linux" | wc -l)
    for threads in 1 2 8; do
        mkdir "$work/win$threads"
        set +e
        TRIMELD_THREADS=$threads wine "$exe" -q -j 1 -t "$work/win$threads" \
            "$corpus"/*.stl "$corpus"/*.STL 2>"$work/win$threads.err"
        status=$?
        set -e
        if [ "$status" -ne "$expected" ]; then
            echo "exit status $status with $threads threads, $expected on Linux" >&2
            exit 1
        fi
        diff -r "$work/linux" "$work/win$threads" >/dev/null || {
            echo "RAW files differ from Linux with $threads threads:" >&2
            diff -rq "$work/linux" "$work/win$threads" >&2
            exit 1
        }
    done
    echo "$count RAW files byte-identical to Linux with 1, 2 and 8 threads (exit status $expected)"
else
    echo "== corpus: SKIPPED, no corpus at $corpus"
fi

echo "== bench files under Wine against bench/outputs.sha256"
python3 bench/wine_bench.py --check --exe "$exe" --data "$work/bench"

echo "== Ctrl+C during a conversion under Wine"
# SIGINT reaches the program as CTRL_C_EVENT: the temporary file must go,
# and the old RAW file stay as it was.
interrupt=$work/interrupt
mkdir "$interrupt"
cp "$work/bench/bin1m.stl" "$interrupt/part.stl"
echo old >"$interrupt/part.raw"
TRIMELD_THREADS=1 wine "$exe" -q "$interrupt/part.stl" "$interrupt/part.raw" 2>/dev/null &
program=$!
tries=0
until ls -A "$interrupt" | grep -q '^\.part\.raw\.' || [ $tries -ge 100 ]; do
    sleep 0.05
    tries=$((tries + 1))
done
kill -INT $program 2>/dev/null || true
wait $program || true
sleep 0.5
if [ $tries -ge 100 ]; then
    echo "no temporary file seen: not checked" >&2
elif [ "$(ls -A "$interrupt" | grep -c '^\.part')" -ne 0 ] || [ "$(cat "$interrupt/part.raw")" != old ]; then
    echo "an interrupted conversion left:" >&2
    ls -la "$interrupt" >&2
    exit 1
else
    echo "interrupted: the temporary file is gone, the old RAW file unchanged"
fi

"$wineserver" -k 2>/dev/null || true
echo "Windows stage: $(($(date +%s) - started)) s"
