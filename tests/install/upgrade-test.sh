#!/usr/bin/env bash
# An upgrade, then an uninstall from a fresh clone: install an older version's tree into a scratch home folder,
# install this build over it, then run `make uninstall` in a checkout that was never built. The older tree is
# this build's install with what an earlier version could have shipped and this one does not: a file inside
# the VST3 bundle, an icon in a folder of its own, and a second desktop entry that the user edits. The upgrade
# must remove the unchanged ones and keep (and name) the edited one; the uninstall must then remove everything
# else Tolvane wrote, leaving the home folder as it was but for the user's edited file.
#   upgrade-test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail

root=${1:?usage: $0 SOURCE_DIR BUILD_DIR}
build=${2:?usage: $0 SOURCE_DIR BUILD_DIR}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() { printf 'FAIL: %s\n' "$*" >&2; failures=$((failures + 1)); }

snapshot() {
    (cd "$1" && find . -printf '%y %m %p -> %l\n' | LC_ALL=C sort && find . -type f -exec md5sum {} + | LC_ALL=C sort)
}

# The older version's build folder: its install copies a prepared tree.
older="$scratch/older"
mkdir -p "$older/build"
DESTDIR="$older/root" cmake --install "$build" --prefix / --component tolvane --strip >/dev/null
echo "an earlier version's resource" >"$older/root/lib/vst3/Tolvane.vst3/Contents/Resources/earlier.txt"
mkdir -p "$older/root/share/icons/hicolor/48x48/apps"
echo "an earlier version's bitmap icon" >"$older/root/share/icons/hicolor/48x48/apps/tolvane.png"
sed 's/^Name=.*/Name=Tolvane (no audio input)/' "$older/root/share/applications/tolvane.desktop" \
    >"$older/root/share/applications/tolvane-no-input.desktop"
echo "Comment=an earlier version's" >>"$older/root/share/applications/tolvane.desktop"
cat >"$older/build/cmake_install.cmake" <<CMAKE
if(CMAKE_INSTALL_COMPONENT STREQUAL "tolvane")
    file(COPY "$older/root/" DESTINATION "\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}" USE_SOURCE_PERMISSIONS)
endif()
CMAKE

# The home folder already holds the folder of desktop entries, and a file of the user's.
home="$scratch/home"
mkdir -p "$home/.local/bin" "$home/.local/share/applications"
echo "the user's own" >"$home/.local/bin/mine"
before=$(snapshot "$home")

HOME="$home" "$root/scripts/install.sh" install "$older/build" 2>/dev/null
for file in .vst3/Tolvane.vst3/Contents/Resources/earlier.txt .local/share/icons/hicolor/48x48/apps/tolvane.png \
    .local/share/applications/tolvane-no-input.desktop; do
    [ -f "$home/$file" ] || fail "the older install did not write ~/$file"
done
edited="$home/.local/share/applications/tolvane-no-input.desktop"
echo "Comment=the user's own" >>"$edited"
edited_text=$(cat "$edited")

if ! HOME="$home" "$root/scripts/install.sh" install "$build" 2>"$scratch/upgrade.log"; then
    fail "the upgrade failed: $(cat "$scratch/upgrade.log")"
fi
for file in .vst3/Tolvane.vst3/Contents/Resources/earlier.txt .local/share/icons/hicolor/48x48; do
    [ ! -e "$home/$file" ] || fail "the upgrade left ~/$file, which the older version installed and this one does not"
done
[ "$(cat "$edited" 2>/dev/null)" = "$edited_text" ] || fail "the upgrade removed or changed the desktop entry the user edited"
grep -qF "kept $edited" "$scratch/upgrade.log" || fail "the upgrade does not name the file it kept: $(cat "$scratch/upgrade.log")"
! grep -qF "Comment=an earlier version's" "$home/.local/share/applications/tolvane.desktop" ||
    fail "the upgrade did not replace the older version's desktop entry"

# A fresh clone: the tracked files alone, no build folder.
clone="$scratch/clone"
mkdir -p "$clone"
(cd "$root" && git ls-files -z | xargs -0 cp --parents -t "$clone")
[ ! -e "$clone/build" ] || fail "the clone has a build folder"
if ! env -u MAKEFLAGS -u MFLAGS -u MAKELEVEL HOME="$home" make --no-print-directory -C "$clone" uninstall \
    2>"$scratch/uninstall.log"; then
    fail "make uninstall in a clone that was never built failed: $(cat "$scratch/uninstall.log")"
fi
[ ! -e "$clone/build" ] || fail "make uninstall built something in the clone"

[ "$(cat "$edited" 2>/dev/null)" = "$edited_text" ] || fail "uninstall removed or changed the desktop entry the user edited"
rm -f "$edited"
after=$(snapshot "$home")
[ "$before" = "$after" ] || fail "the home folder differs after uninstall (but for the user's file): $(diff <(echo "$before") <(echo "$after") | head -20)"

[ "$failures" -eq 0 ] || exit 1
echo "an upgrade removes what the new version no longer installs, keeps what the user changed, and a fresh clone uninstalls the rest"
