#!/usr/bin/env bash
# JUCE's JACK support opens libjack at run time: the Standalone links no JACK library and starts, and keeps
# running, where none can be loaded, even with JACK picked in its settings and a JACK server running.
# Needs a display (make test runs CTest under Xvfb).
#   standalone-without-jack-test.sh STANDALONE NO_LIBJACK_SHIM
set -euo pipefail

standalone=${1:?usage: $0 STANDALONE NO_LIBJACK_SHIM}
shim=${2:?usage: $0 STANDALONE NO_LIBJACK_SHIM}

if readelf -d "$standalone" | grep -i 'NEEDED.*libjack'; then
    echo "FAIL: the Standalone links libjack, so it cannot start without JACK" >&2
    exit 1
fi

source "$(dirname "$0")/../jack-server.sh"
source "$(dirname "$0")/standalone-settings.sh"
work=$(mktemp -d)
trap 'end_tracked_processes; rm -rf "$work"' EXIT
start_jack_server "$work/jackd.log" --no-realtime

write_jack_settings "$work/home" system system

HOME="$work/home" LD_PRELOAD="$shim" "$standalone" >"$work/standalone.log" 2>&1 &
standalone_pid=$!
track_process "$standalone_pid"
sleep 10

if ! kill -0 "$standalone_pid" 2>/dev/null; then
    status=0
    wait "$standalone_pid" || status=$?
    echo "FAIL: without libjack the Standalone ended within 10 s (status $status)" >&2
    cat "$work/standalone.log" >&2
    exit 1
fi
if jack_lsp 2>/dev/null | grep -q '^Tolvane:'; then
    echo "FAIL: the Standalone reached JACK although libjack could not be loaded (the shim did not hold)" >&2
    exit 1
fi
echo "without libjack the Standalone links no JACK library and still runs after 10 s"
