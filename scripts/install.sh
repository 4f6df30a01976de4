#!/usr/bin/env bash
# `make install` and `make uninstall`.
#   scripts/install.sh install|uninstall BUILD_DIR [PREFIX]
# Uninstall reads BUILD_DIR only for the manifest of an install made before checksums were recorded.
# Without PREFIX: into the user's own folders, no root needed (~/.vst3, ~/.lv2, ~/.local/bin,
# ~/.local/share, ~/.clap). With PREFIX: into PREFIX/lib/vst3, PREFIX/lib/lv2, PREFIX/bin, PREFIX/share and
# PREFIX/lib/clap.
#
# Install writes a manifest of every file it wrote (with its checksum) and every folder it created; uninstall
# removes exactly those, from the manifest alone (no build needed), so the home folder (or the prefix) is left
# as it was before. Nothing else is ever replaced or removed:
# - only a path this build installs to is ever written;
# - from a manifest only plain relative paths count (no "." or ".." steps), and only those of Tolvane's own
#   names: its bundles, and its programs, desktop entries, icons and manual pages, named tolvane or tolvane-*
#   (own_files below; install refuses a build that installs anything else); folders only if they are
#   Tolvane's or lead to its folders. Whatever else a manifest names is ignored, and named;
# - a file (or a link) at a destination that the last install did not write, or that was changed since,
#   stops the install before anything is written, and the message names it;
# - a file counts as written by the last install only if it still has the checksum recorded for it; a
#   manifest of the earlier install script recorded none, so then only a file equal to the one this build
#   installs counts (any other may have been changed since, and stays), and uninstall needs the build;
# - an install removes what the last install wrote and this build no longer installs, if unchanged; a
#   changed one stays, and is named;
# - files are written beside their destination and renamed over it, so a link is replaced, never written
#   through;
# - uninstall removes only such files, never through a link inside Tolvane's folders, and folders only with
#   rmdir, so a folder that holds anything else stays.
set -euo pipefail
shopt -s extglob

action=${1:-}
build=${2:-}
prefix=${3:-}
usage="usage: $0 install|uninstall BUILD_DIR [PREFIX]"
[ -n "$action" ] && [ -n "$build" ] || { echo "$usage" >&2; exit 2; }

log() { printf '%s\n' "$*" >&2; }
die() { log "$*"; exit 1; }

# The install's own folders, relative to the target, for the folders of the staged system tree.
staged_roots=(lib/vst3 lib/lv2 bin share lib/clap)
if [ -z "$prefix" ]; then
    target=${HOME:?HOME is not set}
    roots=(.vst3 .lv2 .local/bin .local/share .clap)
    redo="make install" undo="make uninstall"
else
    case "$prefix" in *$'\n'*) die "$action: PREFIX contains a line break; choose a prefix without one" ;; esac
    target=$(realpath -m -- "$prefix")
    roots=("${staged_roots[@]}")
    redo="make install PREFIX=$prefix" undo="make uninstall PREFIX=$prefix"
fi
# The manifest is line based, and a desktop entry cannot hold a line break either.
case "$target" in *$'\n'*) die "$action: $target contains a line break; set HOME, or PREFIX, to a folder without one" ;; esac
case "$target" in /*) ;; *) die "$action: $target is not an absolute path" ;; esac
target=${target%/}
manifest_rel="${roots[3]}/tolvane/install-manifest"
manifest="$target/$manifest_rel"
manifest_header="# Tolvane install manifest 2: f SHA256 PATH, d PATH; paths relative to the install target"

# Where a file of the staged system tree goes, relative to the target: sets destination.
destination_of() {
    local path=$1 i
    for i in "${!staged_roots[@]}"; do
        case "$path" in "${staged_roots[i]}"/*)
            destination="${roots[i]}/${path#"${staged_roots[i]}"/}"
            return ;;
        esac
    done
    die "install: no place for $path"
}

# The folder that holds a path ("." for the top): sets folder. (Called often: no subshell.)
folder_of() {
    case "$1" in */*) folder=${1%/*} ;; *) folder=. ;; esac
}

checksum() { sha256sum <"$1" | cut -d' ' -f1; }

# Tolvane's own names, in the staged system tree: whatever is in its bundles, and its files in the folders it
# shares with other software. What an earlier version installed had these names too, so a manifest naming
# a file this build no longer installs still names Tolvane's own.
own_files=(
    'lib/vst3/Tolvane.vst3/*' 'lib/lv2/Tolvane.lv2/*' 'lib/clap/Tolvane/*'
    'bin/tolvane?(-+([!/]))'
    'share/applications/tolvane?(-+([!/])).desktop'
    'share/icons/hicolor/+([!/])/apps/tolvane?(-+([!/])).+([!/])'
    'share/man/man+([0-9])/tolvane?(-+([!/])).+([0-9]).gz'
)
own_folders=(
    'lib/vst3/Tolvane.vst3?(/*)' 'lib/lv2/Tolvane.lv2?(/*)' 'lib/clap/Tolvane?(/*)'
    'share/applications' 'share/icons?(/hicolor?(/+([!/])?(/apps)))' 'share/man?(/man+([0-9]))' 'share/tolvane'
)

# A path relative to the target in the staged tree's terms, and the index of its root: sets staged and
# root_index, or fails for a path outside the install's own folders.
staged_form() {
    local rel=$1 i
    for i in "${!roots[@]}"; do
        case "$rel" in "${roots[i]}" | "${roots[i]}"/*)
            staged=${staged_roots[i]}${rel#"${roots[i]}"} root_index=$i
            return 0 ;;
        esac
    done
    return 1
}

# A plain relative path: no empty, "." or ".." steps, so it stays inside the target.
plain_path() {
    case "/$1/" in //* | *//* | */./* | */../*) return 1 ;; esac
}

# Whether a manifest's file (f) or folder (d) is one of Tolvane's own (a folder also if it leads to one of
# the install's own folders, as ~/.local does).
tolvane_path() {
    local kind=$1 rel=$2 pattern root
    plain_path "$rel" || return 1
    if [ "$kind" = d ]; then
        for root in "${roots[@]}"; do
            case "$root/" in "$rel"/*) return 0 ;; esac
        done
    fi
    staged_form "$rel" || return 1
    if [ "$kind" = f ]; then
        for pattern in "${own_files[@]}"; do [[ $staged == $pattern ]] && return 0; done
    else
        for pattern in "${own_folders[@]}"; do [[ $staged == $pattern ]] && return 0; done
    fi
    return 1
}

# Whether no folder between the install's own folder (~/.vst3, say, which may be a link of the user's) and
# PATH is a link: one inside Tolvane's folders would lead out of them.
no_link_inside() {
    local rel=$1 folder
    # A folder that leads to the install's own folders has nothing of them on its way.
    staged_form "$rel" && [ "$rel" != "${roots[root_index]}" ] || return 0
    folder_of "$rel"
    while [ "$folder" != "${roots[root_index]}" ]; do
        [ ! -L "$target/$folder" ] || return 1
        folder_of "$folder"
    done
}

# The last install, from its manifest, as far as it names Tolvane's own paths: recorded_files[path] =
# checksum, recorded_folders = paths. A manifest written before checksums were recorded (manifest_version 1)
# holds absolute paths and no checksums ("-").
declare -A recorded_files=()
recorded_folders=() manifest_version=2
read_manifest() {
    [ -f "$manifest" ] && [ ! -L "$manifest" ] || return 0
    local line kind rest sum number=0
    manifest_version=1
    while IFS= read -r line || [ -n "$line" ]; do
        number=$((number + 1))
        if [ "$number" -eq 1 ] && [ "$line" = "$manifest_header" ]; then
            manifest_version=2
            continue
        fi
        kind=${line%% *} rest=${line#* } sum=-
        if [ "$manifest_version" = 2 ] && [ "$kind" = f ]; then
            sum=${rest%% *} rest=${rest#* }
            [[ $sum =~ ^[0-9a-f]{64}$ ]] || rest=
        elif [ "$manifest_version" = 1 ]; then
            case "$rest" in "$target"/*) rest=${rest#"$target"/} ;; *) rest= ;; esac
        fi
        if [[ $kind == [fd] && -n $rest ]] && tolvane_path "$kind" "$rest"; then
            if [ "$kind" = f ]; then recorded_files[$rest]=$sum; else recorded_folders+=("$rest"); fi
        else
            log "$action: ignored line $number of $manifest (not a file or folder of Tolvane's): $line"
        fi
    done <"$manifest"
    [ "$manifest_version" = 2 ] ||
        log "$action: $manifest is an earlier install's and holds no checksums: only a file equal to the one this build installs counts as Tolvane's"
}

# Whether the file at PATH (relative to the target) is the one the last install wrote: it has the checksum
# the manifest recorded or, where the manifest recorded none, the checksum of the file this build installs
# there. An install asks twice (before it starts, and when it removes the last install), so a verified
# checksum is remembered.
declare -A verified=()
is_installed_file() {
    local rel=$1 path="$target/$1" expected
    [ -n "${recorded_files[$rel]+set}" ] && [ -f "$path" ] && [ ! -L "$path" ] || return 1
    expected=${recorded_files[$rel]}
    [ "$expected" != - ] || expected=${build_sums[$rel]:-}
    [ -n "${verified[$rel]:-}" ] || { [ -n "$expected" ] && [ "$(checksum "$path")" = "$expected" ]; } || return 1
    verified[$rel]=1
}

remove_recorded() {
    local rel path
    for rel in "${!recorded_files[@]}"; do
        path="$target/$rel"
        [ -e "$path" ] || [ -L "$path" ] || continue
        if ! no_link_inside "$rel"; then
            log "$action: kept $path: a link inside Tolvane's folders leads to it"
        elif is_installed_file "$rel"; then
            rm -f -- "$path"
        elif [ "${recorded_files[$rel]}" = - ]; then
            log "$action: kept $path: the earlier install recorded no checksum for it, and it is not the file this build installs, so it may hold your changes; remove it yourself if it does not"
        else
            log "$action: kept $path: it is no longer the file Tolvane installed"
        fi
    done
    [ ! -f "$manifest" ] || [ -L "$manifest" ] || rm -f -- "$manifest"
    # Deepest first (a folder sorts after every folder that leads to it); a folder that now holds
    # something else stays.
    while IFS= read -r rel; do
        path="$target/$rel"
        [ -d "$path" ] && [ ! -L "$path" ] && no_link_inside "$rel" || continue
        rmdir -- "$path" 2>/dev/null || log "$action: kept $path (not empty)"
    done < <(printf '%s\n' "${recorded_folders[@]}" | grep -v '^$' | LC_ALL=C sort -ru)
}

uninstall() {
    if [ ! -f "$manifest" ]; then
        log "uninstall: nothing installed in $target (no $manifest)"
        return
    fi
    read_manifest
    # Only the build can tell whether a file of an earlier checksum-less install is still Tolvane's.
    [ "$manifest_version" = 2 ] || stage_build
    remove_recorded
    log "uninstall: removed Tolvane from $target"
}

# What stands where the install would write PATH (relative to the target): a file or link the last install
# did not write, or something that is not a folder where a folder has to be. Adds it to blocked.
in_the_way() {
    local rel=$1 folder
    folder_of "$rel"
    while [ "$folder" != . ]; do
        if [[ ( -L $target/$folder || -e $target/$folder ) && ! -d $target/$folder ]]; then
            blocked+=("$target/$folder")
            return
        fi
        folder_of "$folder"
    done
    if [ -e "$target/$rel" ] || [ -L "$target/$rel" ]; then
        if [ "$rel" = "$manifest_rel" ]; then
            [ -f "$target/$rel" ] && [ ! -L "$target/$rel" ] || blocked+=("$target/$rel")
        elif ! is_installed_file "$rel"; then
            blocked+=("$target/$rel")
        fi
    fi
}

# The desktop entry's Exec= value that starts PROGRAM: one argument in double quotes, with the characters
# the desktop entry format reserves inside quotes escaped, then the escapes of a string value
# (backslash, tab, carriage return) and of field codes (%).
desktop_exec_value() {
    local value=$1 bs='\' quote='"' grave='`' dollar='$'
    value=${value//"$bs"/"$bs$bs"}
    value=${value//"$quote"/"$bs$quote"}
    value=${value//"$grave"/"$bs$grave"}
    value=${value//"$dollar"/"$bs$dollar"}
    value="\"$value\""
    value=${value//"$bs"/"$bs$bs"}
    value=${value//$'\t'/"${bs}t"}
    value=${value//$'\r'/"${bs}r"}
    printf '%s\n' "${value//%/%%}"
}

# Writes SOURCE to a new file beside DESTINATION and renames it over DESTINATION: a link there is replaced,
# and a half-written file is never seen under the destination's name.
replace_file() {
    local source=$1 destination=$2
    local folder
    folder_of "$destination"
    pending=$(mktemp -- "$folder/.tolvane-install.XXXXXX")
    cp --preserve=mode -- "$source" "$pending"
    mv -fT -- "$pending" "$destination"
    pending=
}

# Stages the build's install (stripped, the desktop entry as this target gets it) and lists it: files (staged
# paths), destinations (relative to the target, the manifest's own place first), sums; build_sums[destination]
# = checksum.
declare -A build_sums=()
stage_build() {
    stage=$(mktemp -d) pending=
    trap 'rm -rf -- "$stage"; [ -z "$pending" ] || rm -f -- "$pending"' EXIT
    DESTDIR="$stage/root" cmake --install "$build" --prefix / --component tolvane --strip >/dev/null ||
        die "$action: $build cannot tell which files Tolvane installs; run make build first. Nothing was changed."

    files=() destinations=("$manifest_rel") sums=()
    local path i
    while IFS= read -r path; do
        files+=("$path")
        destination_of "$path"
        tolvane_path f "$destination" ||
            die "$action: the build installs $path, which is not one of Tolvane's own names (own_files in $0)"
        destinations+=("$destination")
    done < <(cd "$stage/root" && find . -type f -printf '%P\n' | LC_ALL=C sort)
    [ ${#files[@]} -gt 0 ] || die "$action: nothing to install; build first"
    [ -z "$(find "$stage/root" ! -type f ! -type d -print -quit)" ] || die "$action: the staged tree holds links or special files"

    # The home layout's desktop entry names the Standalone by its full path: a desktop session does not
    # always have ~/.local/bin on its PATH.
    if [ -z "$prefix" ]; then
        local entry="$stage/root/share/applications/tolvane.desktop" line
        while IFS= read -r line || [ -n "$line" ]; do
            case "$line" in
                Exec=*) printf 'Exec=%s\n' "$(desktop_exec_value "$target/.local/bin/tolvane")" ;;
                *) printf '%s\n' "$line" ;;
            esac
        done <"$entry" >"$stage/desktop"
        cat "$stage/desktop" >"$entry"
    fi
    mapfile -t sums < <(cd "$stage/root" && sha256sum -- "${files[@]}" | cut -d' ' -f1)
    for i in "${!files[@]}"; do
        build_sums[${destinations[i + 1]}]=${sums[i]}
    done
}

install() {
    stage_build
    local rel destination folder i

    # Everything in the way, found before anything is written or removed.
    read_manifest
    blocked=()
    for rel in "${destinations[@]}"; do
        in_the_way "$rel"
    done
    if [ ${#blocked[@]} -gt 0 ]; then
        log "install: Tolvane would replace files it did not install (or that were changed since):"
        printf '  %s\n' "${blocked[@]}" >&2
        die "Nothing was installed. Move these away (or remove them) and run $redo again."
    fi

    # A second install replaces the first one completely.
    remove_recorded
    recorded_files=() recorded_folders=()

    # The folders that do not exist yet, recorded before anything is written.
    declare -A seen=()
    local folders=()
    for rel in "${destinations[@]}"; do
        folder_of "$rel"
        while [ "$folder" != . ] && [ ! -d "$target/$folder" ]; do
            [ -n "${seen[$folder]:-}" ] || { folders+=("$folder"); seen[$folder]=1; }
            folder_of "$folder"
        done
    done

    # The manifest comes first, so that an install cut short is still undone by uninstall.
    {
        printf '%s\n' "$manifest_header"
        for rel in "${folders[@]}"; do printf 'd %s\n' "$rel"; done
        for i in "${!files[@]}"; do
            printf 'f %s %s\n' "${sums[i]}" "${destinations[i + 1]}"
        done
    } >"$stage/manifest"
    folder_of "$manifest"
    mkdir -p -- "$folder"
    replace_file "$stage/manifest" "$manifest"

    for i in "${!files[@]}"; do
        destination="$target/${destinations[i + 1]}"
        folder_of "$destination"
        mkdir -p -- "$folder"
        replace_file "$stage/root/${files[i]}" "$destination"
    done
    log "install: Tolvane installed in $target (undo with $undo)"
}

case "$action" in
    install) install ;;
    uninstall) uninstall ;;
    *) die "$usage" ;;
esac
