#!/usr/bin/env bash
# make install and make uninstall never replace or remove what they did not write: each case sets up a
# scratch home folder (or prefix) the way a user might have it, installs and uninstalls, and checks that the
# user's files, and files outside the install, are as they were.
#   install-safety-test.sh SOURCE_DIR BUILD_DIR
set -uo pipefail

root=${1:?usage: $0 SOURCE_DIR BUILD_DIR}
build=${2:?usage: $0 SOURCE_DIR BUILD_DIR}
install_script="$root/scripts/install.sh"
scratch=$(mktemp -d)
failures=0
fail() { printf 'FAIL %s: %s\n' "$case_name" "$*" >&2; failures=$((failures + 1)); }

# Every path under a folder with its type, mode and link target, and every file's content.
snapshot() {
    (cd "$1" && find . -printf '%y %m %p -> %l\n' | LC_ALL=C sort && find . -type f -exec md5sum {} + | LC_ALL=C sort)
}

logs=$(mktemp -d)
trap 'rm -rf "$scratch" "$logs"' EXIT
run_install() { HOME="$home" "$install_script" install "$build" "$@" 2>"$logs/install"; }
run_uninstall() { HOME="$home" "$install_script" uninstall "$build" "$@" 2>"$logs/uninstall"; }

# A file of the user's at a destination, before any install: install refuses, naming it; uninstall leaves it.
case_users_file_at_destination() {
    echo "the user's own" >"$home/.local/bin/tolvane"
    local before
    before=$(snapshot "$home")
    if run_install; then fail "install succeeded over the user's ~/.local/bin/tolvane"; fi
    grep -qF "$home/.local/bin/tolvane" "$logs/install" || fail "the refusal does not name the file: $(cat "$logs/install")"
    run_uninstall
    [ "$(snapshot "$home")" = "$before" ] || fail "the home folder changed: $(diff <(echo "$before") <(snapshot "$home") | head)"
}

# A file the install wrote and the user replaced afterwards: uninstall keeps it, and a new install refuses.
case_installed_file_replaced_by_user() {
    run_install || fail "install failed: $(cat "$logs/install")"
    echo "the user's own" >"$home/.local/bin/tolvane-render"
    if run_install; then fail "a second install replaced the user's ~/.local/bin/tolvane-render"; fi
    run_uninstall
    [ "$(cat "$home/.local/bin/tolvane-render" 2>/dev/null)" = "the user's own" ] || fail "uninstall removed or changed the user's ~/.local/bin/tolvane-render"
    [ ! -e "$home/.local/bin/tolvane" ] || fail "uninstall left the installed ~/.local/bin/tolvane"
}

# Links at destinations, one to a file outside the install and one to a file that does not exist yet: the
# files they point to stay as they were.
case_links_at_destinations() {
    mkdir -p "$scratch/elsewhere"
    echo "outside the install" >"$scratch/elsewhere/file"
    ln -s "$scratch/elsewhere/file" "$home/.local/bin/tolvane"
    ln -s "$scratch/elsewhere/not-yet" "$home/.local/bin/tolvane-render"
    local before
    before=$(snapshot "$scratch")
    run_install
    run_uninstall
    [ "$(snapshot "$scratch")" = "$before" ] || fail "files changed: $(diff <(echo "$before") <(snapshot "$scratch") | head)"
}

# Lines added to the manifest that name files and folders outside the install's own folders, with their
# right checksums: uninstall removes the install and nothing else.
case_manifest_lines_outside_the_install() {
    mkdir -p "$scratch/elsewhere/empty" "$home/Documents"
    echo "outside the install" >"$scratch/elsewhere/file"
    echo "the user's notes" >"$home/Documents/notes"
    run_install || fail "install failed: $(cat "$logs/install")"
    local manifest="$home/.local/share/tolvane/install-manifest" sum notes_sum before
    sum=$(sha256sum <"$scratch/elsewhere/file" | cut -d' ' -f1)
    notes_sum=$(sha256sum <"$home/Documents/notes" | cut -d' ' -f1)
    cat >>"$manifest" <<LINES
f $scratch/elsewhere/file
f $sum $scratch/elsewhere/file
f $sum ../elsewhere/file
f $sum .local/share/../../../elsewhere/file
f $notes_sum Documents/notes
d $scratch/elsewhere/empty
d ../elsewhere/empty
LINES
    before=$(snapshot "$scratch/elsewhere")
    run_uninstall
    [ "$(snapshot "$scratch/elsewhere")" = "$before" ] || fail "files outside the home folder changed: $(diff <(echo "$before") <(snapshot "$scratch/elsewhere") | head)"
    [ -f "$home/Documents/notes" ] || fail "uninstall removed ~/Documents/notes"
    [ ! -e "$home/.vst3" ] || fail "uninstall left the installed ~/.vst3"
}

# A target with a line break, which would split the manifest's lines: install and uninstall refuse, and a
# file that the split lines would name stays.
case_target_with_line_break() {
    mkdir -p "$scratch/victim/bin"
    echo "never installed" >"$scratch/victim/bin/tolvane"
    local before prefix=$scratch/p$'\n'"f $scratch/victim"
    before=$(snapshot "$scratch")
    if run_install "$prefix"; then fail "install accepted a PREFIX with a line break"; fi
    run_uninstall "$prefix"
    [ "$(snapshot "$scratch")" = "$before" ] || fail "files changed: $(diff <(echo "$before") <(snapshot "$scratch") | head)"

    home=$scratch/h$'\n'"f $scratch/victim"
    mkdir -p "$home"
    before=$(snapshot "$scratch")
    if run_install; then fail "install accepted a HOME with a line break"; fi
    [ "$(snapshot "$scratch")" = "$before" ] || fail "files changed: $(diff <(echo "$before") <(snapshot "$scratch") | head)"
}

# The desktop entry starts the installed Standalone for home folders whose names need quoting: GLib's
# launcher (what GNOME and others use) runs the Exec= line, here with a probe in the Standalone's place.
# (A % is written as the desktop entry format asks, %%, but GLib cannot load such an entry.)
case_desktop_entry_in_odd_home_folders() {
    local name
    for name in "with space" "a&b" "quote\"dollar\$back\\slash'tick\`hash#tilde~"; do
        home="$scratch/$name"
        mkdir -p "$home/.local/bin"
        if ! run_install; then
            fail "install into '$name' failed: $(cat "$logs/install")"
            continue
        fi
        rm -f "$logs/launched"
        printf '#!/bin/sh\nprintf "%%s" "$0" >"%s"\n' "$logs/launched" >"$home/.local/bin/tolvane"
        chmod +x "$home/.local/bin/tolvane"
        HOME="$home" gio launch "$home/.local/share/applications/tolvane.desktop" 2>/dev/null
        for _ in $(seq 50); do [ -s "$logs/launched" ] && break; sleep 0.1; done
        [ "$(cat "$logs/launched" 2>/dev/null)" = "$home/.local/bin/tolvane" ] ||
            fail "the desktop entry in '$name' does not start $home/.local/bin/tolvane: $(grep '^Exec=' "$home/.local/share/applications/tolvane.desktop")"
    done
}

# An install made before the manifest recorded checksums (absolute paths, no header): installing again
# replaces it, and uninstall then leaves the home folder as it was.
case_install_over_an_older_install() {
    local before manifest="$home/.local/share/tolvane/install-manifest"
    before=$(snapshot "$home")
    run_install || fail "install failed: $(cat "$logs/install")"
    grep -v '^#' "$manifest" | sed -E "s|^f [0-9a-f]{64} |f $home/|; s|^d |d $home/|" >"$logs/old-manifest"
    cp "$logs/old-manifest" "$manifest"
    run_install || fail "install over the older install failed: $(cat "$logs/install")"
    run_uninstall
    [ "$(snapshot "$home")" = "$before" ] || fail "the home folder changed: $(diff <(echo "$before") <(snapshot "$home") | head)"
}

cases=(
    case_users_file_at_destination
    case_installed_file_replaced_by_user
    case_links_at_destinations
    case_manifest_lines_outside_the_install
    case_target_with_line_break
    case_desktop_entry_in_odd_home_folders
    case_install_over_an_older_install
)
for case_name in "${cases[@]}"; do
    rm -rf "${scratch:?}"/* && home="$scratch/home" && mkdir -p "$home/.local/bin"
    before_failures=$failures
    "$case_name"
    [ "$failures" -eq "$before_failures" ] && echo "ok   $case_name" || echo "FAIL $case_name"
done

[ "$failures" -eq 0 ] || exit 1
echo "install and uninstall touch only what they wrote"
