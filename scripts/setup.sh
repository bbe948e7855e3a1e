#!/bin/sh
# Installs the Debian packages a task needs, only those missing; quiet when
# everything is there. Run as root (or through sudo).
#   scripts/setup.sh run         build and run (scripts/run.sh)
#   scripts/setup.sh test        and test: the suite, the sanitizers, the
#                                fuzz targets, the package (scripts/test.sh)
#   scripts/setup.sh bench       and measure (bench/)
#   scripts/setup.sh screenshot  and photograph the window under a window
#                                manager (scripts/screenshot.sh)
#   scripts/setup.sh windows     build for Windows and test it under Wine
#                                (scripts/test-windows.sh)
#   scripts/setup.sh windows-gui and drive its window, make and run its
#                                installer (scripts/test-windows-gui.sh)
set -eu
task=${1:-run}

# Building: the compiler, CMake and its make, ICU (the token splitter's
# character data), Qt's Widgets, and dpkg-buildflags (dpkg-dev), which
# gives release builds Debian's hardening flags. Running the window: the SVG
# icon engine that draws its icon and Qt's Polish texts for the file dialog
# and buttons.
run="g++ cmake make libicu-dev qt6-base-dev dpkg-dev libqt6svg6 qt6-translations-l10n"
case "$task" in
run) packages=$run ;;
# GoogleTest; clang with libFuzzer for the fuzz targets; clang-format for
# the layout check; for the packages, dpkg-shlibdeps and file (CPack
# computes Depends with them), then desktop-file-validate, appstreamcli and
# lintian to check what they install; bash-completion, which the test of
# the completion loads; setfacl/getfacl and setfattr/getfattr, with which
# the tests give a replaced RAW file an ACL and attributes to keep; the
# Adwaita style, whose padded fields the window's test draws in.
test) packages="$run libgtest-dev libgmock-dev clang-14 libclang-rt-14-dev clang-format-14 \
dpkg-dev file desktop-file-utils appstream lintian bash-completion acl attr adwaita-qt6" ;;
# Google Benchmark, Python for the speed comparison, /usr/bin/time for the
# peak memory.
bench) packages="$run libbenchmark-dev python3 time" ;;
# A virtual display, a window manager to draw the title bar, the tools that
# save the screen as PNG, xdotool to press the button, Python to make a large
# STL file, and the Adwaita style.
screenshot) packages="$run xvfb xauth openbox x11-utils x11-apps netpbm xdotool python3 adwaita-qt6" ;;
# The MinGW-w64 cross compiler in its POSIX-threads variant (std::thread),
# GoogleTest's sources to build for it, Wine to run what it builds (wine64:
# the 64-bit loader), Python for the bench files' checksums; librsvg's
# rsvg-convert and icoutils' icotool draw the programs' icon from the SVG.
windows) packages="$run g++-mingw-w64-x86-64-posix googletest wine wine64 python3 librsvg2-bin \
icoutils" ;;
# NSIS for the installer, and a virtual display with a window manager,
# xdotool to type and press keys, and the tools that save the screen as PNG,
# for the window's tests under Wine.
windows-gui) packages="$run g++-mingw-w64-x86-64-posix googletest wine wine64 python3 \
librsvg2-bin icoutils nsis xvfb xauth openbox x11-utils x11-apps netpbm xdotool" ;;
*)
    echo "usage: scripts/setup.sh [run|test|bench|screenshot|windows|windows-gui]" >&2
    exit 2
    ;;
esac

missing=""
for p in $packages; do
    status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
    case "$status" in
        *"install ok installed"*) ;;
        *) missing="$missing $p" ;;
    esac
done

if [ -n "$missing" ]; then
    echo "Installing:$missing"
    SUDO=""
    [ "$(id -u)" -eq 0 ] || SUDO="sudo"
    export DEBIAN_FRONTEND=noninteractive
    $SUDO apt-get update -qq
    # shellcheck disable=SC2086
    $SUDO apt-get install -y -qq --no-install-recommends $missing >/dev/null
fi
