#!/usr/bin/env bash
# Log rendering as whole processes: `tavrik mm logs --output text` fetching a
# 64 MiB logs response from a fake matchmaking service on loopback and
# rendering it, side by side with `jq -r '.logs[]'` merely extracting the log
# texts from the same response on disk.
#
# Usage: bench/logs_render.sh [build dir]   (default: build/; it needs the
# targets tavrik and mm_bench_server, and hyperfine, jq and python3)
set -euo pipefail
build=${1:-$(dirname "$0")/../build}
tavrik=$build/tavrik
server=$build/tests/mm_bench_server
size_mib=${LOGS_MIB:-64}

work=$(mktemp -d)
source "$(dirname "$0")/lib.sh"

# Many instances, mostly structured lines with templates, some plain
# messages, some lines that are not JSON.
python3 - "$work/logs.json" "$size_mib" <<'PY'
import json, random, sys
path, mib = sys.argv[1], int(sys.argv[2])
target = mib * 1024 * 1024
rnd = random.Random(7)
templates = [
    "Player {PlayerId} joined lobby {Lobby} after {Elapsed} ms",
    "Match {MatchId} formed with {Count} players: {Players}",
    "Ticket {TicketId} expired in pool {Pool}",
]
logs, total, n = {}, 0, 0
while total < target:
    lines = []
    for i in range(2000):
        ts = "2026-12-16T11:%02d:%02d.%03dZ" % (i // 60 % 60, i % 60, i % 1000)
        k = rnd.random()
        if k < 0.8:
            e = {"@t": ts, "@mt": rnd.choice(templates), "timestamp": ts,
                 "PlayerId": rnd.randrange(10**6), "Lobby": "lobby-%d" % rnd.randrange(100),
                 "Elapsed": rnd.random() * 100, "MatchId": "m-%x" % rnd.getrandbits(48),
                 "Count": rnd.randrange(2, 9), "Players": [rnd.randrange(1000) for _ in range(3)],
                 "TicketId": rnd.getrandbits(32), "Pool": {"region": "eu", "mode": "ranked"},
                 "SourceContext": "Matchmaker.Function"}
            lines.append(json.dumps(e, separators=(",", ":")))
        elif k < 0.95:
            lines.append(json.dumps({"timestamp": ts, "message": "heartbeat %d" % i}))
        else:
            lines.append("plain text line %d" % i)
    text = "\n".join(lines) + "\n"
    logs["instance-%04d" % n] = text
    n += 1
    total += len(json.dumps(text))
with open(path, "w") as f:
    json.dump({"logs": logs}, f, separators=(",", ":"))
PY
echo "response: $(du -h "$work/logs.json" | cut -f1), $(jq '.logs | length' "$work/logs.json") instances"

start_server "$work/logs.json"
# Same text both ways, apart from the rendering itself.
"$tavrik" mm logs --name f1 --output text | head -3 || true
hyperfine --warmup 2 --runs "${RUNS:-10}" \
  "$tavrik mm logs --name f1 --output text" \
  "jq -r '.logs[]' $work/logs.json"
