#!/usr/bin/env bash
# The built VST3's and LV2's editors opened by a host (the host tests' JUCE hosting) where the temporary folder
# is mounted noexec, a common hardening for /tmp: the page must be drawn. The noexec folder is a tmpfs of the
# test's own, named by TMPDIR (where JUCE puts temporary files), so a build folder under /tmp stays in sight. Then the same with copies of the bundles that
# lack the web view's helper program, where the editor must stay blank and no helper may start: that shows the
# mount is in force (the helper's copy in the temporary folder cannot run). With the built bundles it also closes
# each editor and removes its instance at once while the killed helper is slow to end: the removal must have
# reaped the helper when it returns.
# Needs root, or unprivileged user namespaces, for a mount namespace of its own; skipped (77) without either.
#   hosted-editor-test.sh HOST_TESTS VST3_BUNDLE LV2_BUNDLE
set -euo pipefail

# On the test's display: a window manager's atoms first (window-manager-atoms.sh), then the host test.
if [ "${1:-}" = --on-display ]; then
    source "$(dirname "$0")/window-manager-atoms.sh"
    make_window_manager_atoms
    TOLVANE_HOSTED_EDITOR=1 exec "$2" --gtest_filter=HostedEditor.*
fi

host_tests=${1:?usage: $0 HOST_TESTS VST3_BUNDLE LV2_BUNDLE}
vst3=${2:?usage: $0 HOST_TESTS VST3_BUNDLE LV2_BUNDLE}
lv2=${3:?usage: $0 HOST_TESTS VST3_BUNDLE LV2_BUNDLE}

for bundle in "$vst3" "$lv2"; do
    [ -n "$(find "$bundle" -name juce_linux_subprocess_helper -perm -u+x)" ] ||
        { echo "FAIL: $bundle carries no web view helper" >&2; exit 1; }
done

if [ "$(id -u)" -eq 0 ]; then
    namespace=(unshare --mount --propagation private)
else
    namespace=(unshare --map-root-user --mount --propagation private)
fi
if ! "${namespace[@]}" true 2>/dev/null; then
    echo "SKIP: no mount namespace here (needs root or unprivileged user namespaces)"
    exit 77
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/tmp" "$work/without-helper"
cp -r "$vst3" "$lv2" "$work/without-helper/"
find "$work/without-helper" -name juce_linux_subprocess_helper -delete

# Inside: the noexec temporary folder, a display of its own, and the host test (this script again, on_display).
run_hosted_editor() {
    "${namespace[@]}" env "$@" HOST_TESTS="$host_tests" TMPDIR="$work/tmp" SCRIPT="$0" bash -c '
        set -e
        mount -t tmpfs -o noexec,nosuid,nodev,mode=1777 tmpfs "$TMPDIR"
        cp /bin/true "$TMPDIR/probe"
        if "$TMPDIR/probe" 2>/dev/null; then echo "FAIL: $TMPDIR is not noexec" >&2; exit 1; fi
        rm "$TMPDIR/probe"
        xvfb-run -a -s "-noreset -screen 0 1280x1024x24" bash "$SCRIPT" --on-display "$HOST_TESTS"'
}

echo "== the built bundles, /tmp noexec"
run_hosted_editor
echo "== bundles without the helper, /tmp noexec"
run_hosted_editor TOLVANE_EDITOR_HELPER_MISSING=1 TOLVANE_VST3_BUNDLE="$work/without-helper/$(basename "$vst3")" \
    TOLVANE_LV2_BUNDLE="$work/without-helper/$(basename "$lv2")"
