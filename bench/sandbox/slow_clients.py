#!/usr/bin/env python3
"""How much slow clients delay the others on a running tavrik-sandbox.

N clients (default 16) each open a TLS connection and send a request head one
byte every 3 s, reconnecting whenever the sandbox closes the connection.
Meanwhile one client sends ordinary requests (a new connection each); their
times are compared with the same requests before the slow clients came.

  bench/sandbox/slow_clients.py PORT CA_FILE [N] [SECONDS]
"""
import http.client
import socket
import ssl
import statistics
import sys
import threading
import time

port, ca = int(sys.argv[1]), sys.argv[2]
clients = int(sys.argv[3]) if len(sys.argv) > 3 else 16
seconds = float(sys.argv[4]) if len(sys.argv) > 4 else 30
ctx = ssl.create_default_context(cafile=ca)
stop = threading.Event()
connected = threading.Semaphore(0)


def slow():
    head = b"GET /ready HTTP/1.1\r\nHost: localhost\r\n\r\n"
    first = True
    while not stop.is_set():
        try:
            raw = socket.create_connection(("127.0.0.1", port))
            s = ctx.wrap_socket(raw, server_hostname="localhost")
            if first:
                connected.release()
                first = False
            for b in head[:-1]:
                s.send(bytes([b]))
                if stop.wait(3):
                    break
            s.close()
        except OSError:
            time.sleep(0.1)


def timed(count):
    out = []
    for _ in range(count):
        t0 = time.monotonic()
        c = http.client.HTTPSConnection("localhost", port, context=ctx, timeout=60)
        c.request("GET", "/ready")
        r = c.getresponse()
        r.read()
        c.close()
        out.append((time.monotonic() - t0) * 1000)
        if r.status != 200:
            raise SystemExit(f"status {r.status}")
        time.sleep(0.05)
    return out


before = timed(20)
threads = [threading.Thread(target=slow, daemon=True) for _ in range(clients)]
for t in threads:
    t.start()
for _ in range(clients):
    connected.acquire()
during = []
end = time.monotonic() + seconds
while time.monotonic() < end:
    during += timed(10)
stop.set()


def show(name, xs):
    return (f"{name}: {len(xs)} requests, median {statistics.median(xs):.1f} ms, "
            f"max {max(xs):.1f} ms")


print(show("without slow clients", before))
print(show(f"with {clients} slow clients", during))
delay = statistics.median(during) - statistics.median(before)
print(f"delay (median with - median without): {delay:.1f} ms; "
      f"worst request with slow clients: {max(during) - statistics.median(before):.1f} ms over")
