#!/bin/sh
# Photographs the window as a desktop shows it, under the openbox window
# manager on a virtual display, opened as "Open with" opens it on an STL file:
#   docs/window.png           the window (the file need not exist: nothing is
#                             converted)
#   docs/window-adwaita.png   the same under the Adwaita style, whose padded
#                             fields must still show a name's underscores
#   docs/window-progress.png  the whole screen during the conversion of a
#                             10,000,000-facet file (500 MB), with the
#                             progress dialog over the window; the run is
#                             then ended, and nothing of it stays
set -eu
cd "$(dirname "$0")/.."
scripts/setup.sh screenshot
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build build -j"$(nproc)" --target trimeld >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Ten million copies of one facet under a header that counts them.
python3 - "$work/big_binary_part.stl" <<'PY'
import struct, sys
facet = struct.pack("<12fH", 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0)
with open(sys.argv[1], "wb") as out:
    out.write(b"ten million facets".ljust(80, b" ") + struct.pack("<I", 10_000_000))
    chunk = facet * 100_000
    for _ in range(100):
        out.write(chunk)
PY

xvfb-run --auto-servernum --server-args="-screen 0 800x450x24" sh -eu -c '
    work=$1
    openbox >/dev/null 2>&1 &
    sleep 1
    # The frame of a window: its ancestor just below the root.
    frame_of() {
        frame=$(printf "0x%x" "$1")
        root=$(xwininfo -root | sed -n "s/^xwininfo: Window id: \(0x[0-9a-f]*\).*/\1/p")
        while parent=$(xwininfo -tree -id "$frame" |
                       sed -n "s/^ *Parent window id: \(0x[0-9a-f]*\).*/\1/p") &&
              [ "$parent" != "$root" ]; do
            frame=$parent
        done
        echo "$frame"
    }
    # shoot STYLE STL PNG [convert]: the framed window, or with "convert"
    # the screen a moment after Enter pressed the focused button, with the
    # progress dialog over the window. (A dialog read from the root window
    # or its frame on this virtual display comes out black: its inside is
    # read from its own window and laid over the screen.)
    shoot() {
        QT_STYLE_OVERRIDE=$1 LANG=C.UTF-8 build/app/trimeld "$2" 2>/dev/null &
        program=$!
        tries=0
        until window=$(xdotool search --onlyvisible --name "^Trimeld\. \(wer" 2>/dev/null | head -n 1) &&
              [ -n "$window" ]; do
            tries=$((tries + 1))
            [ $tries -lt 50 ] || { echo "the window did not appear" >&2; exit 1; }
            sleep 0.2
        done
        sleep 1
        if [ "${4:-}" = convert ]; then
            xdotool windowactivate --sync "$window" key Return
            sleep 3
            dialog=$(xdotool search --onlyvisible --name "^Trimeld\.\$" | head -n 1)
            [ -n "$dialog" ] || { echo "no progress dialog" >&2; exit 1; }
            x=$(xwininfo -id "$dialog" | sed -n "s/^ *Absolute upper-left X: *//p")
            y=$(xwininfo -id "$dialog" | sed -n "s/^ *Absolute upper-left Y: *//p")
            xwd -silent -id "$dialog" | xwdtopnm 2>/dev/null > "$work/dialog.pnm"
            xwd -silent -root | xwdtopnm 2>/dev/null > "$work/screen.pnm"
            pnmpaste "$work/dialog.pnm" "$x" "$y" "$work/screen.pnm" | pnmtopng > "$3"
            rm "$work/dialog.pnm" "$work/screen.pnm"
        else
            xwd -silent -id "$(frame_of "$window")" | xwdtopnm 2>/dev/null | pnmtopng > "$3"
        fi
        kill $program
        wait $program 2>/dev/null || true
    }
    shoot "" /home/user/models/bracket.stl docs/window.png
    shoot Adwaita /home/user/models/assimp_Spider_binary.stl docs/window-adwaita.png
    shoot "" "$work/big_binary_part.stl" docs/window-progress.png convert
    # Killed mid-run: no RAW file, no temporary file beside the STL file.
    leftover=$(ls -A "$work" | grep -v "^big_binary_part.stl$" || true)
    [ -z "$leftover" ] || { echo "left behind: $leftover" >&2; exit 1; }
' sh "$work"
echo "docs/window.png, docs/window-adwaita.png and docs/window-progress.png written"
