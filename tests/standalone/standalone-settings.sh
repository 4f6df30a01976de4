# Sourced by the Standalone's tests.
#   write_jack_settings HOME INPUT_CLIENT OUTPUT_CLIENT [PLUGIN_STATE]
# writes HOME/.config/Tolvane.settings as the Standalone's Options dialog saves it after picking JACK with
# those clients as input and output (48 kHz, 128 frames, one channel each way), and, if given, the plug-in's
# state in JUCE's base64 as the Standalone keeps it. Nothing says whether the input is muted: as on a first
# start.
write_jack_settings() {
    local home=$1 input=$2 output=$3 plugin_state=${4:-}
    mkdir -p "$home/.config"
    {
        printf '<?xml version="1.0" encoding="UTF-8"?>\n\n<PROPERTIES>\n'
        [ -z "$plugin_state" ] || printf '  <VALUE name="filterState" val="%s"/>\n' "$plugin_state"
        printf '  <VALUE name="audioSetup">\n'
        printf '    <DEVICESETUP deviceType="JACK" audioOutputDeviceName="%s" audioInputDeviceName="%s"\n' \
            "$output" "$input"
        printf '                 audioDeviceRate="48000.0" audioDeviceBufferSize="128" audioDeviceInChans="1"\n'
        printf '                 audioDeviceOutChans="1"/>\n  </VALUE>\n</PROPERTIES>\n'
    } >"$home/.config/Tolvane.settings"
}
