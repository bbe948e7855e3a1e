#!/bin/sh
# Checks the two Debian packages of one build:
#   scripts/check-package.sh build-test/trimeld-convert_<version>_amd64.deb \
#                            build-test/trimeld_<version>_amd64.deb
# - their contents, each file in one package only;
# - their Depends: the command line's name no Qt package, the window's name
#   the Qt libraries, and the window recommends the command line;
# - what they install: no run path, the hardening of the binaries, the
#   desktop entry, the AppStream data, the manual pages, the licence, the
#   changelog; --version of both programs; the unpacked trimeld-convert
#   converts the example exactly;
# - lintian -EvIL +pedantic with the packages' overrides says nothing;
# - as root: dpkg -i of each package alone and of both in order, and the
#   upgrade from a package with the earlier single-package layout (made
#   here with dpkg-deb), each purged again leaving none of their files.
#   The check refuses to start when either package is installed already,
#   and purges what it installed when it stops early.
set -eu
[ $# -eq 2 ] || {
    echo "usage: scripts/check-package.sh TRIMELD-CONVERT.deb TRIMELD.deb" >&2
    exit 2
}
for deb in "$1" "$2"; do
    case "$(dpkg-deb --field "$deb" Package)" in
    trimeld-convert) cli=$(realpath "$deb") ;;
    trimeld) gui=$(realpath "$deb") ;;
    *)
        echo "$deb is neither trimeld-convert nor trimeld" >&2
        exit 2
        ;;
    esac
done
[ -n "${cli:-}" ] && [ -n "${gui:-}" ] || {
    echo "give one trimeld-convert and one trimeld package" >&2
    exit 2
}
here=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
installed_here=""
cleanup() {
    # Whatever a failed step left installed goes again.
    for package in $installed_here; do
        if dpkg-query -W -f='${db:Status-Abbrev}' "$package" 2>/dev/null | grep -q '^.[^n]'; then
            dpkg --purge "$package" >/dev/null 2>&1 || true
        fi
    done
    rm -rf "$work"
}
trap cleanup EXIT
failed=0
fail() {
    echo "FAIL: $*"
    failed=1
}

version=$(dpkg-deb --field "$cli" Version)
[ "$(dpkg-deb --field "$gui" Version)" = "$version" ] || fail "the two packages' versions differ"

echo "== contents"
for deb in "$cli" "$gui"; do
    echo "-- $(basename "$deb")"
    dpkg-deb --field "$deb"
    dpkg-deb --contents "$deb"
done
# Every file of a package, as "usr/bin/trimeld" (folders left out).
files_of() { dpkg-deb --fsys-tarfile "$1" | tar -t | sed -n 's|^\./||; /[^/]$/p'; }
files_of "$cli" >"$work/cli.files"
files_of "$gui" >"$work/gui.files"
expect() {
    list=$1
    shift
    for path in "$@"; do
        grep -qx "$path" "$list" || fail "$path is missing from $(basename "$list" .files)"
    done
}
expect "$work/cli.files" \
    usr/bin/trimeld-convert \
    usr/share/man/man1/trimeld-convert.1.gz \
    usr/share/bash-completion/completions/trimeld-convert \
    usr/share/doc/trimeld-convert/copyright \
    usr/share/doc/trimeld-convert/changelog.Debian.gz \
    usr/share/lintian/overrides/trimeld-convert
expect "$work/gui.files" \
    usr/bin/trimeld \
    usr/share/applications/trimeld.desktop \
    usr/share/icons/hicolor/scalable/apps/trimeld.svg \
    usr/share/man/man1/trimeld.1.gz \
    usr/share/metainfo/io.github.trimeld.Trimeld.metainfo.xml \
    usr/share/doc/trimeld/copyright \
    usr/share/doc/trimeld/changelog.Debian.gz \
    usr/share/lintian/overrides/trimeld
shared=$(sort "$work/cli.files" "$work/gui.files" | uniq -d)
[ -z "$shared" ] || fail "files in both packages: $shared"

echo "== relations"
cli_depends=$(dpkg-deb --field "$cli" Depends)
gui_depends=$(dpkg-deb --field "$gui" Depends)
for library in libc6 libstdc++6 libicu72; do
    echo "$cli_depends" | grep -q "\\b$library\\b" || fail "trimeld-convert's Depends lack $library: $cli_depends"
done
if dpkg-deb --field "$cli" Depends Pre-Depends Recommends | grep -qi 'qt'; then
    fail "trimeld-convert names a Qt package: $(dpkg-deb --field "$cli" Depends Recommends)"
fi
for library in libc6 libstdc++6 libicu72 libqt6core6 libqt6widgets6 libqt6svg6; do
    echo "$gui_depends" | grep -q "\\b$library\\b" || fail "trimeld's Depends lack $library: $gui_depends"
done
gui_recommends=$(dpkg-deb --field "$gui" Recommends)
for package in qt6-translations-l10n trimeld-convert; do
    echo "$gui_recommends" | grep -q "\\b$package\\b" || fail "trimeld does not recommend $package"
done
for field in Breaks Replaces; do
    value=$(dpkg-deb --field "$cli" "$field")
    echo "$value" | grep -q '^trimeld (<< ' || fail "trimeld-convert's $field do not name trimeld: $value"
done

echo "== unpacked"
dpkg -x "$cli" "$work/root"
dpkg -x "$gui" "$work/root"
root=$work/root
for binary in "$root/usr/bin/trimeld" "$root/usr/bin/trimeld-convert"; do
    name=$(basename "$binary")
    dynamic=$(readelf --dynamic --wide "$binary")
    symbols=$(readelf --dyn-syms --wide "$binary")
    echo "$dynamic" | grep -Eq 'RUNPATH|RPATH' && fail "$name carries a run path"
    # Debian's hardening: full RELRO (BIND_NOW), PIE, the stack protector
    # and fortified calls.
    readelf --program-headers --wide "$binary" | grep -q GNU_RELRO || fail "$name has no RELRO"
    echo "$dynamic" | grep -q 'BIND_NOW' || fail "$name is not bound at start (no -z now)"
    echo "$dynamic" | grep -q 'Flags:.*PIE' || fail "$name is not position-independent"
    echo "$symbols" | grep -q '__stack_chk_fail' || fail "$name has no stack protector"
    echo "$symbols" | grep -Eq '__[a-z_]+_chk@' || fail "$name calls no fortified function"
    readelf --section-headers --wide "$binary" | grep -q '\.comment' && fail "$name keeps its .comment"
done
desktop-file-validate "$root/usr/share/applications/trimeld.desktop" ||
    fail "the desktop entry does not validate"
appstreamcli validate --no-net "$root/usr/share/metainfo/io.github.trimeld.Trimeld.metainfo.xml" ||
    fail "the AppStream data does not validate"
for page in trimeld trimeld-convert; do
    gzip -t "$root/usr/share/man/man1/$page.1.gz" || fail "the manual page $page is no gzip file"
    text=$(zcat "$root/usr/share/man/man1/$page.1.gz")
    for section in AUTHORS "REPORTING BUGS"; do
        echo "$text" | grep -q "^\\.SH $section" || fail "the manual page $page has no $section"
    done
    echo "$text" | grep -Eq '^\.TH [^ ]+ 1 "[0-9]{4}-[0-9]{2}-[0-9]{2}"' || fail "the manual page $page has no date"
done
for package in trimeld trimeld-convert; do
    grep -q "MIT License" "$root/usr/share/doc/$package/copyright" || fail "$package's licence is not MIT's"
    changelog=$root/usr/share/doc/$package/changelog.Debian.gz
    [ "$(dpkg-parsechangelog -l "$changelog" -S Version 2>/dev/null)" = "$version" ] ||
        fail "$package's changelog does not start with version $version"
done

# --version in the form of GNU programs: name and version, then copyright.
cli_version=$("$root/usr/bin/trimeld-convert" --version)
[ "$(echo "$cli_version" | sed -n 1p)" = "trimeld-convert (Trimeld) ${version%-*}" ] ||
    fail "trimeld-convert --version does not say ${version%-*}: $cli_version"
echo "$cli_version" | sed -n 2p | grep -q '^Copyright (C) [0-9]' ||
    fail "trimeld-convert --version has no copyright line"
gui_version=$(QT_QPA_PLATFORM=offscreen "$root/usr/bin/trimeld" --version 2>/dev/null)
[ "$(echo "$gui_version" | sed -n 1p)" = "trimeld ${version%-*}" ] ||
    fail "trimeld --version does not say ${version%-*}: $gui_version"
echo "$gui_version" | sed -n 2p | grep -q '^Copyright (C) [0-9]' ||
    fail "trimeld --version has no copyright line"
"$root/usr/bin/trimeld-convert" --quiet "$here/examples/tetrahedron.stl" "$work/tetrahedron.raw" ||
    fail "the unpacked trimeld-convert failed"
cmp "$work/tetrahedron.raw" "$here/examples/tetrahedron.raw" ||
    fail "the unpacked trimeld-convert wrote another RAW file"

echo "== lintian -EvIL +pedantic"
# Overridden tags are not shown; every other tag is a finding.
lintian -EvIL +pedantic "$cli" "$gui" >"$work/lintian.txt" 2>&1 || true
cat "$work/lintian.txt"
grep -E '^[EWIPX]: ' "$work/lintian.txt" >/dev/null && fail "lintian reports the lines above"

echo "== dpkg -i, upgrade and purge"
# Every file of the packages is gone after a purge; so are the records.
check_purged() {
    for package in trimeld trimeld-convert; do
        if dpkg-query -W -f='${db:Status-Abbrev}' "$package" 2>/dev/null | grep -q '^.[^n]'; then
            fail "$1: $package is still known to dpkg"
        fi
        [ ! -e "/usr/share/doc/$package" ] || fail "$1: /usr/share/doc/$package is left"
        ls /var/lib/dpkg/info/"$package".* >/dev/null 2>&1 && fail "$1: dpkg's records of $package are left"
    done
    for path in $(cat "$work/cli.files" "$work/gui.files"); do
        [ ! -e "/$path" ] || fail "$1: /$path is left"
    done
}
is_installed() {
    [ "$(dpkg-query -W -f='${Status} ${Version}' "$1" 2>/dev/null)" = "install ok installed $2" ]
}
purge() { dpkg --purge "$@" >/dev/null || fail "dpkg --purge $* failed"; }
if [ "$(id -u)" -ne 0 ]; then
    echo "skipped: dpkg -i needs root"
else
    for package in trimeld trimeld-convert; do
        if dpkg-query -W -f='${db:Status-Abbrev}' "$package" 2>/dev/null | grep -q '^.[^n]'; then
            fail "$package is installed on this machine: the check would replace it; purge it first"
            exit 1
        fi
    done
    installed_here="trimeld trimeld-convert"

    echo "-- trimeld-convert alone"
    dpkg -i "$cli" >/dev/null || fail "dpkg -i trimeld-convert failed"
    is_installed trimeld-convert "$version" || fail "trimeld-convert alone is not installed"
    /usr/bin/trimeld-convert --quiet "$here/examples/tetrahedron.stl" "$work/installed.raw" 2>/dev/null &&
        cmp -s "$work/installed.raw" "$here/examples/tetrahedron.raw" ||
        fail "the installed trimeld-convert does not convert the example"
    purge trimeld-convert
    check_purged "trimeld-convert alone"

    echo "-- trimeld alone"
    dpkg -i "$gui" >/dev/null || fail "dpkg -i trimeld failed"
    is_installed trimeld "$version" || fail "trimeld alone is not installed"
    QT_QPA_PLATFORM=offscreen /usr/bin/trimeld --version >/dev/null 2>&1 ||
        fail "the installed trimeld does not start"
    purge trimeld
    check_purged "trimeld alone"

    echo "-- trimeld-convert, then trimeld"
    dpkg -i "$cli" >/dev/null && dpkg -i "$gui" >/dev/null || fail "dpkg -i of both failed"
    is_installed trimeld-convert "$version" && is_installed trimeld "$version" ||
        fail "the two packages are not both installed"
    purge trimeld trimeld-convert
    check_purged "both"

    # The single package of the earlier layout, with the paths it held;
    # its programs only say what they are.
    old=$work/old
    mkdir -p "$old/DEBIAN" "$old/usr/bin" "$old/usr/share/man/man1" "$old/usr/share/doc/trimeld" \
        "$old/usr/share/applications" "$old/usr/share/icons/hicolor/scalable/apps" "$old/usr/share/metainfo"
    for program in trimeld trimeld-convert; do
        printf '#!/bin/sh\necho "%s of the single package"\n' "$program" >"$old/usr/bin/$program"
        chmod 755 "$old/usr/bin/$program"
        cp "$root/usr/share/man/man1/$program.1.gz" "$old/usr/share/man/man1/"
    done
    cp "$root/usr/share/doc/trimeld/copyright" "$old/usr/share/doc/trimeld/"
    cp "$root/usr/share/applications/trimeld.desktop" "$old/usr/share/applications/"
    cp "$root/usr/share/icons/hicolor/scalable/apps/trimeld.svg" "$old/usr/share/icons/hicolor/scalable/apps/"
    cp "$root/usr/share/metainfo/io.github.trimeld.Trimeld.metainfo.xml" "$old/usr/share/metainfo/"
    cat >"$old/DEBIAN/control" <<EOF
Package: trimeld
Version: 1.0.0.0
Architecture: amd64
Maintainer: Trimeld contributors
Section: graphics
Priority: optional
Description: convert STL triangle meshes into RAW text files
 Both programs in one package, as before the split.
EOF
    dpkg-deb --build --root-owner-group "$old" "$work/trimeld_1.0.0.0_amd64.deb" >/dev/null
    old_files=$(files_of "$work/trimeld_1.0.0.0_amd64.deb")

    # Both new packages in one run, as apt upgrades them (dpkg may then
    # deconfigure the old trimeld, which trimeld-convert breaks, until
    # the new one is in); and the window first, alone, then the command
    # line.
    for order in together window-first; do
        echo "-- upgrade from the single package: $order"
        dpkg -i "$work/trimeld_1.0.0.0_amd64.deb" >/dev/null || fail "the single package does not install"
        if [ "$order" = together ]; then
            dpkg --auto-deconfigure -i "$cli" "$gui" >/dev/null || fail "the upgrade ($order) failed"
        else
            dpkg -i "$gui" >/dev/null && dpkg -i "$cli" >/dev/null || fail "the upgrade ($order) failed"
        fi
        is_installed trimeld-convert "$version" && is_installed trimeld "$version" ||
            fail "after the upgrade ($order) the packages are not both installed at $version"
        [ "$(dpkg-query -S /usr/bin/trimeld-convert 2>/dev/null)" = "trimeld-convert: /usr/bin/trimeld-convert" ] ||
            fail "after the upgrade ($order) trimeld-convert does not own its program"
        [ "$(dpkg-query -S /usr/share/man/man1/trimeld-convert.1.gz 2>/dev/null)" = \
            "trimeld-convert: /usr/share/man/man1/trimeld-convert.1.gz" ] ||
            fail "after the upgrade ($order) trimeld-convert does not own its manual page"
        /usr/bin/trimeld-convert --version | grep -q '^trimeld-convert (Trimeld)' ||
            fail "after the upgrade ($order) /usr/bin/trimeld-convert is not the new program"
        QT_QPA_PLATFORM=offscreen /usr/bin/trimeld --version 2>/dev/null | grep -q '^Copyright' ||
            fail "after the upgrade ($order) /usr/bin/trimeld is not the new program"
        purge trimeld trimeld-convert
        check_purged "upgrade ($order)"
        for path in $old_files; do
            [ ! -e "/$path" ] || fail "upgrade ($order): /$path of the single package is left"
        done
    done
fi

if [ "$failed" -ne 0 ]; then
    echo "== the package check failed"
    exit 1
fi
echo "== both packages are complete, lintian-clean, install, upgrade and purge cleanly"
