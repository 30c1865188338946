#!/usr/bin/env bash
# Installs the Debian 12 packages tolmark needs to build, test and run, skipping
# those already present. Needs root or sudo for apt-get.
set -euo pipefail

packages=(
    build-essential cmake ninja-build pkg-config clang-format
    libgtest-dev libgmock-dev libbenchmark-dev
    libhivex-dev libhivex-bin libwin-hivex-perl libssl-dev reglookup time
    libpcre2-dev
    qt6-base-dev
    desktop-file-utils
    poppler-utils xvfb xauth openbox x11-utils qt6-qpa-plugins fonts-dejavu-core fonts-liberation
    mingw-w64 wine wine64 fonts-wine
    dpkg-dev qt6-base-dev-tools perl zip unzip file xdotool
    clang libclang-rt-14-dev
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done
if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

echo "Installing: ${missing[*]}"
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
    sudo_cmd=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
