#!/bin/sh
# The Windows window and installer, tested under Wine as a user meets them:
# the window driven with xdotool on a virtual display under the openbox
# window manager (caption, layout, focus, the three messages, a conversion
# end to end, cancelling a long one, the error display, browsing, the file
# argument, closing, the layout at 144 dots per inch), then the installer
# run silently, the installed programs run, and the uninstaller leaving
# nothing. What the windows show is read by window_probe.exe, which prints
# every visible window and control.
#   scripts/test-windows-gui.sh [BUILD]   BUILD: the Windows build folder (build-win),
#                                         configured as scripts/test-windows.sh does
#                                         when it is not yet
# TRIMELD_SCREENSHOTS=DIR also saves the window, its progress box and its
# error display there as PNG files.
set -eu
cd "$(dirname "$0")/.."
root=$(pwd)
build=${1:-build-win}
# Debian's wine package installs wineserver as an alternative.
wineserver=$(command -v wineserver || command -v wineserver-stable || echo /usr/lib/wine/wineserver)

if [ "${2:-}" != "--in-display" ]; then
    scripts/setup.sh windows-gui
    started=$(date +%s)
    if [ ! -f "$build/CMakeCache.txt" ]; then
        cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
            -DCMAKE_BUILD_TYPE=Release -DTRIMELD_WERROR=ON >/dev/null
    fi
    cmake --build "$build" -j"$(nproc)" --target trimeld_winapp trimeld_cli window_probe installer zip
    build=$(cd "$build" && pwd)
    # A private Wine prefix, made once and kept in the build folder: making
    # one takes most of a minute.
    export WINEPREFIX="$build/wine-gui" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
    trap '"$wineserver" -k 2>/dev/null || true' EXIT
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
        echo "== making the Wine prefix $WINEPREFIX"
        wineboot -i >/dev/null 2>&1 || true
        "$wineserver" -w
    fi
    xvfb-run --auto-servernum --server-args="-screen 0 1024x768x24" \
        "$root/scripts/test-windows-gui.sh" "$build" --in-display
    echo "window and installer tests: $(($(date +%s) - started)) s"
    exit
fi

# From here on, inside the virtual display.
# On the prefix's drive C:, where a user keeps files, as C:\models.
work="$WINEPREFIX/drive_c/models"
rm -rf "$work"
mkdir -p "$work"
shots=${TRIMELD_SCREENSHOTS:-}
caption="Trimeld. (wer.: $(sed -n 's/^project(Trimeld VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt))"
failures=0

openbox >/dev/null 2>&1 &
wm=$!
program=""
cleanup() {
    [ -z "$program" ] || kill "$program" 2>/dev/null || true
    kill "$wm" 2>/dev/null || true
    "$wineserver" -k 2>/dev/null || true
}
trap cleanup EXIT

fail() {
    printf 'FAIL: %s\n' "$*" >&2
    failures=$((failures + 1))
}
# The Windows name of a file in the work folder.
winname() { printf 'C:\\models\\%s' "${1#"$work"/}" | tr / '\\'; }
probe() { wine "$build/winapp/window_probe.exe" 2>/dev/null | tr -d '\r'; }
# Waits until a visible window of that exact name is there; prints its id.
wait_window() {
    tries=0
    while :; do
        id=$(xdotool search --onlyvisible --name "^$(printf '%s' "$1" | sed 's/[].()[]/\\&/g')\$" \
            2>/dev/null | head -n 1) && [ -n "$id" ] && { echo "$id"; return 0; }
        tries=$((tries + 1))
        [ $tries -lt 150 ] || return 1
        sleep 0.2
    done
}
wait_gone() {
    tries=0
    while xdotool search --onlyvisible --name "^$(printf '%s' "$1" | sed 's/[].()[]/\\&/g')\$" \
        >/dev/null 2>&1; do
        tries=$((tries + 1))
        [ $tries -lt 150 ] || return 1
        sleep 0.2
    done
}
# The lines of the probe's output for the window of that caption.
window_lines() {
    probe | awk -v caption="window \"$1\"" '
        /^window / { inside = index($0, caption) == 1 }
        inside'
}
expect_line() {
    printf '%s\n' "$1" | grep -F -q -- "$2" || fail "$3: no line with '$2' in:
$1"
}
# The absolute place of an X window: "LEFT TOP WIDTH HEIGHT".
x_place() {
    xwininfo -id "$1" | sed -n -e 's/^ *Absolute upper-left [XY]: *//p' -e 's/^ *Width: *//p' \
        -e 's/^ *Height: *//p' | tr '\n' ' '
}
# Saves the screen where the main window is, frame included, with the box
# (an X window id) that shows over it, if any. The screen's own copy lacks
# the content of Wine's boxes, so each box is copied on its own and pasted.
screenshot() {
    [ -n "$shots" ] || return 0
    frame=$main
    rootid=$(xwininfo -root | sed -n 's/^xwininfo: Window id: \(0x[0-9a-f]*\).*/\1/p')
    while parent=$(xwininfo -tree -id "$frame" | sed -n 's/^ *Parent window id: \(0x[0-9a-f]*\).*/\1/p') &&
        [ "$parent" != "$rootid" ]; do
        frame=$parent
    done
    # Time for the newest window to be painted.
    sleep 1
    xwd -silent -root | xwdtopnm 2>/dev/null >"$work/screen.pnm"
    if [ -n "${2:-}" ]; then
        set -- "$1" $(x_place "$2") "$2"
        xwd -silent -id "$6" | xwdtopnm 2>/dev/null >"$work/box.pnm"
        pnmpaste "$work/box.pnm" "$2" "$3" "$work/screen.pnm" >"$work/both.pnm"
        mv "$work/both.pnm" "$work/screen.pnm"
    fi
    set -- "$1" $(x_place "$frame")
    pnmcut -left "$2" -top "$3" -width "$4" -height "$5" "$work/screen.pnm" | pnmtopng >"$shots/$1"
    rm -f "$work/screen.pnm" "$work/box.pnm"
    echo "saved $shots/$1"
}
# A message box of the program: its caption, text and icon; closed by Enter.
# The probe is asked until the text shows: a box that goes (the progress
# box) may still carry the same caption for a moment.
expect_box() {
    tries=0
    until lines=$(window_lines "$1") && printf '%s\n' "$lines" | grep -F -q -- "text=\"$2"; do
        tries=$((tries + 1))
        [ $tries -lt 40 ] || { fail "no box captioned '$1' saying '$2'; windows:
$(probe)"; return; }
        sleep 0.3
    done
    box=$(wait_window "$1")
    if [ "$3" = icon ]; then
        expect_line "$lines" " icon" "the box '$1' with an icon"
    elif printf '%s\n' "$lines" | grep -q ' icon$'; then
        fail "the box '$1' ('$2') has an icon"
    fi
    [ -z "${4:-}" ] || screenshot "$4" "$box"
    xdotool key Return
    wait_gone "$1" || fail "the box '$1' did not close"
    wait_active
}
# Keys go to the active window: after a box, the main window must have
# become active again before the next key.
wait_active() {
    tries=0
    until [ "$(xdotool getactivewindow 2>/dev/null)" = "$main" ]; do
        tries=$((tries + 1))
        [ $tries -lt 50 ] || { fail "the window did not become active again"; return; }
        sleep 0.1
    done
    sleep 0.3
}
window_program=$build/winapp/trimeld.exe
start() {
    (cd "$work" && TRIMELD_THREADS=1 exec wine "$window_program" "$@") &
    program=$!
    main=$(wait_window "$caption") || { echo "FAIL: the window did not appear" >&2; exit 1; }
    xdotool windowactivate --sync "$main" 2>/dev/null || true
    wait_active
}
stop() {
    xdotool windowactivate --sync "$main" 2>/dev/null || true
    xdotool key alt+F4
    status=0
    wait "$program" || status=$?
    program=""
    [ $status -eq 0 ] || fail "closing the window ended the program with $status, not 0"
}
type_text() { xdotool type --delay 5 -- "$1"; }

# 96 dots per inch, also after a run that stopped at 144 (below).
dpi_key='HKCU\Control Panel\Desktop'
wine reg add "$dpi_key" /v LogPixels /t REG_DWORD /d 96 /f >/dev/null 2>&1
"$wineserver" -w

echo "== the window: layout, caption, focus"
start
lines=$(window_lines "$caption")
expect_line "$lines" "class=TfrmMain client=517x213 sysmenu" "the window"
printf '%s\n' "$lines" | grep -q -E '^window .* (minimize|maximize|sizable)' &&
    fail "the window can be resized, minimised or maximised"
expect_line "$lines" 'text="Konwertuj" place=32,142,449,43 focus tabstop' "the convert button"
expect_line "$lines" 'class=Edit text="" place=64,32,373,21 tabstop' "the STL field"
expect_line "$lines" 'class=Edit text="" place=64,59,373,21 tabstop' "the RAW field"
expect_line "$lines" 'text="..." place=440,31,23,22' "the browse button"
expect_line "$lines" 'text="PlikSTL:" place=8,32,' "the STL label"
expect_line "$lines" 'text="Plik RAW:" place=8,62,' "the RAW label"
printf '%s\n' "$lines" | grep -F 'text="..."' | grep -q tabstop &&
    fail "the browse button is in the tab order"

echo "== the three messages, Enter on the focused button"
cp examples/wedge.stl "$work/wedge.stl"
printf 'old\r\n' >"$work/kept.raw"
xdotool key Return
expect_box "Trimeld." "Nieprawidłowa nazwa pliku RAW." no
# The focus came back to the button; Tab twice reaches the RAW field.
xdotool key Tab Tab
type_text "$(winname "$work/wedge.raw")"
# Enter in a text field presses nothing.
xdotool key Return
sleep 1
wait_gone "Trimeld." || fail "Enter in the RAW field showed a message"
xdotool key Tab Return
expect_box "Trimeld." "Nieprawidłowa nazwa pliku STL." no
xdotool key Tab
type_text "$(winname "$work/wedge.stl")"
xdotool key Tab Tab
lines=$(window_lines "$caption")
expect_line "$lines" 'text="Konwertuj" place=32,142,449,43 focus' "the button after Tab"
screenshot window-windows.png
xdotool key Return
expect_box "Trimeld." "Koniec przetwarzani pliku." no
cmp -s "$work/wedge.raw" examples/wedge.raw || fail "the RAW file differs from examples/wedge.raw"

echo "== the error display"
xdotool key Tab Tab
type_text "$(winname "$work/no such folder/wedge.raw")"
xdotool key Tab Return
# The RAW file cannot be created and the STL file has triangles: the I/O
# failure 103, captioned with the application title, from the program's
# file name trimeld.exe.
expect_box "trimeld" "I/O error 103." icon error-windows.png

echo "== a long run: the progress box, Cancel keeps the old RAW file"
# A text STL of 4,000,000 facets (400 MB), which takes seconds to read on
# the one thread the run is given here (TRIMELD_THREADS).
python3 - "$work/large.stl" <<'EOF'
import sys
facet = ("facet normal 0 0 1\n outer loop\n  vertex 0.125 1.5 2\n  vertex 3.25 0.5 1\n"
         "  vertex 1 2.75 0.25\n endloop\nendfacet\n")
with open(sys.argv[1], "w") as f:
    f.write("solid large\n")
    for _ in range(400):
        f.write(facet * 10000)
    f.write("endsolid large\n")
EOF
xdotool key Tab
type_text "$(winname "$work/large.stl")"
xdotool key Tab
type_text "$(winname "$work/kept.raw")"
xdotool key Tab Return
progress=$(wait_window "Trimeld.") || fail "no progress box"
lines=$(window_lines "Trimeld.")
expect_line "$lines" 'text="Konwertowanie pliku…"' "the progress box"
expect_line "$lines" 'class=msctls_progress32' "the progress box's bar"
expect_line "$lines" 'text="Anuluj"' "the progress box's button"
expect_line "$(window_lines "$caption")" "class=TfrmMain client=517x213 sysmenu disabled" \
    "the window during a run"
screenshot progress-windows.png "$progress"
xdotool key Return
expect_box "Trimeld." "Przerwano konwersję. Plik RAW nie został zmieniony." no
[ "$(cat "$work/kept.raw")" = "$(printf 'old\r\n')" ] || fail "cancelling changed the old RAW file"
leftover=$(find "$work" -newer "$work/large.stl" -type f ! -name '*.png')
[ -z "$leftover" ] || fail "cancelling left files: $leftover"

echo "== browsing: the open-file dialog fills both names; the small button takes no focus"
lines=$(window_lines "$caption")
place=$(printf '%s\n' "$lines" | sed -n 's/.*text="\.\.\." place=\([0-9]*\),\([0-9]*\),.*/\1 \2/p')
xdotool mousemove --window "$main" $((${place% *} + 11)) $((${place#* } + 11)) click 1
dialog=$(wait_window "Open") || fail "no open-file dialog"
lines=$(window_lines "Open")
expect_line "$lines" 'class=ComboBox text="STL "' "the dialog's first file type"
sleep 0.5
type_text "$(winname "$work/wedge.stl")"
xdotool key Return
wait_gone "Open" || fail "the open-file dialog did not close"
wait_active
lines=$(window_lines "$caption")
expect_line "$lines" "class=Edit text=\"$(winname "$work/wedge.stl")\"" "the STL field from the dialog"
expect_line "$lines" "class=Edit text=\"$(winname "$work/wedge.raw")\"" "the RAW field from the dialog"
expect_line "$lines" 'text="Konwertuj" place=32,142,449,43 focus' "the focus after browsing"
# Ctrl+O browses too; the dialog starts at the last file chosen, and
# cancelling it changes nothing.
xdotool key Tab Tab
type_text "changed.raw"
xdotool key ctrl+o
wait_window "Open" >/dev/null || fail "Ctrl+O opened no dialog"
sleep 0.5
lines=$(window_lines "Open")
expect_line "$lines" 'class=ComboBox text="models"' "the dialog's folder at its second showing"
expect_line "$lines" 'class=Edit text="wedge.stl"' "the dialog's file at its second showing"
xdotool key Escape
wait_gone "Open" || fail "the open-file dialog did not close"
wait_active
lines=$(window_lines "$caption")
expect_line "$lines" "class=Edit text=\"$(winname "$work/wedge.stl")\"" "the STL field after cancelling"
expect_line "$lines" 'class=Edit text="changed.raw" place=64,59,373,21 focus' \
    "the RAW field after cancelling"
stop
rm -f "$work/large.stl"

echo "== the file argument proposes both names; nothing is converted"
start "$(winname "$work/wedge.stl")"
lines=$(window_lines "$caption")
expect_line "$lines" "class=Edit text=\"$(winname "$work/wedge.stl")\"" "the STL field from the argument"
printf '%s\n' "$lines" | grep -F -q "text=\"$(winname "$work/wedge.raw")\"" ||
    fail "the RAW field from the argument: $lines"
stop

echo "== at 144 dots per inch: everything one and a half times as large"
wine reg add "$dpi_key" /v LogPixels /t REG_DWORD /d 144 /f >/dev/null 2>&1
"$wineserver" -w
start
lines=$(window_lines "$caption")
expect_line "$lines" "class=TfrmMain client=776x320 sysmenu" "the window at 144 dpi"
expect_line "$lines" 'text="Konwertuj" place=48,213,674,65 focus' "the button at 144 dpi"
expect_line "$lines" 'class=Edit text="" place=96,48,560,32' "the STL field at 144 dpi"
stop
wine reg add "$dpi_key" /v LogPixels /t REG_DWORD /d 96 /f >/dev/null 2>&1
"$wineserver" -w

if [ -f "$build/trimeld-setup-"*.exe ]; then
    echo "== the installer, silently, and the uninstaller"
    setup=$(ls "$build"/trimeld-setup-*.exe)
    folder="$WINEPREFIX/drive_c/Program Files/Trimeld"
    wine "$setup" /S
    "$wineserver" -w
    for file in trimeld.exe trimeld-convert.exe LICENSE.txt uninstall.exe; do
        [ -f "$folder/$file" ] || fail "the installer did not install $file"
    done
    [ -f "$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Trimeld.lnk" ] ||
        fail "no Start-menu entry"
    wine reg query 'HKLM\Software\Classes\.stl\OpenWithProgids' 2>/dev/null | grep -q Trimeld.stl ||
        fail "no \"Open with\" for .stl"
    wine reg query 'HKLM\Software\Classes\Trimeld.stl\shell\open\command' 2>/dev/null |
        grep -q 'trimeld.exe' || fail "no open command for Trimeld.stl"
    wine "$folder/trimeld-convert.exe" -q "$(winname "$work/wedge.stl")" \
        "$(winname "$work/installed.raw")"
    cmp -s "$work/installed.raw" examples/wedge.raw || fail "the installed converter differs"
    # The installed window, as "Open with" starts it.
    window_program="$folder/trimeld.exe"
    start "$(winname "$work/wedge.stl")"
    expect_line "$(window_lines "$caption")" "class=Edit text=\"$(winname "$work/wedge.raw")\"" \
        "the installed window"
    stop
    wine "$folder/uninstall.exe" /S
    # The uninstaller runs from a copy of itself and returns at once.
    "$wineserver" -w
    [ ! -e "$folder" ] || fail "the uninstaller left $(ls "$folder")"
    [ ! -e "$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Trimeld.lnk" ] ||
        fail "the uninstaller left the Start-menu entry"
    for key in 'HKLM\Software\Classes\Trimeld.stl' 'HKLM\Software\Classes\Applications\trimeld.exe' \
        'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Trimeld'; do
        ! wine reg query "$key" >/dev/null 2>&1 || fail "the uninstaller left $key"
    done
    wine reg query 'HKLM\Software\Classes\.stl\OpenWithProgids' 2>/dev/null | grep -q Trimeld.stl &&
        fail "the uninstaller left \"Open with\""
else
    fail "no installer in $build (the installer target)"
fi

if [ $failures -ne 0 ]; then
    echo "$failures failed" >&2
    exit 1
fi
echo "window and installer under Wine: all passed"
