#!/usr/bin/env bash
# Runs in parallel on one home directory, against a local tavrik-sandbox
# (which accepts each refresh token once, as real identity services do):
#   refresh  ROUNDS rounds of 8 `mm config list` started together with an
#            expired access token: how many succeed, refresh requests per
#            round, browser sign-ins, and whether the file's refresh token
#            still works afterwards;
#   settings ROUNDS rounds of `config set` of project, region and env
#            together with 5 `config get`: rounds that lost a change.
# Usage: ROUNDS=20 bench/shared_state.sh [build-dir]   (default build/)
# TAVRIK overrides the tavrik binary (to compare builds); the sandbox and the
# listener module come from the build directory.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
tavrik=${TAVRIK:-$build/tavrik}
sandbox=$build/tavrik-sandbox
rounds=${ROUNDS:-20}
port=${PORT:-7643}

work=$(mktemp -d)
pid=
cleanup() {
  [[ -n $pid ]] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

export HOME=$work/home
mkdir -p "$HOME"
"$sandbox" serve --dir "$work/state" --port "$port" 2>"$work/sandbox.log" &
pid=$!
for _ in $(seq 100); do
  grep -q . "$work/sandbox.log" 2>/dev/null && break
  sleep 0.1
done
sleep 0.5
eval "$("$sandbox" env --dir "$work/state" --port "$port")"
# Every browser sign-in is counted before the approver plays the browser.
real_browser=$BROWSER
cat >"$work/browser" <<SH
#!/bin/sh
echo "\$1" >>"$work/browser.log"
exec "$real_browser" "\$@"
SH
chmod +x "$work/browser"
export BROWSER=$work/browser
# A run that falls into the browser sign-in while another holds the port
# would wait for good; a minute bounds it.
run() { timeout 60 "$tavrik" "$@"; }

run config set --name env --value prod >/dev/null
run config set --name project --value bench >/dev/null
run mm config list >/dev/null 2>&1 || { echo "first sign-in failed" >&2; exit 1; }

expire() {  # the access token is due, the refresh token stays
  sed -i 's/^  tokenexpiration: .*/  tokenexpiration: 2001-01-01T00:00:00Z/' "$HOME/.tavrik"
}
refreshes() { grep -c 'POST /v1/oauth2/token' "$work/sandbox.log" || true; }
signins() { [[ -f $work/browser.log ]] && wc -l <"$work/browser.log" || echo 0; }

ok=0 total=0 rounds_one=0 bad_file=0
start_signins=$(signins)
for r in $(seq "$rounds"); do
  expire
  before=$(refreshes)
  pids=()
  for i in $(seq 8); do
    run mm config list >/dev/null 2>"$work/err.$i" & pids+=($!)
  done
  for p in "${pids[@]}"; do
    total=$((total + 1))
    wait "$p" && ok=$((ok + 1)) || true
  done
  [[ $(($(refreshes) - before)) -eq 1 ]] && rounds_one=$((rounds_one + 1))
  # The file's refresh token must still work: a due token is refreshed alone.
  expire
  b=$(refreshes); s=$(signins)
  if ! run mm config list >/dev/null 2>&1 || [[ $(signins) -ne $s ]] || [[ $(($(refreshes) - b)) -ne 1 ]]; then
    bad_file=$((bad_file + 1))
  fi
done
echo "refresh:  $ok of $total runs succeeded; rounds with exactly one refresh request: $rounds_one of $rounds;" \
  "browser sign-ins: $(($(signins) - start_signins)); rounds after which the stored refresh token failed: $bad_file"

lost=0
for r in $(seq "$rounds"); do
  env=$([[ $((r % 2)) -eq 0 ]] && echo stage || echo dev)
  pids=()
  run config set --name project --value "p$r" & pids+=($!)
  run config set --name region --value "r$r" & pids+=($!)
  run config set --name env --value "$env" & pids+=($!)
  for i in $(seq 5); do run config get --name project >/dev/null & pids+=($!); done
  for p in "${pids[@]}"; do wait "$p" || true; done
  grep -q "^project: p$r\$" "$HOME/.tavrik" && grep -q "^region: r$r\$" "$HOME/.tavrik" &&
    grep -q "^env: $env\$" "$HOME/.tavrik" || lost=$((lost + 1))
done
echo "settings: rounds that lost a change: $lost of $rounds"
