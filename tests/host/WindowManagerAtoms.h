// The window manager's atoms on a bare X server, for JUCE's windows (kept apart: Xlib's macros clash with
// other headers).
#pragma once

namespace feedback::test
{
// JUCE looks up a window manager's atoms without creating them and then uses them on its windows, so on an X
// server where no window manager made them (a bare Xvfb) a borderless window dies of BadAtom. They are made
// here as a window manager makes them, on a connection held open meanwhile.
class WindowManagerAtoms
{
public:
    WindowManagerAtoms();
    ~WindowManagerAtoms();
    WindowManagerAtoms (const WindowManagerAtoms&) = delete;
    WindowManagerAtoms& operator= (const WindowManagerAtoms&) = delete;

    bool made() const
    {
        return display != nullptr;
    }

private:
    void* display;
};
} // namespace feedback::test
