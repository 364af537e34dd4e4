#!/usr/bin/env bash
# Builds the sanitizer configuration and runs the whole test suite.  The
# credential-store tests need a Secret Service: when none is running, one is
# started for the run in a private D-Bus session with a throw-away keyring.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --preset asan >/dev/null
cmake --build --preset asan -j"$(nproc)"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
# Leaks inside third-party libraries that this project cannot mend; each
# entry says why.
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/scripts/lsan.supp:print_suppressions=0}
run_ctest() { ctest --preset asan "$@"; }

if [[ -n ${DBUS_SESSION_BUS_ADDRESS:-} ]] || ! command -v dbus-run-session >/dev/null; then
  run_ctest "$@"
else
  keyring_home=$(mktemp -d)
  trap 'rm -rf "$keyring_home"' EXIT
  export TAVRIK_CTEST_ARGS="$*"
  HOME=$keyring_home XDG_DATA_HOME=$keyring_home/.local/share \
  dbus-run-session -- bash -c '
    printf %s ci-pass | gnome-keyring-daemon --unlock --components=secrets >/dev/null
    exec ctest --preset asan $TAVRIK_CTEST_ARGS'
fi
