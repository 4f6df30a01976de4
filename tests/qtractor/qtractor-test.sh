#!/usr/bin/env bash
# Qtractor (Debian's 0.9.31) as a real host of each plug-in format: on a JACK server of the test's own (dummy
# driver), Qtractor opens a session made here, with Tolvane on a mono audio track whose input is monitored
# through the track's plug-ins, from a bus "DI" to a bus "Out". The test's own JACK clients play a DI take into
# DI/in_1 and record Out/out_1; the recording must equal tolvane-render's output for the same take, sample for
# sample. Once per format, each with a server and a Qtractor of its own: CLAP, LV2 and VST3, the VST3 only
# where Qtractor was built with VST3 support (Debian's 0.9.31 was not: the VST3 SDK is not in Debian). Needs a
# display (make test-qtractor runs it under Xvfb).
#   qtractor-test.sh ARTEFACTS RENDERER JACK_DI_CLIENT TAKE_TOOL STATE_WRITER NO_ALSA_SEQUENCER SECONDS [FORMAT...]
# ARTEFACTS is the build's Tolvane_artefacts/<config> folder; NO_ALSA_SEQUENCER the shim preloaded into
# Qtractor where the kernel has no ALSA sequencer.
set -euo pipefail

usage="usage: $0 ARTEFACTS RENDERER JACK_DI_CLIENT TAKE_TOOL STATE_WRITER NO_ALSA_SEQUENCER SECONDS [CLAP|VST3|LV2...]"
artefacts=${1:?$usage} renderer=${2:?$usage} jack_client=${3:?$usage} take_tool=${4:?$usage}
state_writer=${5:?$usage} no_alsa_sequencer=${6:?$usage} seconds=${7:?$usage}
shift 7
formats=("$@")
[ ${#formats[@]} -gt 0 ] || formats=(CLAP LV2 VST3)
artefacts=$(realpath "$artefacts") renderer=$(realpath "$renderer") jack_client=$(realpath "$jack_client")
take_tool=$(realpath "$take_tool") state_writer=$(realpath "$state_writer")
no_alsa_sequencer=$(realpath "$no_alsa_sequencer")
command -v qtractor >/dev/null || { echo "qtractor is missing: run make setup" >&2; exit 1; }
[ -n "${DISPLAY:-}" ] || { echo "no display: run the test under Xvfb (make test-qtractor)" >&2; exit 1; }

# Qtractor prepares a plug-in for blocks of up to max(1024, twice the server's) samples and then plays the
# server's blocks; the renderer prepares for the blocks it plays. The pitch analysis spreads its work over the
# blocks of one 11.6 ms hop, by the prepared size, so at 128 frames the two would analyse on different
# schedules; from one hop up the whole analysis runs in one block either way. The server runs blocks of 1024
# frames (21 ms at 48 kHz), and so does the renderer.
jack_period=1024
block=$jack_period
uri=https://kestrin.audio/plugins/tolvane
# The voice's slow random wander steps on with every block, silent or not, and Qtractor plays an unknown
# number of blocks before the take: without wander (both sides) nothing random reaches the sound.
settings=(wander=0)
render_settings=()
for setting in "${settings[@]}"; do render_settings+=(--set "$setting"); done
source "$(dirname "$0")/../jack-server.sh"

work=$(mktemp -d)
trap 'end_tracked_processes; rm -rf "$work"' EXIT

# The take: the renderer's synthesized DI phrase (48 kHz), played over and over for the given seconds, and the
# renderer's output for it.
# The take lasts whole blocks: the renderer's last block would otherwise be a shorter one than Qtractor's.
frames=$((seconds * 48000 / block * block))
(cd "$work" && "$renderer" >/dev/null)
"$take_tool" make "$work/out/demo-di.wav" "$work/take.wav" 0 "$(awk "BEGIN { printf \"%.9f\", ($frames + 0.5) / 48000 }")"
"$renderer" "$work/take.wav" "$work/rendered.wav" --block "$block" "${render_settings[@]}" >/dev/null

# Where the kernel has no ALSA sequencer, Qtractor's MIDI engine (and with it the session) would not start.
preload=
[ -c /dev/snd/seq ] || preload=$no_alsa_sequencer

# The session file: the two mono buses, not connected anywhere by Qtractor, and the track with Tolvane, its
# state holding the settings. Arguments: format, the plug-in's file (an LV2's URI), the state's config item.
write_session() {
    local format=$1 filename=$2 config=$3
    cat <<SESSION
<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE qtractorSession>
<session name="tolvane-$format" version="qtractor 0.9.31">
 <properties>
  <directory>$work/$format</directory>
  <sample-rate>48000</sample-rate>
 </properties>
 <devices>
  <audio-engine>
   <audio-bus name="DI" mode="input">
    <monitor>0</monitor>
    <channels>1</channels>
    <auto-connect>0</auto-connect>
   </audio-bus>
   <audio-bus name="Out" mode="output">
    <monitor>0</monitor>
    <channels>1</channels>
    <auto-connect>0</auto-connect>
   </audio-bus>
  </audio-engine>
 </devices>
 <tracks>
  <track name="Guitar" type="audio">
   <properties>
    <input-bus>DI</input-bus>
    <output-bus>Out</output-bus>
   </properties>
   <state>
    <mute>0</mute>
    <solo>0</solo>
    <record>0</record>
    <monitor>1</monitor>
    <gain>1</gain>
    <panning>0</panning>
   </state>
   <plugins>
    <plugin type="$format">
     <filename>$filename</filename>
     <index>0</index>
     <label>Tolvane</label>
     <activated>1</activated>
     <configs>
      $config
     </configs>
    </plugin>
   </plugins>
  </track>
 </tracks>
</session>
SESSION
}

failures=0
fail() { printf 'FAIL: %s\n' "$*" >&2; failures=$((failures + 1)); }

for format in "${formats[@]}"; do
    # Qtractor keeps a VST3's and a CLAP's state as one config item, "state"; an LV2's as the properties the
    # plug-in stored (JUCE's LV2 client stores the state as one string).
    case "$format" in
        CLAP)
            filename=$artefacts/CLAP/Tolvane.clap
            config="<config key=\"state\">$("$state_writer" qtractor "${settings[@]}")</config>" ;;
        VST3)
            filename=$artefacts/VST3/Tolvane.vst3/Contents/x86_64-linux/Tolvane.so
            config="<config key=\"state\">$("$state_writer" qtractor "${settings[@]}")</config>" ;;
        LV2)
            filename=$uri
            config="<config key=\"$uri:StateString\">$("$state_writer" base64 "${settings[@]}")</config>" ;;
        *) echo "$usage" >&2; exit 2 ;;
    esac
    [ "$format" = LV2 ] || [ -f "$filename" ] || { fail "$format: no $filename (build the format first)"; continue; }
    if [ "$format" = VST3 ] && grep -q 'VST3 Plug-in support disabled' "$(command -v qtractor)"; then
        echo "VST3: skipped, this Qtractor is built without VST3 support"
        continue
    fi

    dir=$work/$format
    mkdir -p "$dir"
    # Without real-time scheduling and in JACK's synchronous mode, where a late cycle delays the next instead
    # of losing audio: a busy machine cannot change the recording. A client starved for seconds is given 60.
    start_jack_server "$dir/jackd.log" --no-realtime --sync --timeout 60000
    server_pid=$jack_server_pid
    write_session "$format" "$filename" "$config" >"$dir/tolvane.qts"
    # Qtractor's settings on a fresh home folder: its messages written to a file (where the test sees the
    # session open) and not taken from its standard output.
    mkdir -p "$dir/home/.config/rncbc.org"
    printf '[Options]\nLogging\\MessagesLog=true\nLogging\\MessagesLogPath=%s\nDisplay\\StdoutCapture=false\n' \
        "$dir/messages.log" >"$dir/home/.config/rncbc.org/Qtractor.conf"

    HOME="$dir/home" XDG_CONFIG_HOME="$dir/home/.config" LV2_PATH="$artefacts/LV2" LD_PRELOAD="$preload" \
        qtractor "$dir/tolvane.qts" >"$dir/qtractor.log" 2>&1 &
    qtractor_pid=$!
    track_process "$qtractor_pid"
    # The session is open, its track and plug-in with it, once Qtractor says so (seconds on a busy machine).
    started=$SECONDS
    for _ in $(seq 1200); do
        grep -q 'Open session' "$dir/messages.log" 2>/dev/null && break
        kill -0 "$qtractor_pid" 2>/dev/null || break
        sleep 0.1
    done
    if ! grep -q 'Open session' "$dir/messages.log" 2>/dev/null || grep -q 'plugin not found' "$dir"/*.log; then
        fail "$format: Qtractor did not open the session with the plug-in"
        echo "--- Qtractor ---" >&2 && cat "$dir/qtractor.log" "$dir/messages.log" >&2 2>/dev/null || true
        stop_process "$qtractor_pid" && stop_process "$server_pid"
        continue
    fi

    echo "$format: Qtractor opened the session in $((SECONDS - started)) s"
    "$jack_client" "$work/take.wav" "$dir/captured.wav" 2 Qtractor:DI/in_1 Qtractor:Out/out_1 \
        >"$dir/client.log" 2>&1 &
    client_pid=$!
    track_process "$client_pid"

    client_status=0
    wait "$client_pid" || client_status=$?
    cat "$dir/client.log"
    if [ "$client_status" -ne 0 ]; then
        fail "$format: the take did not play through Qtractor"
        echo "--- Qtractor ---" >&2 && cat "$dir/qtractor.log" >&2
        stop_process "$qtractor_pid" && stop_process "$server_pid"
        continue
    fi
    grep -qx "server: 48000 Hz, $block frames a block" "$dir/client.log" || fail "$format: the server runs otherwise"

    # Silence before the take leaves nothing behind: with blocks longer than the analysis' hop, every block
    # starts and ends one analysis, so the recording is the rendering's from its first sample.
    if comparison=$("$take_tool" compare "$dir/captured.wav" "$work/rendered.wav" 0); then
        echo "$format in Qtractor against tolvane-render --block $block: $comparison"
    else
        echo "$format in Qtractor against tolvane-render --block $block: $comparison"
        fail "$format: the output through Qtractor is not the renderer's"
        echo "--- Qtractor ---" >&2 && cat "$dir/qtractor.log" >&2
    fi
    # Qtractor may ask whether to save a session it thinks changed (with the CLAP it does: the plug-in tells the
    # host the values its restored state set), and then only the KILL after 10 s ends it.
    stop_process "$qtractor_pid"
    stop_process "$server_pid"
done

[ "$failures" -eq 0 ] || exit 1
