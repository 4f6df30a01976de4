# Sourced by the tests that look at the Standalone's window on their own X display.
#   window_geometry
# prints "WIDTH HEIGHT X Y" of the app's window once it is shown (its web view's helper makes a hidden one
# too), nothing before.
window_geometry() {
    local id geometry
    for id in $(xwininfo -root -children 2>/dev/null | sed -n 's/^ *\(0x[0-9a-f]*\) "Tolvane": .*/\1/p'); do
        geometry=$(xwininfo -id "$id" 2>/dev/null | awk '
            /Absolute upper-left X:/ { x = $NF } /Absolute upper-left Y:/ { y = $NF }
            /Width:/ { w = $NF } /Height:/ { h = $NF } /Map State: IsViewable/ { shown = 1 }
            END { if (shown) print w, h, x, y }')
        [ -z "$geometry" ] || { echo "$geometry"; return; }
    done
}
