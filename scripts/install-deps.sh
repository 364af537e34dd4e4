#!/usr/bin/env bash
# Installs every Debian package that building, testing and benchmarking tavrik needs.
# Safe to run again: apt-get skips what is already present.
set -euo pipefail

packages=(
  build-essential cmake pkg-config git ca-certificates clang-format
  libssl-dev libcurl4-openssl-dev libyaml-cpp-dev nlohmann-json3-dev
  libtomlplusplus-dev libcpp-httplib-dev libsecret-1-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  dbus dbus-x11 gnome-keyring libsecret-tools openssl
  hyperfine jq curl time
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]} == 0)); then
  exit 0
fi

sudo_cmd=()
if [[ $(id -u) -ne 0 ]]; then sudo_cmd=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -q
"${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
