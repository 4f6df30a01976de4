#!/usr/bin/env bash
# The Debian package as Debian's own checker sees it: lintian finds no errors (its warnings are printed), and
# the renderer's manual page describes every option the packaged renderer offers.
#   check-package.sh PACKAGE.deb
set -euo pipefail

deb=${1:?usage: $0 PACKAGE.deb}
command -v lintian >/dev/null || { echo "lintian is missing: run make setup" >&2; exit 1; }
failures=0
fail() { printf 'FAIL: %s\n' "$*" >&2; failures=$((failures + 1)); }

report=$(lintian --fail-on none --display-info "$deb" 2>&1)
errors=$(grep '^E: ' <<<"$report" || true)
[ -z "$errors" ] || fail "lintian reports errors:"$'\n'"$errors"
grep -v -e '^E: ' -e '^running with root privileges' <<<"$report" || true

unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
dpkg-deb -x "$deb" "$unpacked"
help=$("$unpacked/usr/bin/tolvane-render" --help) || fail "the packaged tolvane-render does not run"
manual=$(MANWIDTH=200 man -l "$unpacked/usr/share/man/man1/tolvane-render.1.gz" 2>/dev/null) ||
    fail "the package has no manual page for tolvane-render"
for option in $(grep -oE '(^| )--?[a-z][a-z-]*' <<<"$help" | sort -u); do
    grep -qE -- "(^|[ ,])$option( |,|$)" <<<"$manual" || fail "the manual page of tolvane-render does not describe $option"
done

[ "$failures" -eq 0 ] || exit 1
echo "lintian: no errors in $(basename "$deb") ($(du -k "$deb" | cut -f1) kB)"
