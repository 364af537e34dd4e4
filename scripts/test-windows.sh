#!/usr/bin/env bash
# Cross-builds the Windows configuration (the libraries it links first, see
# scripts/build-windows-deps.sh) and runs every unit-test program under Wine,
# each whole, in a private Wine prefix inside the build tree.  The programs
# fake the services in process; tests of Linux-only facilities (the Secret
# Service, file modes, named pipes, running as another user) are built on
# Linux alone.  Then tavrik.exe is packaged, and the MSI is installed into
# a fresh prefix and the installed program run.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/build-windows-deps.sh
cmake --preset windows >/dev/null
cmake --build --preset windows -j"${TAVRIK_JOBS:-$(nproc)}"

export WINEPREFIX=$PWD/build-windows/wine WINEARCH=win64 WINEDEBUG=-all
# Wine would otherwise offer to install Mono and Gecko, which nothing here needs.
export WINEDLLOVERRIDES="mscoree,mshtml="
if [[ ! -f $WINEPREFIX/system.reg ]]; then
  wineboot -i >/dev/null 2>&1
fi
wineserver -w

passed=0 failed=0
for bin in $(find build-windows -path build-windows/deps -prune -o -name '*-tests.exe' -print | sort); do
  echo "== ${bin##*/} (Wine)"
  if wine "$bin" --gtest_brief=1; then passed=$((passed + 1)); else failed=$((failed + 1)); fi
done

# The end-to-end tests of browser and password sign-in, configurations,
# function upload and logs: the Linux test program (built by scripts/test.sh)
# with its fake services on loopback, tavrik.exe started through Wine.  The
# password sign-in seeds and reads the password in Credential Manager of the
# prefix with tavrik-test-credentials.exe, run through Wine as well, so it
# needs no D-Bus session.
# Wine's TLS layer now and then fails one HTTPS request with an internal
# error (0x80090304, printed as "error 2148098052"), in one run out of four
# to a dozen; a failed run is tried up to twice more, so a fault of the tool
# still fails every time.
e2e=build-asan/tests/tavrik-e2e-tests
runE2e() {
  TAVRIK_TEST_LAUNCHER=wine TAVRIK_TEST_BINARY=$PWD/build-windows/tavrik.exe \
    TAVRIK_TEST_CREDENTIALS_TOOL=$PWD/build-windows/tests/tavrik-test-credentials.exe \
    "$e2e" --gtest_brief=1 \
    --gtest_filter='SignIn.*:LegacySignIn.*:MmConfig.*:MmFunction.*:MmLogs.*'
}
if [[ -x $e2e ]]; then
  echo "== tavrik-e2e-tests (tavrik.exe under Wine)"
  if runE2e || { echo "== tavrik-e2e-tests (under Wine), once more" && runE2e; } ||
      { echo "== tavrik-e2e-tests (under Wine), a last time" && runE2e; }; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
  fi
else
  echo "== no $e2e (scripts/test.sh builds it): no end-to-end tests"
fi

echo "== the packages"
cmake --build --preset windows --target windows-packages
msi=$(ls build-windows/packages/tavrik-*-windows-x64.msi)
# A prefix of its own, new each time: as on a machine that never had it.
wineserver -k || true
export WINEPREFIX=$PWD/build-windows/wine-install
rm -rf "$WINEPREFIX"
wineboot -i >/dev/null 2>&1
wineserver -w
wine msiexec /i "$(winepath -w "$msi")" /qn
wineserver -w
# The installed program, by its path and through PATH.
if wine "$WINEPREFIX/drive_c/Program Files/tavrik/tavrik.exe" --version &&
    [[ $(wine cmd /c 'tavrik --version') == *tavrik* ]] &&
    wine msiexec /x "$(winepath -w "$msi")" /qn &&
    [[ ! -e $WINEPREFIX/drive_c/Program\ Files/tavrik/tavrik.exe ]]; then
  passed=$((passed + 1))
else
  echo "the MSI did not install, run or uninstall" >&2
  failed=$((failed + 1))
fi
wineserver -k || true
echo "windows: $passed passed, $failed failed"
((failed == 0))
