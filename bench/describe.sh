#!/usr/bin/env bash
# `tavrik mm config describe` with a fresh token against a fake service on
# loopback, side by side with curl fetching the same URL with the same header
# and CA.  Usage: bench/describe.sh [build dir]
set -euo pipefail
build=${1:-$(dirname "$0")/../build}
work=$(mktemp -d)
source "$(dirname "$0")/lib.sh"

printf '{"name":"cfg","rules":[{"min":2,"max":8}],"enabled":true}' >"$work/cfg.json"
start_server "$work/cfg.json"
url="https://matchmaking.$domain/p1/matchmaking/api/v1/Configs/cfg"
hyperfine -N --warmup 10 --runs "${RUNS:-100}" \
  "$build/tavrik mm config describe --name cfg" \
  "curl -sS --cacert $ca -H 'Authorization: Bearer bench-token' $url"
