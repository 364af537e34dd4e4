#!/usr/bin/env bash
# `tavrik mm config describe` with a fresh token against a fake service on
# loopback, as whole processes:
#   1. a small configuration, side by side with curl fetching the same URL
#      with the same header and CA (the cost of starting and asking);
#   2. a large document (DESCRIBE_MIB, default 32 MiB, the re-indenter
#      benchmark's corpus), side by side with `jq .` re-indenting the same
#      document from a file and with curl fetching it.
# Usage: bench/describe.sh [build dir]   (it needs the targets tavrik,
# mm_bench_server and pretty_stdin_bench, and hyperfine, jq and curl)
set -euo pipefail
bench=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$bench/../build}" && pwd)
work=$(mktemp -d)
source "$bench/lib.sh"

url() { echo "https://matchmaking.$domain/p1/matchmaking/api/v1/Configs/cfg"; }
restart_server() {  # <response file>
  if [[ -n $server_pid ]]; then
    exec 3>&-
    wait "$server_pid" 2>/dev/null || true
    rm -f "$work/ctl"
  fi
  start_server "$1"
}

printf '{"name":"cfg","rules":[{"min":2,"max":8}],"enabled":true}' >"$work/cfg.json"
restart_server "$work/cfg.json"
hyperfine -N --warmup 10 --runs "${RUNS:-100}" \
  "$build/tavrik mm config describe --name cfg" \
  "curl -sS --cacert $ca -H 'Authorization: Bearer bench-token' $(url)"

"$build/bench/pretty_stdin_bench" --generate "${DESCRIBE_MIB:-32}" >"$work/big.json"
echo "large document: $(du -h "$work/big.json" | cut -f1)"
restart_server "$work/big.json"
/usr/bin/time -f 'tavrik peak RSS: %M KiB' "$build/tavrik" mm config describe --name cfg >/dev/null
hyperfine --warmup 2 --runs "${BIG_RUNS:-10}" \
  -n tavrik "$build/tavrik mm config describe --name cfg" \
  -n 'jq . on the file' "jq . $work/big.json" \
  -n 'curl alone' "curl -sS --cacert $ca -H 'Authorization: Bearer bench-token' -o /dev/null $(url)"
