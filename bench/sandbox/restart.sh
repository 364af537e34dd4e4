#!/usr/bin/env bash
# How soon tavrik-sandbox serves again on the same port after it was stopped
# with SIGTERM or SIGKILL while clients had just used it (so that the port
# has connections in TIME-WAIT).  Prints one line per round and a summary:
# rounds that served again within 1 s, and the slowest restart.
#
#   bench/sandbox/restart.sh [SANDBOX] [ROUNDS]     (default build/tavrik-sandbox, 20)
set -euo pipefail
sandbox=${1:-build/tavrik-sandbox}
rounds=${2:-20}
work=$(mktemp -d)
pid=
trap '[[ -n $pid ]] && kill -9 $pid 2>/dev/null; rm -rf "$work"' EXIT

# Starts serve on $port and prints the seconds until its "serving" line.
start() {
  local t0=$EPOCHREALTIME
  : >"$work/log"
  "$sandbox" serve --dir "$work/state" --port "$port" 2>"$work/log" &
  pid=$!
  until grep -q serving "$work/log"; do
    if ! kill -0 $pid 2>/dev/null; then
      echo "FAILED: $(cat "$work/log")" >&2
      return 1
    fi
    sleep 0.005
  done
  echo "$EPOCHREALTIME - $t0" | bc
}

# Some traffic whose connections the server closes.
traffic() {
  for _ in 1 2 3 4 5; do
    curl -s --cacert "$work/state/ca.pem" "https://localhost:$port/ready" >/dev/null
  done
  # A kept-alive connection, left open when the stop comes.
  curl -s --cacert "$work/state/ca.pem" --keepalive-time 60 \
    "https://localhost:$port/ready" "https://localhost:$port/ready" >/dev/null &
  sleep 0.2
}

port=0
start >/dev/null
port=$(sed -n 's/.*serving https:\/\/localhost:\([0-9]*\).*/\1/p' "$work/log")
for signal in TERM KILL; do
  fast=0 slowest=0
  for ((i = 1; i <= rounds; i++)); do
    traffic
    t0=$EPOCHREALTIME
    kill -$signal $pid
    wait $pid 2>/dev/null || true
    start >/dev/null || exit 1
    took=$(echo "$EPOCHREALTIME - $t0" | bc)
    (($(echo "$took < 1" | bc))) && fast=$((fast + 1))
    (($(echo "$took > $slowest" | bc))) && slowest=$took
    echo "SIG$signal round $i: serving again on port $port after $took s"
  done
  echo "SIG$signal: $fast of $rounds restarts within 1 s; slowest $slowest s"
done
