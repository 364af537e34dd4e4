#!/usr/bin/env bash
# Builds every fuzz target (clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) in build-fuzz/ and runs each for SECONDS over
# its seed corpus, one target at a time.  Each target first replays the
# reproducers of the faults found so far (fuzz/repro/<target>/).  Exits
# non-zero when any target crashes, leaks, times out or runs out of memory;
# what it found is left in build-fuzz/artifacts/.  FUZZ_TIMEOUT (seconds, 10
# by default) is how long one input may run: raise it on a loaded machine,
# where a starved run would otherwise count as a time-out.
#   scripts/fuzz.sh SECONDS [TARGET...]
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:?usage: scripts/fuzz.sh SECONDS [TARGET...]}
shift
if [[ -z ${CMAKE_CXX_COMPILER_LAUNCHER:-} ]] && command -v ccache >/dev/null; then
  export CMAKE_CXX_COMPILER_LAUNCHER=ccache
fi

cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DTAVRIK_FUZZ=ON -DTAVRIK_BUILD_TESTS=OFF -DTAVRIK_BUILD_BENCH=OFF >/dev/null
cmake --build build-fuzz -j"$(nproc)" --target fuzz-all

targets=("$@")
if ((${#targets[@]} == 0)); then
  for dir in fuzz/corpus/*/; do targets+=("$(basename "$dir")"); done
fi

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
limits=(-rss_limit_mb=2048 -timeout="${FUZZ_TIMEOUT:-10}")
mkdir -p build-fuzz/artifacts build-fuzz/logs
failed=()
for t in "${targets[@]}"; do
  bin=build-fuzz/fuzz/fuzz_$t
  log=build-fuzz/logs/$t.log
  work=build-fuzz/corpus/$t
  mkdir -p "$work"
  status=0
  repro=(fuzz/repro/"$t"/*)
  if [[ -e ${repro[0]} ]]; then
    "$bin" "${limits[@]}" -close_fd_mask=1 "${repro[@]}" >"$log" 2>&1 || status=$?
  fi
  if ((status == 0)); then
    "$bin" "${limits[@]}" -close_fd_mask=1 -max_total_time="$seconds" -print_final_stats=1 \
      -artifact_prefix="build-fuzz/artifacts/$t-" "$work" "fuzz/corpus/$t" >>"$log" 2>&1 || status=$?
  fi
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  cov=$(grep -o 'cov: [0-9]* ft: [0-9]*' "$log" | tail -1 || true)
  if ((status == 0)); then
    echo "fuzz $t: ok, ${execs:-0} runs, ${cov:-no coverage reported}"
  else
    echo "fuzz $t: FAILED (exit $status), see $log"
    grep -m5 -E 'ERROR|runtime error|property broken|SUMMARY' "$log" || true
    failed+=("$t")
  fi
done

if ((${#failed[@]} > 0)); then
  echo "fuzzing found faults in: ${failed[*]}"
  exit 1
fi
