#!/usr/bin/env bash
# make install and make uninstall, without root: into a scratch home folder that already holds some of the
# folders and a file of its own, then into a scratch prefix. Both must hold the expected files after
# install and be exactly as before after uninstall.
#   install-test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail

root=${1:?usage: $0 SOURCE_DIR BUILD_DIR}
build=${2:?usage: $0 SOURCE_DIR BUILD_DIR}
uri=https://kestrin.audio/plugins/tolvane
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() { printf 'FAIL: %s\n' "$*" >&2; failures=$((failures + 1)); }

# Every path with its type and mode, and every file's content.
snapshot() {
    (cd "$1" && find . -printf '%y %m %p\n' | sort && find . -type f -exec md5sum {} + | sort)
}

expect_installed() {
    local vst3=$1 lv2=$2 bin=$3 share=$4 clap=$5
    [ -x "$vst3/Tolvane.vst3/Contents/x86_64-linux/Tolvane.so" ] || fail "no VST3 module in $vst3"
    [ -f "$vst3/Tolvane.vst3/Contents/Resources/moduleinfo.json" ] || fail "no moduleinfo.json in $vst3"
    for file in manifest.ttl dsp.ttl ui.ttl libTolvane.so; do
        [ -f "$lv2/Tolvane.lv2/$file" ] || fail "no $file in $lv2/Tolvane.lv2"
    done
    [ -f "$clap/Tolvane/Tolvane.clap" ] || fail "no CLAP in $clap/Tolvane"
    [ -x "$bin/tolvane" ] || fail "no Standalone at $bin/tolvane"
    "$bin/tolvane-render" --help >/dev/null || fail "$bin/tolvane-render does not run"
    [ -f "$share/icons/hicolor/scalable/apps/tolvane.svg" ] || fail "no icon in $share/icons"
    for page in tolvane tolvane-render; do
        [ -f "$share/man/man1/$page.1.gz" ] || fail "no manual page for $page in $share/man"
    done
    LV2_PATH="$lv2" lv2ls | grep -qxF "$uri" || fail "lv2ls does not find the LV2 in $lv2"
}

# The home folder: ~/.local/bin exists with a file of the user's, ~/.lv2 exists empty.
home="$scratch/home"
mkdir -p "$home/.local/bin" "$home/.lv2" "$home/.config"
echo "the user's own" >"$home/.local/bin/mine"
before=$(snapshot "$home")

HOME="$home" "$root/scripts/install.sh" install "$build" 2>/dev/null
expect_installed "$home/.vst3" "$home/.lv2" "$home/.local/bin" "$home/.local/share" "$home/.clap"
desktop="$home/.local/share/applications/tolvane.desktop"
grep -qxF "Exec=\"$home/.local/bin/tolvane\"" "$desktop" || fail "the desktop entry does not start $home/.local/bin/tolvane"
grep -qxF "Icon=tolvane" "$desktop" || fail "the desktop entry names no icon"

# A second install replaces the first; one uninstall then removes everything.
HOME="$home" "$root/scripts/install.sh" install "$build" 2>/dev/null
HOME="$home" "$root/scripts/install.sh" uninstall "$build" 2>/dev/null
after=$(snapshot "$home")
[ "$before" = "$after" ] || fail "the home folder differs after uninstall: $(diff <(echo "$before") <(echo "$after") | head -20)"

# A prefix.
prefix="$scratch/usr/local"
mkdir -p "$prefix/bin"
before=$(snapshot "$scratch/usr")
HOME="$home" "$root/scripts/install.sh" install "$build" "$prefix" 2>/dev/null
expect_installed "$prefix/lib/vst3" "$prefix/lib/lv2" "$prefix/bin" "$prefix/share" "$prefix/lib/clap"
grep -qxF "Exec=tolvane" "$prefix/share/applications/tolvane.desktop" || fail "the desktop entry does not start tolvane"
[ ! -e "$home/.vst3" ] || fail "an install with a prefix wrote into the home folder"
HOME="$home" "$root/scripts/install.sh" uninstall "$build" "$prefix" 2>/dev/null
after=$(snapshot "$scratch/usr")
[ "$before" = "$after" ] || fail "the prefix differs after uninstall: $(diff <(echo "$before") <(echo "$after") | head -20)"

[ "$failures" -eq 0 ] || exit 1
echo "install and uninstall leave the home folder and the prefix as they were"
