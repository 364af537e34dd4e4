#!/usr/bin/env bash
# Parallel pipeline jobs on one machine, each with a sandbox of its own
# (tavrik-sandbox exec, a free port) and TAVRIK_TOKEN from tavrik-sandbox
# token: no browser, no shared port.  Each job runs a series of tavrik
# commands; prints how many of all the commands succeeded.
#
#   bench/sandbox/pipelines.sh [BUILD_DIR] [JOBS] [ROUNDS]   (default build, 8, 5)
set -uo pipefail
build=${1:-build}
jobs=${2:-8}
rounds=${3:-5}
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export PATH="$(cd "$build" && pwd):$PATH"

job() {
  local n=$1
  export HOME=$work/home-$n
  mkdir -p "$HOME"
  tavrik config set --name project --value "job-$n" >/dev/null 2>&1
  tavrik-sandbox exec --dir "$work/state-$n" -- bash -c '
    export TAVRIK_TOKEN="$(tavrik-sandbox token --project job-'"$n"')"
    ok=0 all=0
    step() { all=$((all + 1)); if "$@" >/dev/null 2>>"$HOME/errors"; then ok=$((ok + 1)); fi; }
    for ((r = 0; r < '"$rounds"'; r++)); do
      step tavrik mm config upload --name "c$r" --path "'"$root"'/sandbox/samples/config.json"
      step tavrik mm config list
      step tavrik mm config describe --name "c$r"
      step tavrik mm function upload "f$r" "'"$root"'/sandbox/samples/match-function.zip"
      step tavrik mm function list
      step sh -c "echo line $r | tavrik-sandbox logs add --project job-'"$n"' --function f$r"
      step tavrik mm logs --name "f$r"
      step tavrik mm config delete --name "c$r"
    done
    echo "$ok $all"' >"$work/result-$n" 2>>"$work/home-$n/errors"
}

start=$EPOCHREALTIME
for ((n = 1; n <= jobs; n++)); do job $n & done
wait
ok=0 all=0
for ((n = 1; n <= jobs; n++)); do
  read -r o a <"$work/result-$n" || { o=0; a=$((rounds * 8)); }
  ok=$((ok + o)) all=$((all + a))
  [[ -s $work/home-$n/errors ]] && { echo "job $n errors:"; cat "$work/home-$n/errors"; }
done
echo "$jobs jobs: $ok of $all commands succeeded ($(echo "scale=1; 100 * $ok / $all" | bc) %)" \
  "in $(echo "$EPOCHREALTIME - $start" | bc) s"
