# Sourced by the Standalone's tests: HOME/.config/Tolvane.settings written as the Standalone saves it.
#   write_input_mute HOME MUTED
# holds only the input's mute as the user left it in the Audio/MIDI settings (1 muted, 0 unmuted).
#   write_jack_settings HOME INPUT_CLIENT OUTPUT_CLIENT [PLUGIN_STATE]
# as the Options dialog saves it after picking JACK with those clients as input and output (48 kHz, 128
# frames, one channel each way) and unmuting the input, and, if given, the plug-in's state in JUCE's base64
# as the Standalone keeps it.

# The file around the VALUE lines read from standard input.
write_settings_file() {
    local home=$1
    mkdir -p "$home/.config"
    {
        printf '<?xml version="1.0" encoding="UTF-8"?>\n\n<PROPERTIES>\n'
        cat
        printf '</PROPERTIES>\n'
    } >"$home/.config/Tolvane.settings"
}

input_mute_line() {
    printf '  <VALUE name="shouldMuteInput" val="%s"/>\n' "$1"
}

write_input_mute() {
    input_mute_line "$2" | write_settings_file "$1"
}

write_jack_settings() {
    local home=$1 input=$2 output=$3 plugin_state=${4:-}
    {
        input_mute_line 0
        [ -z "$plugin_state" ] || printf '  <VALUE name="filterState" val="%s"/>\n' "$plugin_state"
        printf '  <VALUE name="audioSetup">\n'
        printf '    <DEVICESETUP deviceType="JACK" audioOutputDeviceName="%s" audioInputDeviceName="%s"\n' \
            "$output" "$input"
        printf '                 audioDeviceRate="48000.0" audioDeviceBufferSize="128" audioDeviceInChans="1"\n'
        printf '                 audioDeviceOutChans="1"/>\n  </VALUE>\n'
    } | write_settings_file "$home"
}
