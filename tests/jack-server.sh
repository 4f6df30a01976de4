# Sourced by the tests that run a JACK server of their own.
#   start_jack_server LOG [JACKD_OPTION...]   jackd with its dummy driver at 48 kHz and 128 frames a block
#                                             (or as many as jack_period says)
#   track_process PID                         a process to end with the test
#   end_tracked_processes                     ends them (the server too), on the test's exit
# The server's name (JACK_DEFAULT_SERVER) is the test's own, so no other test or user's session shares it,
# and no client starts a server behind the test's back.
export JACK_DEFAULT_SERVER=tolvane-test-$$
export JACK_NO_START_SERVER=1
tracked_pids=()

track_process() {
    tracked_pids+=("$1")
}

end_tracked_processes() {
    local pid
    for pid in "${tracked_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${tracked_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
}

start_jack_server() {
    local log=$1
    shift
    command -v jackd >/dev/null || { echo "jackd is missing: run make setup (jackd2)" >&2; return 1; }
    jackd "$@" -d dummy -r 48000 -p "${jack_period:-128}" >"$log" 2>&1 &
    track_process $!
    # A minute: a machine busy with other builds can take seconds to start the server.
    # A server whose driver has stopped leaves jack_lsp waiting for ever: each try is bounded too.
    local deadline=$((SECONDS + 60))
    while [ "$SECONDS" -lt "$deadline" ]; do
        timeout 10 jack_lsp >/dev/null 2>&1 && return 0
        kill -0 "${tracked_pids[-1]}" 2>/dev/null || break
        sleep 0.1
    done
    cat "$log" >&2
    echo "jackd did not start" >&2
    return 1
}
