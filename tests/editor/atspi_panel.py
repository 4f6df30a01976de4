#!/usr/bin/python3
"""The editor's panel as a screen reader finds it: the AT-SPI tree (through pyatspi, the library Orca uses)
walked from the desktop, on the accessibility bus of the test's own D-Bus session.

  atspi_panel.py panel TIMEOUT_S       every control named, with its role, value and value text
  atspi_panel.py focus TIMEOUT_S       Tab presses (xdotool) move the focus, as focus events, knob to knob
  atspi_panel.py page TIMEOUT_S        prints the page's x, y, width and height on the screen
  atspi_panel.py orca TIMEOUT_S LOG    Tab and Right with Orca running: its log must name a knob, then its value

Exits 0 when everything holds, 1 with the differences printed."""
import subprocess
import sys
import time

import pyatspi
from gi.repository import GLib

# The knobs by their parameters: name, the default value, the text the host shows for it, and the text one
# step up (what the Right arrow gives).
KNOBS = [
    ("Feedback Amount", 0.5, "0.50", "0.51"),
    ("Sensitivity", 0.6, "0.60", "0.61"),
    ("Attack", 0.4, "0.40 s", "0.41 s"),
    ("Release", 1.2, "1.20 s", "1.21 s"),
    ("Stability", 0.5, "0.50", "0.51"),
    ("Growl", 0.35, "0.35", "0.36"),
    ("Wander", 0.35, "0.35", "0.36"),
    ("Mix", 0.5, "0.50", "0.51"),
    ("Output Gain", 0.0, "0.0 dB", "0.1 dB"),
]
# The knobs the normal layout shows; the advanced switch adds the others.
NORMAL_KNOBS = {"Feedback Amount", "Growl", "Wander", "Attack", "Release", "Mix"}
ADVANCED_SWITCH = "Advanced controls"
# Tab's way through the normal layout's knobs: column by column, top to bottom in a column.
TAB_ORDER = ["Feedback Amount", "Growl", "Wander", "Attack", "Release", "Mix"]
HARMONIC_MODES = ["Natural", "Fundamental", "Octave", "Upper Harmonic"]
STATUS_TEXT = "Feedback idle"


def children(node):
    try:
        count = node.childCount
    except Exception:
        return []
    found = []
    for i in range(count):
        try:
            child = node.getChildAtIndex(i)
        except Exception:
            child = None
        if child is not None:
            found.append(child)
    return found


def walk(node, depth=0):
    """Every accessible under node, depth first (the page is small; the bound only guards a cycle)."""
    if depth > 60:
        return
    yield node
    for child in children(node):
        yield from walk(child, depth + 1)


def attributes(node):
    try:
        return dict(a.split(":", 1) for a in node.getAttributes() if ":" in a)
    except Exception:
        return {}


def value_text(node):
    """The value text as AT-SPI offers it: the Value interface's text where the library has it, else the
    attribute WebKit sets from aria-valuetext."""
    try:
        text = node.get_value_iface().get_text()
        if text:
            return text
    except Exception:
        pass
    return attributes(node).get("valuetext", "")


def role(node):
    try:
        return node.getRoleName()
    except Exception:
        return ""


def name(node):
    try:
        return node.name or ""
    except Exception:
        return ""


def everything():
    desktop = pyatspi.Registry.getDesktop(0)
    for application in children(desktop):
        yield from walk(application)


def panel_nodes():
    nodes = list(everything())
    sliders = {name(n): n for n in nodes if role(n) == "slider"}
    return nodes, sliders


def wait_for_panel(timeout, knobs=NORMAL_KNOBS):
    """The tree once those knobs are in it (the page needs seconds to load), or as it is at the timeout."""
    deadline = time.monotonic() + timeout
    while True:
        nodes, sliders = panel_nodes()
        if knobs <= set(sliders) or time.monotonic() > deadline:
            return nodes, sliders
        time.sleep(1)


def switch_to_advanced(nodes, timeout):
    """Turns the advanced switch on through AT-SPI's action, as a screen reader user does; the tree after."""
    switches = [n for n in nodes if name(n) == ADVANCED_SWITCH]
    if not switches:
        return None
    if not switches[0].getState().contains(pyatspi.STATE_CHECKED):
        action = switches[0].queryAction()
        action.doAction(0)
    return wait_for_panel(timeout, {knob for knob, *_ in KNOBS})


def check_panel(timeout):
    nodes, sliders = wait_for_panel(timeout)
    failures = []
    print("normal layout: %d knobs: %s" % (len(sliders), sorted(sliders)))
    if set(sliders) != NORMAL_KNOBS:
        failures.append("the normal layout shows the knobs %s, not %s" % (sorted(sliders), sorted(NORMAL_KNOBS)))
    advanced = switch_to_advanced(nodes, timeout)
    if advanced is None:
        failures.append("no switch named %r" % ADVANCED_SWITCH)
    else:
        nodes, sliders = advanced
    reachable = 0
    for knob, value, text, _ in KNOBS:
        node = sliders.get(knob)
        if node is None:
            failures.append("no slider named %r" % knob)
            continue
        reachable += 1
        current = node.queryValue().currentValue
        shown = value_text(node)
        print("slider %-16r value %-6g text %r" % (knob, current, shown))
        if abs(current - value) > 1e-4:
            failures.append("%s: value %g, the parameter's is %g" % (knob, current, value))
        if shown != text:
            failures.append("%s: value text %r, the host shows %r" % (knob, shown, text))

    groups = [n for n in nodes if name(n) == "Harmonic Mode"
              and (role(n) == "radio group" or attributes(n).get("xml-roles") == "radiogroup")]
    if not groups:
        failures.append("no radio group named 'Harmonic Mode'")
    else:
        reachable += 1
        choices = [n for n in walk(groups[0]) if role(n) == "radio button"]
        names = [name(n) for n in choices]
        checked = [name(n) for n in choices if n.getState().contains(pyatspi.STATE_CHECKED)]
        print("radio group 'Harmonic Mode' (%s): %s, checked %s" % (role(groups[0]), names, checked))
        if names != HARMONIC_MODES:
            failures.append("Harmonic Mode offers %s, the parameter %s" % (names, HARMONIC_MODES))
        if checked != [HARMONIC_MODES[0]]:
            failures.append("Harmonic Mode has %s checked, the parameter is at %r" % (checked, HARMONIC_MODES[0]))

    statuses = [n for n in nodes if attributes(n).get("xml-roles") == "status" or role(n) == "status bar"]
    status_texts = [" ".join(name(c) or texts(c) for c in [s]).strip() for s in statuses]
    print("status: %s" % status_texts)
    if STATUS_TEXT not in status_texts:
        failures.append("no status reading %r (found %s)" % (STATUS_TEXT, status_texts))

    print("controls reachable: %d of %d" % (reachable, len(KNOBS) + 1))
    if advanced is not None:
        advanced_switch = [n for n in nodes if name(n) == ADVANCED_SWITCH]
        if advanced_switch:
            advanced_switch[0].queryAction().doAction(0)   # back to the normal layout for what follows
    return failures


def texts(node):
    """The text inside node and its children, as a screen reader reads a live region."""
    parts = []
    for n in walk(node):
        try:
            t = n.queryText()
            parts.append(t.getText(0, t.characterCount))
        except Exception:
            pass
    return " ".join(p.replace("\ufffc", "").strip() for p in parts if p.strip())


def check_focus(timeout):
    """Tab into the panel and twice more: each press must send a focus event for the next knob."""
    nodes, sliders = wait_for_panel(timeout)
    if not sliders:
        return ["no slider to focus"]
    focused = []

    def on_focus(event):
        if event.detail1 and role(event.source) == "slider":
            focused.append(name(event.source))

    pyatspi.Registry.registerEventListener(on_focus, "object:state-changed:focused")
    presses = []

    def press():
        if len(presses) == 3 or len(focused) >= 3:
            return False
        presses.append(time.monotonic())
        subprocess.run(["xdotool", "key", "Tab"], check=True)
        return True

    def stop():
        pyatspi.Registry.stop()
        return False

    def poll():
        if len(focused) >= 3:
            pyatspi.Registry.stop()
            return False
        return True

    GLib.timeout_add(2000, press)
    GLib.timeout_add(200, poll)
    GLib.timeout_add(int(timeout * 1000), stop)
    pyatspi.Registry.start()
    print("focus events for sliders after %d Tab presses: %s" % (len(presses), focused))
    expected = TAB_ORDER
    if len(focused) < 3:
        return ["only %d focus events for knobs after %d Tab presses: %s" % (len(focused), len(presses), focused)]
    start = expected.index(focused[0]) if focused[0] in expected else -1
    if start < 0 or focused[:3] != expected[start:start + 3]:
        return ["Tab moved the focus %s, not knob to knob in panel order" % focused[:3]]
    return []


def print_page_extents(timeout):
    """The page's x, y, width and height on the screen, for a click into it."""
    nodes, _ = wait_for_panel(timeout)
    pages = [n for n in nodes if role(n) == "document web"]
    if not pages:
        print("FAIL: no web page in the tree", file=sys.stderr)
        sys.exit(1)
    extents = pages[0].queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    print(extents.x, extents.y, extents.width, extents.height)


def speech(log):
    """What Orca said so far, line by line, from its debug log."""
    try:
        with open(log, encoding="utf-8", errors="replace") as f:
            return [line.split("SPEECH OUTPUT:", 1)[1].strip() for line in f if "SPEECH OUTPUT:" in line]
    except FileNotFoundError:
        return []


def said(lines):
    """What Orca said, without its echo of the Shift presses below."""
    return [line for line in lines if "shift" not in line]


def wait_for_speech(condition, timeout):
    """Orca writes its debug log in blocks of 8 KB, so what it said may wait in its buffer: each second Shift
    is pressed (it moves nothing on the page; Orca logs every key) until the block holding it is written."""
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            return False
        subprocess.run(["xdotool", "key", "shift"], check=True)
        time.sleep(1)
    return True


def focused_knob(timeout):
    """The knob that has the focus, as AT-SPI says, once one has it."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        _, sliders = panel_nodes()
        for knob in KNOBS:
            node = sliders.get(knob[0])
            if node is not None and node.getState().contains(pyatspi.STATE_FOCUSED):
                return knob
        time.sleep(0.5)
    return None


def check_orca(log, timeout):
    """With Orca running: Tab to a knob, then the Right arrow; Orca must say the knob's name, then its new value."""
    before = len(speech(log))
    subprocess.run(["xdotool", "key", "Tab"], check=True)
    knob = focused_knob(timeout)
    if knob is None:
        return ["no knob has the focus after Tab"]
    name, _, _, stepped = knob
    if not wait_for_speech(lambda: any(name in line for line in speech(log)[before:]), timeout):
        return ["Orca did not name %s after Tab; it said %s" % (name, said(speech(log)[before:]))]
    print("after Tab Orca said: %s" % said(speech(log)[before:]))
    before = len(speech(log))
    subprocess.run(["xdotool", "key", "Right"], check=True)
    if not wait_for_speech(lambda: any(stepped in line for line in speech(log)[before:]), timeout):
        return ["Orca did not say %s's new value %r after Right; it said %s"
                % (name, stepped, said(speech(log)[before:]))]
    print("after Right Orca said: %s" % said(speech(log)[before:]))
    return []


def main():
    mode, timeout = sys.argv[1], float(sys.argv[2])
    if mode == "page":
        print_page_extents(timeout)
        return
    if mode == "orca":
        failures = check_orca(sys.argv[3], timeout)
    else:
        failures = check_panel(timeout) if mode == "panel" else check_focus(timeout)
    for failure in failures:
        print("FAIL: " + failure)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
