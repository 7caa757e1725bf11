#!/usr/bin/env bash
# The desktop program as a package: validates the desktop entry and the AppStream data, checks
# the manual page against the tool's --help and the bash completion, builds the Debian package,
# checks its fields and its file list, and runs the packaged nmsort-cli and the menu launcher
# from the extracted package.
# Usage: packaging_test.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}
id=io.github.nmsort.nmsort

echo "== desktop entry and AppStream data"
desktop-file-validate "$build/packaging/$id.desktop" || fail "desktop-file-validate"
appstreamcli validate --no-net "$build/packaging/$id.metainfo.xml" || fail "appstreamcli validate"

echo "== manual page and completion"
cli="$build/src/cli/nmsort-cli"
page=$(sed 's/\\-/-/g' "$build/packaging/nmsort-cli.1")
for words in "" "generate" "sort" "bench" "recover"; do
    # shellcheck disable=SC2086
    for option in $("$cli" $words --help | grep -oE -- '--?[a-z][a-z-]*' | sort -u); do
        grep -qF -- "$option" <<<"$page" || fail "nmsort-cli.1 does not mention $option ($words --help)"
    done
done
for command in generate sort bench recover; do
    grep -q "^\.B.* $command\b\|^\.BI \"$command\|^\.B $command" <<<"$page" || fail "nmsort-cli.1 does not describe $command"
done
if command -v groff >/dev/null; then
    for manual in nmsort.1 nmsort-cli.1; do
        warnings=$(LC_ALL=C.UTF-8 groff -man -Tutf8 -ww -z "$build/packaging/$manual" 2>&1)
        [ -z "$warnings" ] || fail "groff warns about $manual: $warnings"
    done
else
    echo "groff is not installed: the manual pages are not rendered"
fi
complete() {
    bash -c 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _nmsort_cli; echo "${COMPREPLY[*]}"' \
        _ "$here/../packaging/nmsort-cli.bash-completion" "$@"
}
[ "$(complete nmsort-cli "")" = "generate sort bench recover --help --version" ] || fail "completion of commands"
[ "$(complete nmsort-cli generate r)" = "random reverse" ] || fail "completion of kinds"
[ "$(complete nmsort-cli sort --j)" = "--json" ] || fail "completion of options"
mkdir "$work/files" && touch "$work/files/data1" "$work/files/data2"
[ "$(cd "$work/files" && complete nmsort-cli sort da)" = "data1 data2" ] || fail "completion of file names"

echo "== the Debian package"
(cd "$build" && cpack -G DEB -B "$work/package" >"$work/cpack.log" 2>&1) || {
    cat "$work/cpack.log"
    fail "cpack"
}
deb=$(ls "$work"/package/nmsort_*_*.deb)
[ "$(basename "$deb")" = "nmsort_$("$cli" --version | cut -d' ' -f2)_$(dpkg --print-architecture).deb" ] ||
    fail "package name $(basename "$deb")"
for field in Package Version Architecture Section Maintainer Depends Description; do
    [ -n "$(dpkg-deb -f "$deb" "$field")" ] || fail "no $field field"
done
depends=$(dpkg-deb -f "$deb" Depends)
for library in libc6 libstdc++6 libqt5core5a libqt5widgets5 libqt5charts5 libqt5gui5; do
    grep -q "$library" <<<"$depends" || fail "Depends lacks $library: $depends"
done
dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $6 }' | sort >"$work/files.txt"
cat >"$work/expected.txt" <<LIST
./usr/bin/nmsort
./usr/bin/nmsort-cli
./usr/libexec/nmsort/nmsort-desktop
./usr/share/applications/$id.desktop
./usr/share/bash-completion/completions/nmsort-cli
./usr/share/doc/nmsort/copyright
./usr/share/icons/hicolor/scalable/apps/$id.svg
./usr/share/man/man1/nmsort-cli.1
./usr/share/man/man1/nmsort.1
./usr/share/metainfo/$id.metainfo.xml
LIST
sort -o "$work/expected.txt" "$work/expected.txt"
diff -u "$work/expected.txt" "$work/files.txt" || fail "the package's file list"

echo "== the packaged programs"
dpkg-deb -x "$deb" "$work/root"
grep -q "^Exec=/usr/libexec/nmsort/nmsort-desktop$" "$work/root/usr/share/applications/$id.desktop" ||
    fail "Exec line of the packaged desktop entry"
mkdir "$work/run"
(
    cd "$work/run"
    "$work/root/usr/bin/nmsort-cli" generate reverse 100 -o data
    "$work/root/usr/bin/nmsort-cli" sort data --json >out.json
) || fail "the packaged nmsort-cli"
grep -q '"cycles": 7, "reads": 21, "compares": 1573' "$work/run/out.json" || fail "packaged sort: $(cat "$work/run/out.json")"
[ "$(head -c 12 "$work/run/data")" = " 1 2 3 4 5 6" ] || fail "packaged sort did not sort"

# The launcher, with the window replaced by pwd: it works in a folder of its own.
sed 's|^exec .*|exec pwd|' "$work/root/usr/libexec/nmsort/nmsort-desktop" >"$work/launcher"
[ "$(cd / && HOME="$work/home" XDG_DATA_HOME= sh "$work/launcher")" = "$work/home/.local/share/nmsort" ] ||
    fail "launcher without XDG_DATA_HOME"
[ "$(cd / && HOME="$work/home" XDG_DATA_HOME="$work/data" sh "$work/launcher")" = "$work/data/nmsort" ] ||
    fail "launcher with XDG_DATA_HOME"
[ "$(cd / && HOME="$work/home" XDG_DATA_HOME=relative sh "$work/launcher")" = "$work/home/.local/share/nmsort" ] ||
    fail "launcher with a relative XDG_DATA_HOME"

[ "$failures" -eq 0 ] || exit 1
echo "all packaging checks passed"
