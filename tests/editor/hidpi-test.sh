#!/usr/bin/env bash
# The Standalone on HiDPI desktops, against the same Standalone on a 96-dpi screen at scale 1 (shot first).
# GNOME at 200 % tells programs its scale through an XSETTINGS manager (here Debian's xsettingsd publishing
# Gdk/WindowScalingFactor 2, Gdk/UnscaledDPI 98304 and Xft/DPI 196608) and the Xft.dpi resource (192), and
# GDK_SCALE=2 is what GTK programs get there; a desktop that scales by the font resolution asks for 150 % with
# Xft/DPI 147456 and Xft.dpi 144 (GTK's window scale is a whole number, so it stays 1); Xfce may scale windows
# by 2 and leave the font resolution at 96 dpi. Each on a screen of that dpi, with and without the XSETTINGS
# manager; and with a size chosen on the panel (kept in the settings file), which multiplies the desktop's. In
# each case:
# - the panel is 900 x 406 device pixels times the scale (the desktop's times the chosen size), and the window
#   around it (its border, JUCE's title strip and the line about the muted input) grows by the desktop's;
# - the whole panel shows: shrunk to the same size, it matches the 96-dpi panel (a page laid out at the wrong
#   zoom, cropped to a part of itself or drawn at its 96-dpi size in a corner, differs by far more);
# - it is drawn at that scale, not enlarged from a 96-dpi picture: shrunk to 900 x 406 and enlarged again it
#   loses clearly more detail than the 96-dpi shot enlarged to the same size loses (shot-measures.sh).
# Shots of each case are kept in HIDPI_SHOTS if that is set.
#   hidpi-test.sh STANDALONE
set -euo pipefail

standalone=$(realpath "${1:?usage: $0 STANDALONE}")
source "$(dirname "$0")/../standalone/standalone-settings.sh"
source "$(dirname "$0")/../standalone/standalone-window.sh"
source "$(dirname "$0")/shot-measures.sh"

work=$(mktemp -d)
pids=()
stop_all() {
    local pid
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    pids=()
}
trap 'stop_all; rm -rf "$work"' EXIT

# Starts an X server at DPI, with an XSETTINGS manager publishing WINDOW_SCALE and XFT_DPI unless they are "-",
# and the Standalone on it with the editor's size CHOSEN (percent) in its settings file and the environment
# given; leaves in OUT the editor, EDITOR_WIDTH x EDITOR_HEIGHT device pixels at the bottom of the window inside
# its border, once the page is drawn and two shots 2 s apart agree (the page has settled), and the window's size
# in OUT.window.
shoot() {
    local out=$1 dpi=$2 window_scale=$3 xft_dpi=$4 chosen=$5 editor_width=$6 editor_height=$7
    shift 7
    Xvfb -displayfd 3 -noreset -dpi "$dpi" -screen 0 3840x2160x24 -nolisten tcp 3>"$work/display" \
        >"$work/xvfb.log" 2>&1 &
    pids+=($!)
    until [ -s "$work/display" ]; do
        kill -0 "${pids[0]}" 2>/dev/null || { cat "$work/xvfb.log" >&2; echo "Xvfb did not start" >&2; exit 1; }
        sleep 0.1
    done
    export DISPLAY=:$(tr -d '\n' <"$work/display")
    : >"$work/display"
    echo "Xft.dpi: $dpi" | xrdb -merge
    if [ "$window_scale" != - ]; then
        printf 'Gdk/WindowScalingFactor %s\nGdk/UnscaledDPI %s\nXft/DPI %s\n' "$window_scale" \
            $((xft_dpi / window_scale)) "$xft_dpi" >"$work/xsettingsd.conf"
        xsettingsd -c "$work/xsettingsd.conf" >"$work/xsettingsd.log" 2>&1 &
        pids+=($!)
        local waited=0
        until grep -q 'Took ownership of selection' "$work/xsettingsd.log"; do
            waited=$((waited + 1))
            [ $waited -lt 100 ] || { cat "$work/xsettingsd.log" >&2; echo "FAIL: xsettingsd did not start" >&2; exit 1; }
            sleep 0.1
        done
    fi
    rm -rf "$work/home" && mkdir -p "$work/home"
    write_input_mute "$work/home" 1
    mkdir -p "$work/home/.config/Tolvane"
    printf '<?xml version="1.0" encoding="UTF-8"?>\n<PROPERTIES>\n  <VALUE name="editorSize" val="%s"/>\n</PROPERTIES>\n' \
        "$chosen" >"$work/home/.config/Tolvane/Editor.settings"
    env -u XDG_CONFIG_HOME HOME="$work/home" "$@" "$standalone" </dev/null >"$work/app.log" 2>&1 &
    pids+=($!)

    local geometry="" previous="" deadline=$((SECONDS + 180)) width height x y border
    while [ $SECONDS -lt $deadline ]; do
        sleep 2
        geometry=$(window_geometry)
        [ -n "$geometry" ] || continue
        read -r width height x y <<<"$geometry"
        border=$(((width - editor_width) / 2))
        [ "$border" -ge 0 ] || border=0
        import -window root -crop "${editor_width}x${editor_height}+$((x + border))+$((y + height - border - editor_height))" \
            +repage "$work/now.png"
        if [ "$(colours "$work/now.png")" -gt 500 ] && [ -n "$previous" ] &&
            [ "$(compare -metric AE "$work/now.png" "$previous" null: 2>&1 || true)" = 0 ]; then
            break
        fi
        cp "$work/now.png" "$work/previous.png"
        previous=$work/previous.png
    done
    stop_all
    [ -f "$work/now.png" ] || { echo "FAIL: no window within 180 s ($*)" >&2; tail -n 20 "$work/app.log" >&2; return 1; }
    [ $SECONDS -lt $deadline ] || echo "the editor did not settle within 180 s ($*)"
    cp "$work/now.png" "$out"
    echo "$width $height" >"$out.window"
    rm -f "$work/now.png" "$work/previous.png"
}

shoot "$work/reference.png" 96 - - 100 900 406 GDK_SCALE=1
read -r reference_width reference_height <"$work/reference.png.window"
echo "96 dpi, scale 1: window ${reference_width}x${reference_height}, $(colours "$work/reference.png") colours"

status=0
# label, screen dpi (and Xft.dpi), XSETTINGS window scale and Xft/DPI ("-" for no XSETTINGS manager), GTK scale
# (GDK_SCALE), the size chosen on the panel, the desktop's scale the Standalone must take (all in percent)
cases=(
    "gnome-200% 192 2 196608 2 100 200"
    "window-scale-2-at-96dpi 96 2 98304 2 100 200"
    "192dpi-scale2 192 - - 2 100 200"
    "192dpi-scale1 192 - - 1 100 200"
    "font-resolution-150% 144 1 147456 1 100 150"
    "144dpi-scale1 144 - - 1 100 150"
    "96dpi-200%-chosen 96 - - 1 200 100"
    "gnome-200%-150%-chosen 192 2 196608 2 150 200"
)
for case in "${cases[@]}"; do
    read -r label dpi window_scale xft_dpi gdk_scale chosen desktop <<<"$case"
    percent=$((desktop * chosen / 100))
    width=$((900 * percent / 100)) height=$((406 * percent / 100))
    shoot "$work/case.png" "$dpi" "$window_scale" "$xft_dpi" "$chosen" "$width" "$height" GDK_SCALE="$gdk_scale" ||
        { status=1; continue; }
    read -r window_width window_height <"$work/case.png.window"
    [ -z "${HIDPI_SHOTS:-}" ] || { mkdir -p "$HIDPI_SHOTS"; cp "$work/case.png" "$HIDPI_SHOTS/$label.png"; }

    # The window around the panel, scaled alike: within a device pixel or two of rounding.
    frame_width=$((window_width - width)) frame_height=$((window_height - height))
    want_frame_width=$(((reference_width - 900) * desktop / 100))
    want_frame_height=$(((reference_height - 406) * desktop / 100))
    echo "$label: window ${window_width}x${window_height} (frame ${frame_width} x ${frame_height}, wanted" \
        "${want_frame_width} x ${want_frame_height}), panel ${width}x${height}"
    if [ $((frame_width - want_frame_width)) -lt -2 ] || [ $((frame_width - want_frame_width)) -gt 2 ] ||
        [ $((frame_height - want_frame_height)) -lt -2 ] || [ $((frame_height - want_frame_height)) -gt 2 ]; then
        echo "FAIL: at $label the window is not the 96-dpi one at ${desktop} % around a panel at ${percent} %"
        status=1
        continue
    fi

    check_scaled_shot "$label" "$work/reference.png" "$work/case.png" "$percent" || status=1
done
[ -z "${HIDPI_SHOTS:-}" ] || cp "$work/reference.png" "$HIDPI_SHOTS/96dpi-scale1.png"
exit $status
