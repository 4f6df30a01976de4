#!/usr/bin/env bash
# Each plug-in format's editor at its host's scale, on a display of its own (3840 x 2160, room for the editor at
# 300 %): a VST3 given a content scale factor of 2 or 1.5 and an LV2 given ui:scaleFactor 2 or 1.5 by the host
# tests' JUCE hosting, a CLAP given set_scale (2) or (1.5) by the bare CLAP host; each set before the editor is
# shown and once its page is drawn at 100 %, and at 2 with 150 % chosen on the panel, kept from before it opened
# and chosen by keyboard while it is open (choose-size-on-panel.sh). The host tests check the
# editor's size (900 x 406 times the host's scale times the chosen size, which the host resizes to when the
# plug-in asks) and shoot each editor; here each shot must be the 100 % one drawn at its scale, the whole panel
# and crisp (shot-measures.sh). Shots are kept in HOST_SCALE_SHOTS if that is set.
#   host-scale-test.sh HOST_TESTS CLAP_EDITOR_TESTS
set -euo pipefail

if [ "${1:-}" = --on-display ]; then
    source "$(dirname "$0")/window-manager-atoms.sh"
    make_window_manager_atoms
    status=0
    TOLVANE_SCALE_SHOTS="$4" "$2" --gtest_filter=HostedEditor.AtTheHostsScale || status=1
    TOLVANE_SCALE_SHOTS="$4" "$3" || status=1
    exit $status
fi

host_tests=${1:?usage: $0 HOST_TESTS CLAP_EDITOR_TESTS}
clap_editor_tests=${2:?usage: $0 HOST_TESTS CLAP_EDITOR_TESTS}
source "$(dirname "$0")/shot-measures.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/shots"

status=0
xvfb-run -a -s "-noreset -screen 0 3840x2160x24" bash "$(realpath "$0")" --on-display "$host_tests" \
    "$clap_editor_tests" "$work/shots" ||
    status=1
[ -z "${HOST_SCALE_SHOTS:-}" ] || { mkdir -p "$HOST_SCALE_SHOTS"; cp "$work/shots/"*.png "$HOST_SCALE_SHOTS/"; }

# format, shot label, percent of 900 x 406
for format in VST3 LV2 CLAP; do
    reference=$work/shots/$format-100.png
    [ -f "$reference" ] || { echo "FAIL: no shot of the $format editor at 100 %"; status=1; continue; }
    for case in "200 200" "150 150" "200-while-open 200" "150-while-open 150" "200-with-150-chosen 300" \
        "200-with-150-chosen-while-open 300"; do
        read -r label percent <<<"$case"
        shot=$work/shots/$format-$label.png
        [ -f "$shot" ] || { echo "FAIL: no shot of the $format editor at $label"; status=1; continue; }
        check_scaled_shot "$format at $label" "$reference" "$shot" "$percent" || status=1
    done
done
exit $status
