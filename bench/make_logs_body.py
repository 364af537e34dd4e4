#!/usr/bin/env python3
# Writes the logs response the rendering benchmarks use: {"logs": {instance:
# text}} of about MIB mebibytes, many instances of mostly structured lines
# with templates, some plain messages, some lines that are not JSON.  The
# same bytes on every run.
#
# Usage: make_logs_body.py <output file, or - for standard output> [MIB]
import json, random, sys

path = sys.argv[1]
mib = int(sys.argv[2]) if len(sys.argv) > 2 else 64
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
out = sys.stdout if path == "-" else open(path, "w")
json.dump({"logs": logs}, out, separators=(",", ":"))
out.flush()
