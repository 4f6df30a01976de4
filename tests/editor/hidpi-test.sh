#!/usr/bin/env bash
# The editor on a HiDPI desktop: the real Standalone on a 192-dpi screen (Xvfb -dpi 192, Xft.dpi 192 as a
# desktop at 200 % sets it) with GTK at scale 2 (GDK_SCALE=2, what GNOME's 200 % gives every GTK program) and
# at scale 1. JUCE's window keeps its size there, so the page must fill it exactly as it does on an ordinary
# 96-dpi screen: the editor in each window is compared, shrunk to a quarter, with the same Standalone's on a 96-dpi
# screen at scale 1, taken first. A page drawn twice too large (only its middle quarter showing) or cropped
# differs by far more than text drawn at another scale does. GTK takes only whole scales (GDK_SCALE=1.5 is
# read as 1), so 150 % is a 144-dpi screen at scale 1, as a desktop that scales by the font resolution sets it.
# Shots of each case are kept in HIDPI_SHOTS if that is set.
#   hidpi-test.sh STANDALONE
set -euo pipefail

standalone=$(realpath "${1:?usage: $0 STANDALONE}")
source "$(dirname "$0")/../standalone/standalone-settings.sh"
source "$(dirname "$0")/../standalone/standalone-window.sh"
# Largest root-mean-square difference (0 to 1) from the 96-dpi editor. Here the page comes out the same to
# the pixel; with JUCE's window unscaled the page drawn twice or four times too large differed by 0.07 to 0.09
# (the brushed metal looks much the same everywhere), so the bound leaves room for font rendering only.
limit=0.02

work=$(mktemp -d)
pids=()
stop_all() {
    local pid
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    pids=()
}
trap 'stop_all; rm -rf "$work"' EXIT

# Number of colours in a shot of the editor: a drawn panel has thousands, an empty editor one.
colours() {
    convert "$1" -format '%k' info:
}

# Starts the Standalone on a fresh display at DPI with the environment given, and leaves the editor's shot in
# OUT once the page is drawn and two shots 2 s apart agree (the page has settled).
shoot() {
    local out=$1 dpi=$2
    shift 2
    Xvfb -displayfd 3 -noreset -dpi "$dpi" -screen 0 2560x1600x24 -nolisten tcp 3>"$work/display" \
        >"$work/xvfb.log" 2>&1 &
    pids+=($!)
    rm -f "$work/display.ready"
    until [ -s "$work/display" ]; do
        kill -0 "${pids[0]}" 2>/dev/null || { cat "$work/xvfb.log" >&2; echo "Xvfb did not start" >&2; exit 1; }
        sleep 0.1
    done
    export DISPLAY=:$(tr -d '\n' <"$work/display")
    : >"$work/display"
    echo "Xft.dpi: $dpi" | xrdb -merge
    rm -rf "$work/home" && mkdir -p "$work/home"
    write_input_mute "$work/home" 1
    env HOME="$work/home" "$@" "$standalone" </dev/null >"$work/app.log" 2>&1 &
    pids+=($!)

    local geometry="" previous="" deadline=$((SECONDS + 180))
    while [ $SECONDS -lt $deadline ]; do
        sleep 2
        geometry=$(window_geometry)
        [ -n "$geometry" ] || continue
        read -r width height x y <<<"$geometry"
        # The editor: 900 x 406 logical pixels at the bottom of the window, inside its 1-pixel border, below
        # JUCE's title bar and its line about the muted input (all of it larger where JUCE itself scales).
        local editor_width=$((width - 2)) editor_height=$(((width - 2) * 406 / 900))
        import -window root -crop "${editor_width}x${editor_height}+$((x + 1))+$((y + height - 1 - editor_height))" \
            +repage "$work/now.png"
        if [ "$(colours "$work/now.png")" -gt 500 ] && [ -n "$previous" ] &&
            [ "$(compare -metric AE "$work/now.png" "$previous" null: 2>&1 || true)" = 0 ]; then
            cp "$work/now.png" "$out"
            stop_all
            return 0
        fi
        cp "$work/now.png" "$work/previous.png"
        previous=$work/previous.png
    done
    stop_all
    [ -f "$work/now.png" ] || { echo "FAIL: no window within 180 s ($*)" >&2; tail -n 20 "$work/app.log" >&2; return 1; }
    # Compared as it is: a page zoomed far beyond the window can show too few colours to count as drawn.
    echo "the editor did not settle within 180 s ($*)"
    cp "$work/now.png" "$out"
}

# Root-mean-square difference of two shots of the same size, each shrunk to a quarter, as 0 to 1.
difference() {
    local a=$1 b=$2
    if [ "$(identify -format '%wx%h' "$a")" != "$(identify -format '%wx%h' "$b")" ]; then
        echo 1
        return
    fi
    convert "$a" -resize 25% "$work/a.png"
    convert "$b" -resize 25% "$work/b.png"
    { compare -metric RMSE "$work/a.png" "$work/b.png" null: 2>&1 || true; } | sed -n 's/.*(\(.*\)).*/\1/p'
}

shoot "$work/reference.png" 96 GDK_SCALE=1
echo "96 dpi, scale 1: $(identify -format '%wx%h' "$work/reference.png"), $(colours "$work/reference.png") colours"

status=0
# label, screen dpi (and Xft.dpi), GTK scale
cases=("192dpi-scale2 192 2" "192dpi-scale1 192 1" "144dpi-scale1 144 1")
for case in "${cases[@]}"; do
    read -r label dpi scale <<<"$case"
    shoot "$work/case.png" "$dpi" GDK_SCALE="$scale" || { status=1; continue; }
    rms=$(difference "$work/reference.png" "$work/case.png")
    echo "$label: $(identify -format '%wx%h' "$work/case.png"), differs from 96 dpi by $rms (limit $limit)"
    [ -z "${HIDPI_SHOTS:-}" ] || { mkdir -p "$HIDPI_SHOTS"; cp "$work/case.png" "$HIDPI_SHOTS/$label.png"; }
    awk -v d="$rms" -v l="$limit" 'BEGIN { exit !(d <= l) }' ||
        { echo "FAIL: at $label the page does not fill the window as at 96 dpi"; status=1; }
done
[ -z "${HIDPI_SHOTS:-}" ] || cp "$work/reference.png" "$HIDPI_SHOTS/96dpi-scale1.png"
exit $status
