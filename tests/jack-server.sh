# Sourced by the tests that run a JACK server of their own.
#   start_jack_server LOG [JACKD_OPTION...]   jackd with its dummy driver at 48 kHz and 128 frames a block
#                                             (or as many as jack_period says), as JACK_DEFAULT_SERVER
#   track_process PID [SIGNAL]                a process to end with the test, by SIGNAL (TERM if not given)
#   stop_process PID [SIGNAL]                 ends one now: SIGNAL, and KILL if it is still there after 10 s
#   end_tracked_processes                     ends them all on the test's exit, the last started first, so
#                                             every client has left before its server is asked to stop
# The server's name is the test's own, so no other test or user's session shares it, and no client starts a
# server behind the test's back. JACK keeps a machine-wide table of eight servers, and frees a server's entry
# only when it stops cleanly or when a server of the same name starts again: a fixed name per test (with a
# second and third for a copy of the test running beside it) lets a server that had to be killed be
# forgotten at the next run instead of filling the table for good.
export JACK_NO_START_SERVER=1
tracked_pids=()
tracked_signals=()
jack_server_pid=

track_process() {
    tracked_pids+=("$1")
    tracked_signals+=("${2:-TERM}")
}

stop_process() {
    local pid=$1 signal=${2:-TERM}
    kill -s "$signal" "$pid" 2>/dev/null || { wait "$pid" 2>/dev/null || true; return 0; }
    for _ in $(seq 100); do
        kill -0 "$pid" 2>/dev/null || { wait "$pid" 2>/dev/null || true; return 0; }
        sleep 0.1
    done
    echo "process $pid did not end within 10 s of SIG$signal: killed" >&2
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    # A server killed leaves its synchronisation files and socket behind, under its name.
    if [ "$pid" = "$jack_server_pid" ]; then
        rm -f "/dev/shm/jack_sem.$(id -u)_${JACK_DEFAULT_SERVER}_"* "/dev/shm/jack_${JACK_DEFAULT_SERVER}_"*
    fi
}

end_tracked_processes() {
    local i
    for ((i = ${#tracked_pids[@]} - 1; i >= 0; i--)); do
        stop_process "${tracked_pids[i]}" "${tracked_signals[i]}"
    done
    tracked_pids=()
    tracked_signals=()
}

start_jack_server() {
    local log=$1
    shift
    command -v jackd >/dev/null || { echo "jackd is missing: run make setup (jackd2)" >&2; return 1; }
    local slot test_name
    test_name=$(basename "$0" .sh)
    for slot in 1 2 3; do
        export JACK_DEFAULT_SERVER="tolvane-${test_name}-$slot"
        # A server of this name that answers belongs to a copy of this test running beside it.
        timeout 10 jack_lsp >/dev/null 2>&1 && continue
        # If the test itself is killed (a CTest timeout), the server ends with it rather than outliving it.
        setpriv --pdeathsig TERM jackd "$@" -d dummy -r 48000 -p "${jack_period:-128}" >"$log" 2>&1 &
        jack_server_pid=$!
        track_process "$jack_server_pid"
        # A minute: a machine busy with other builds can take seconds to start the server.
        # A server whose driver has stopped leaves jack_lsp waiting for ever: each try is bounded too.
        local deadline=$((SECONDS + 60))
        while [ "$SECONDS" -lt "$deadline" ]; do
            timeout 10 jack_lsp >/dev/null 2>&1 && return 0
            kill -0 "$jack_server_pid" 2>/dev/null || break
            sleep 0.1
        done
        # Two copies of the test can pick the same free name at once: the one that lost tries the next.
        if ! kill -0 "$jack_server_pid" 2>/dev/null && grep -q 'server already active' "$log"; then
            continue
        fi
        break
    done
    cat "$log" >&2
    echo "jackd did not start" >&2
    return 1
}
