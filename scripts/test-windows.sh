#!/usr/bin/env bash
# Cross-builds the Windows configuration (the libraries it links first, see
# scripts/build-windows-deps.sh) and runs every unit-test program under Wine,
# each whole, in a private Wine prefix inside the build tree.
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
wineserver -k || true
echo "windows: $passed passed, $failed failed"
((failed == 0))
