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
manifest_of() { printf '%s\n' "$home/.local/share/tolvane/install-manifest"; }

# Rewrites the manifest as the earlier install script wrote it: no header, absolute paths, no checksums.
make_manifest_checksumless() {
    local manifest
    manifest=$(manifest_of)
    grep -v '^#' "$manifest" | sed -E "s|^f [0-9a-f]{64} |f $home/|; s|^d |d $home/|" >"$logs/old-manifest"
    cp "$logs/old-manifest" "$manifest"
}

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
f $sum .vst3/Tolvane.vst3/../../../elsewhere/file
f $sum .vst3/Tolvane.vst3/./../../../elsewhere/file
f $notes_sum Documents/notes
d $scratch/elsewhere/empty
d ../elsewhere/empty
d .vst3/Tolvane.vst3/../../../elsewhere/empty
LINES
    before=$(snapshot "$scratch/elsewhere")
    run_uninstall
    [ "$(snapshot "$scratch/elsewhere")" = "$before" ] || fail "files outside the home folder changed: $(diff <(echo "$before") <(snapshot "$scratch/elsewhere") | head)"
    [ -f "$home/Documents/notes" ] || fail "uninstall removed ~/Documents/notes"
    [ ! -e "$home/.vst3" ] || fail "uninstall left the installed ~/.vst3"
}

# ~/.lv2 a link of the user's to where they keep plug-ins, and after the install a link inside Tolvane's VST3
# bundle to a folder outside the install (its Contents moved there): uninstall removes the LV2 from the
# linked folder, removes nothing through the link inside the bundle, and names what it kept.
case_links_to_folders() {
    mkdir -p "$scratch/plugins/lv2" "$scratch/elsewhere"
    ln -s "$scratch/plugins/lv2" "$home/.lv2"
    run_install || fail "install failed: $(cat "$logs/install")"
    [ -f "$scratch/plugins/lv2/Tolvane.lv2/manifest.ttl" ] || fail "install did not put the LV2 in the folder ~/.lv2 leads to"
    mv "$home/.vst3/Tolvane.vst3/Contents" "$scratch/elsewhere/Contents"
    ln -s "$scratch/elsewhere/Contents" "$home/.vst3/Tolvane.vst3/Contents"
    local before
    before=$(snapshot "$scratch/elsewhere")
    run_uninstall
    [ "$(snapshot "$scratch/elsewhere")" = "$before" ] || fail "files behind the link changed: $(diff <(echo "$before") <(snapshot "$scratch/elsewhere") | head)"
    grep -qF "kept $home/.vst3/Tolvane.vst3/Contents/x86_64-linux/Tolvane.so" "$logs/uninstall" ||
        fail "uninstall does not name what it kept behind the link: $(cat "$logs/uninstall")"
    [ -z "$(ls -A "$scratch/plugins/lv2")" ] || fail "uninstall left the LV2 in the folder ~/.lv2 leads to: $(ls -A "$scratch/plugins/lv2")"
    [ ! -e "$home/.local/bin/tolvane" ] || fail "uninstall left the installed ~/.local/bin/tolvane"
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
        for _ in $(seq 300); do [ -s "$logs/launched" ] && break; sleep 0.1; done
        [ "$(cat "$logs/launched" 2>/dev/null)" = "$home/.local/bin/tolvane" ] ||
            fail "the desktop entry in '$name' does not start $home/.local/bin/tolvane: $(grep '^Exec=' "$home/.local/share/applications/tolvane.desktop")"
    done
}

# An install made before the manifest recorded checksums (absolute paths, no header): installing again
# replaces it, and uninstall then leaves the home folder as it was.
case_install_over_an_older_install() {
    local before
    before=$(snapshot "$home")
    run_install || fail "install failed: $(cat "$logs/install")"
    make_manifest_checksumless
    run_install || fail "install over the older install failed: $(cat "$logs/install")"
    run_uninstall
    [ "$(snapshot "$home")" = "$before" ] || fail "the home folder changed: $(diff <(echo "$before") <(snapshot "$home") | head)"
}

# An earlier install's manifest (no checksums) and a desktop entry the user edited since: install refuses to
# replace it, and uninstall keeps it, saying why, while it removes the files that are still this build's.
case_checksumless_manifest_and_a_file_the_user_changed() {
    local entry="$home/.local/share/applications/tolvane.desktop" edited
    run_install || fail "install failed: $(cat "$logs/install")"
    make_manifest_checksumless
    printf 'Comment=the user\x27s own\n' >>"$entry"
    edited=$(cat "$entry")
    if run_install; then fail "install replaced the desktop entry the user edited"; fi
    run_uninstall
    [ "$(cat "$entry" 2>/dev/null)" = "$edited" ] || fail "uninstall removed or changed the desktop entry the user edited"
    grep -F "kept $entry" "$logs/uninstall" | grep -qF "no checksum" ||
        fail "uninstall does not say it kept $entry, and why: $(cat "$logs/uninstall")"
    [ ! -e "$home/.local/bin/tolvane" ] || fail "uninstall left the unchanged ~/.local/bin/tolvane"
}

# Manifest lines naming files inside the install's own folders that are not Tolvane's, some with names
# close to its own, each with its right checksum (or, in an earlier install's manifest, with none), and a
# folder of the user's there: uninstall removes none of them, and still removes the install.
case_manifest_lines_naming_other_files_in_the_install_folders() {
    local foreign=(
        .local/bin/other-tool
        .local/bin/tolvane.sh
        .local/share/other-app/data
        .local/share/tolvane/notes
        .local/share/applications/other.desktop
        .local/share/applications/tolvane.desktop.orig
        .local/share/man/man1/tolvane-render.1.orig
        .vst3/Other.vst3/Contents/x86_64-linux/Other.so
        .vst3/Tolvane.vst3.bak/Contents/x86_64-linux/Tolvane.so
        .lv2/Other.lv2/manifest.ttl
        .clap/Other/Other.clap
    )
    local manifest_form rel sum manifest
    manifest=$(manifest_of)
    for manifest_form in current checksumless; do
        run_install || fail "install failed: $(cat "$logs/install")"
        [ "$manifest_form" = current ] || make_manifest_checksumless
        mkdir -p "$home/.local/share/other-app/empty"
        for rel in "${foreign[@]}"; do
            mkdir -p "$home/${rel%/*}"
            printf 'the user\x27s %s\n' "$rel" >"$home/$rel"
            sum=$(sha256sum <"$home/$rel" | cut -d' ' -f1)
            if [ "$manifest_form" = current ]; then echo "f $sum $rel"; else echo "f $home/$rel"; fi
        done >>"$manifest"
        if [ "$manifest_form" = current ]; then echo "d .local/share/other-app/empty"; else echo "d $home/.local/share/other-app/empty"; fi >>"$manifest"
        run_uninstall
        for rel in "${foreign[@]}"; do
            [ "$(cat "$home/$rel" 2>/dev/null)" = "the user's $rel" ] || fail "uninstall ($manifest_form manifest) removed ~/$rel"
        done
        [ -d "$home/.local/share/other-app/empty" ] || fail "uninstall ($manifest_form manifest) removed ~/.local/share/other-app/empty"
        [ ! -e "$home/.local/bin/tolvane" ] || fail "uninstall ($manifest_form manifest) left the installed ~/.local/bin/tolvane"
    done
}

# The install creates ~/.vst3 and ~/.lv2, and the user then puts another plug-in in each: uninstall removes
# Tolvane's bundles and keeps those folders, with the other plug-ins in them, and says so.
case_users_plugin_in_a_folder_the_install_created() {
    local plugins=(.vst3/Other.vst3/Contents/x86_64-linux/Other.so .lv2/Other.lv2/manifest.ttl) rel
    [ ! -e "$home/.vst3" ] && [ ! -e "$home/.lv2" ] || fail "the scratch home already holds ~/.vst3 or ~/.lv2"
    run_install || fail "install failed: $(cat "$logs/install")"
    for rel in "${plugins[@]}"; do
        mkdir -p "$home/${rel%/*}"
        printf 'the user\x27s %s\n' "$rel" >"$home/$rel"
    done
    run_uninstall
    for rel in "${plugins[@]}"; do
        [ "$(cat "$home/$rel" 2>/dev/null)" = "the user's $rel" ] || fail "uninstall removed the user's ~/$rel"
    done
    [ ! -e "$home/.vst3/Tolvane.vst3" ] && [ ! -e "$home/.lv2/Tolvane.lv2" ] || fail "uninstall left Tolvane's bundles"
    grep -qF "kept $home/.vst3" "$logs/uninstall" || fail "uninstall does not say it kept ~/.vst3: $(cat "$logs/uninstall")"
}

# Without the build, uninstall cannot tell whether the files an earlier install recorded no checksums for are
# still Tolvane's: it refuses and changes nothing.
case_uninstall_of_a_checksumless_install_without_the_build() {
    local before
    run_install || fail "install failed: $(cat "$logs/install")"
    make_manifest_checksumless
    before=$(snapshot "$home")
    if HOME="$home" "$install_script" uninstall "$scratch/no-build" 2>"$logs/uninstall"; then
        fail "uninstall without the build succeeded"
    fi
    grep -qF "make build" "$logs/uninstall" || fail "the refusal does not say what to do: $(cat "$logs/uninstall")"
    [ "$(snapshot "$home")" = "$before" ] || fail "the home folder changed: $(diff <(echo "$before") <(snapshot "$home") | head)"
}

cases=(
    case_users_file_at_destination
    case_installed_file_replaced_by_user
    case_links_at_destinations
    case_links_to_folders
    case_manifest_lines_outside_the_install
    case_target_with_line_break
    case_desktop_entry_in_odd_home_folders
    case_install_over_an_older_install
    case_checksumless_manifest_and_a_file_the_user_changed
    case_manifest_lines_naming_other_files_in_the_install_folders
    case_users_plugin_in_a_folder_the_install_created
    case_uninstall_of_a_checksumless_install_without_the_build
)
for case_name in "${cases[@]}"; do
    rm -rf "${scratch:?}"/* && home="$scratch/home" && mkdir -p "$home/.local/bin"
    before_failures=$failures
    "$case_name"
    [ "$failures" -eq "$before_failures" ] && echo "ok   $case_name" || echo "FAIL $case_name"
done

[ "$failures" -eq 0 ] || exit 1
echo "install and uninstall touch only what they wrote"
