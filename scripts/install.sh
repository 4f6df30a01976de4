#!/usr/bin/env bash
# `make install` and `make uninstall`.
#   scripts/install.sh install|uninstall BUILD_DIR [PREFIX]
# Without PREFIX: into the user's own folders, no root needed (~/.vst3, ~/.lv2, ~/.local/bin,
# ~/.local/share). With PREFIX: into PREFIX/lib/vst3, PREFIX/lib/lv2, PREFIX/bin and PREFIX/share.
# Install writes a manifest of every file it wrote and every folder it created; uninstall removes exactly
# those, so the home folder (or the prefix) is left as it was before.
set -euo pipefail

action=${1:-}
build=${2:-}
prefix=${3:-}
[ -n "$action" ] && [ -n "$build" ] || { echo "usage: $0 install|uninstall BUILD_DIR [PREFIX]" >&2; exit 2; }

if [ -z "$prefix" ]; then
    layout=home
    target=${HOME:?HOME is not set}
    manifest="$target/.local/share/tolvane/install-manifest"
else
    layout=system
    target=$(realpath -m "$prefix")
    manifest="$target/share/tolvane/install-manifest"
fi

log() { printf '%s\n' "$*" >&2; }

# Where a file of the staged system tree (relative to the staging root) goes.
destination_of() {
    local path=$1
    if [ "$layout" = system ]; then
        printf '%s/%s\n' "$target" "$path"
        return
    fi
    case "$path" in
        lib/vst3/*) printf '%s/.vst3/%s\n' "$target" "${path#lib/vst3/}" ;;
        lib/lv2/*) printf '%s/.lv2/%s\n' "$target" "${path#lib/lv2/}" ;;
        bin/*) printf '%s/.local/bin/%s\n' "$target" "${path#bin/}" ;;
        share/*) printf '%s/.local/share/%s\n' "$target" "${path#share/}" ;;
        *) log "install: no place for $path"; exit 1 ;;
    esac
}

uninstall() {
    if [ ! -f "$manifest" ]; then
        log "uninstall: nothing installed in $target (no $manifest)"
        return
    fi
    local kind path
    # Files first, then the folders install created, deepest first; a folder that now holds something
    # else stays.
    while read -r kind path; do
        [ "$kind" = f ] && rm -f -- "$path"
    done <"$manifest"
    local folders
    folders=$(sed -n 's/^d //p' "$manifest" | awk '{ print length($0) "\t" $0 }' | sort -rn | cut -f2-)
    rm -f -- "$manifest"
    while IFS= read -r path; do
        [ -n "$path" ] || continue
        rmdir -- "$path" 2>/dev/null || { [ -d "$path" ] && log "uninstall: kept $path (not empty)"; } || true
    done <<<"$folders"
    log "uninstall: removed Tolvane from $target"
}

install() {
    # A second install replaces the first one completely.
    uninstall 2>/dev/null

    stage=$(mktemp -d)
    trap 'rm -rf "$stage"' EXIT
    DESTDIR="$stage" cmake --install "$build" --prefix / --component tolvane >/dev/null

    local files=() folders=() path destination parent
    while IFS= read -r path; do
        files+=("$path")
    done < <(cd "$stage" && find . -type f -printf '%P\n' | sort)
    [ ${#files[@]} -gt 0 ] || { log "install: nothing to install; build first"; exit 1; }

    # The folders that do not exist yet, found before anything is written.
    declare -A seen=()
    for path in "${files[@]}" "share/tolvane/install-manifest"; do
        destination=$(destination_of "$path")
        parent=$(dirname "$destination")
        while [ "$parent" != "$target" ] && [ "$parent" != / ] && [ ! -d "$parent" ]; do
            [ -n "${seen[$parent]:-}" ] || { folders+=("$parent"); seen[$parent]=1; }
            parent=$(dirname "$parent")
        done
    done

    mkdir -p "$(dirname "$manifest")"
    {
        for path in "${folders[@]}"; do printf 'd %s\n' "$path"; done
        for path in "${files[@]}"; do printf 'f %s\n' "$(destination_of "$path")"; done
    } >"$manifest.new"

    for path in "${files[@]}"; do
        destination=$(destination_of "$path")
        mkdir -p "$(dirname "$destination")"
        cp --preserve=mode -f -- "$stage/$path" "$destination"
    done
    if [ "$layout" = home ]; then
        # A desktop session does not always have ~/.local/bin on its PATH.
        sed -i "s|^Exec=tolvane\$|Exec=$target/.local/bin/tolvane|" "$target/.local/share/applications/tolvane.desktop"
    fi
    mv -f "$manifest.new" "$manifest"
    log "install: Tolvane installed in $target (undo with make uninstall${prefix:+ PREFIX=$prefix})"
}

case "$action" in
    install) install ;;
    uninstall) uninstall ;;
    *) log "usage: $0 install|uninstall BUILD_DIR [PREFIX]"; exit 2 ;;
esac
