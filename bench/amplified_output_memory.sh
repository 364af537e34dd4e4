#!/usr/bin/env bash
# Peak resident memory (KiB, /usr/bin/time -f %M) of two commands whose output
# is far larger than the response they read, against a fake service on
# loopback: `mm logs --output text` on a 60 KB response whose template repeats
# a 30 KB field ten thousand times (300 MB of text), and `mm config describe`
# on an 18 KB document of arrays nested 9,000 deep (160 MB re-indented), and
# `mm config upload` rejected with that document as the validation reply.
# Usage: bench/amplified_output_memory.sh [build dir]
set -euo pipefail
build=${1:-$(dirname "$0")/../build}
work=$(mktemp -d)
source "$(dirname "$0")/lib.sh"

measure() {  # <label> <response file> <tavrik arguments...>
  local label=$1 file=$2
  shift 2
  kill "$server_pid" 2>/dev/null || true
  exec 3>&-
  rm -f "$work/ctl"
  start_server "$file"
  /usr/bin/time -f %M -o "$work/rss" "$build/tavrik" "$@" 2>&1 | wc -c >"$work/bytes" || true  # a rejected upload exits 1
  echo "$label: $(cat "$work/bytes") bytes written, peak $(tail -n1 "$work/rss") KiB"
}

python3 - "$work/logs.json" "$work/nested.json" <<'PY'
import json, sys
line = json.dumps({"@mt": "{F}" * 10000, "F": "v" * 30000})
with open(sys.argv[1], "w") as f:
    json.dump({"logs": {"i": line}}, f)
with open(sys.argv[2], "w") as f:
    f.write("[" * 9000 + "]" * 9000)
PY
measure "logs --output text" "$work/logs.json" mm logs --name f1 --output text
measure "config describe" "$work/nested.json" mm config describe --name cfg
measure "config upload, rejected" "$work/nested.json" mm config upload --name cfg --value '{}'
