#!/usr/bin/env bash
# Log rendering as whole processes, side by side against a fake matchmaking
# service on loopback HTTPS serving a 64 MiB logs response of 16 instances
# (bench/make_logs_body.py):
#   - `tavrik mm logs --output text`, fetching and rendering;
#   - `jq -r '.logs[]'` merely extracting the log texts from the same
#     response on disk;
#   - curl alone, fetching the response to /dev/null;
#   - curl piped into `jq -r '.logs[]'`, the pipeline a user would type.
# The commands run in interleaved rounds, each round one hyperfine run of all
# four, so that a change in the machine's load falls on all of them alike;
# the summary gives each command's median over every run and tavrik's ratios.
#
# Usage: bench/logs_render.sh [build dir]   (default: build/; it needs the
# targets tavrik and mm_bench_server, and hyperfine, jq, curl and python3)
# ROUNDS (default 5), RUNS per command and round (default 3) and LOGS_MIB
# (default 64) adjust the run.  PAUSE, in seconds, idles the machine before
# every timed run: on a virtual machine whose host takes freed memory back
# after a moment, it times each command with fresh memory costing what it
# costs on first use (see the README's Benchmarks section).
set -euo pipefail
bench=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$bench/../build}" && pwd)
tavrik=$build/tavrik
size_mib=${LOGS_MIB:-64}

work=$(mktemp -d)
source "$bench/lib.sh"

python3 "$bench/make_logs_body.py" "$work/logs.json" "$size_mib"
echo "response: $(du -h "$work/logs.json" | cut -f1), $(jq '.logs | length' "$work/logs.json") instances"

start_server "$work/logs.json"
url="https://matchmaking.$domain/p1/matchmaking/api/v1/functions/f1/log"
fetch="curl -sS --cacert $ca -H 'Authorization: Bearer bench-token' $url"
"$tavrik" mm logs --name f1 --output text | head -3 || true
/usr/bin/time -f 'tavrik peak RSS: %M KiB' "$tavrik" mm logs --name f1 --output text >/dev/null

for round in $(seq "${ROUNDS:-5}"); do
  echo "round $round"
  hyperfine --style basic --warmup 1 --runs "${RUNS:-3}" --export-json "$work/round$round.json" \
    ${PAUSE:+--prepare "sleep $PAUSE"} \
    -n tavrik "$tavrik mm logs --name f1 --output text" \
    -n 'jq on the file' "jq -r '.logs[]' $work/logs.json" \
    -n 'curl alone' "$fetch -o /dev/null" \
    -n 'curl | jq' "$fetch | jq -r '.logs[]'" |
    grep -E '^(Benchmark|  Time)'
done

python3 - "$work"/round*.json <<'PY'
import json, statistics, sys
times = {}
for path in sys.argv[1:]:
    for r in json.load(open(path))["results"]:
        times.setdefault(r["command"], []).extend(r["times"])
med = {c: statistics.median(t) for c, t in times.items()}
print("\nmedians over %d runs each:" % len(times["tavrik"]))
for c, t in times.items():
    print("  %-16s %7.1f ms  (min %.1f, max %.1f)" % (c, med[c] * 1e3, min(t) * 1e3, max(t) * 1e3))
print("tavrik / jq on the file: %.2f (goal <= 0.5)   tavrik / curl alone: %.2f (goal <= 1.5)" %
      (med["tavrik"] / med["jq on the file"], med["tavrik"] / med["curl alone"]))
PY
