# Sourced by the tests that open JUCE windows on an X server of their own.
#   make_window_manager_atoms
# JUCE looks up a window manager's atoms without creating them and then uses them on its windows, so on an X
# server where no window manager (nor any other client) made them, a borderless window dies of BadAtom. They
# are made as any window manager makes them (a property of that name set and removed again); the server must
# run with -noreset, so that they outlive xprop.
make_window_manager_atoms() {
    local atom
    for atom in WM_PROTOCOLS WM_TAKE_FOCUS WM_DELETE_WINDOW _NET_WM_PING WM_CHANGE_STATE WM_STATE \
        _NET_WM_WINDOW_TYPE _NET_WM_STATE _NET_WM_STATE_HIDDEN; do
        xprop -root -f "$atom" 8s -set "$atom" x
        xprop -root -remove "$atom"
    done
}
