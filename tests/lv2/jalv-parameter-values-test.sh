#!/usr/bin/env bash
# The parameter values a plain LV2 host sees, with Debian's jalv (its GTK host with generic controls, which
# prints every message the plug-in sends it) on a JACK server of the test's own (dummy driver): right after
# insertion, after loading a factory preset, and after restoring a saved state. Each time the host must hear
# all eleven parameters with the plug-in's values. Needs a display (make test runs CTest under Xvfb).
#   jalv-parameter-values-test.sh LV2_FOLDER STATE_WRITER
set -euo pipefail

uri=https://kestrin.audio/plugins/tolvane
lv2_folder=${1:?usage: $0 LV2_FOLDER STATE_WRITER}
state_writer=${2:?usage: $0 LV2_FOLDER STATE_WRITER}
command -v jalv.gtk3 >/dev/null || { echo "jalv.gtk3 is missing: run make setup (jalv)" >&2; exit 1; }
source "$(dirname "$0")/../jack-server.sh"

work=$(mktemp -d)
trap 'end_tracked_processes; rm -rf "$work"' EXIT
export LV2_PATH=$lv2_folder
start_jack_server "$work/jackd.log" --no-realtime

failures=0
fail() { printf 'FAIL: %s\n' "$*" >&2; failures=$((failures + 1)); }

# The plug-in's parameters with the defaults it declares, "id value" per line, from its own TTL.
declared_defaults=$(awk '
    /^plug:/ { id = substr($1, 6) }
    /a lv2:Parameter/ { parameter = id }
    /lv2:default/ && parameter != "" { print parameter, $2 + 0; parameter = "" }' "$lv2_folder/Tolvane.lv2/dsp.ttl")
[ "$(wc -l <<<"$declared_defaults")" -eq 11 ] || fail "dsp.ttl declares $(wc -l <<<"$declared_defaults") parameters"

# The last value the host heard for each parameter, "id value" per line, from jalv's dump of the plug-in's
# patch:Set messages.
values_heard() {
    awk '
        /^## / { fromPlugin = ($0 ~ /Plugin => UI/) }
        fromPlugin && /patch:property/ { property = $2; sub(/.*:/, "", property); sub(/>$/, "", property) }
        fromPlugin && /patch:value/ && property != "" {
            value = $2; gsub(/"|\^\^.*/, "", value); heard[property] = value; property = ""
        }
        END { for (p in heard) print p, heard[p] }' "$1" | sort
}

# Runs jalv until it has heard all eleven parameters (or 90 s have passed), then ends it as a user would.
run_host() {
    local log=$1
    shift
    stdbuf -oL jalv.gtk3 --generic-ui --dump "$@" >"$log" 2>&1 &
    local pid=$!
    track_process "$pid"
    for _ in $(seq 900); do
        kill -0 "$pid" 2>/dev/null || break
        [ "$(values_heard "$log" | wc -l)" -ge 11 ] && break
        sleep 0.1
    done
    kill -INT "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
}

# expect_values CASE "id value" lines: every parameter heard, each within 0.001 (relative above 1).
expect_values() {
    local case_name=$1 expected=$2 log=$3
    local heard
    heard=$(values_heard "$log")
    local mismatches
    mismatches=$(join -a1 -e missing -o 0,1.2,2.2 <(sort <<<"$expected") <(printf '%s\n' "$heard") | awk '
        $3 == "missing" { print $1 ": not heard"; next }
        { scale = ($2 < 0 ? -$2 : $2); if (scale < 1) scale = 1
          difference = $3 - $2; if (difference < 0) difference = -difference
          if (difference > 0.001 * scale) print $1 ": heard " $3 ", the plug-in holds " $2 }')
    if [ -n "$mismatches" ]; then
        fail "$case_name: $(tr '\n' ';' <<<"$mismatches")"
        sed -n '1,200p' "$log" >&2
    else
        echo "$case_name: the host heard all $(wc -l <<<"$heard") parameters with the plug-in's values"
    fi
}

# Octave Squeal, the third factory program, as the plug-in's programs hold it.
octave_squeal="feedback_amount 0.7
sensitivity 0.75
attack 0.15
release 1
harmonic_mode 2
mix 0.45
output_gain 0
gate_threshold -35
stability 0.4
growl 0.45
wander 0.3"

# A saved state with three settings changed: the host must hear those and the eight left at their defaults
# alike, though the restore changes nothing in the plug-in for those eight.
saved_changes="mix 1
harmonic_mode 3
gate_threshold -50"
saved=$(awk 'NR == FNR { changed[$1] = $2; next } { print $1, ($1 in changed ? changed[$1] : $2) }' \
    <(printf '%s\n' "$saved_changes") <(printf '%s\n' "$declared_defaults"))
# shellcheck disable=SC2046
"$state_writer" lv2 "$work/saved-state" $(tr ' ' '=' <<<"$saved_changes")

run_host "$work/inserted.log" "$uri"
expect_values "after insertion" "$declared_defaults" "$work/inserted.log"

run_host "$work/preset.log" --preset "$uri:preset3" "$uri"
expect_values "after loading the preset Octave Squeal" "$octave_squeal" "$work/preset.log"

run_host "$work/restored.log" --load "$work/saved-state"
expect_values "after restoring a saved state" "$saved" "$work/restored.log"

[ "$failures" -eq 0 ] || exit 1
