#!/bin/sh
# Installs what is missing, checks the sources' layout, builds everything
# with warnings as errors and runs every test: once as built for use, then
# the Debian packages are made from that build and checked (installed,
# upgraded and purged again when run as root), then the Windows build is
# tested under Wine against it (scripts/test-windows.sh), its window driven
# and its installer run (scripts/test-windows-gui.sh), then the suite
# runs once more under
# AddressSanitizer and UndefinedBehaviorSanitizer, then the tests of the
# threads (the streamed run, the conversion, the command line's batches of
# jobs) under ThreadSanitizer, then each fuzz target for a short while.
set -eu
cd "$(dirname "$0")/.."
scripts/setup.sh test
jobs=$(nproc)

echo "== source layout"
scripts/check-format.sh

echo "== build and test, as users build it"
cmake -S . -B build-test -DCMAKE_BUILD_TYPE=Release -DTRIMELD_WERROR=ON >/dev/null
cmake --build build-test -j"$jobs"
ctest --test-dir build-test --output-on-failure -j"$jobs"

echo "== Debian packages"
rm -f build-test/trimeld_*.deb build-test/trimeld-convert_*.deb
(cd build-test && cpack -G DEB)
scripts/check-package.sh build-test/trimeld-convert_*_amd64.deb build-test/trimeld_*_amd64.deb

echo "== Windows build and its tests under Wine"
scripts/test-windows.sh

echo "== the Windows window and installer under Wine"
scripts/test-windows-gui.sh build-win

echo "== build and test under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTRIMELD_WERROR=ON \
    -DTRIMELD_SANITIZE=ON >/dev/null
cmake --build build-asan -j"$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir build-asan --output-on-failure -j"$jobs"

echo "== threads under ThreadSanitizer"
# The test binaries and trimeld-convert are built with it, so the command
# line's tests of several jobs check the program's threads as well. A race
# fails the test at once.
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTRIMELD_WERROR=ON \
    -DTRIMELD_BUILD_GUI=OFF -DTRIMELD_TSAN=ON >/dev/null
cmake --build build-tsan -j"$jobs" --target trimeld_tests cli_tests
TSAN_OPTIONS=halt_on_error=1 ctest --test-dir build-tsan --output-on-failure -j"$jobs" \
    -R 'ConversionPipeline\.|BatchRing\.|BackgroundRun\.|ConvertCommand\.|RunJob\.|RunBatch\.|CliTest\.(Batch|FilesOfABatch|ConcurrentRuns|NoThreadToBeHad|ProgressLine)'

echo "== fuzz targets, ${TRIMELD_FUZZ_SECONDS:-30} s each"
fuzz/run_fuzz.sh "${TRIMELD_FUZZ_SECONDS:-30}"
