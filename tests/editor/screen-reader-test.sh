#!/usr/bin/env bash
# The editor as a screen reader meets it on a Linux desktop: on an X display and a D-Bus session of the test's
# own, with the accessibility bus (at-spi-bus-launcher) running, the real Standalone or a host test's editor
# is started and its AT-SPI tree walked with pyatspi (tests/editor/atspi_panel.py): every knob a slider named
# by its parameter with its value and the host's value text, the harmonic mode a radio group with its choices,
# the status text; Tab presses send focus events knob to knob. Then Orca itself runs with its debug log: a Tab
# into a knob and an arrow press must make it speak the knob's name and its new value. The Standalone also on a
# desktop at 200 % (192 dpi, Xft.dpi 192, GDK_SCALE=2), where it is drawn twice as large: the same tree and focus
# events, without Orca (which starts only once per user, and speaks what the tree gives it).
# Skipped (77) only where the accessibility bus cannot start.
#   screen-reader-test.sh standalone STANDALONE [PERCENT]   (the desktop's scale, 100 or 200)
#   screen-reader-test.sh hosted HOST_TESTS FORMAT       (FORMAT: VST3 or LV2, the bundles the host test knows)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
python=/usr/bin/python3   # Debian's, which has pyatspi; another python3 may come first on PATH
launcher=/usr/libexec/at-spi-bus-launcher

if [ "${1:-}" = --in-session ]; then
    shift
    kind=$1 program=$2 format=${3:-} percent=$4
    work=$WORK
    pids=()
    # Last started first; a process that outlives SIGTERM by 10 s (Orca can) gets SIGKILL.
    cleanup() {
        local i pid
        for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
            pid=${pids[i]}
            kill "$pid" 2>/dev/null || continue
            for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
            kill -KILL "$pid" 2>/dev/null || true
            wait "$pid" 2>/dev/null || true
        done
    }
    trap cleanup EXIT

    "$launcher" --launch-immediately >"$work/bus.log" 2>&1 &
    pids+=($!)
    for _ in $(seq 300); do
        dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress \
            >/dev/null 2>&1 && break
        kill -0 "${pids[0]}" 2>/dev/null || break
        sleep 0.1
    done
    if ! dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress \
        >/dev/null 2>&1; then
        cat "$work/bus.log" >&2
        echo "SKIP: the accessibility bus (at-spi-bus-launcher) does not start here"
        exit 77
    fi

    mkdir -p "$work/home"
    if [ "$kind" = standalone ]; then
        source "$here/../standalone/standalone-settings.sh"
        write_input_mute "$work/home" 1
        HOME=$work/home GDK_SCALE=$((percent / 100)) "$program" >"$work/app.log" 2>&1 &
    else
        HOME=$work/home TOLVANE_OPEN_EDITOR=$format "$program" --gtest_filter=HostedEditor.StaysOpen \
            >"$work/app.log" 2>&1 &
    fi
    pids+=($!)

    status=0
    echo "== the panel in the AT-SPI tree ($kind $format at $percent %)"
    "$python" "$here/atspi_panel.py" panel 180 || status=1
    if [ $status -eq 0 ]; then
        # The keyboard focus into the page, as a user clicks a quiet part of it (the panel's lower left).
        # GTK gives the extents in its own pixels, the screen's divided by its scale (GDK_SCALE).
        read -r x y width height < <("$python" "$here/atspi_panel.py" page 60)
        scale=$((percent / 100))
        echo "the page on the screen: ${width} x ${height} at ${x}, ${y}, in GTK's pixels at scale $scale"
        xdotool mousemove --sync $(((x + 12) * scale)) $(((y + height - 12) * scale))
        eval "$(xdotool getmouselocation --shell)"
        xdotool windowfocus --sync "$WINDOW"
        xdotool click 1
        echo "== focus events on Tab"
        "$python" "$here/atspi_panel.py" focus 90 || status=1
    fi
    if [ $status -eq 0 ] && [ "$kind" = standalone ] && [ "$percent" = 100 ]; then
        # Orca as a user runs it (once, in the Standalone: Orca refuses to start beside another Orca of the
        # same user, so the hosted editors' tests leave it out), with settings of its own (speech on, no sound device needed: what it would say
        # goes to the debug log).
        echo "== Orca"
        mkdir -p "$work/orca"
        orca --debug-file="$work/orca.log" -u "$work/orca" >"$work/orca.out" 2>&1 &
        pids+=($!)
        for _ in $(seq 600); do
            grep -q "SPEECH OUTPUT" "$work/orca.log" 2>/dev/null && break
            if grep -q "already running" "$work/orca.out"; then
                echo "FAIL: another Orca of this user runs; Orca starts only once per user"
                exit 1
            fi
            sleep 0.1
        done
        "$python" "$here/atspi_panel.py" orca 60 "$work/orca.log" || status=1
        [ $status -eq 0 ] || { echo "-- Orca's speech:"; grep "SPEECH OUTPUT" "$work/orca.log" | grep -v shift | tail -n 20 || true; }
    fi
    if [ $status -ne 0 ]; then
        echo "-- the program's output:"
        tail -n 40 "$work/app.log"
    fi
    exit $status
fi

kind=${1:?usage: $0 standalone STANDALONE | hosted HOST_TESTS FORMAT}
program=$(realpath "${2:?usage: $0 standalone STANDALONE | hosted HOST_TESTS FORMAT}")
format=${3:-} percent=100
if [ "$kind" = standalone ]; then
    format= percent=${3:-100}
    [ "$percent" = 100 ] || [ "$percent" = 200 ] || { echo "the desktop's scale is 100 or 200" >&2; exit 2; }
fi
for tool in "$python" "$launcher" dbus-run-session dbus-send xdotool Xvfb orca; do
    command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing (make setup installs it)" >&2; exit 1; }
done
"$python" -c 'import pyatspi' || { echo "FAIL: pyatspi is missing (python3-pyatspi)" >&2; exit 1; }

work=$(mktemp -d)
xvfb=
cleanup() {
    [ -z "$xvfb" ] || { kill "$xvfb" 2>/dev/null || true; wait "$xvfb" 2>/dev/null || true; }
    rm -rf "$work"
}
trap cleanup EXIT

# A display of the test's own, so no other test's window covers the editor or takes its keys; -noreset keeps
# the window manager atoms made below (window-manager-atoms.sh) alive for JUCE.
dpi=$((96 * percent / 100))
Xvfb -displayfd 3 -noreset -dpi "$dpi" -screen 0 2560x1600x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb=$!
until [ -s "$work/display" ]; do
    kill -0 "$xvfb" 2>/dev/null || { cat "$work/xvfb.log" >&2; echo "Xvfb did not start" >&2; exit 1; }
    sleep 0.1
done
export DISPLAY=:$(tr -d '\n' <"$work/display")
source "$here/window-manager-atoms.sh"
make_window_manager_atoms
echo "Xft.dpi: $dpi" | xrdb -merge

# No user's settings: GTK must not be told to leave the accessibility bridge out.
unset NO_AT_BRIDGE GTK_MODULES
WORK=$work dbus-run-session -- bash "$0" --in-session "$kind" "$program" "$format" "$percent"
