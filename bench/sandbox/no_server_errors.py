#!/usr/bin/env python3
"""Random requests against a running tavrik-sandbox: odd paths (bytes that
are not UTF-8, control characters, very long names), odd bodies and odd
tokens, on every endpoint.  Prints how many answers had each status; a 5xx
answer is listed with its request.

  bench/sandbox/no_server_errors.py PORT CA_FILE TOKEN [COUNT] [SEED]
"""
import base64
import collections
import http.client
import json
import random
import ssl
import sys

port, ca, token = int(sys.argv[1]), sys.argv[2], sys.argv[3]
count = int(sys.argv[4]) if len(sys.argv) > 4 else 2000
rnd = random.Random(int(sys.argv[5]) if len(sys.argv) > 5 else 1)
ctx = ssl.create_default_context(cafile=ca)

pieces = ["cfg", "caf%E9", "%FF", "%00", "%0A", "a%2Fb", "%C0%AF", "%ED%A0%80", "x" * 3000,
          "%F0%9F%98%80", "..", "%25", "+", "f1"]
bodies = [b"", b"{}", b"[]", b"{\"a\": 1}", b"\xff\xfe", b"{\"a\": \"\xe9\"}", b"[" * 5000,
          b"grant_type=refresh_token&client_id=%FF&refresh_token=x",
          b"grant_type=authorization_code&client_id=qvn_cli&code=%E9",
          b"{\"grant_type\": \"password\", \"username\": 1, \"password\": []}",
          b"{\"grant_type\": \"refresh_token\", \"refresh_token\": {}}"]


def b64(obj):
    return base64.urlsafe_b64encode(json.dumps(obj).encode()).rstrip(b"=").decode()


tokens = [token, "", "x", "a.b.c", b64({"alg": 1, "kid": []}) + ".e30.AAAA",
          b64({"alg": "RS256", "kid": {"x": 1}}) + ".e30.AAAA", "\u00e9"]


def path():
    p = rnd.choice(["p1", "caf%E9", "%FF", "x" * 2000])
    rest = rnd.choice(["/Configs/", "/Configs/{}", "/functions", "/functions/{}",
                       "/functions/{}/log", "/functions/{}/log?seconds={}", "/{}"])
    rest = rest.format(rnd.choice(pieces), rnd.choice(["1", "-1", "%FF", "99999999999999"]))
    if rnd.random() < 0.2:
        return rnd.choice(["/v1/oauth2/token", "/v1/core/api/login", "/v1/jwks/auth/keys", "/",
                           "/ready", "/v1/oauth2/authorize?redirect_uri=http://localhost/%FF"
                           "&client_id=%E9&response_type=code", "/" + rnd.choice(pieces)])
    return "/" + p + "/matchmaking/api/v1" + rest


def multipart(name):
    b = b"--x\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + name + \
        b"\"\r\nContent-Type: application/zip\r\n\r\nPK\x03\x04data\r\n--x--\r\n"
    return b, "multipart/form-data; boundary=x"


statuses = collections.Counter()
errors = []
for i in range(count):
    method = rnd.choice(["GET", "PUT", "POST", "DELETE", "PATCH"])
    p = path()
    headers = {"Authorization": rnd.choice(["Bearer ", "bearer ", "Basic "]) + rnd.choice(tokens)}
    body = rnd.choice(bodies)
    if method == "PUT" and "/functions/" in p and rnd.random() < 0.7:
        body, headers["Content-Type"] = multipart(rnd.choice([b"f.zip", b"caf\xe9.zip", b"\xff"]))
    c = http.client.HTTPSConnection("localhost", port, context=ctx, timeout=60)
    try:
        c.putrequest(method, p, skip_accept_encoding=True)
        for k, v in headers.items():
            c.putheader(k, v.encode("utf-8"))
        c.putheader("Content-Length", str(len(body)))
        c.endheaders(body)
        r = c.getresponse()
        r.read()
        statuses[r.status] += 1
        if r.status >= 500:
            errors.append(f"{method} {p[:80]} -> {r.status}")
    finally:
        c.close()

print(f"{count} requests: " + ", ".join(f"{s}: {n}" for s, n in sorted(statuses.items())))
print(f"server errors: {len(errors)}")
for e in errors[:20]:
    print("  " + e)
