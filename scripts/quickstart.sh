#!/usr/bin/env bash
# Runs tavrik's main job end to end against a local tavrik-sandbox: start the
# sandbox in a temporary state directory, point tavrik at it, sign in through
# the headless approver, create, list and describe a configuration, upload a
# match function, add two log lines and read them back, delete what it made
# and stop the sandbox.  Exit status 0 only when every step did what it should.
#
# Needs the built programs (see sandbox/README.md):
#   cmake --preset default
#   cmake --build --preset default --target tavrik tavrik-listener tavrik-sandbox
# Settings: TAVRIK_BUILD_DIR (default build/), TAVRIK and TAVRIK_SANDBOX (the
# two programs), TAVRIK_SANDBOX_PORT (default 7443).  tavrik's own settings
# go to a throw-away home directory, so your ~/.tavrik stays as it is.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${TAVRIK_BUILD_DIR:-$root/build}
tavrik=${TAVRIK:-$build/tavrik}
sandbox=${TAVRIK_SANDBOX:-$build/tavrik-sandbox}
port=${TAVRIK_SANDBOX_PORT:-7443}
samples=$root/sandbox/samples

for program in "$tavrik" "$sandbox"; do
  if [[ ! -x $program ]]; then
    echo "quickstart: $program is missing; build it first:" >&2
    echo "  cmake --preset default && cmake --build --preset default --target tavrik tavrik-listener tavrik-sandbox" >&2
    exit 1
  fi
done

work=$(mktemp -d)
sandbox_pid=
cleanup() {
  if [[ -n $sandbox_pid ]] && kill -0 "$sandbox_pid" 2>/dev/null; then
    kill -TERM "$sandbox_pid" 2>/dev/null || true
    wait "$sandbox_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

failed() {
  echo "quickstart: FAILED: $*" >&2
  if [[ -s $work/sandbox.log ]]; then
    echo "--- sandbox log ---" >&2
    cat "$work/sandbox.log" >&2
  fi
  exit 1
}

# Shows a command, runs it, keeps its standard output in $out; a failing
# command fails the quick start.
run() {
  echo "\$ $*"
  if ! out=$("$@" 2>"$work/stderr"); then
    [[ -n $out ]] && echo "$out"
    cat "$work/stderr" >&2
    failed "$* exited with an error"
  fi
  [[ -n $out ]] && echo "$out"
  [[ -s $work/stderr ]] && cat "$work/stderr" >&2
  return 0
}

# The last command's output must contain each of the given texts.
expect() {
  for text in "$@"; do
    [[ $out == *"$text"* ]] || failed "expected '$text' in the output above"
  done
}

state=$work/state
export HOME=$work/home
mkdir -p "$HOME"
tavrik() { "$tavrik" "$@"; }
tavrik-sandbox() { "$sandbox" "$@"; }

echo "# Start the sandbox (state in $state) and wait until it is ready"
echo "\$ tavrik-sandbox serve --dir $state --port $port &"
"$sandbox" serve --dir "$state" --port "$port" 2>"$work/sandbox.log" &
sandbox_pid=$!
echo "\$ tavrik-sandbox wait --dir $state"
tries=0
until "$sandbox" wait --dir "$state" --timeout 1 2>/dev/null; do
  kill -0 "$sandbox_pid" 2>/dev/null || failed "the sandbox did not start"
  ((++tries < 60)) || failed "the sandbox did not start within 60 seconds"
done

echo
echo "# Point tavrik at it"
run tavrik-sandbox env --dir "$state" --port "$port"
eval "$out"

echo
echo "# Choose the environment and the project"
run tavrik config set --name env --value prod
run tavrik config set --name project --value quickstart-project

echo
echo "# Sign in (the headless approver plays the browser) and list configurations"
run tavrik mm config list
expect "You are required to login" "[]"

echo
echo "# Create a configuration from a sample file, list and describe it"
run tavrik mm config upload --name casual-2v2 --path "$samples/config.json"
run tavrik mm config list
expect '"name": "casual-2v2"'
run tavrik mm config describe --name casual-2v2
expect '"matchFunction": "pair-by-queue-order"'

echo
echo "# Upload a match function archive"
run tavrik mm function upload pair-by-queue-order "$samples/match-function.zip" --implementation PairByQueueOrder
expect '"name": "pair-by-queue-order"' '"implementation": "PairByQueueOrder"'
run tavrik mm function list
expect '"pair-by-queue-order"'

echo
echo "# The function logs two lines (the sandbox stores them), and tavrik renders them"
lines='{"@mt":"Matched {Players} players in {Seconds}s","Players":4,"Seconds":2.5,"timestamp":"2026-01-01T12:00:00Z"}
queue drained'
echo "\$ printf '%s\\n' \"\$lines\" | tavrik-sandbox logs add --project quickstart-project --function pair-by-queue-order --instance instance-1"
out=$(printf '%s\n' "$lines" | "$sandbox" logs add --dir "$state" --project quickstart-project \
  --function pair-by-queue-order --instance instance-1) || failed "logs add exited with an error"
echo "$out"
run tavrik mm logs --name pair-by-queue-order --time 3600
expect "Instance instance-1" $'2026-01-01T12:00:00Z\tMatched 4 players in 2.5s' "queue drained"

echo
echo "# Delete what the quick start made"
run tavrik mm function delete pair-by-queue-order
run tavrik mm config delete --name casual-2v2
expect "Config 'casual-2v2' has been deleted successfully"
run tavrik mm config list
expect "[]"

echo
echo "# Stop the sandbox"
echo "\$ kill -TERM $sandbox_pid"
kill -TERM "$sandbox_pid"
status=0
wait "$sandbox_pid" || status=$?
sandbox_pid=
((status == 0)) || failed "the sandbox stopped with status $status"
echo
echo "Quick start finished: every step did what it should."
