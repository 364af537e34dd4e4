#!/usr/bin/env bash
# Peak memory of tavrik-sandbox while it refuses large configuration
# uploads: a 48 MiB JSON array (valid JSON, but not an object), sent once
# and then three times at once, each time to a fresh sandbox.  Prints the
# rise of the sandbox's peak resident memory (VmHWM) and the answers.
#
#   bench/sandbox/upload_memory.sh [SANDBOX] [MIB]     (default build/tavrik-sandbox, 48)
set -euo pipefail
sandbox=${1:-build/tavrik-sandbox}
mib=${2:-48}
work=$(mktemp -d)
pid=
trap '[[ -n $pid ]] && kill $pid 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT

python3 - "$work/array.json" "$mib" <<'PY'
import sys
path, mib = sys.argv[1], int(sys.argv[2])
item = b'{"team": [1, 2, 3], "name": "player"},'
n = mib * 1024 * 1024 // len(item)
with open(path, "wb") as f:
    f.write(b"[" + item * (n - 1) + item[:-1] + b"]")
PY
echo "body: $(stat -c %s "$work/array.json") bytes"

kib() { awk -v f="$2:" '$1 == f { print $2 }' /proc/$1/status; }

for parallel in 1 3; do
  rm -rf "$work/state"
  : >"$work/log"
  "$sandbox" serve --dir "$work/state" --port 0 2>"$work/log" &
  pid=$!
  until grep -q serving "$work/log"; do sleep 0.05; done
  port=$(sed -n 's/.*serving https:\/\/localhost:\([0-9]*\).*/\1/p' "$work/log")
  token=$("$sandbox" token --dir "$work/state" --project p)
  put() {
    curl -s -o "$work/answer-$1" -w '%{http_code}\n' --cacert "$work/state/ca.pem" \
      -X PUT -H "Authorization: Bearer $token" -H 'Content-Type: application/json' \
      --data-binary @"$work/array.json" "https://localhost:$port/p/matchmaking/api/v1/Configs/big$1"
  }
  # Connections, TLS and the database warmed up with small requests.
  for _ in 1 2 3; do
    curl -s -o /dev/null --cacert "$work/state/ca.pem" -X PUT -H "Authorization: Bearer $token" \
      --data-binary '[1]' "https://localhost:$port/p/matchmaking/api/v1/Configs/small"
  done
  before=$(kib $pid VmHWM)
  puts=()
  for ((i = 1; i <= parallel; i++)); do
    put $i >/dev/null &
    puts+=($!)
  done
  wait "${puts[@]}"
  after=$(kib $pid VmHWM)
  echo "$parallel upload(s) at once: peak RSS $before -> $after KiB (+$(((after - before) / 1024)) MiB); answer: $(cat "$work/answer-1")"
  kill $pid
  wait $pid || true
  pid=
done
