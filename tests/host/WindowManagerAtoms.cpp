// Makes the window manager's atoms on the display that DISPLAY names.
#include "host/WindowManagerAtoms.h"

#include <X11/Xlib.h>
#include <initializer_list>

namespace feedback::test
{
// Creates the atoms on a connection that stays open until the destructor, because an X server may
// reset and forget its atoms once its last client disconnects.
WindowManagerAtoms::WindowManagerAtoms() : display (XOpenDisplay (nullptr))
{
    if (display == nullptr)
        return;
    // False means create if missing; names that already exist keep their atoms.
    for (const auto* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING", "WM_CHANGE_STATE",
                              "WM_STATE", "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN" })
        XInternAtom (static_cast<Display*> (display), name, False);
    XSync (static_cast<Display*> (display), False);
}

WindowManagerAtoms::~WindowManagerAtoms()
{
    // Null when the display could not be opened, leaving nothing to close.
    if (display != nullptr)
        XCloseDisplay (static_cast<Display*> (display));
}
} // namespace feedback::test
