#!/usr/bin/env bash
# The Standalone's input stays muted until its user unmutes it (on a laptop the default input is the built-in
# microphone beside the speakers), and the user's choice is kept. Each case starts the real Standalone on a
# fresh home folder, with or without a saved choice, and reads from its window whether JUCE's line "Audio
# input is muted to avoid feedback loop" shows; then it quits the app as Ctrl-C does (JUCE quits cleanly and
# saves its settings), and the settings file must hold the mute the app ran with. The display is an Xvfb of
# the test's own: on a display shared with other tests another window could cover this one.
#   standalone-input-mute-test.sh STANDALONE
set -euo pipefail

standalone=$(realpath "${1:?usage: $0 STANDALONE}")
source "$(dirname "$0")/standalone-settings.sh"
source "$(dirname "$0")/standalone-window.sh"

work=$(mktemp -d)
pids=()
cleanup() {
    local pid
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

# Xvfb picks a free display number and writes it once it takes clients.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
pids+=($!)
until [ -s "$work/display" ]; do
    kill -0 "${pids[0]}" 2>/dev/null || { cat "$work/xvfb.log" >&2; echo "Xvfb did not start" >&2; exit 1; }
    sleep 0.1
done
DISPLAY=:$(tr -d '\n' <"$work/display")
export DISPLAY

# xwd reads every window's attributes; a window that closes meanwhile (the web view's helper makes and drops
# windows while the app starts) fails the read with BadWindow, so the shot is taken again.
screenshot() {
    local attempt
    for attempt in 1 2 3 4; do
        if xwd -root -silent 2>/dev/null | convert xwd:- "$1" 2>/dev/null; then
            return
        fi
        sleep 0.25
    done
    xwd -root -silent | convert xwd:- "$1"
}

# 1 once JUCE has painted the window at WIDTH X Y: its title bar, painted with the rest, is no longer the
# screen's black.
window_painted() {
    local shot=$1 width=$2 x=$3 y=$4
    convert "$shot" -crop "${width}x10+${x}+${y}" +repage -fill white +opaque black -format '%[fx:mean>0.9]' info:
}

# JUCE's line about the muted input fills the window's width, 30 pixels high, in light goldenrod yellow.
banner_pixels() {
    convert "$1" -fill black +opaque '#FAFAD2' -fill white -opaque '#FAFAD2' -format '%[fx:round(mean*w*h)]' info:
}

shown=("not shown" "shown")
muted=("unmuted" "muted")
failures=0
fail() { printf 'FAIL: %s\n' "$*" >&2; failures=$((failures + 1)); }

# saved choice (- for a first start: no settings at all) | the input muted while the app runs, and saved after
cases=(
    "- 1"
    "0 0"
    "1 1"
)
for case in "${cases[@]}"; do
    read -r saved expected <<<"$case"
    home="$work/home-$saved"
    mkdir -p "$home"
    [ "$saved" = - ] || write_input_mute "$home" "$saved"
    name="saved choice $saved"
    [ "$saved" != - ] || name="first start"

    HOME="$home" XDG_CONFIG_HOME="$home/.config" "$standalone" >"$work/standalone.log" 2>&1 &
    app=$!
    pids+=("$app")
    painted=0
    until [ "$painted" = 1 ]; do
        if ! kill -0 "$app" 2>/dev/null; then
            cat "$work/standalone.log" >&2
            fail "$name: the Standalone ended before it showed its window"
            continue 2
        fi
        sleep 0.2
        geometry=$(window_geometry)
        [ -n "$geometry" ] || continue
        screenshot "$work/shot.png"
        read -r width _ x y <<<"$geometry"
        painted=$(window_painted "$work/shot.png" "$width" "$x" "$y")
    done
    # A second look, so that nothing of the first paint can still be on its way.
    screenshot "$work/shot.png"
    banner_shown=0
    [ "$(banner_pixels "$work/shot.png")" -lt $((width * 10)) ] || banner_shown=1
    echo "$name: the line about the muted input is ${shown[banner_shown]}"
    if [ "$banner_shown" != "$expected" ]; then
        kept_shot="${TMPDIR:-/tmp}/standalone-input-mute-${name// /-}.png"
        cp "$work/shot.png" "$kept_shot"
        fail "$name: the line is ${shown[banner_shown]}, the input should be ${muted[expected]} (screenshot: $kept_shot)"
    fi

    kill -INT "$app" 2>/dev/null || true
    status=0
    wait "$app" || status=$?
    [ "$status" -eq 0 ] || fail "$name: the Standalone quit with status $status"
    settings_file="$home/.config/Tolvane.settings"
    saved_after=$(sed -n 's/.*name="shouldMuteInput" val="\([^"]*\)".*/\1/p' "$settings_file" 2>/dev/null || true)
    echo "$name: the settings the app saved hold shouldMuteInput=${saved_after:-(none)}"
    [ "$saved_after" = "$expected" ] || fail "$name: saved shouldMuteInput=${saved_after:-(none)}, not $expected"
done

[ "$failures" -eq 0 ] || exit 1
