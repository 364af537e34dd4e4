#!/usr/bin/env bash
# Installs every Debian package that building, testing and benchmarking tavrik needs.
# Safe to run again: apt-get skips what is already present.
set -euo pipefail

packages=(
  build-essential cmake pkg-config git ca-certificates clang-format
  libssl-dev libcurl4-openssl-dev libyaml-cpp-dev nlohmann-json3-dev
  libtomlplusplus-dev libcpp-httplib-dev libsecret-1-dev
  libgtest-dev libgmock-dev libbenchmark-dev libsqlite3-dev
  dbus dbus-x11 gnome-keyring libsecret-tools openssl
  hyperfine jq curl time
  zsh fish groff mandoc lintian dpkg-dev file
  clang libclang-rt-14-dev  # scripts/fuzz.sh: the compiler and its libFuzzer runtime
  # The Windows build: the cross compiler, Wine to run what it makes, the
  # MSI and zip tools.  yaml-cpp and GoogleTest are cross-built from sources
  # by scripts/build-windows-deps.sh (apt-get source needs the deb-src entry).
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-tools
  wine wine64 msitools wixl zip unzip
  # The end-to-end tests under Wine name the fake services *.tavrik.localhost;
  # the Windows program resolves them through the host's glibc, which only
  # maps *.localhost to loopback with this module in the hosts line of
  # /etc/nsswitch.conf (its install adds it there).
  libnss-myhostname
)

# Debian's source packages, for scripts/build-windows-deps.sh.
src_list=/etc/apt/sources.list.d/tavrik-src.sources
need_update=0
if [[ ! -f $src_list ]] && ! grep -rqs '^Types:.*deb-src\|^deb-src ' /etc/apt/sources.list /etc/apt/sources.list.d/; then
  codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")
  src_entry="Types: deb-src
URIs: http://deb.debian.org/debian
Suites: $codename $codename-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg"
  if [[ $(id -u) -ne 0 ]]; then
    printf '%s\n' "$src_entry" | sudo tee "$src_list" >/dev/null
  else
    printf '%s\n' "$src_entry" >"$src_list"
  fi
  need_update=1
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
sudo_cmd=()
if [[ $(id -u) -ne 0 ]]; then sudo_cmd=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
if ((${#missing[@]} == 0)); then
  if ((need_update)); then "${sudo_cmd[@]}" apt-get update -q; fi
  exit 0
fi
"${sudo_cmd[@]}" apt-get update -q
"${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
