# Shared set-up for the whole-process benchmarks: a fake matchmaking service
# on loopback answering GETs with the file given to start_server, and a home
# directory holding a token that stays fresh, so no sign-in happens.
# Needs $build (the build directory) and $work (a scratch directory).

server_pid=
cleanup() {
  [[ -n $server_pid ]] && kill "$server_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

start_server() {  # <response file>
  mkfifo "$work/ctl"
  "$build/tests/mm_bench_server" "$1" <"$work/ctl" >"$work/server.out" &
  server_pid=$!
  exec 3>"$work/ctl"  # the server runs until this closes
  for _ in $(seq 100); do grep -q '^CA=' "$work/server.out" 2>/dev/null && break; sleep 0.1; done
  domain=$(sed -n 's/^DOMAIN=//p' "$work/server.out")
  ca=$(sed -n 's/^CA=//p' "$work/server.out")
  mkdir -p "$work/home"
  cat >"$work/home/.tavrik" <<'YAML'
env: prod
userid: ""
project: p1
region: ""
keypairs: {}
corvanecredentials:
  username: ""
  authtoken: bench-token
  tokenexpiration: 2999-01-01T00:00:00Z
  refreshtoken: ""
YAML
  export HOME=$work/home TAVRIK_MATCHMAKING_DOMAIN=$domain SSL_CERT_FILE=$ca
}
