#!/usr/bin/env bash
# What a plain LV2 host sees of the built bundle, through lilv's own command-line tools (lilv-utils):
# lv2ls finds the plug-in on LV2_PATH, lv2info reads its TTL (one mono input, one mono output, the
# five factory programs as presets, the features the module needs).
#   lilv-tools-test.sh LV2_FOLDER
set -euo pipefail

uri=https://kestrin.audio/plugins/tolvane
export LV2_PATH=${1:?usage: $0 LV2_FOLDER}
failures=0
fail() { printf 'FAIL: %s\n' "$*" >&2; failures=$((failures + 1)); }

command -v lv2ls >/dev/null || { echo "lv2ls is missing: run make setup (lilv-utils)" >&2; exit 1; }

lv2ls | grep -qxF "$uri" || fail "lv2ls does not list $uri (it lists: $(lv2ls | tr '\n' ' '))"

info=$(lv2info "$uri") || { fail "lv2info cannot read $uri"; exit 1; }

expect_line() {
    grep -qE "$1" <<<"$info" || fail "lv2info shows no line matching '$1'"
}
expect_line $'^\tName: +Tolvane$'
expect_line $'^\tAuthor: +KESTRIN$'
expect_line $'^\tAuthor Homepage: +https://kestrin.audio/?$'
expect_line $'^\tAuthor Email: +mailto:support@kestrin.audio$'
for program in "Natural Sustain" "Classic Rock Feedback" "Octave Squeal" "Harmonic Chaos" "Ambient Drone"; do
    expect_line $'^\t +'"$program"'$'
done

# One record per port; count the audio ports by direction.
ports=$(awk -v RS='\n\tPort ' 'NR > 1 {
        direction = ($0 ~ /lv2core#InputPort/) ? "in" : "out"
        kind = ($0 ~ /lv2core#AudioPort/) ? "audio" : ($0 ~ /lv2core#ControlPort/) ? "control" : "other"
        print direction, kind
    }' <<<"$info")
audio_in=$(grep -c '^in audio$' <<<"$ports" || true)
audio_out=$(grep -c '^out audio$' <<<"$ports" || true)
[ "$audio_in" -eq 1 ] || fail "expected 1 audio input port, lv2info shows $audio_in"
[ "$audio_out" -eq 1 ] || fail "expected 1 audio output port, lv2info shows $audio_out"

if [ "$failures" -ne 0 ]; then
    printf '%s\n' "$info" >&2
    exit 1
fi
echo "lv2ls and lv2info see $uri: 1 audio in, 1 audio out, 5 presets"
