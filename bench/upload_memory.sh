#!/usr/bin/env bash
# Peak resident memory of `tavrik mm function upload` with a 50 MiB archive
# against a fake service on loopback.  Usage: bench/upload_memory.sh [build dir]
set -euo pipefail
build=${1:-$(dirname "$0")/../build}
work=$(mktemp -d)
source "$(dirname "$0")/lib.sh"

echo '{}' >"$work/reply.json"
start_server "$work/reply.json"
# A ZIP signature followed by incompressible bytes, 50 MiB in all.
{ printf 'PK\003\004'; head -c $((50 * 1024 * 1024 - 4)) /dev/urandom; } >"$work/func.zip"
/usr/bin/time -v "$build/tavrik" mm function upload func "$work/func.zip" 2>"$work/time.txt" >/dev/null
grep -E 'Maximum resident set size|Elapsed' "$work/time.txt"
