#!/usr/bin/env bash
# Whole-process start-up: commands that never touch the network, side by side
# with /bin/true.  Usage: bench/startup.sh [path/to/tavrik [hyperfine options]]
# (e.g. --export-json FILE for the medians).
set -euo pipefail
tavrik=${1:-$(dirname "$0")/../build/tavrik}
shift || true
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
HOME=$home "$tavrik" config set --name project --value bench >/dev/null 2>&1
HOME=$home hyperfine -N --warmup 20 --runs 300 \
  '/bin/true' \
  "$tavrik --version" \
  "$tavrik config get --name env" "$@"
