#!/usr/bin/env bash
# Installs everything the build and the tests need: Debian packages, JUCE 8 source, web libraries.
# Idempotent: a second run only checks what is already there.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cache=${TOLVANE_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tolvane}
juce_version=8.0.6+ds-2
juce_source="$cache/juce-$juce_version-source"
# Our own fixes to JUCE, applied in name order after Debian's. The tree's name carries a hash of them, so a
# changed patch set unpacks a fresh tree and a tree already in use is never changed.
juce_patches=("$root"/patches/juce/*.patch)
juce_patch_hash=$(cat "${juce_patches[@]}" | sha256sum | cut -c1-10)
juce_dir="$cache/juce-$juce_version-$juce_patch_hash"

debian_packages=(
    build-essential cmake ninja-build pkg-config ccache dpkg-dev xz-utils
    libasound2-dev libcurl4-openssl-dev libfreetype-dev libfontconfig1-dev libexpat1-dev
    libx11-dev libxcomposite-dev libxcursor-dev libxext-dev libxinerama-dev libxrandr-dev libxrender-dev
    libwebkit2gtk-4.1-dev libgtk-3-dev libglu1-mesa-dev libjpeg-dev libpng-dev zlib1g-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    clang clang-format libclang-rt-14-dev
    xvfb xauth x11-apps x11-utils x11-xserver-utils xdotool imagemagick chromium xsettingsd
    dbus at-spi2-core python3-pyatspi orca
    lilv-utils liblilv-dev lv2-dev sordi libglib2.0-bin lintian strace
    jackd2 libjack-jackd2-dev jalv qtractor
    fluidsynth musescore-general-soundfont-small
)

log() { printf 'setup: %s\n' "$*" >&2; }

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

install_debian_packages() {
    local missing=()
    for p in "${debian_packages[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return
    log "installing Debian packages: ${missing[*]}"
    as_root apt-get update -qq
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# The Debian mirror this machine already uses; the JUCE source comes from the same archive.
debian_mirror() {
    local uri
    uri=$(sed -n 's/^[[:space:]]*URIs:[[:space:]]*//p' /etc/apt/sources.list.d/*.sources 2>/dev/null \
        | tr ' ' '\n' | grep -v -- '-security' | grep -m1 . || true)
    if [ -z "$uri" ]; then
        uri=$(grep -hoE '^deb +(\[[^]]*\] +)?[a-z]+://[^ ]+' /etc/apt/sources.list 2>/dev/null \
            | awk '{print $NF}' | grep -v -- '-security' | head -n1 || true)
    fi
    [ -n "$uri" ] || { log "no Debian mirror found in the apt configuration"; exit 1; }
    printf '%s\n' "${uri%/}"
}

# Debian's source package, kept next to the trees so that a new patch set needs no new download.
fetch_juce_source() {
    local sums
    sums=$(cat <<SUMS
875f60aa9810331de2b41dcc3b2d3af86dbcb8bbb4571b30d26e34cc3f96db58  juce_8.0.6+ds-2.dsc
4126ec8066866a1ccbc9cdd2beac712fd51e55ac7f24d8fdc45077b187a358ef  juce_8.0.6+ds.orig.tar.xz
98f781365d85d35639b5c47416b769c3d68ad9858c8559fc6c80bb95710976a1  juce_8.0.6+ds-2.debian.tar.xz
SUMS
    )
    if [ -d "$juce_source" ] && (cd "$juce_source" && sha256sum -c --quiet <<<"$sums") >/dev/null 2>&1; then
        return
    fi
    log "fetching JUCE $juce_version source into $cache"
    local work="$cache/download"
    rm -rf "$work" && mkdir -p "$work/lists/partial"
    printf 'deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] %s trixie main\n' \
        "$(debian_mirror)" >"$work/sources.list"
    local apt_opts=(-o Dir::Etc::sourcelist="$work/sources.list" -o Dir::Etc::sourceparts=-
        -o Dir::State::Lists="$work/lists" -o APT::Get::List-Cleanup=0)
    apt-get "${apt_opts[@]}" update -qq
    (cd "$work" && apt-get "${apt_opts[@]}" -qq source --download-only "juce=$juce_version" 2>&1 | grep -v "^W: Download is performed unsandboxed" || true)
    (cd "$work" && sha256sum -c --quiet <<<"$sums")
    rm -rf "$juce_source" && mkdir -p "$juce_source"
    mv "$work"/juce_8.0.6+ds* "$juce_source/"
    rm -rf "$work"
}

# Unpacks with Debian's patches, then ours. A patch that no longer applies stops the setup.
fetch_juce() {
    [ -f "$juce_dir/CMakeLists.txt" ] && return
    fetch_juce_source
    rm -rf "$juce_dir.tmp"
    (cd "$juce_source" && dpkg-source --no-check -x "juce_$juce_version.dsc" "$juce_dir.tmp" >/dev/null)
    rm -f "$cache"/juce_*.orig.tar.*
    local p
    for p in "${juce_patches[@]}"; do
        if ! patch -d "$juce_dir.tmp" -p1 --forward --batch --fuzz=0 --dry-run --quiet <"$p" >/dev/null; then
            log "$(basename "$p") does not apply to JUCE $juce_version; the patch needs updating"
            rm -rf "$juce_dir.tmp"
            exit 1
        fi
        patch -d "$juce_dir.tmp" -p1 --forward --batch --fuzz=0 --quiet --no-backup-if-mismatch <"$p"
        log "applied $(basename "$p")"
    done
    mv "$juce_dir.tmp" "$juce_dir"
}

install_web_libraries() {
    cd "$root"
    if [ -f node_modules/.package-lock.json ] && cmp -s package-lock.json node_modules/.tolvane-lock; then
        return
    fi
    log "installing web libraries with npm ci"
    npm ci --no-audit --no-fund --loglevel=error
    cp package-lock.json node_modules/.tolvane-lock
}

install_debian_packages
fetch_juce
install_web_libraries
printf '%s\n' "$juce_dir" >"$cache/juce-path"
