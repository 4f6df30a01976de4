#!/usr/bin/env bash
# Chooses the editor's next size on the panel as a player does by keyboard, in an editor already drawn on the
# display: a click on the version button (top right) opens the about box, Tab twice goes to the editor's size,
# the Right arrow chooses the next size, Escape closes the box. The pointer then leaves for the screen's far
# corner, where it shows no tooltip over an editor shot later.
#   choose-size-on-panel.sh PANEL_X PANEL_Y SCALE    (the panel's top left on the screen; its scale, 1 or 2)
set -euo pipefail
x=${1:?usage: $0 PANEL_X PANEL_Y SCALE} y=${2:?} scale=${3:?}
# The version button's middle, in the panel's CSS pixels.
xdotool mousemove --sync $((x + 862 * scale)) $((y + 36 * scale))
eval "$(xdotool getmouselocation --shell)"
xdotool windowfocus --sync "$WINDOW"
xdotool click 1
sleep 2
xdotool key --delay 300 Tab Tab Right
sleep 1
xdotool key Escape
read -r screen_width screen_height < <(xdotool getdisplaygeometry)
xdotool mousemove --sync $((screen_width - 1)) $((screen_height - 1))
