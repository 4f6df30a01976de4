#!/usr/bin/env bash
# The LV2 project's own check of the built bundle: lv2_validate (lv2-dev, with sord_validate from sordi) reads
# every TTL file of the bundle against the LV2 specifications installed with lv2-dev, and must find no error.
# Hosts tolerate loose TTL; stricter ones, and the LV2 tools, do not.
#   lv2-validate-test.sh BUNDLE
set -euo pipefail

bundle=${1:?usage: $0 BUNDLE}
for tool in lv2_validate sord_validate; do
    command -v "$tool" >/dev/null || { echo "$tool is missing: run make setup (lv2-dev, sordi)" >&2; exit 1; }
done

shopt -s nullglob
ttl=("$bundle"/*.ttl)
# The manifest, the plug-in's description and its UI's: a bundle that lost one would validate the rest.
for name in manifest.ttl dsp.ttl ui.ttl; do
    [ -f "$bundle/$name" ] || { echo "FAIL: $bundle has no $name" >&2; exit 1; }
done

status=0
report=$(lv2_validate "${ttl[@]}" 2>&1) || status=$?
summary=$(grep -E '^Found [0-9]+ errors' <<<"$report" || true)
if [ "$status" -ne 0 ] || [ "$summary" = "" ] || ! grep -q '^Found 0 errors' <<<"$summary"; then
    printf '%s\n' "$report" >&2
    echo "FAIL: lv2_validate on $bundle: ${summary:-no summary} (exit status $status)" >&2
    exit 1
fi
echo "lv2_validate: $summary"
