#!/usr/bin/env bash
# Builds the sanitizer configuration and runs the whole test suite.  The
# credential-store tests need a Secret Service: when none is running, one is
# started for the run in a private D-Bus session with a throw-away keyring.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --preset asan >/dev/null
cmake --build --preset asan -j"$(nproc)"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
# ctest runs every test in a process of its own; each unit test program is
# also run whole, once, so that tests which disturb each other within one
# process are caught too.
run_ctest() {
  ctest --preset asan "$@"
  local bin
  for bin in $(ctest --preset asan -L unit --show-only=json-v1 |
      sed -n '/"command" *: *$/{n;n;s/^ *"\([^"]*\)".*/\1/p}' |
      grep -- '-tests$' | sort -u); do
    echo "== ${bin##*/} (whole)"
    "$bin" --gtest_brief=1
  done
}

if [[ -n ${DBUS_SESSION_BUS_ADDRESS:-} ]] || ! command -v dbus-run-session >/dev/null; then
  run_ctest "$@"
else
  keyring_home=$(mktemp -d)
  trap 'rm -rf "$keyring_home"' EXIT
  export TAVRIK_CTEST_ARGS="$*"
  export -f run_ctest
  HOME=$keyring_home XDG_DATA_HOME=$keyring_home/.local/share \
  dbus-run-session -- bash -c 'set -euo pipefail
    printf %s ci-pass | gnome-keyring-daemon --unlock --components=secrets >/dev/null
    run_ctest $TAVRIK_CTEST_ARGS'
fi
