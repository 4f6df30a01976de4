#!/usr/bin/env bash
# The Standalone playing through JACK: a JACK server of the test's own (dummy driver, 48 kHz, 128 frames), the
# Standalone started on a fresh home folder whose settings pick JACK and unmute the input, as its user leaves
# them (its first start otherwise), and the test's own JACK clients playing a DI take into its input and
# recording its output. The recording must equal tolvane-render's output for the same take in blocks of 128,
# sample for sample. Needs a display (make test runs CTest under Xvfb).
#   jack-standalone-test.sh STANDALONE RENDERER JACK_DI_CLIENT TAKE_TOOL STATE_WRITER SECONDS [--no-xruns]
# The server runs as JACK runs by default, each cycle on time whether or not every client has finished, and
# JACK must report no xrun while the take plays (--no-xruns: a machine to itself, as for `make test-jack`); or
# in JACK's synchronous mode (-S), where a late cycle delays the next instead of losing audio, so that the
# recording can be compared on a machine busy with other work (the xruns are counted, and no client may keep
# the server waiting past its timeout).
set -euo pipefail

usage="usage: $0 STANDALONE RENDERER JACK_DI_CLIENT TAKE_TOOL STATE_WRITER SECONDS [--no-xruns]"
standalone=${1:?$usage} renderer=${2:?$usage} jack_client=${3:?$usage} take_tool=${4:?$usage}
state_writer=${5:?$usage} seconds=${6:?$usage} no_xruns=${7:-}
# The take is made in a folder of its own: the programs are found from there too.
standalone=$(realpath "$standalone") renderer=$(realpath "$renderer") jack_client=$(realpath "$jack_client")
take_tool=$(realpath "$take_tool") state_writer=$(realpath "$state_writer")
block=128
# The voice's slow random wander steps on with every block, silent or not, and the Standalone plays an
# unknown number of blocks before the take: with any wander its tone could not be rendered again. Without
# wander (both sides) nothing random reaches the sound.
settings=(wander=0)
render_settings=()
for setting in "${settings[@]}"; do render_settings+=(--set "$setting"); done
source "$(dirname "$0")/../jack-server.sh"
source "$(dirname "$0")/standalone-settings.sh"

work=$(mktemp -d)
trap 'end_tracked_processes; rm -rf "$work"' EXIT

# The take: the renderer's synthesized DI phrase (48 kHz), played over and over for the given seconds.
(cd "$work" && "$renderer" >/dev/null)
"$take_tool" make "$work/out/demo-di.wav" "$work/take.wav" 0 "$seconds"

# The DI client's exit status when the server stopped running its cycles while only the test's own clients
# were in its graph.
server_stalled=3

# One run of the take on a server of its own. Returns the DI client's status.
play_take() {
    # JACK picked in the Standalone's settings, the test's player as the input and its recorder as the output,
    # the input unmuted.
    rm -rf "$work/home"
    write_jack_settings "$work/home" tolvane-di tolvane-capture "$("$state_writer" base64 "${settings[@]}")"
    if [ "$no_xruns" = --no-xruns ]; then
        start_jack_server "$work/jackd.log" || return 1
    else
        # Without real-time scheduling too, which a machine running tests may not grant: timing cannot matter
        # here. A client starved of the CPU for seconds by other work must not be dropped by the server (its
        # default 5 s timeout without real-time scheduling was seen to run out on a loaded two-core machine): 60 s.
        start_jack_server "$work/jackd.log" --no-realtime --sync --timeout 60000 || return 1
    fi

    # The Standalone's first start with a web view takes seconds of CPU; the take starts once that has settled.
    "$jack_client" "$work/take.wav" "$work/captured.wav" 8 >"$work/client.log" 2>&1 &
    client_pid=$!
    track_process "$client_pid"
    while kill -0 "$client_pid" 2>/dev/null && ! grep -qx ready "$work/client.log"; do
        sleep 0.1
    done
    # Ended on SIGINT as by its user, the Standalone leaves the server's graph in order.
    if kill -0 "$client_pid" 2>/dev/null; then
        HOME="$work/home" "$standalone" >"$work/standalone.log" 2>&1 &
        track_process $! INT
    fi

    # The server's log lines from the take's start on are the ones that count for it.
    take_starts_at_line=
    while kill -0 "$client_pid" 2>/dev/null; do
        if [ -z "$take_starts_at_line" ] && grep -q '^playing' "$work/client.log"; then
            take_starts_at_line=$(($(wc -l <"$work/jackd.log") + 1))
        fi
        sleep 0.05
    done
    take_ends_at_line=$(wc -l <"$work/jackd.log")
    local status=0
    wait "$client_pid" || status=$?
    cat "$work/client.log"
    return "$status"
}

# jackd 1.9.21 in its synchronous mode was seen to stop running cycles with only the test's own two clients in
# its graph, before the Standalone had started (every later client's open failed: "Driver is not running").
# That is the server failing, not the Standalone: a fresh server is tried, twice at most, and said so. Once
# the Standalone's ports exist, a server that stops fails the test.
attempts=3
for attempt in $(seq "$attempts"); do
    client_status=0
    play_take || client_status=$?
    [ "$client_status" -eq "$server_stalled" ] && [ "$attempt" -lt "$attempts" ] || break
    echo "attempt $attempt: the JACK server stopped before the Standalone joined it; its log:" >&2
    cat "$work/jackd.log" >&2
    echo "trying again on a fresh server" >&2
    end_tracked_processes
done
if [ "$client_status" -ne 0 ]; then
    echo "--- Standalone ---" >&2 && { cat "$work/standalone.log" >&2 || true; }
    echo "--- jackd ---" >&2 && { cat "$work/jackd.log" >&2 || true; }
    exit 1
fi
grep -qx "server: 48000 Hz, $block frames a block" "$work/client.log" || { echo "the server runs otherwise" >&2; exit 1; }

failures=0
fail() { printf 'FAIL: %s\n' "$*" >&2; failures=$((failures + 1)); }

# Before the take the Standalone had played some whole blocks of silence. Silence leaves nothing behind in
# the plug-in but where its pitch analysis stands in its five-block schedule (an analysis starts every 556
# samples at 48 kHz, that is every fifth block of 128), so one of five renderings, started with 0 to 4 blocks
# of silence, is the one to equal.
matched=
for lead_blocks in 0 1 2 3 4; do
    lead=$((lead_blocks * block))
    "$take_tool" make "$work/out/demo-di.wav" "$work/lead.wav" "$lead" "$seconds"
    "$renderer" "$work/lead.wav" "$work/rendered.wav" --block "$block" "${render_settings[@]}" >/dev/null
    if comparison=$("$take_tool" compare "$work/captured.wav" "$work/rendered.wav" "$lead"); then
        matched=$lead_blocks
        echo "against tolvane-render --block $block after $lead_blocks blocks of silence: $comparison"
        break
    fi
    echo "against tolvane-render --block $block after $lead_blocks blocks of silence: $comparison"
done
[ -n "$matched" ] || fail "the Standalone's output through JACK equals no rendering of the take"

# A client "not finished" when its cycle ended (or, synchronously, when the server's timeout ran out); a
# cycle that ended late ("JackTimedDriver::Process XRun", the dummy driver's timer), which on a busy machine
# also happens with no client at all.
xruns_playing=$(sed -n 's/.*xruns while playing: \([0-9]*\).*/\1/p' "$work/client.log")
sed -n "${take_starts_at_line:-1},${take_ends_at_line}p" "$work/jackd.log" >"$work/jackd-during-take.log"
overruns=$(grep -c 'was not finished' "$work/jackd-during-take.log" || true)
late_cycles=$(grep -c 'JackTimedDriver::Process XRun' "$work/jackd-during-take.log" || true)
echo "xruns JACK reported while the take played: $xruns_playing (clients not finished: $overruns," \
    "cycles that ended late: $late_cycles)"
[ "$overruns" -eq 0 ] || fail "clients not finished: $(grep 'was not finished' "$work/jackd-during-take.log" | sort | uniq -c | tr '\n' ';')"
[ "$no_xruns" != --no-xruns ] || [ "$xruns_playing" -eq 0 ] || fail "$xruns_playing xruns while the take played"

[ "$failures" -eq 0 ] || exit 1
