#!/usr/bin/env bash
# Fails when a source file includes a header from a folder its own folder may
# not use.  The map below is the one the README's Layout section describes:
# each folder may include its own headers, the folders listed for it, and
# cli-common/utils/error.h (the Error and Result types every layer returns).
# Unit tests (*_test.cpp) may also include tests/support, and the sandbox's
# its sandbox/testing.  Run from CTest as the "layers" test, or by hand:
# scripts/check-layers.sh [source-root].
# Every folder of cli-common but utils/ is also a CMake library of its own
# (tavrik-<folder>) that links only what this map lets it use.
# The sandbox (tavrik-sandbox, a program of its own) is one folder here but
# for its end-to-end tests and its test fixtures; nothing of the tool may
# include it, as no row of the tool's names it.
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"

declare -A may=(
  [cli-common/text]=""
  [cli-common/json]="cli-common/text"
  [cli-common/url]="cli-common/text"
  [cli-common/fs]="cli-common/text"
  [cli-common/utils]=""
  [cli-common/cmdline]="cli-common/text"
  [cli-common/environments]="cli-common/text"
  [cli-common/platform]="cli-common/text cli-common/url cli-common/fs"
  [cli-common/settings]="cli-common/text cli-common/url cli-common/fs cli-common/environments
    cli-common/platform"
  [cli-common/auth]="cli-common/text cli-common/json cli-common/url cli-common/fs
    cli-common/utils cli-common/environments cli-common/platform cli-common/settings"
  [cli-common/config]="cli-common/text cli-common/url cli-common/fs cli-common/utils
    cli-common/environments cli-common/platform cli-common/settings cli-common/auth"
  [cli-common/base]="cli-common/text cli-common/cmdline"
  [cli-cmd-mm/client]="cli-common/text cli-common/json cli-common/url cli-common/fs
    cli-common/utils cli-common/environments cli-common/platform cli-common/settings
    cli-common/auth cli-common/config"
  [cli-cmd-mm/logtext]="cli-common/text cli-common/json"
  [cli-cmd-mm/cmd]="cli-common/* cli-cmd-mm/client cli-cmd-mm/logtext"
  [cli-root/cmd]="cli-common/* cli-cmd-mm/*"
  [cli-root/main]="cli-common/* cli-cmd-mm/* cli-root/cmd"
  [tests/support]="cli-common/* cli-cmd-mm/*"
  [tests/e2e]="tests/support"
  [tests/tools]="tests/support"
  [bench]="cli-common/* cli-cmd-mm/*"
  [sandbox]="cli-common/text cli-common/url cli-common/platform cli-common/cmdline"
  [sandbox/testing]="sandbox cli-common/text cli-common/url cli-common/platform tests/support"
  [sandbox/e2e]="sandbox cli-common/text cli-common/url tests/support tests/e2e"
)

folder() {  # sets $dir to the folder a path belongs to in the map
  case $1 in
    bench/*) dir=bench ;;
    sandbox/e2e/* | sandbox/testing/*) dir=${1%/*} ;;
    sandbox/*) dir=sandbox ;;
    */*/*) dir=${1%"/${1#*/*/}"} ;;
    *) dir=${1%/*} ;;
  esac
}

allowed() {  # allowed <file> <header>
  local file=$1 header=$2 dir from to pattern
  [[ $header == cli-common/utils/error.h ]] && return 0
  folder "$file" && from=$dir
  folder "$header" && to=$dir
  [[ $from == "$to" ]] && return 0
  [[ $file == *_test.cpp && $to == tests/support ]] && return 0
  [[ $file == sandbox/*_test.cpp && $to == sandbox/testing ]] && return 0
  [[ -v may[$from] ]] || return 1
  for pattern in ${may[$from]}; do
    # shellcheck disable=SC2053  # the map's entries are glob patterns
    [[ $to == $pattern ]] && return 0
  done
  return 1
}

status=0
while IFS=: read -r file _ header; do
  header=${header#*\"}
  header=${header%%\"*}
  case $header in cli-common/* | cli-cmd-mm/* | cli-root/* | tests/* | bench/* | sandbox/*) ;;
    *) continue ;;
  esac
  if ! allowed "$file" "$header"; then
    echo "$file: may not include $header" >&2
    status=1
  fi
done < <(grep -rn --include='*.cpp' --include='*.h' '^#include "' \
           cli-common cli-cmd-mm cli-root tests bench sandbox)
exit $status
