#!/usr/bin/env bash
# The package `make package` builds, built from the build folder into a scratch folder and checked.
#   package-test.sh BUILD_DIR
set -euo pipefail

build=${1:?usage: $0 BUILD_DIR}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$out" >/dev/null
"$(dirname "$0")/check-package.sh" "$out"/tolvane_*.deb
